// SPDX-License-Identifier: GPL-3.0-or-later
// The system's serial ports on Windows: SetupAPI's ports class (names, descriptions, USB
// identities), then any port only the registry's SERIALCOMM map lists (ports of drivers
// that register no device, and Wine's mapped ports).
#include "device/hardware_id.h"
#include "device/port_list.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <vector>

namespace korvane {
namespace {

// A REG_SZ or REG_MULTI_SZ device property, as its strings.
QStringList deviceStrings(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    // The first call has no buffer and only asks for type and size. It reports failure for the
    // missing buffer even when the property exists, so its result is ignored and the size decides.
    DWORD type = 0, size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    // Two zero characters beyond the data end both the last string and the list, even if the
    // stored value lacks its terminators. The loop below relies on this to stop, for a REG_SZ as
    // well.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(buffer.data()), size, nullptr))
        return {};
    QStringList strings;
    // Each step jumps over one string and its terminator; the empty string that follows the last
    // one ends the walk.
    for (const wchar_t* s = buffer.data(); *s != L'\0'; s += wcslen(s) + 1)
        strings << QString::fromWCharArray(s);
    return strings;
}

QString deviceString(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    const QStringList strings = deviceStrings(set, device, property);
    return strings.isEmpty() ? QString() : strings.first();
}

QString instanceId(DEVINST instance) {
    // The length passed on leaves out the last element, which stays zero and ends the string in
    // every case.
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return {};
    return QString::fromWCharArray(id);
}

// The value `name` (REG_SZ) of an open key.
QString keyString(HKEY key, const wchar_t* name) {
    // The size is asked for first, then the value is read into a buffer of that size. If the value
    // grew in between, the second call fails and the result is empty, as for a missing value.
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(buffer.data());
}

// Only devices present now are listed (DIGCF_PRESENT), not those Windows remembers from earlier.
void addSetupApiPorts(QList<PortEntry>& ports) {
    const HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    // SetupAPI checks cbSize to know the structure's version; without it the enumeration fails at
    // once.
    device.cbSize = sizeof(device);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key =
            SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        // This call reports failure as INVALID_HANDLE_VALUE, not as a null key.
        if (key == INVALID_HANDLE_VALUE)
            continue;
        // The port's name comes from the device's registry key, not from the friendly name, which
        // is only text to show. A missing name comes back empty and is dropped by the COM test.
        const QString name = keyString(key, L"PortName");
        RegCloseKey(key);
        if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            continue; // a printer port (LPT1) shares the class
        PortEntry port;
        port.name = name;
        port.description = deviceString(set, device, SPDRP_FRIENDLYNAME);
        if (port.description.isEmpty())
            port.description = deviceString(set, device, SPDRP_DEVICEDESC);
        port.manufacturer = deviceString(set, device, SPDRP_MFG);
        const QStringList hardwareIds = deviceStrings(set, device, SPDRP_HARDWAREID);
        UsbIds ids = parseUsbIds(hardwareIds, instanceId(device.DevInst));
        // One interface of a composite device: the serial number is its parent's.
        DEVINST parent = 0;
        // The interface "USB\VID_2341&PID_0043&MI_00\6&1A2B&0&0000" has a made-up last part, so
        // its serial is empty. Its parent "USB\VID_2341&PID_0043\8573" supplies "8573".
        if (ids.serialNumber.isEmpty() && ids.vendorId &&
            CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS) {
            const UsbIds parentIds = parseUsbIds({}, instanceId(parent));
            // Both numbers must agree: the parent of a simple device is a hub, whose serial number
            // would say nothing about the board.
            if (parentIds.vendorId == ids.vendorId && parentIds.productId == ids.productId)
                ids.serialNumber = parentIds.serialNumber;
        }
        port.vendorId = ids.vendorId;
        port.productId = ids.productId;
        port.serialNumber = ids.serialNumber;
        ports.append(port);
    }
    SetupDiDestroyDeviceInfoList(set);
}

void addRegistryPorts(QList<PortEntry>& ports) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return;
    // Both sizes are set anew on each turn, because RegEnumValueW overwrites them with the lengths
    // it found.
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        DWORD nameSize = 256, type = 0;
        wchar_t data[256] = {};
        // One character is held back from the size, so the zeroed array still ends the string when
        // the data has no terminator.
        DWORD dataSize = sizeof(data) - sizeof(wchar_t);
        const LONG status = RegEnumValueW(key, i, valueName, &nameSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &dataSize);
        // Only the end of the list leaves the loop; a value that cannot be read or is not a string
        // is skipped, and the next index is tried.
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const QString name = QString::fromWCharArray(data);
        bool listed = false;
        // Ports added earlier by this loop are compared too, so a name mapped twice gives one
        // entry. "com3" and "COM3" count as the same port.
        for (const PortEntry& port : ports)
            listed = listed || port.name.compare(name, Qt::CaseInsensitive) == 0;
        if (!listed) {
            PortEntry port;
            port.name = name;
            port.description = QString::fromWCharArray(valueName); // the driver's device name
            ports.append(port);
        }
    }
    RegCloseKey(key);
}

} // namespace

// SetupAPI goes first because its entries carry the USB identity. Only addRegistryPorts checks for
// names already listed, so the reverse order would list ports twice.
QList<PortEntry> systemPorts() {
    QList<PortEntry> ports;
    addSetupApiPorts(ports);
    addRegistryPorts(ports);
    return ports;
}

} // namespace korvane
