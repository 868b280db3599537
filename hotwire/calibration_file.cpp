// SPDX-License-Identifier: GPL-3.0-or-later
#include "hotwire/calibration_file.h"

#include "hotwire/reference.h"
#include "storage/durable_write.h"
#include "storage/user_folders.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane::hotwire {

namespace {

// Fits a hot-wire probe's calibration points and keeps the result as a JSON file that can be
// written, read back, named and listed. calibrate fills in the fit and its residuals,
// calibrationJson turns the whole calibration into text, and writeCalibrationFile puts that on
// disk. On the way back, readCalibrationFile bounds what it loads, parseCalibration checks it, and
// listCalibrations gathers the outcome for a folder, failures included. A figure that is not known
// is NaN in memory and null in the file, and both directions must agree on which members may be
// so. Problems come back as text for the user; nothing here throws on its own account.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// JSON has no NaN or infinity, so a non-finite figure is written as null. Reader::real turns it
// back into NaN, but only for members read with nullIsNaN set.
QJsonValue number(double x) {
    return std::isfinite(x) ? QJsonValue(x) : QJsonValue();
}

// Reads the members of one object, keeping the first problem met.
struct Reader {
    // Borrowed from the caller: it must outlive the Reader and start out empty, since an empty
    // text is what means that nothing has failed yet.
    QString* error;
    bool failed() const { return !error->isEmpty(); }
    // Later problems are dropped, because they often follow from the first. Reading may therefore
    // go on after a failure, with the placeholder values the readers return, as long as failed()
    // is asked before a value is relied on.
    void fail(const QString& what) {
        if (error->isEmpty())
            *error = what;
    }
    double real(const QJsonObject& o, const QString& key, const QString& where,
                bool nullIsNaN = false) {
        const QJsonValue v = o.value(key);
        // Null and missing are different here: an absent key gives an undefined value, not a null
        // one, so it is refused below even where null is allowed.
        if (nullIsNaN && v.isNull())
            return kNaN;
        if (v.isUndefined()) {
            fail(QString("%1 has no \"%2\"").arg(where, key));
            return kNaN;
        }
        if (!v.isDouble() || !std::isfinite(v.toDouble())) {
            fail(QString("\"%1\" of %2 is not a number").arg(key, where));
            return kNaN;
        }
        return v.toDouble();
    }
    QString text(const QJsonObject& o, const QString& key, const QString& where) {
        const QJsonValue v = o.value(key);
        if (!v.isString()) {
            fail(QString("\"%1\" of %2 is not a text").arg(key, where));
            return {};
        }
        return v.toString();
    }
    std::vector<double> reals(const QJsonObject& o, const QString& key, const QString& where) {
        const QJsonValue v = o.value(key);
        if (!v.isArray()) {
            fail(QString("\"%1\" of %2 is not a list of numbers").arg(key, where));
            return {};
        }
        std::vector<double> out;
        for (const QJsonValue& x : v.toArray()) {
            if (!x.isDouble() || !std::isfinite(x.toDouble())) {
                fail(QString("\"%1\" of %2 holds something that is not a number").arg(key, where));
                // One bad element discards the whole list, so a caller never gets a shortened list
                // whose positions have shifted.
                return {};
            }
            out.push_back(x.toDouble());
        }
        return out;
    }
};

} // namespace

// Works on c in place: the points and the wire temperature are input, while the reference
// temperature, fit, residuals and rms figures are overwritten. The same result is also returned,
// with the error text when there is no fit.
FitResult calibrate(ProbeCalibration& c, const FitOptions& options) {
    std::vector<double> u, e;
    double sum = 0;
    for (const CalPoint& p : c.points)
        sum += p.ambientC;
    // The reference is the mean ambient temperature of the points: 20, 22 and 24 °C give 22 °C.
    // Changing the points moves it, so every voltage has to be corrected again and the fit redone.
    c.referenceC = c.points.empty() ? 0.0 : sum / double(c.points.size());
    for (const CalPoint& p : c.points) {
        u.push_back(p.velocity);
        // Brings each voltage to the common reference temperature, so that points taken at
        // different ambients can share one curve. The values are computed before the temperatures
        // are checked, but they reach the fit only when the checks below find no problem.
        e.push_back(temperatureCorrected(p.voltage, c.wireC, c.referenceC, p.ambientC));
    }
    FitResult r;
    // The reference is checked against the wire first, passed as the ambient too, and then each
    // point's own ambient. With no points the reference is only a placeholder 0, so its problem is
    // not reported and fitCalibration answers for the empty input.
    if (const auto problem = temperatureProblem(c.wireC, c.referenceC, c.referenceC);
        problem && !c.points.empty()) {
        r.error = "No fit: " + *problem + ".";
    } else {
        for (const CalPoint& p : c.points)
            if (const auto pointProblem = temperatureProblem(c.wireC, c.referenceC, p.ambientC)) {
                r.error = "No fit: " + *pointProblem + ".";
                break;
            }
        if (r.error.isEmpty())
            r = fitCalibration(u, e, options);
    }
    if (r.fit) {
        c.fit = *r.fit;
        c.residuals = r.residuals;
        c.rmsVelocity = r.rmsVelocity;
        c.rmsPercent = r.rmsPercent;
    } else {
        // Clears what an earlier fit may have left in c, so that old coefficients or residuals are
        // not taken for a result of the present points.
        c.fit = Fit{};
        c.residuals.clear();
        c.rmsVelocity = c.rmsPercent = kNaN;
    }
    return r;
}

QByteArray calibrationJson(const ProbeCalibration& c) {
    QJsonObject fit;
    fit["kind"] = c.fit.kind == FitKind::King ? "king" : "polynomial";
    // Which member is written depends on the kind, and parseCalibration asks for the same one:
    // order for a polynomial, n_fitted for King's law.
    if (c.fit.kind == FitKind::Polynomial)
        fit["order"] = c.fit.order();
    else
        fit["n_fitted"] = c.fit.kingFreeN;
    QJsonArray coefficients;
    for (double x : c.fit.coefficients)
        coefficients.append(x);
    fit["coefficients"] = coefficients;
    fit["voltage_range_v"] = QJsonArray{c.fit.voltageMin, c.fit.voltageMax};
    fit["velocity_range_m_s"] = QJsonArray{c.fit.velocityMin, c.fit.velocityMax};
    QJsonArray points;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        const CalPoint& p = c.points[i];
        QJsonObject o;
        o["velocity_m_s"] = p.velocity;
        o["voltage_v"] = p.voltage;
        o["voltage_sd_v"] = number(p.voltageSd);
        o["ambient_c"] = p.ambientC;
        o["samples"] = p.samples;
        // The residuals run parallel to the points but are empty after a failed fit. The bound
        // check then writes null for each point instead of reading past the end.
        o["residual_m_s"] = number(i < c.residuals.size() ? c.residuals[i] : kNaN);
        points.append(o);
    }
    QJsonObject root;
    root["format"] = kCalibrationFormatName;
    root["version"] = kCalibrationFormatVersion;
    root["program_version"] = c.programVersion;
    root["probe"] = c.probe;
    root["channel"] = c.channel;
    root["created"] = c.created.toString(Qt::ISODateWithMs);
    root["wire_temperature_c"] = c.wireC;
    // No overheat ratio is written as null, which the reader takes the same way as a missing
    // member.
    root["overheat_ratio"] = c.overheatRatio ? QJsonValue(*c.overheatRatio) : QJsonValue();
    root["reference_temperature_c"] = c.referenceC;
    root["fit"] = fit;
    root["points"] = points;
    root["rms_m_s"] = number(c.rmsVelocity);
    root["rms_percent"] = number(c.rmsPercent);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Returns either a calibration or an error. The format name and version are settled first, with a
// return at once, so that a foreign or newer file gets that message and not a complaint about some
// member. After that one Reader collects the first problem, and c is handed over only at the end
// if there was none.
CalibrationRead parseCalibration(const QByteArray& bytes) {
    CalibrationRead out;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        out.error = QString("not a complete calibration file (%1 at byte %2)")
                        .arg(parseError.errorString())
                        .arg(parseError.offset);
        return out;
    }
    if (!doc.isObject()) {
        out.error = "not a calibration file (no JSON object)";
        return out;
    }
    const QJsonObject root = doc.object();
    if (root.value("format").toString() != QLatin1String(kCalibrationFormatName)) {
        out.error = "not a Korvane hot-wire calibration (no \"format\": \"" +
                    QString(kCalibrationFormatName) + "\")";
        return out;
    }
    const QJsonValue version = root.value("version");
    // The version is compared as a double throughout, so 1.5 is refused rather than cut to 1, and
    // a huge number is never converted to an integer.
    if (!version.isDouble() || version.toDouble() != std::floor(version.toDouble()) ||
        version.toDouble() < 1) {
        out.error = "its format version is not a whole number from 1";
        return out;
    }
    if (version.toDouble() > kCalibrationFormatVersion) {
        out.error = QString("written by a newer Korvane (format version %1; this one reads up "
                            "to %2)")
                        .arg(version.toDouble())
                        .arg(kCalibrationFormatVersion);
        return out;
    }
    QString error;
    Reader r{&error};
    ProbeCalibration c;
    c.programVersion = r.text(root, "program_version", "the file");
    c.probe = r.text(root, "probe", "the file");
    const double channel = r.real(root, "channel", "the file");
    if (!r.failed() && (channel != std::floor(channel) || channel < 1 || channel > 16))
        r.fail("its channel is not a whole number from 1 to 16");
    // After a failure channel may be NaN, and converting that to int is undefined, so a
    // placeholder is stored. It goes no further, since a failed read returns no calibration.
    c.channel = r.failed() ? 1 : int(channel);
    const QString created = r.text(root, "created", "the file");
    c.created = QDateTime::fromString(created, Qt::ISODateWithMs);
    if (!r.failed() && !c.created.isValid())
        r.fail(QString("its date \"%1\" is not a date and time").arg(created));
    c.wireC = r.real(root, "wire_temperature_c", "the file");
    if (root.contains("overheat_ratio") && !root.value("overheat_ratio").isNull())
        c.overheatRatio = r.real(root, "overheat_ratio", "the file");
    c.referenceC = r.real(root, "reference_temperature_c", "the file");
    // The same test calibrate applies to its reference, so a file cannot bring in a pair of
    // temperatures that a new fit would refuse.
    if (!r.failed())
        if (const auto problem = temperatureProblem(c.wireC, c.referenceC, c.referenceC))
            r.fail(*problem);
    c.rmsVelocity = r.real(root, "rms_m_s", "the file", true);
    c.rmsPercent = r.real(root, "rms_percent", "the file", true);

    const QJsonValue fitValue = root.value("fit");
    if (!r.failed() && !fitValue.isObject())
        r.fail("it has no fit");
    // A value that is not an object gives an empty one here. The checks on failed() before the
    // reads below keep the message about the missing fit.
    const QJsonObject fit = fitValue.toObject();
    const QString kind = r.failed() ? QString() : r.text(fit, "kind", "the fit");
    c.fit.coefficients =
        r.failed() ? std::vector<double>{} : r.reals(fit, "coefficients", "the fit");
    const std::vector<double> eRange =
        r.failed() ? std::vector<double>{} : r.reals(fit, "voltage_range_v", "the fit");
    const std::vector<double> uRange =
        r.failed() ? std::vector<double>{} : r.reals(fit, "velocity_range_m_s", "the fit");
    if (!r.failed()) {
        if (kind == "king") {
            c.fit.kind = FitKind::King;
            const QJsonValue fitted = fit.value("n_fitted");
            if (!fitted.isBool())
                r.fail("\"n_fitted\" of the fit is not true or false");
            c.fit.kingFreeN = fitted.toBool();
            // The size is tested first, so the short-circuit keeps the two index accesses within
            // the list.
            if (c.fit.coefficients.size() != 3 || !(c.fit.coefficients[1] > 0) ||
                !(c.fit.coefficients[2] > 0))
                r.fail("King's law needs three coefficients A, B > 0 and n > 0");
        } else if (kind == "polynomial") {
            c.fit.kind = FitKind::Polynomial;
            const double order = r.real(fit, "order", "the fit");
            // A polynomial has one coefficient more than its order, so order 2 needs three. The
            // range is tested before the conversion to an unsigned size, which a negative order
            // would not survive.
            if (!r.failed() &&
                (order != std::floor(order) || order < 1 || order > FitOptions::kMaxOrder ||
                 c.fit.coefficients.size() != std::size_t(order) + 1))
                r.fail(QString("the polynomial's order is not 1 to %1 or does not match its "
                               "%2 coefficients")
                           .arg(FitOptions::kMaxOrder)
                           .arg(c.fit.coefficients.size()));
        } else {
            r.fail(QString("its fit kind \"%1\" is neither \"king\" nor \"polynomial\"").arg(kind));
        }
    }
    if (!r.failed()) {
        // Equal ends are accepted; only a reversed pair is refused. The sizes are tested before
        // the elements are read.
        if (eRange.size() != 2 || uRange.size() != 2 || eRange[0] > eRange[1] ||
            uRange[0] > uRange[1])
            r.fail("its calibrated ranges are not two numbers each, the smaller first");
        else {
            c.fit.voltageMin = eRange[0];
            c.fit.voltageMax = eRange[1];
            c.fit.velocityMin = uRange[0];
            c.fit.velocityMax = uRange[1];
        }
    }
    const QJsonValue pointsValue = root.value("points");
    if (!r.failed() && !pointsValue.isArray())
        r.fail("it has no list of points");
    if (!r.failed()) {
        const QJsonArray points = pointsValue.toArray();
        for (qsizetype i = 0; i < points.size() && !r.failed(); ++i) {
            const QString where = QString("point %1").arg(i + 1);
            if (!points[i].isObject()) {
                r.fail(where + " is not an object");
                break;
            }
            const QJsonObject o = points[i].toObject();
            CalPoint p;
            p.velocity = r.real(o, "velocity_m_s", where);
            p.voltage = r.real(o, "voltage_v", where);
            p.voltageSd = r.real(o, "voltage_sd_v", where, true);
            p.ambientC = r.real(o, "ambient_c", where);
            const double samples = r.real(o, "samples", where);
            // The bound of 9e15 lies below 2^53 (about 9.007e15), up to which a double holds every
            // whole number exactly, and it also keeps the conversion to qint64 in range.
            if (!r.failed() && (samples != std::floor(samples) || samples < 0 || samples > 9e15))
                r.fail(where + ": \"samples\" is not a whole number");
            p.samples = r.failed() ? 0 : qint64(samples);
            // Pushed together with its point, so residual i belongs to point i. A null becomes NaN
            // and still takes its place.
            c.residuals.push_back(r.real(o, "residual_m_s", where, true));
            c.points.push_back(p);
        }
    }
    if (r.failed()) {
        out.error = error;
        return out;
    }
    out.calibration = std::move(c);
    return out;
}

CalibrationRead readCalibrationFile(const QString& path) {
    QFile file(path);
    CalibrationRead out;
    // A FIFO or a device would block the read or never end it.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        out.error = QString("The calibration %1 is not used: it is not a regular file")
                        .arg(QDir::toNativeSeparators(path));
        return out;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QString("The calibration %1 cannot be read: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString());
        return out;
    }
    // A calibration is a few kilobytes; anything far larger is not one.
    constexpr qint64 kMaxBytes = 4 << 20;
    if (file.size() > kMaxBytes) {
        out.error = QString("The calibration %1 is not used: it is larger than %2 bytes")
                        .arg(QDir::toNativeSeparators(path))
                        .arg(kMaxBytes);
        return out;
    }
    // Asking for one byte over the limit shows whether the file has outgrown it since size() was
    // read, while the memory used stays bounded.
    const QByteArray bytes = file.read(kMaxBytes + 1); // the size may grow while it is read
    if (bytes.size() > kMaxBytes) {
        out.error = QString("The calibration %1 is not used: it is larger than %2 bytes")
                        .arg(QDir::toNativeSeparators(path))
                        .arg(kMaxBytes);
        return out;
    }
    // Replaces out as a whole; on failure the parser's bare reason is then wrapped with the path,
    // which the parser does not know.
    out = parseCalibration(bytes);
    if (!out.calibration)
        out.error = QString("The calibration %1 is not used: %2")
                        .arg(QDir::toNativeSeparators(path), out.error);
    return out;
}

// Returns an empty text on success and otherwise the reason. Missing parent folders are made
// first.
QString writeCalibrationFile(const QString& path, const ProbeCalibration& calibration) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QString("The folder %1 cannot be made")
            .arg(QDir::toNativeSeparators(info.absolutePath()));
    // Checked on the disk before it replaces the old one: a full disk leaves the old file.
    const QString reason =
        storage::writeDurably(path, storage::Existing::Replace, calibrationJson(calibration));
    if (!reason.isEmpty())
        return QString("%1: %2").arg(QDir::toNativeSeparators(path), reason);
    return {};
}

QString calibrationFileName(const ProbeCalibration& c) {
    QString probe;
    // Keeps only ASCII letters, digits, dot, underscore and hyphen, so a probe name cannot bring
    // in a path separator. Leading dots go afterwards, once the filter has decided what comes
    // first: "../P 1" becomes "..P1" and then "P1". On channel 3 the file name starts with
    // "P1_ch3_".
    for (QChar ch : c.probe)
        if ((ch.unicode() < 128 && ch.isLetterOrNumber()) || ch == '.' || ch == '_' || ch == '-')
            probe += ch;
    while (probe.startsWith('.'))
        probe.remove(0, 1);
    if (probe.isEmpty())
        probe = "probe";
    return QString("%1_ch%2_%3.json")
        .arg(probe.left(64))
        .arg(c.channel)
        .arg(c.created.toString("yyyyMMdd-HHmmss"));
}

QString defaultCalibrationDir() {
    // The program's per-user data folder, the one its journals live in, whichever program
    // (the window, the batch mode, the demo) asks.
    return storage::perUserPath(storage::PerUser::Data, QStringLiteral("calibrations"));
}

// A file that cannot be used still gets an entry, with its path and error and no calibration, so
// the caller can show why it is not offered.
std::vector<CalibrationEntry> listCalibrations(const QString& dir) {
    std::vector<CalibrationEntry> out;
    const QDir folder(dir);
    for (const QFileInfo& info : folder.entryInfoList({"*.json"}, QDir::Files, QDir::Name)) {
        CalibrationEntry entry;
        entry.path = info.absoluteFilePath();
        CalibrationRead read = readCalibrationFile(entry.path);
        entry.calibration = std::move(read.calibration);
        entry.error = read.error;
        out.push_back(std::move(entry));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const CalibrationEntry& a, const CalibrationEntry& b) {
                         // Usable calibrations come first, newest at the top. Two unusable entries
                         // compare as equal, and the stable sort leaves them in the name order of
                         // the folder listing.
                         if (a.calibration.has_value() != b.calibration.has_value())
                             return a.calibration.has_value();
                         return a.calibration && a.calibration->created > b.calibration->created;
                     });
    return out;
}

QString ageText(const QDateTime& created, const QDateTime& now) {
    // A creation time ahead of now, as after a clock change, counts as age 0. Divisions round
    // down: 3599 s gives "59 min", 172799 s "47 h" and 172800 s "2 days", so "1 days" does not
    // occur.
    const qint64 s = std::max<qint64>(0, created.secsTo(now));
    if (s < 3600)
        return QString("%1 min").arg(s / 60);
    if (s < 2 * 86400)
        return QString("%1 h").arg(s / 3600);
    return QString("%1 days").arg(s / 86400);
}

} // namespace korvane::hotwire
