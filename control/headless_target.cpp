// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/headless_target.h"

#include "control/fields.h"
#include "settings/settings_keys.h"

namespace korvane::automation {

namespace keys = settings::keys;

HeadlessTarget::HeadlessTarget(AcquisitionSession& session, const settings::IniDocument& doc,
                               PortEnumerator ports)
    : session_(session), ports_(ports ? std::move(ports) : PortEnumerator(systemPorts)) {
    for (const settings::KeyDefault& entry : settings::generalKeys())
        if (fieldKind(entry.key))
            values_.insert(entry.key, entry.defaultText);
    values_.insert("run", "1");
    values_.insert("comment", QString());
    // As the window reads the file: a box from a whole number, a zero or factor only when it
    // is a number, the other fields as they are written, the filter type normalised.
    for (const QString& key : fieldKeys()) {
        const std::optional<QString> text = settings::readText(doc, key);
        if (!text)
            continue;
        switch (*fieldKind(key)) {
        case FieldKind::Box:
            if (const auto whole = settings::readWholeNumber(doc, key))
                values_.insert(key, *whole != 0 ? "1" : "0");
            break;
        case FieldKind::Real:
            if (settings::isNumber(*text))
                values_.insert(key, *text);
            break;
        case FieldKind::FilterType:
            values_.insert(key, settings::filtTypeFrom(text));
            break;
        default:
            values_.insert(key, *text);
        }
    }
    session_.setSubtractZeros(values_.value(QString(keys::kSubtract)) == "1");
    QObject::connect(&session_, &AcquisitionSession::zerosMeasured, this,
                     [this](const std::vector<int>& channels, const std::vector<QString>& texts) {
                         for (std::size_t k = 0; k < channels.size() && k < texts.size(); ++k)
                             values_.insert(keys::zero(channels[k]), texts[k]);
                     });
    QObject::connect(&session_, &AcquisitionSession::runNumberChanged, this,
                     [this](const QString& text) { values_.insert("run", text); });
    QObject::connect(&session_, &AcquisitionSession::cutOffCorrected, this,
                     [this](const QString& text) { values_.insert(QString(keys::kCut), text); });
}

QString HeadlessTarget::setField(const QString& key, const QString& text) {
    if (const QString refusal = fieldRefusal(key, text); !refusal.isEmpty())
        return refusal;
    const QString before = values_.value(key);
    values_.insert(key, text);
    const FieldKind kind = *fieldKind(key);
    if (key == keys::kSubtract) {
        session_.setSubtractZeros(text == "1");
    } else if (kind == FieldKind::Box && key.startsWith('c') && before != text) {
        // A channel box toggled: its zero no longer holds, as in the window.
        if (!session_.controls().channelBoxes) {
            values_.insert(key, before);
            return "The channel boxes cannot be changed now";
        }
        const int n = key.mid(1).toInt();
        values_.insert(keys::zero(n), "0");
        if (values_.value(keys::cal(n)).isEmpty())
            values_.insert(keys::cal(n), "1");
        const RunRequest r = request(RunKind::None);
        session_.channelChanged(n, text == "1", r.ticks);
    }
    // The values go into the session's settings file as the window's fields would store them
    // (the batch mode gives its session a file of its own).
    if (key != "run" && key != "comment")
        session_.fieldChanged(key, text);
    return {};
}

QList<PortEntry> HeadlessTarget::portList() {
    return ports_();
}

Answer HeadlessTarget::connectPort(const QString& port) {
    if (!port.isEmpty())
        return session_.connectTo(port.contains(" - ") ? port : port + " - board");
    const QList<PortEntry> ports = ports_();
    const int match = boardPortIndex(ports);
    if (match < 0)
        return {"No board found among the ports"};
    return session_.connectTo(portEntryText(ports[match]));
}

RunRequest HeadlessTarget::request(RunKind kind) const {
    RunRequest r = runRequestFrom([this](const QString& key) { return values_.value(key); }, kind);
    r.planPoint = planPoint_;
    return r;
}

Answer HeadlessTarget::startZeroRun() {
    return session_.acquireZeros(request(RunKind::Zero));
}

Answer HeadlessTarget::startSampleRun() {
    // The prefix is checked again here: a settings file may hold any text.
    if (const QString refusal =
            fieldRefusal(QString(keys::kPrefix), values_.value(QString(keys::kPrefix)));
        !refusal.isEmpty())
        return {refusal};
    return session_.acquireSample(request(RunKind::Sample));
}

Answer HeadlessTarget::startLiveView() {
    return session_.startView(request(RunKind::View));
}

} // namespace korvane::automation
