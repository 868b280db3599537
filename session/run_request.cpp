// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/run_request.h"

#include "acquisition/calibration.h"
#include "acquisition/field_numbers.h"
#include "acquisition/text_blocks.h"
#include "settings/settings_keys.h"

namespace korvane {

namespace {

// Takes a run from field texts to checked parameters in two stages: runRequestFrom copies the
// texts unparsed, and checkStart parses them and returns at the first check that fails. Its
// refusals leave params empty and give a reason, mostly through refuse, which keeps the messages
// gathered so far. analysisFields stands apart and never refuses, since a bad analysis field only
// costs the user the default.
StartCheck refuse(StartCheck check, const QString& message) {
    appendWarning(check.messages, message);
    check.reason = message.trimmed();
    check.params.reset();
    return check;
}

} // namespace

RunRequest runRequestFrom(const FieldLookup& field, RunKind kind) {
    namespace keys = settings::keys;
    const auto text = [&](QLatin1StringView key) { return field(QString(key)); };
    const auto ticked = [&](QLatin1StringView key) { return text(key) == u"1"; };
    RunRequest r;
    r.rateText = text(keys::kRate);
    r.timeText = kind == RunKind::Zero     ? text(keys::kZeroTime)
                 : kind == RunKind::Sample ? text(keys::kMainTime)
                                           : QString();
    // Channels count from 1 and the arrays from 0, so channel 1's tick, factor and zero land at
    // index 0.
    for (int n = 1; n <= kChannelCount; ++n) {
        r.ticks[n - 1] = field(keys::channel(n)) == u"1";
        r.cals[n - 1] = field(keys::cal(n));
        r.zeros[n - 1] = field(keys::zero(n));
    }
    r.subtractZeros = ticked(keys::kSubtract);
    r.orderText = text(keys::kOrder);
    r.cutText = text(keys::kCut);
    r.lowpass = text(keys::kFiltType) == u"lowpass";
    r.comment = field(QStringLiteral("comment"));
    r.save = ticked(keys::kSave);
    r.saveFiltered = ticked(keys::kFilt);
    r.record = ticked(keys::kRecord);
    r.saveSpectrum = ticked(keys::kSavePsd);
    r.segmentText = text(keys::kSegment);
    r.maxLagText = text(keys::kMaxLag);
    r.dir = text(keys::kDir);
    r.prefix = text(keys::kPrefix);
    r.runText = field(QStringLiteral("run"));
    return r;
}

AnalysisFields analysisFields(const RunRequest& request) {
    AnalysisFields out;
    // Returns 0 to mean the default. A blank field gives it silently, while unusable text adds a
    // message: for the segment length, "256" gives 256, but "1" is below the least of 2 and gives
    // 0 with a message.
    const auto read = [&](const QString& text, qint64 least, const char* what) -> std::size_t {
        if (text.trimmed().isEmpty())
            return 0;
        if (const auto value = parseWholeNumber(text); value && *value >= least)
            return std::size_t(*value);
        out.messages.push_back(
            paneText(QString("The %1 \"%2\" is not a whole number of at least %3 samples - the "
                             "default is used.\n")
                         .arg(what, text)
                         .arg(least)));
        return 0;
    };
    out.options.segmentLength = read(request.segmentText, 2, "spectrum's segment length");
    out.options.turbulence.maxLag = read(request.maxLagText, 1, "largest lag");
    return out;
}

StartCheck checkStart(const RunRequest& request, RunKind kind, int decimal, int debug) {
    StartCheck check;
    RunParams params;
    // Only a sample run is stopped by its comment; a zero run or a view starts whatever the
    // comment holds.
    if (const QString problem = commentProblem(request.comment);
        kind == RunKind::Sample && !problem.isEmpty())
        return refuse(std::move(check),
                      QString("The comment cannot be saved: %1 - run not started.\n").arg(problem));
    const auto rate = parseWholeNumber(request.rateText);
    if (!rate || *rate == 0)
        return refuse(std::move(check),
                      "The sample rate must be a whole number of Hz above 0 - run not started.\n");
    params.sampRate = *rate;
    if (kind == RunKind::View) {
        // A view has no time field, and runRequestFrom leaves its timeText empty, which the check
        // below would refuse; its blocks take a fixed 1 s instead.
        params.sampTime = 1;
    } else {
        const auto time = parseWholeNumber(request.timeText);
        if (!time || *time == 0)
            return refuse(std::move(check),
                          QString("The %1 time must be a whole number of seconds above 0 - run "
                                  "not started.\n")
                              .arg(kind == RunKind::Zero ? "zero" : "sample"));
        params.sampTime = *time;
    }

    // The limit depends on how many channels are ticked, so the same rate can pass with few
    // channels and be refused with more. A warning does not by itself stop the start.
    const RateCheck rateCheck = checkRate(params.sampRate, channelMask(request.ticks).count);
    if (rateCheck.warn)
        appendWarning(check.messages, rateCheck.message);
    if (!rateCheck.allowed) {
        // This refusal is built by hand as plain pane text, after any warning from the rate check.
        // params is still unset here, so nothing needs resetting.
        const QString refused =
            QString("A rate above %1Hz is refused - run not started.\n").arg(rateCheck.limit);
        check.messages.push_back(paneText(refused));
        check.reason = refused.trimmed();
        return check;
    }

    const CalibrationList cals =
        readCalibrationList(request.cals, request.ticks, CalibrationField::Factor);
    if (!cals.ok())
        return refuse(std::move(check), cals.message);
    // Zeros are parsed only where they will be subtracted, so an unreadable zero field cannot
    // block the zero run that would replace it.
    const bool subtract = kind == RunKind::Sample && request.subtractZeros;
    if (subtract) {
        const CalibrationList zeros =
            readCalibrationList(request.zeros, request.ticks, CalibrationField::Zero);
        if (!zeros.ok())
            return refuse(std::move(check), zeros.message);
        params.zeros = zeros.values;
    }

    params.channels = tickedChannels(request.ticks);
    params.cals = cals.values;
    params.isZero = kind == RunKind::Zero;
    params.viewing = kind == RunKind::View;
    // This is the tick as the user set it, not the narrower subtract above: a zero run or a view
    // can carry true here while params.zeros was never filled.
    params.subtractZeros = request.subtractZeros;
    params.decimal = decimal;
    params.debug = debug;
    params.orderText = request.orderText;
    params.cutText = request.cutText;
    params.lowpass = request.lowpass;
    params.comment = request.comment;
    // Set last, so that params holds a value only once each check has passed.
    check.params = std::move(params);
    return check;
}

} // namespace korvane
