// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A probe's calibration: its points, the fit through them and what the temperature
// correction needs, and the small JSON file it is kept in (docs/hotwire.md). Pure apart from
// the file functions, which touch only the path or folder they are given; safe from any
// thread.

#include "hotwire/fit.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace korvane::hotwire {

inline constexpr int kCalibrationFormatVersion = 1;
inline constexpr char kCalibrationFormatName[] = "korvane-hotwire-calibration";

// One calibration point: the reference velocity and the block the channel gave there.
struct CalPoint {
    double velocity = 0;  // m/s, the reference
    double voltage = 0;   // V, the block's mean as measured
    double voltageSd = 0; // V, its sample standard deviation
    double ambientC = 0;  // the air's temperature at the point
    qint64 samples = 0;   // rows of the block
    bool operator==(const CalPoint&) const = default;
};

struct ProbeCalibration {
    QString probe;
    int channel = 1;
    QDateTime created;
    double wireC = 0;                    // the wire's temperature, degrees Celsius
    std::optional<double> overheatRatio; // as set on the anemometer, for the record only
    double referenceC = 0;               // the points' mean ambient temperature
    std::vector<CalPoint> points;
    Fit fit;
    std::vector<double> residuals; // m/s per point; NaN where the fit has none
    double rmsVelocity = 0, rmsPercent = 0;
    QString programVersion;
    bool operator==(const ProbeCalibration&) const = default;
};

// Fits the points, each voltage first corrected from its own ambient temperature to the
// points' mean (the reference), and fills the calibration's fit, residuals and reference.
// The result's error says why there is no fit.
FitResult calibrate(ProbeCalibration& calibration, const FitOptions& options);

QByteArray calibrationJson(const ProbeCalibration& calibration);

struct CalibrationRead {
    std::optional<ProbeCalibration> calibration;
    QString error; // one sentence, no line feed; set when calibration is not
};
// A torn file, one from a newer format, a value that is not a number or a fit that does not
// fit its kind is refused with the reason; nothing of it is used.
CalibrationRead parseCalibration(const QByteArray& bytes);
CalibrationRead readCalibrationFile(const QString& path);
// Written durably (storage/durable_write.h), replacing a file of that name only once the new
// one is whole on the disk; the error's text, or empty.
QString writeCalibrationFile(const QString& path, const ProbeCalibration& calibration);

// <probe>_ch<channel>_<yyyyMMdd-HHmmss>.json, the probe name cut to letters, digits, '.',
// '_' and '-'.
QString calibrationFileName(const ProbeCalibration& calibration);
// <data folder>/Korvane/calibrations: the data folder is the one APPDATA names, else the
// system's per-user data folder (XDG_DATA_HOME, ~/.local/share), as for the journals.
QString defaultCalibrationDir();

struct CalibrationEntry {
    QString path;
    std::optional<ProbeCalibration> calibration;
    QString error; // why it cannot be used
};
// Every *.json of the folder, newest first (unreadable ones last, with their reason).
std::vector<CalibrationEntry> listCalibrations(const QString& dir);

// "5 min", "3 h", "2 days" between created and now.
QString ageText(const QDateTime& created, const QDateTime& now);

} // namespace korvane::hotwire
