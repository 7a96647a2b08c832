// The serial ports through which a logger can be reached, and the test whether a
// device-change event concerns such a port.
#pragma once

#include "uUsbIdentity.h"

#include <cstdint>
#include <string>
#include <vector>

// Device-change events and the device type of a port (WM_DEVICECHANGE, DEV_BROADCAST_HDR).
inline constexpr uint32_t cDbtDeviceArrival = 0x8000;
inline constexpr uint32_t cDbtDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t cDbtDevtypPort = 3;

// Replaces Ports with the ports of the USB serial adapters.
// Windows: the virtual COM ports that the registry lists, in its enumeration order.
// Linux: ttyUSB* devices of FTDI-type adapters (driver ftdi_sio) with a USB parent, as
// /dev/<name>, in kernel name order (by number).
void getComPorts(std::vector<std::string>& Ports);

#ifndef _WIN32
// The same from a sysfs tree under sSysfsRoot ("/sys" for the real one).
void getComPorts(std::vector<std::string>& Ports, const std::string& sSysfsRoot);
#endif

// The USB identity of the adapter behind a port of the list (a name as getComPorts gives
// it); false when it cannot be read whole, and such an adapter is no logger's.
// Windows: from the port's device (SetupAPI: its hardware IDs, and the product string
// that the USB device above it reported). Linux: from the attributes of the USB device
// above the tty in sysfs.
bool getPortUsbIdentity(const std::string& sPort, TUsbIdentity& identity);

#ifndef _WIN32
// The same from a sysfs tree under sSysfsRoot.
bool getPortUsbIdentity(const std::string& sPort, TUsbIdentity& identity, const std::string& sSysfsRoot);
#endif

// The adapter's own name, which stays when its port name changes: the serial number that
// its USB device reports (iSerial), and on Linux the link of /dev/serial/by-id that leads
// to the port's node.
struct TUsbSerial {
    enum class TState {
        None,       // no USB device with a serial number behind the port (a pseudo-terminal,
                    // a built-in UART, a chip without one)
        Found,      // sNumber holds it
        Unreadable, // the system's record of it could not be read whole
    } state = TState::None;
    std::string sNumber; // as the adapter reports it: outside text, escaped wherever it is shown
    std::string sById;   // Linux: /dev/serial/by-id/<name>, empty when no such link leads there
};

#ifdef _WIN32
// Windows: the serial part of the instance ID of the USB device above the port's device
// (SetupAPI), where the device reported one.
TUsbSerial getPortUsbSerial(const std::string& sPort);
#else
// Linux: the port's node as it is now (links followed, its device number), the tty that
// sysfs has for that number, the serial attribute of the USB device above it; sDevDir is
// where serial/by-id is looked for ("/dev" for the real one).
TUsbSerial getPortUsbSerial(const std::string& sPort, const std::string& sSysfsRoot,
                            const std::string& sDevDir);
#endif

// True when the event (a WM_DEVICECHANGE wParam) is an arrival or a completed removal
// and the broadcast header pHeader (its lParam) describes a port. pHeader is read only
// for those two events.
bool isComPortChange(uint32_t nEvent, const void* pHeader);

// A port name as typed or pasted ("COM10 " from a list) without the blanks (spaces,
// tabs) around it; blanks inside stay, since a path may hold them.
std::string trimPortName(const std::string& sName);
