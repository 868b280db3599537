// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/port_list.h"

#include <QStringList>

#ifndef Q_OS_WIN
#include <QSerialPortInfo>
#endif

namespace korvane {

#ifndef Q_OS_WIN // Windows: port_list_win.cpp
QList<PortEntry> systemPorts() {
    QList<PortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortEntry port;
        port.name = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        // The optionals stay unset when the system knows no identifier, so "unknown" is never
        // confused with an identifier of 0.
        if (info.hasVendorIdentifier())
            port.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.productId = info.productIdentifier();
        ports.append(port);
    }
    return ports;
}
#endif

// The first " - " is what portNameFromEntry cuts at, so the two functions must change together.
// The bracket is left out when neither maker nor serial number is known.
QString portEntryText(const PortEntry& port) {
    QString text = port.name + " - " + port.description;
    QStringList known;
    if (!port.manufacturer.isEmpty())
        known << port.manufacturer;
    if (!port.serialNumber.isEmpty())
        known << "serial " + port.serialNumber;
    if (!known.isEmpty())
        text += " [" + known.join(", ") + "]";
    return text;
}

QString portNameFromEntry(const QString& text) {
    const qsizetype separator = text.indexOf(" - ");
    if (separator >= 0)
        return text.left(separator);
    // Without a full " - ", the character before the dash is taken for the space: "COM3 -x" gives
    // "COM3 ", then "COM3". qMax keeps the length at 0 when nothing stands before the dash.
    const qsizetype dash = text.indexOf('-');
    const QString before = dash >= 0 ? text.left(dash) : text;
    return before.left(qMax<qsizetype>(0, before.size() - 1));
}

QString canonicalPortName(const QString& name) {
#ifdef Q_OS_WIN
    return name.startsWith(QLatin1String("\\\\.\\")) ? name.mid(4) : name;
#else
    // An empty name stays empty; it must not turn into the folder "/dev/".
    return name.isEmpty() || name.startsWith('/') ? name : "/dev/" + name;
#endif
}

// The loop runs to the end on purpose of "last": a later match replaces an earlier one. The
// comparison is case-sensitive.
int boardPortIndex(const QList<PortEntry>& ports) {
    int found = -1;
    for (int i = 0; i < ports.size(); ++i)
        if (ports[i].description.contains("Arduino"))
            found = i;
    return found;
}

} // namespace korvane
