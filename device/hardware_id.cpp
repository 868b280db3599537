// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/hardware_id.h"

#include <QRegularExpression>

namespace korvane {
namespace {

// "VID_2341&PID_0043" or FTDI's "VID_0403+PID_6001", in either case.
bool parseVidPid(const QString& id, UsbIds& ids) {
    // A static local is built once, on the first call. The closing lookahead refuses a fifth hex
    // digit, so "PID_00431" gives no match instead of product 0043.
    static const QRegularExpression kVidPid(
        QStringLiteral("VID_([0-9A-F]{4})[&+]PID_([0-9A-F]{4})(?![0-9A-F])"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = kVidPid.match(id);
    if (!match.hasMatch())
        return false;
    ids.vendorId = match.captured(1).toUShort(nullptr, 16);
    ids.productId = match.captured(2).toUShort(nullptr, 16);
    return true;
}

// Backslashes cut an id into three parts: "USB\VID_2341&PID_0043\8573" gives the serial "8573". In
// "FTDIBUS\VID_0403+PID_6001+A5XYZ\0000" it sits in the middle part, whose third '+' field is
// "A5XYZ". Any other shape or bus gives an empty string.
QString serialFrom(const QString& instanceId) {
    const QStringList parts = instanceId.split('\\');
    if (parts.size() != 3)
        return {};
    const QString bus = parts[0].toUpper();
    if (bus == QLatin1String("USB"))
        return parts[2].contains('&') ? QString() : parts[2];
    if (bus == QLatin1String("FTDIBUS")) {
        const QStringList fields = parts[1].split('+');
        return fields.size() == 3 ? fields[2] : QString();
    }
    return {};
}

} // namespace

UsbIds parseUsbIds(const QStringList& hardwareIds, const QString& instanceId) {
    UsbIds ids;
    bool found = false;
    // parseVidPid writes to ids only on a match, so hardware ids that fail leave both numbers
    // unset for the fallback below.
    for (const QString& id : hardwareIds)
        if ((found = parseVidPid(id, ids)))
            break;
    if (!found)
        parseVidPid(instanceId, ids);
    ids.serialNumber = serialFrom(instanceId);
    return ids;
}

} // namespace korvane
