// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/reconnect_watch.h"

#include <QStringList>

namespace korvane {

// Decides which listed port may be the lost board. compareUsb weighs the USB data of two ports,
// and ReconnectWatch applies it at each poll to the ports not in leftAlone_. That set is filled at
// the loss, by poll itself and by refuse, and loses a name once a listing lacks it.
UsbMatch compareUsb(const PortEntry& lost, const PortEntry& listed) {
    const bool ids = lost.vendorId && lost.productId && listed.vendorId && listed.productId;
    if (ids && (lost.vendorId != listed.vendorId || lost.productId != listed.productId))
        return UsbMatch::Other;
    const bool serials = !lost.serialNumber.isEmpty() && !listed.serialNumber.isEmpty();
    if (serials && lost.serialNumber != listed.serialNumber)
        return UsbMatch::Other;
    // Same needs both ids and serial numbers to be known and equal; equal ids alone stay Unknown,
    // since two boards of one model share them.
    return ids && serials ? UsbMatch::Same : UsbMatch::Unknown;
}

QString usbIdentityText(const PortEntry& port) {
    auto hex = [](std::optional<quint16> id) {
        return id ? QString("%1").arg(*id, 4, 16, QChar('0')).toUpper() : QString("?");
    };
    QStringList parts;
    if (port.vendorId || port.productId)
        parts << QString("USB %1:%2").arg(hex(port.vendorId), hex(port.productId));
    if (!port.serialNumber.isEmpty())
        parts << "serial " + port.serialNumber;
    return parts.join(", ");
}

ReconnectWatch::ReconnectWatch(PortEntry lost, const QList<PortEntry>& listedAtLoss)
    : lost_(std::move(lost)) {
    // Read from lost_, because the parameter `lost` has already been moved from.
    const QString lostName = canonicalPortName(lost_.name);
    for (const PortEntry& port : listedAtLoss)
        if (const QString name = canonicalPortName(port.name); name != lostName)
            leftAlone_.insert(name);
}

ReconnectWatch::Poll ReconnectWatch::poll(const QList<PortEntry>& listed) {
    QSet<QString> names;
    for (const PortEntry& port : listed)
        names.insert(canonicalPortName(port.name));
    // A port that went is tried when it comes back: it may be the board under that name.
    leftAlone_.intersect(names);
    Poll out;
    for (const PortEntry& port : listed) {
        const QString name = canonicalPortName(port.name);
        if (leftAlone_.contains(name))
            continue;
        const UsbMatch match = compareUsb(lost_, port);
        if (match == UsbMatch::Other) {
            // Remembering the name keeps the port out of otherUsb at later polls, until it has
            // been unplugged and listed again.
            leftAlone_.insert(name);
            out.otherUsb.append(port);
        } else if (!out.tryPort) {
            // Only the first candidate is kept, but the loop runs on so that other devices further
            // down the list are still sorted out.
            out.tryPort = Candidate{port, match == UsbMatch::Same};
        }
    }
    return out;
}

void ReconnectWatch::refuse(const QString& name) {
    leftAlone_.insert(canonicalPortName(name));
}

} // namespace korvane
