// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the records of a three-point traverse (runs 1 to 3 at y = 0, 5 and 12.5 mm, 100 rows
// at 50 Hz, channel 1 varying, channel 2 constant, channel 1 a hot wire) and its campaign
// file into a folder, as the batch mode would, for the xarray interop test.
// Usage: write_campaign_records FOLDER
#include "interop_wire.h"
#include "record_fixture.h"

#include "analysis/block_analysis.h"
#include "hotwire/velocity.h"
#include "record/campaign_file.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace korvane;
using namespace korvane::testing;

// Turns synthetic board lines into three run records and one campaign file. Each pass of the loop
// builds a block, processes and analyses it, derives a velocity from it, writes the record, and
// then adds a row for that run to the campaign. The row takes its figures from the analysis given
// to the record and its label and position from the same plan point, so the two kinds of file
// agree. The campaign is written last, once its three rows are in. The exit code is 2 for a wrong
// argument count and 1 at the first failed write, which leaves the records written before it in
// the folder.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: write_campaign_records FOLDER\n");
        return 2;
    }
    const QDir folder(args[1]);
    const double ys[] = {0.0, 5.0, 12.5};
    const QString labels[] = {"y=0mm", "y=5mm", "y=12.5mm"};
    CampaignFile campaign;
    // A made-up hash with the length of a SHA-256 in hex. The plan points below copy it, which
    // ties the records to this campaign.
    campaign.planSha256 = QString(64, 'a');
    campaign.channels = {1, 2};
    for (int point = 0; point < 3; ++point) {
        BlockLines lines;
        // As 7 and 13 share no factor, (i * 7) % 13 visits 0 to 12 in a scattered order and
        // repeats after 13 rows. The step grows with the point, 500, 800 and 1100, so channel 1
        // spans 20000 to 26000, 29600 and 33200, and its spread differs from run to run.
        for (int i = 0; i < 100; ++i)
            lines.push_back(hexLine({20000 + (500 + 300 * point) * ((i * 7) % 13), 1234}));
        lines.push_back("end");
        RunParams params = recordParams({1, 2}, 50);
        // 100 rows at 50 Hz last 2 s, so the asked time matches the lines made above.
        params.sampTime = 2;
        RecordContent content = contentOf(processed(lines, params));
        content.analysis = std::make_shared<const std::vector<analysis::ChannelAnalysis>>(
            analysis::analyseBlock(content.block->raw.columns, 50));
        content.runText = QString::number(point + 1);
        RecordPlanPoint p;
        p.planSha256 = campaign.planSha256;
        p.label = labels[point];
        p.index = point;
        p.repeat = 0;
        p.x = 0.0;
        p.y = ys[point];
        p.z = 0.0;
        content.planPoint = p;

        hotwire::VelocityBlock v;
        // Called before the analysis below, which reads the velocity columns this call leaves in
        // v.
        content.velocity = interopVelocity(*content.block, &v);
        const auto va = analysis::analyseBlock(v.velocity.columns, 50);
        analysis::ScalesConditions conditions;
        conditions.sampleRate = 50;
        // Channel 1 is the one hot wire, so index 0 picks its statistics, spectrum and velocity
        // column, and the list has a single entry.
        content.velocityScales = {analysis::turbulenceScales(va[0].statistics, va[0].spectrum,
                                                             v.velocity.columns[0], conditions)};

        const QString path = folder.filePath(QString("trav_%1_120000.h5").arg(point + 1));
        const RecordOutcome outcome = writeRunRecord(path, content);
        if (!outcome.ok) {
            std::fputs(outcome.message.toUtf8().constData(), stderr);
            return 1;
        }
        CampaignRun run;
        run.run = content.runText;
        run.label = p.label;
        run.pointIndex = point;
        run.x = p.x;
        run.y = p.y;
        run.z = p.z;
        run.linesReceived = run.linesExpected = 100;
        // Index c follows the order of campaign.channels, so entry 0 of mean, sd and ti belongs to
        // channel 1 and entry 1 to channel 2.
        for (std::size_t c = 0; c < 2; ++c) {
            run.mean.push_back((*content.analysis)[c].statistics.mean);
            run.sd.push_back((*content.analysis)[c].statistics.stdev);
            run.ti.push_back((*content.analysis)[c].statistics.intensity);
        }
        // The last point converges on channel 1 (figures made up for the file's layout).
        if (point == 2)
            run.convergence = CampaignConvergence{"ch1", 4,    2.5, 0.1,
                                                  0.02,  0.01, 0.4, CampaignConvergence::Converged};
        campaign.runs.push_back(run);
    }
    const QString error =
        writeCampaignFile(folder.filePath("trav_campaign_20261217_120000.h5"), campaign);
    // An empty text means the file was written.
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
