// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/block_json.h"

#include <QJsonArray>

#include <cmath>

namespace korvane::automation {

namespace {

// A null keeps the place of an undefined value, so entry k still belongs to channel k: {1.5, NaN,
// 2.0} becomes [1.5, null, 2.0]. Skipping the value would shift the later ones onto the wrong
// channels.
QJsonArray numbers(const std::vector<double>& values) {
    QJsonArray array;
    for (double v : values)
        array.append(std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null));
    return array;
}

QJsonArray texts(const std::vector<QString>& values) {
    QJsonArray array;
    for (const QString& v : values)
        array.append(v);
    return array;
}

} // namespace

// Builds the object in stages: what the kinds of block share, then either the zeros or the sample
// statistics, then the optional analysis and velocity parts. A block without a result gives an
// empty object, so a reader has to test for keys before using them.
QJsonObject blockJson(const ProcessedBlock& block) {
    QJsonObject o;
    if (!block.result)
        return o;
    const BlockResult& r = *block.result;
    // The zero test comes first, so a block flagged both zero and viewing is reported as "zero".
    o["kind"] = r.isZero ? "zero" : r.viewing ? "view" : "sample";
    QJsonArray channels;
    for (int c : r.actualChans)
        channels.append(c);
    o["channels"] = channels;
    o["rate"] = block.sampleRate;
    o["lines_expected"] = block.linesExpected;
    o["lines_received"] = block.linesReceived;
    o["rows"] = qint64(r.raw.rows());
    o["run"] = block.runText;
    // A zero block ends here: it carries "sd" but no mean, min, max, ti or velocity.
    if (r.isZero) {
        o["zeros"] = numbers(r.zeros);
        o["zero_texts"] = texts(r.zeroTexts);
        o["sd"] = numbers(r.stdevs);
        return o;
    }
    o["mean"] = numbers(r.averages);
    o["sd"] = numbers(r.stdevs);
    o["min"] = numbers(r.mins);
    o["max"] = numbers(r.maxes);
    o["intermittency"] = numbers(r.intermittency);
    // Without an analysis the key "ti" is absent, which differs from a null inside the array: that
    // one marks a single channel whose intensity is not finite.
    if (block.analysis) {
        std::vector<double> ti;
        for (const analysis::ChannelAnalysis& channel : *block.analysis)
            ti.push_back(channel.statistics.intensity);
        o["ti"] = numbers(ti);
    }
    // The calibrated channels' velocities (m/s): the quantity the program publishes there.
    if (const hotwire::VelocityBlock* v = block.velocity.get()) {
        QJsonObject velocity;
        QJsonArray vchannels;
        for (int c : v->channels)
            vchannels.append(c);
        velocity["channels"] = vchannels;
        velocity["ambient_c"] = v->ambientC;
        velocity["outside_share"] = numbers(v->outsideShare);
        // These stay empty when there is no velocity analysis, while "channels" and
        // "outside_share" are still filled. The arrays can therefore differ in length, and a
        // reader must not index "mean" by the length of "channels".
        std::vector<double> mean, sd, ti;
        if (block.velocityAnalysis)
            for (const analysis::ChannelAnalysis& channel : *block.velocityAnalysis) {
                mean.push_back(channel.statistics.mean);
                sd.push_back(channel.statistics.stdev);
                ti.push_back(channel.statistics.intensity);
            }
        velocity["mean"] = numbers(mean);
        velocity["sd"] = numbers(sd);
        velocity["ti"] = numbers(ti);
        if (!v->error.isEmpty())
            velocity["error"] = v->error;
        o["velocity"] = velocity;
    }
    return o;
}

QJsonObject savedJson(const SaveOutcome& outcome) {
    return {{"ok", outcome.ok},
            {"run", outcome.runText},
            {"written", texts(outcome.written)},
            {"sha256", texts(outcome.sha256)},
            {"messages", texts(outcome.messages)}};
}

QJsonObject recordJson(const RecordOutcome& outcome) {
    return {{"ok", outcome.ok}, {"path", outcome.path}, {"message", outcome.message}};
}

QJsonObject convergeJson(const ConvergeOutcome& outcome) {
    const analysis::Convergence& c = outcome.figures;
    // A default QJsonValue is null, so an undefined figure keeps its key and loses just its
    // number.
    const auto figure = [](double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(); };
    QJsonObject o{
        {"quantity", QString::fromStdString(analysis::quantityName(outcome.ask.quantity))},
        {"target_percent", outcome.ask.goal.targetPercent},
        {"max_blocks", outcome.ask.goal.maxBlocks},
        {"blocks", c.blocks},
        {"seconds", c.seconds},
        {"mean", figure(c.mean)},
        {"sd", figure(c.stdev)},
        {"t_int", figure(c.integralTimeScale)},
        {"sem", figure(c.standardError)},
        {"sem_percent", figure(c.percent)},
        {"state", QString::fromStdString(analysis::convergenceStateName(c.state))},
        {"ended", outcome.ended}};
    // "note" and "stopped" are left out when there is nothing to say, so their presence alone
    // tells a client something.
    if (const std::string note = analysis::convergenceNoteText(c); !note.empty())
        o["note"] = QString::fromStdString(note);
    if (!outcome.stopped.isEmpty())
        o["stopped"] = outcome.stopped;
    return o;
}

} // namespace korvane::automation
