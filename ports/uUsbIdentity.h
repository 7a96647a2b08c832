// The USB identity of a serial adapter (vendor and product ID, the product string it
// reports) and the test whether it is a logger's adapter: only those are updated by
// korvex-cli's --all and --watch. The texts come from sysfs (Linux) or from Windows'
// hardware IDs; both are read here as plain strings, so that the matching is tested alike
// on both systems.
#pragma once

#include <cstdint>
#include <string>

struct TUsbIdentity {
    uint16_t nVendor = 0;
    uint16_t nProduct = 0;
    // Wanted: empty means any product string. Found: as the adapter reports it (empty
    // when it reports none).
    std::string sProduct;
    bool bHasProduct = false; // found: whether the adapter reported a product string
};

// The build's identity, from the maker data that the udev rule is made from.
TUsbIdentity loggerUsbIdentity();

// Whether the identity found is the wanted one: the same vendor and product ID and, where
// the wanted one names a product string, that string. As udev compares it, blanks that
// end the reported string do not count unless the wanted string ends with one.
bool isLoggerUsbIdentity(const TUsbIdentity& found, const TUsbIdentity& wanted);

// "0403:6001" (lower case, as sysfs and lsusb write it), with the product string in
// quotes where there is one: "0403:6001 \"FT232R USB UART\"".
std::string usbIdentityText(const TUsbIdentity& identity);

// An ID attribute of sysfs (idVendor, idProduct): exactly four hexadecimal digits, then
// at most the line end that the kernel writes. False for anything else.
bool parseUsbIdAttribute(const std::string& sText, uint16_t& nId);

// The vendor and product ID in a Windows hardware or instance ID: "VID_xxxx" and
// "PID_xxxx", each at the start of a part (parts are separated by '\', '&' and '+'),
// four hexadecimal digits that end their part: "FTDIBUS\COMPORT&VID_0403&PID_6001",
// "USB\VID_0403&PID_6001&REV_0600", "FTDIBUS\VID_0403+PID_6001+A12BCD3EA\0000". False
// when either is missing or malformed, or when one of them appears twice.
bool parseHardwareId(const std::string& sId, uint16_t& nVendor, uint16_t& nProduct);

// The serial number in the instance ID of a USB device on Windows, its part after the
// second '\': "USB\VID_0403&PID_6001\A12BCD3E" gives "A12BCD3E". False where the device
// reported none: Windows then makes the part up from the device's place, with '&' in it
// ("5&2C4B3A&0&1"), and for a malformed ID (not USB\, no vendor and product part, an empty
// or further part).
bool parseInstanceSerial(const std::string& sInstanceId, std::string& sSerial);
