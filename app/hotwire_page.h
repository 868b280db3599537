// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's Hot wire page: calibration points taken at reference velocities, the fit
// shown live with its plot, the calibration saved per probe, the calibrations of the folder
// given to channels, and the last block's velocities. It renders the session's points and
// calibrations and forwards the user's requests; the fit itself is the hot-wire library's.
// Thread contract: UI thread only.

#include "session/acquisition_session.h"
#include "settings/ini_document.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace korvane {

class CalibrationPlot;

class HotwirePage : public QWidget {
    Q_OBJECT
public:
    // `request` gives a sample run's request from the window's fields as they are now.
    HotwirePage(AcquisitionSession& session, std::function<RunRequest()> request,
                QWidget* parent = nullptr);

    // The fields as a calibration to fit and save.
    CalibrationSave calibrationSave() const;
    // The reference velocity of the next point from the fields (m/s), or why there is none.
    std::optional<double> referenceVelocity(QString* why) const;
    // Forwarded requests, as the buttons make them.
    Answer acquirePoint();
    // A client's point: its reference goes into the fields, then as the button.
    Answer acquirePointAt(double velocity, double ambientC);
    Answer saveCalibration();
    void useSelected();

    void showBlock(const ProcessedBlock& block);
    // The calibrations the channels had and the air's source, from the settings read at
    // start-up (keys hotwire_<n> and hotwire_air); from then on every change is stored.
    void restore(const settings::IniDocument& doc);
    void refreshFolder() { session_.listCalibrationFolder(); }

private:
    void build();
    void renderControls();
    void renderPoints();
    void renderFolder(const std::vector<hotwire::CalibrationEntry>& entries);
    void renderInUse();
    void applyAmbient();

    AcquisitionSession& session_;
    std::function<RunRequest()> request_;
    std::vector<hotwire::CalibrationEntry> entries_;

    QLineEdit* entProbe = nullptr;
    QComboBox* cmbCalChannel = nullptr;
    QLineEdit* entWireTemp = nullptr;
    QLineEdit* entOverheat = nullptr;
    QRadioButton* radRefVelocity = nullptr;
    QRadioButton* radRefPitot = nullptr;
    QLineEdit* entRefVelocity = nullptr;
    QLineEdit* entRefDp = nullptr;
    QLineEdit* entRefPressure = nullptr;
    QLineEdit* entCalAmbient = nullptr;
    QPushButton* btnCalPoint = nullptr;
    QPushButton* btnCalRemove = nullptr;
    QPushButton* btnCalClear = nullptr;
    QTableWidget* tblCalPoints = nullptr;
    QComboBox* cmbFitKind = nullptr;
    QLineEdit* entFitOrder = nullptr;
    QCheckBox* chkKingFreeN = nullptr;
    QLineEdit* entKingN = nullptr;
    QLabel* lblCalFit = nullptr;
    QPushButton* btnCalSave = nullptr;
    CalibrationPlot* calPlot = nullptr;

    QTableWidget* tblCalFiles = nullptr;
    QPushButton* btnCalRefresh = nullptr;
    QComboBox* cmbUseChannel = nullptr;
    QPushButton* btnCalUse = nullptr;
    QPushButton* btnCalUnuse = nullptr;
    QRadioButton* radAmbientTyped = nullptr;
    QRadioButton* radAmbientChannel = nullptr;
    QLineEdit* entAmbient = nullptr;
    QComboBox* cmbAmbientChannel = nullptr;
    QLabel* lblCalInUse = nullptr;
    QTableWidget* tblVelocity = nullptr;
    QLabel* lblVelocityNote = nullptr;
};

} // namespace korvane
