// The USB identity of a COM port's adapter on Windows. The registry's serial-device map
// names only the port; the device behind it is found among the present devices of the
// Ports class by its PortName, and its hardware IDs carry the USB vendor and product ID
// (FTDI's driver: FTDIBUS\COMPORT&VID_0403&PID_6001). The product string is the one that
// the USB device above the port reported when it was plugged in.
#include "uPortList.h"

#include "uSysText.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <vector>

namespace {

// {4d36e978-e325-11ce-bfc1-08002be10318}: the Ports (COM and LPT) device class.
const GUID cPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// DEVPKEY_Device_BusReportedDeviceDesc: the product string as the device reported it.
const DEVPROPKEY cBusReportedDeviceDesc = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

std::wstring upperCase(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return s;
}

// The port name of a device of the Ports class (its device key's PortName).
std::wstring portNameOf(HDEVINFO hSet, SP_DEVINFO_DATA& device) {
    HKEY hKey = ::SetupDiOpenDevRegKey(hSet, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (hKey == INVALID_HANDLE_VALUE)
        return std::wstring();
    wchar_t buffer[256] = {};
    DWORD nType = 0;
    DWORD nSize = sizeof(buffer) - sizeof(wchar_t);
    const LONG nResult =
        ::RegQueryValueExW(hKey, L"PortName", nullptr, &nType, reinterpret_cast<BYTE*>(buffer), &nSize);
    ::RegCloseKey(hKey);
    if (nResult != ERROR_SUCCESS || nType != REG_SZ)
        return std::wstring();
    return std::wstring(buffer);
}

// The strings of the device's hardware IDs (a REG_MULTI_SZ).
std::vector<std::string> hardwareIdsOf(HDEVINFO hSet, SP_DEVINFO_DATA& device) {
    std::vector<std::string> ids;
    DWORD nType = 0, nSize = 0;
    ::SetupDiGetDeviceRegistryPropertyW(hSet, &device, SPDRP_HARDWAREID, &nType, nullptr, 0, &nSize);
    if (nSize == 0)
        return ids;
    std::vector<wchar_t> buffer(nSize / sizeof(wchar_t) + 2, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(hSet, &device, SPDRP_HARDWAREID, &nType,
                                             reinterpret_cast<BYTE*>(buffer.data()), nSize, nullptr) ||
        nType != REG_MULTI_SZ)
        return ids;
    for (const wchar_t* p = buffer.data(); *p != L'\0'; p += wcslen(p) + 1)
        ids.push_back(wideToUtf8(p));
    return ids;
}

std::wstring instanceIdOf(DEVINST hNode) {
    wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(hNode, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return std::wstring();
    return buffer;
}

// The USB device at or above hNode: the nearest node whose instance ID is a USB
// device's (USB\VID_xxxx&PID_xxxx\...), not one interface of a composite device (&MI_xx).
bool findUsbDevice(DEVINST hNode, DEVINST& hUsb, std::wstring& sId) {
    for (int nDepth = 0; nDepth < 16; ++nDepth) {
        const std::wstring sUpper = upperCase(instanceIdOf(hNode));
        if (sUpper.compare(0, 4, L"USB\\") == 0 && sUpper.find(L"&MI_") == std::wstring::npos) {
            hUsb = hNode;
            sId = sUpper;
            return true;
        }
        DEVINST hParent = 0;
        if (::CM_Get_Parent(&hParent, hNode, 0) != CR_SUCCESS)
            return false;
        hNode = hParent;
    }
    return false;
}

bool busReportedDescription(DEVINST hNode, std::string& sText) {
    DEVPROPTYPE nType = 0;
    ULONG nSize = 0;
    ::CM_Get_DevNode_PropertyW(hNode, &cBusReportedDeviceDesc, &nType, nullptr, &nSize, 0);
    if (nSize == 0)
        return false;
    std::vector<wchar_t> buffer(nSize / sizeof(wchar_t) + 1, L'\0');
    if (::CM_Get_DevNode_PropertyW(hNode, &cBusReportedDeviceDesc, &nType,
                                   reinterpret_cast<BYTE*>(buffer.data()), &nSize, 0) != CR_SUCCESS ||
        nType != DEVPROP_TYPE_STRING)
        return false;
    sText = wideToUtf8(buffer.data());
    return true;
}

// The identity of one port's device: the IDs from its own hardware IDs or, failing
// those, from the USB device above it; the product string from that USB device.
bool identityOf(HDEVINFO hSet, SP_DEVINFO_DATA& device, TUsbIdentity& identity) {
    TUsbIdentity found;
    bool bIds = false;
    for (const std::string& sId : hardwareIdsOf(hSet, device))
        if (parseHardwareId(sId, found.nVendor, found.nProduct)) {
            bIds = true;
            break;
        }
    DEVINST hUsb = 0;
    std::wstring sUsbId;
    const bool bUsb = findUsbDevice(device.DevInst, hUsb, sUsbId);
    if (!bIds && !(bUsb && parseHardwareId(wideToUtf8(sUsbId), found.nVendor, found.nProduct)))
        return false;
    if (bUsb)
        found.bHasProduct = busReportedDescription(hUsb, found.sProduct);
    identity = found;
    return true;
}

// Calls fnFound for the present device of the Ports class whose PortName is sPort, until
// it returns true; false when none did.
template <typename TFound> bool forPortDevice(const std::string& sPort, TFound fnFound) {
    const std::wstring sWanted = upperCase(utf8ToWide(sPort));
    HDEVINFO hSet = ::SetupDiGetClassDevsW(&cPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (hSet == INVALID_HANDLE_VALUE)
        return false;
    bool bFound = false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; !bFound && ::SetupDiEnumDeviceInfo(hSet, i, &device); ++i) {
        if (upperCase(portNameOf(hSet, device)) == sWanted)
            bFound = fnFound(hSet, device);
    }
    ::SetupDiDestroyDeviceInfoList(hSet);
    return bFound;
}

} // namespace

bool getPortUsbIdentity(const std::string& sPort, TUsbIdentity& identity) {
    return forPortDevice(
        sPort, [&](HDEVINFO hSet, SP_DEVINFO_DATA& device) { return identityOf(hSet, device, identity); });
}

// The USB device's instance ID as Windows keeps it ("USB\VID_0403&PID_6001\A12BCD3E"): its
// last part is the serial number the device reported, where it reported one.
TUsbSerial getPortUsbSerial(const std::string& sPort) {
    TUsbSerial serial;
    forPortDevice(sPort, [&](HDEVINFO, SP_DEVINFO_DATA& device) {
        DEVINST hUsb = 0;
        std::wstring sUpper;
        if (!findUsbDevice(device.DevInst, hUsb, sUpper))
            return true;
        std::string sNumber;
        if (parseInstanceSerial(wideToUtf8(instanceIdOf(hUsb)), sNumber)) {
            serial.state = TUsbSerial::TState::Found;
            serial.sNumber = sNumber;
        }
        return true;
    });
    return serial;
}
