// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The USB identity in the ids Windows gives a device, e.g. the hardware id
// "USB\VID_2341&PID_0043&REV_0001" and the instance id "USB\VID_2341&PID_0043\8573532...".
// Pure, so it is tested on every platform.

#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

struct UsbIds {
    std::optional<quint16> vendorId, productId;
    QString serialNumber; // empty when the device reports none
    bool operator==(const UsbIds&) const = default;
};

// The vendor and product from the first id naming both (hardware ids first, then the
// instance id); the serial number from the instance id: the last part of a "USB\" id, unless
// Windows made it up (it then holds '&'), or the third '+' field of an "FTDIBUS\" id.
UsbIds parseUsbIds(const QStringList& hardwareIds, const QString& instanceId);

} // namespace korvane
