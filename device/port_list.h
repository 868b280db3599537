#pragma once
// Serial ports as the port selector shows them. Pure except systemPorts(), which asks the
// operating system; all of it is safe to call from the UI thread.

#include <QList>
#include <QString>

#include <functional>

namespace korvane {

struct PortEntry {
    QString name;        // system location, e.g. /dev/ttyACM0 or COM3
    QString description; // e.g. "Arduino Uno (COM3)"
    bool operator==(const PortEntry&) const = default;
};

using PortEnumerator = std::function<QList<PortEntry>()>;

// The ports the system reports, in its order.
QList<PortEntry> systemPorts();

// "COM3 - Arduino Uno (COM3)"
QString portEntryText(const PortEntry& port);

// The port name inside a selector text: the text before the first " - " when there is one
// (so device paths that hold dashes survive); otherwise the text before the first "-"
// less its last character, or the text less its last character when it holds no "-".
QString portNameFromEntry(const QString& text);

// Index of the last port whose description contains "Arduino", or -1.
int boardPortIndex(const QList<PortEntry>& ports);

} // namespace korvane
