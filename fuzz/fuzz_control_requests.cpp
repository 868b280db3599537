// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: what a client writes to the control socket, and a batch plan. The bytes are
// cut into lines as the server cuts them; each line gives a request or an error, never both,
// and the reply to it is one line of JSON. The same bytes as a plan give a plan or an error.

#include "control/batch_plan.h"
#include "control/fields.h"
#include "control/request_reader.h"
#include "fuzz/fuzz_check.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

using namespace korvane::automation;

namespace {

void checkReplyLine(const QByteArray& line) {
    KORVANE_FUZZ_CHECK(line.endsWith('\n'));
    KORVANE_FUZZ_CHECK(line.count('\n') == 1);
    QJsonParseError error;
    QJsonDocument::fromJson(line, &error);
    KORVANE_FUZZ_CHECK(error.error == QJsonParseError::NoError);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    LineSplitter splitter;
    // In two pieces, as a socket may hand them over.
    splitter.append(QByteArrayView(bytes).first(bytes.size() / 2));
    for (int pass = 0; pass < 2; ++pass) {
        while (const std::optional<QByteArray> line = splitter.next()) {
            KORVANE_FUZZ_CHECK(line->size() <= kMaxLineBytes + 1);
            KORVANE_FUZZ_CHECK(!line->contains('\n'));
            const ReadResult read = readRequest(*line);
            KORVANE_FUZZ_CHECK(read.request.has_value() == read.error.isEmpty());
            if (read.request) {
                for (const auto& [key, text] : read.request->fields)
                    KORVANE_FUZZ_CHECK(fieldKind(key).has_value());
                for (const QString& key : read.request->keys)
                    KORVANE_FUZZ_CHECK(fieldKind(key).has_value());
                checkReplyLine(replyLine(read.request->id, true));
            } else {
                checkReplyLine(errorLine(read.id, read.error));
            }
        }
        splitter.takeOverflow();
        if (pass == 0)
            splitter.append(QByteArrayView(bytes).sliced(bytes.size() / 2));
    }
    KORVANE_FUZZ_CHECK(splitter.buffered() <= kMaxLineBytes + 2);

    const PlanRead plan = readPlan(bytes);
    KORVANE_FUZZ_CHECK(plan.plan.has_value() == plan.error.isEmpty());
    if (plan.plan) {
        KORVANE_FUZZ_CHECK(!plan.plan->points.empty());
        for (const PlanPoint& point : plan.plan->points)
            KORVANE_FUZZ_CHECK(point.repeats >= 1);
        for (const auto& [key, text] : plan.plan->settings)
            KORVANE_FUZZ_CHECK(fieldRefusal(key, text).isEmpty());
    }
    return 0;
}
