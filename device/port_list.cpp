#include "device/port_list.h"

#include <QSerialPortInfo>

namespace korvane {

QList<PortEntry> systemPorts() {
    QList<PortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.append({info.systemLocation(), info.description()});
    return ports;
}

QString portEntryText(const PortEntry& port) {
    return port.name + " - " + port.description;
}

QString portNameFromEntry(const QString& text) {
    const qsizetype separator = text.indexOf(" - ");
    if (separator >= 0)
        return text.left(separator);
    const qsizetype dash = text.indexOf('-');
    const QString before = dash >= 0 ? text.left(dash) : text;
    return before.left(qMax<qsizetype>(0, before.size() - 1));
}

int boardPortIndex(const QList<PortEntry>& ports) {
    int found = -1;
    for (int i = 0; i < ports.size(); ++i)
        if (ports[i].description.contains("Arduino"))
            found = i;
    return found;
}

} // namespace korvane
