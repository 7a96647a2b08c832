// The USB identity of serial adapters: whether an adapter is a logger's, from the texts
// that Windows (hardware IDs) and sysfs (ID attributes) give. Natively and under Wine.
#include "uUsbIdentity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TUsbIdentity identity(uint16_t nVendor, uint16_t nProduct, const char* pProduct = nullptr) {
    TUsbIdentity id;
    id.nVendor = nVendor;
    id.nProduct = nProduct;
    id.bHasProduct = pProduct != nullptr;
    id.sProduct = pProduct != nullptr ? pProduct : "";
    return id;
}

// The hardware and instance IDs that Windows gives a COM port's device and the USB device
// above it, matched against the loggers' identity 0403:6001.
TEST(UsbIdentity, HardwareIdsOfLoggersAdaptersOnly) {
    struct TCase {
        const char* pId;
        bool bParsed;
        bool bLoggers;
    };
    const TCase cases[] = {
        {"FTDIBUS\\COMPORT&VID_0403&PID_6001", true, true},         // FTDI's driver: the port's ID
        {"USB\\VID_0403&PID_6001&REV_0600", true, true},            // the USB device's hardware ID
        {"USB\\VID_0403&PID_6001\\A50285BI", true, true},           // its instance ID
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", true, true}, // the port's instance ID
        {"usb\\vid_0403&pid_6001", true, true},                     // any case
        {"USB\\VID_0403&PID_6001&MI_00", true, true},               // an interface of it
        {"FTDIBUS\\COMPORT&VID_0403&PID_6015", true, false},        // FT230X: another FTDI product
        {"USB\\VID_051D&PID_0002&REV_0106", true, false},           // a UPS
        {"FTDIBUS\\COMPORT&VID_0403&PID_6010", true, false},        // FT2232
        {"USB\\VID_0403", false, false},                            // no product ID
        {"USB\\PID_6001", false, false},                            // no vendor ID
        {"USB\\VID_04031&PID_6001", false, false},                  // five digits
        {"USB\\VID_403&PID_6001", false, false},                    // three digits
        {"USB\\VID_04G3&PID_6001", false, false},                   // not hexadecimal
        {"USB\\VID_0403&PID_6001&VID_051D", false, false},          // two vendors
        {"USB\\XVID_0403&PID_6001", false, false},                  // not at a part's start
        {"ACPI\\PNP0501", false, false},                            // a built-in port
        {"", false, false},
    };
    const TUsbIdentity wanted = identity(0x0403, 0x6001);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.pId);
        TUsbIdentity found;
        EXPECT_EQ(parseHardwareId(c.pId, found.nVendor, found.nProduct), c.bParsed);
        EXPECT_EQ(c.bParsed && isLoggerUsbIdentity(found, wanted), c.bLoggers);
    }
}

// The product string counts where the release sets one, compared as udev compares it.
TEST(UsbIdentity, ProductStringWhereTheReleaseSetsOne) {
    struct TCase {
        TUsbIdentity found;
        TUsbIdentity wanted;
        bool bLoggers;
    };
    const TCase cases[] = {
        {identity(0x0403, 0x6001, "FT232R USB UART\n"), identity(0x0403, 0x6001), true},
        {identity(0x0403, 0x6001), identity(0x0403, 0x6001), true}, // none reported, none wanted
        {identity(0x0403, 0x6001, "Korvex USB\n"), identity(0x0403, 0x6001, "Korvex USB"), true},
        {identity(0x0403, 0x6001, "Korvex USB"), identity(0x0403, 0x6001, "Korvex USB"), true},
        {identity(0x0403, 0x6001, "Korvex USB  \n"), identity(0x0403, 0x6001, "Korvex USB"), true},
        {identity(0x0403, 0x6001, "FT232R USB UART\n"), identity(0x0403, 0x6001, "Korvex USB"), false},
        {identity(0x0403, 0x6001, "korvex usb\n"), identity(0x0403, 0x6001, "Korvex USB"), false},
        {identity(0x0403, 0x6001, "Korvex USB 2\n"), identity(0x0403, 0x6001, "Korvex USB"), false},
        {identity(0x0403, 0x6001), identity(0x0403, 0x6001, "Korvex USB"), false}, // none reported
        {identity(0x0403, 0x6001, ""), identity(0x0403, 0x6001, "Korvex USB"), false},
        {identity(0x0403, 0x6015, "Korvex USB\n"), identity(0x0403, 0x6001, "Korvex USB"), false},
        {identity(0x0403, 0x6001, "Korvex USB \n"), identity(0x0403, 0x6001, "Korvex USB "), true},
        {identity(0x0403, 0x6001, "Korvex USB\n"), identity(0x0403, 0x6001, "Korvex USB "), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(usbIdentityText(c.found) + " against " + usbIdentityText(c.wanted));
        EXPECT_EQ(isLoggerUsbIdentity(c.found, c.wanted), c.bLoggers);
    }
}

// idVendor and idProduct as the kernel writes them, and nothing else.
TEST(UsbIdentity, SysfsIdAttributes) {
    struct TCase {
        const char* pText;
        bool bParsed;
        uint16_t nId;
    };
    const TCase cases[] = {
        {"0403\n", true, 0x0403}, {"6001", true, 0x6001}, {"051d\n", true, 0x051D}, {"FFFF\n", true, 0xFFFF},
        {"403\n", false, 0},      {"04031\n", false, 0},  {"0403\n\n", false, 0},   {" 0403\n", false, 0},
        {"04g3\n", false, 0},     {"", false, 0},         {"\n", false, 0},         {"0403 ", false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.pText);
        uint16_t n = 0;
        EXPECT_EQ(parseUsbIdAttribute(c.pText, n), c.bParsed);
        if (c.bParsed) {
            EXPECT_EQ(n, c.nId);
        }
    }
}

TEST(UsbIdentity, TextAsLsusbWritesIt) {
    EXPECT_EQ(usbIdentityText(identity(0x051D, 0x0002)), "051d:0002");
    EXPECT_EQ(usbIdentityText(identity(0x0403, 0x6001, "FT232R USB UART\n")),
              "0403:6001 \"FT232R USB UART\"");
}

} // namespace

// Windows keeps the serial number a USB device reported as the last part of its instance
// ID; a device without one gets a part made up from its place, with '&' in it.
TEST(UsbIdentity, SerialNumberInTheInstanceId) {
    struct TCase {
        const char* pId;
        bool bFound;
        const char* pSerial;
    };
    const TCase cases[] = {
        {"USB\\VID_0403&PID_6001\\A12BCD3E", true, "A12BCD3E"},
        {"usb\\vid_0403&pid_6001\\KX7Q0001", true, "KX7Q0001"},
        {"USB\\VID_0403&PID_6001\\5&2C4B3A&0&1", false, ""}, // none reported: Windows' own
        {"USB\\VID_0403&PID_6001\\", false, ""},
        {"USB\\VID_0403&PID_6001", false, ""},
        {"USB\\VID_0403&PID_6001\\A12\\0000", false, ""},
        {"FTDIBUS\\VID_0403+PID_6001+A12BCD3EA\\0000", false, ""}, // the port's, not the USB device's
        {"USB\\ROOT_HUB30\\4&1B2C3D&0&0", false, ""},
        {"USB\\VID_0403&PID_6001&MI_00\\6&1A&0&0000", false, ""},
    };
    for (const TCase& c : cases) {
        std::string sSerial = "unchanged";
        EXPECT_EQ(parseInstanceSerial(c.pId, sSerial), c.bFound) << c.pId;
        if (c.bFound)
            EXPECT_EQ(sSerial, c.pSerial) << c.pId;
    }
}
