// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The target of the batch mode: the fields are a map of texts, filled from the settings the
// session read, and the requests go straight to the session, with the checks a field's entry
// makes (fields.h) before a text is taken. Thread contract: the session's thread only.

#include "control/control_target.h"
#include "settings/ini_document.h"

#include <QHash>
#include <QObject>

namespace korvane::automation {

class HeadlessTarget : public QObject, public ControlTarget {
    Q_OBJECT
public:
    // The fields start from the document's values, as the window reads them at start-up.
    HeadlessTarget(AcquisitionSession& session, const settings::IniDocument& doc,
                   PortEnumerator ports = {});
    // The same session: measured zeros, the next run number and a corrected cut-off come
    // back into the fields, as in the window.

    AcquisitionSession& session() override { return session_; }
    QString field(const QString& key) const override { return values_.value(key); }
    QString setField(const QString& key, const QString& text) override;
    QList<PortEntry> portList() override;
    Answer connectPort(const QString& port) override;
    Answer disconnectPort() override { return session_.disconnectBoard(); }
    Answer resetBoard() override { return session_.reset(); }
    Answer startZeroRun() override;
    Answer startSampleRun() override;
    Answer startLiveView() override;
    Answer stopLiveView() override { return session_.stopView(); }
    Answer stopRun() override {
        converged_.stop();
        return session_.stopSample();
    }
    ConvergedRun& convergedRun() override { return converged_; }
    Answer takeCalibrationPoint(double velocity, double ambientC) override {
        return session_.acquireCalibrationPoint(request(RunKind::Sample), velocity, ambientC);
    }

    // The request a run of this kind takes from the fields.
    RunRequest request(RunKind kind) const;
    // The batch plan's point the next runs are taken at (unset: none).
    void setPlanPoint(std::optional<RecordPlanPoint> point) { planPoint_ = std::move(point); }

private:
    AcquisitionSession& session_;
    PortEnumerator ports_;
    QHash<QString, QString> values_;
    std::optional<RecordPlanPoint> planPoint_;
    ConvergedRun converged_{session_, [this] { return startSampleRun(); }};
};

} // namespace korvane::automation
