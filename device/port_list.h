// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Serial ports as the port selector shows them. Pure except systemPorts(), which asks the
// operating system; all of it is safe to call from any thread.

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace korvane {

struct PortEntry {
    QString name;        // the name a user types: COM3 on Windows, /dev/ttyACM0 elsewhere
    QString description; // e.g. "Arduino Uno (COM3)"
    // What the system knows of the device behind the port; empty when it knows nothing
    // (a pseudo-terminal, a built-in port).
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId, productId; // USB identifiers
    bool operator==(const PortEntry&) const = default;
};

// Called on the UI thread to fill the port selector, and on the device thread while a lost
// board is awaited: it must be safe to call from any thread.
using PortEnumerator = std::function<QList<PortEntry>()>;

// The ports the system reports, in its order.
QList<PortEntry> systemPorts();

// "COM3 - Arduino Uno (COM3)", followed by " [manufacturer, serial N]" with what is known.
QString portEntryText(const PortEntry& port);

// The port name inside a selector text: the text before the first " - " when there is one
// (so device paths that hold dashes survive); otherwise the text before the first "-"
// less its last character, or the text less its last character when it holds no "-".
QString portNameFromEntry(const QString& text);

// A port name in one form whichever the user typed: on Windows without the "\\.\" prefix,
// elsewhere as a path ("ttyACM0" is "/dev/ttyACM0"), as QSerialPort opens either.
QString canonicalPortName(const QString& name);

// Index of the last port whose description contains "Arduino", or -1.
int boardPortIndex(const QList<PortEntry>& ports);

} // namespace korvane
