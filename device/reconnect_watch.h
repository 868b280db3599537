// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which port to try while a lost board is awaited: the board is known by its USB identity
// when the system reports one, else by its answer to the identification. Pure; one thread
// at a time uses a watch.

#include "device/port_list.h"

#include <QSet>

#include <optional>

namespace korvane {

// How a listed port compares with the lost board by what the system reports of both.
enum class UsbMatch {
    Same,    // the same serial number, vendor and product
    Other,   // another device: the vendor, product or serial number differ
    Unknown, // not enough is known: the board's answer decides
};
UsbMatch compareUsb(const PortEntry& lost, const PortEntry& listed);

// "USB 2341:0043, serial 8503" with what is known; empty when nothing is.
QString usbIdentityText(const PortEntry& port);

class ReconnectWatch {
public:
    ReconnectWatch() = default;
    // The ports listed when the board was lost belong to other devices and are left alone
    // until they go; the lost port's own name is always a candidate.
    ReconnectWatch(PortEntry lost, const QList<PortEntry>& listedAtLoss);

    const PortEntry& lost() const { return lost_; }

    struct Candidate {
        PortEntry port;
        bool sameUsb = false; // the USB identity proves it: any identification will do
    };
    struct Poll {
        std::optional<Candidate> tryPort; // the first port worth opening, in listed order
        QList<PortEntry> otherUsb;        // another device by its USB identity: named once
    };
    // One listing of the system's ports.
    Poll poll(const QList<PortEntry>& listed);
    // The port answered as another board: it is left alone while it stays listed.
    void refuse(const QString& name);

private:
    PortEntry lost_;
    QSet<QString> leftAlone_; // canonical names
};

} // namespace korvane
