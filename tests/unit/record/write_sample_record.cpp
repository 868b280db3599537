// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the known block of the interop test: 100 rows at 50 Hz, a ramp in channel 1 and a
// constant in channel 2, as a run record, and the block's lines beside it, one a line.
// Usage: write_sample_record RECORD LINES
#include "interop_wire.h"
#include "record_fixture.h"

#include "analysis/block_analysis.h"
#include "hotwire/velocity.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace korvane;
using namespace korvane::testing;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: write_sample_record RECORD LINES\n");
        return 2;
    }
    BlockLines lines;
    for (int i = 0; i < 100; ++i)
        lines.push_back(hexLine({500 * i, 1234}));
    lines.push_back("end");
    RunParams params = recordParams({1, 2}, 50);
    params.sampTime = 2;
    RecordContent content = contentOf(processed(lines, params));
    // The spectrum and statistics of the ramp; the constant channel has neither.
    content.analysis = std::make_shared<const std::vector<analysis::ChannelAnalysis>>(
        analysis::analyseBlock(content.block->raw.columns, 50));
    // Channel 1 as a hot wire with a polynomial calibration at 20 °C, the air at 24 °C: the
    // reader recomputes the velocities from the scaled values and the calibration's text.
    hotwire::VelocityBlock v;
    content.velocity = interopVelocity(*content.block, &v);

    QFile text(args[2]);
    if (!text.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "%s\n", qPrintable(text.errorString()));
        return 1;
    }
    for (const std::string& line : lines)
        text.write((line + '\n').c_str());
    text.close();

    const RecordOutcome outcome = writeRunRecord(args[1], content);
    std::fputs(outcome.message.toUtf8().constData(), outcome.ok ? stdout : stderr);
    return outcome.ok ? 0 : 1;
}
