#include "uPortList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <dbt.h>
#else
#include "common/fake_sysfs.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace {

// --- isComPortChange --------------------------------------------------------------

// The layout of DEV_BROADCAST_HDR: size, device type, reserved.
struct TBroadcastHeader {
    uint32_t nSize;
    uint32_t nDeviceType;
    uint32_t nReserved;
};

struct TChangeCase {
    uint32_t nEvent;
    uint32_t nDeviceType;
    bool bExpected;
};

TEST(ComPortChange, ArrivalAndRemovalOfPortsOnly) {
    const TChangeCase cases[] = {
        {0x8000, 3, true},  // arrival of a port
        {0x8004, 3, true},  // removal of a port completed
        {0x8000, 2, false}, // a volume
        {0x8004, 5, false}, // a device interface
        {0x8000, 0, false}, // an OEM device
        {0x8001, 3, false}, // query remove
        {0x8002, 3, false}, // query remove failed
        {0x8003, 3, false}, // remove pending
        {0x8006, 3, false}, // custom event
        {0x0007, 3, false}, // devnodes changed
        {0x0018, 3, false}, // configuration changed
    };
    for (const TChangeCase& c : cases) {
        const TBroadcastHeader header{sizeof(TBroadcastHeader), c.nDeviceType, 0};
        EXPECT_EQ(isComPortChange(c.nEvent, &header), c.bExpected)
            << std::hex << "event 0x" << c.nEvent << ", device type " << c.nDeviceType;
    }
}

TEST(ComPortChange, OtherEventsDoNotTouchTheHeader) {
    // These events carry no header, or one that is not ours to read: a pointer that
    // must not be followed would crash the test.
    const void* pNowhere = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x10));
    for (uint32_t nEvent : {0x0007u, 0x0018u, 0x8001u, 0x8002u, 0x8003u, 0x8005u, 0x8006u, 0xFFFFu})
        EXPECT_FALSE(isComPortChange(nEvent, pNowhere)) << std::hex << nEvent;
    EXPECT_FALSE(isComPortChange(0x8000, nullptr));
}

#ifdef _WIN32
TEST(ComPortChange, TheSystemsOwnHeader) {
    static_assert(DBT_DEVICEARRIVAL == cDbtDeviceArrival &&
                  DBT_DEVICEREMOVECOMPLETE == cDbtDeviceRemoveComplete && DBT_DEVTYP_PORT == cDbtDevtypPort);
    DEV_BROADCAST_PORT_W port{};
    port.dbcp_size = sizeof port;
    port.dbcp_devicetype = DBT_DEVTYP_PORT;
    EXPECT_TRUE(isComPortChange(DBT_DEVICEARRIVAL, &port));
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    EXPECT_FALSE(isComPortChange(DBT_DEVICEARRIVAL, &volume));
}
#endif

// --- Windows: the registry's list of serial devices --------------------------------

#ifdef _WIN32

const wchar_t* const cSerialComm = L"hardware\\devicemap\\serialcomm";

struct TRegValue {
    std::wstring sName;
    DWORD nType;
    std::vector<BYTE> data;
};

TRegValue stringValue(const std::wstring& sName, const std::wstring& sData) {
    const BYTE* p = reinterpret_cast<const BYTE*>(sData.c_str());
    return {sName, REG_SZ, std::vector<BYTE>(p, p + (sData.size() + 1) * sizeof(wchar_t))};
}

// Works on the machine's real key: what it held before is put back afterwards.
// Windows enumerates values in the order they were made, Wine by name (ignoring case):
// the tests make their values in name order, so that both give the same order.
class PortListRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, cSerialComm, 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &FhKey, nullptr),
                  ERROR_SUCCESS)
            << "the test needs write access to HKLM\\hardware\\devicemap\\serialcomm";
        FSaved = readAll();
        removeAll();
    }
    void TearDown() override {
        removeAll();
        for (const TRegValue& v : FSaved)
            put(v);
        RegCloseKey(FhKey);
    }

    std::vector<TRegValue> readAll() {
        std::vector<TRegValue> values;
        for (DWORD i = 0;; ++i) {
            wchar_t name[512];
            DWORD nName = 512;
            BYTE data[1024];
            DWORD nData = sizeof data;
            DWORD nType = 0;
            if (RegEnumValueW(FhKey, i, name, &nName, nullptr, &nType, data, &nData) != ERROR_SUCCESS)
                break;
            values.push_back({std::wstring(name, nName), nType, std::vector<BYTE>(data, data + nData)});
        }
        return values;
    }
    void removeAll() {
        for (const TRegValue& v : readAll())
            RegDeleteValueW(FhKey, v.sName.c_str());
    }
    void put(const TRegValue& v) {
        ASSERT_EQ(RegSetValueExW(FhKey, v.sName.c_str(), 0, v.nType, v.data.data(),
                                 static_cast<DWORD>(v.data.size())),
                  ERROR_SUCCESS);
    }

    HKEY FhKey = nullptr;
    std::vector<TRegValue> FSaved;
};

TEST_F(PortListRegistry, VirtualComPortsInEnumerationOrder) {
    const DWORD nNumber = 7;
    const TRegValue values[] = {
        stringValue(L"\\Device\\Serial0", L"COM1"),           // built-in port: dropped
        stringValue(L"\\Device\\VCP0", L"COM7"),              // upper-case prefix: kept
        stringValue(L"\\device\\vcp1", L"COM12"),             // lower case: kept
        stringValue(L"\\Device\\ProlificSerial0", L"COM3"),   // another driver: dropped
        stringValue(L"\\Device\\USB\\device\\vcp2", L"COM9"), // prefix not at the start: dropped
        stringValue(L"\\DEVICE\\VCP3", L"COM4"),              // all upper case: kept
        stringValue(L"\\device\\vc", L"COM8"),                // shorter than the prefix: dropped
        stringValue(L"device\\vcp4", L"COM10"),               // no leading backslash: dropped
        {L"\\Device\\VCP5", REG_DWORD,
         std::vector<BYTE>(reinterpret_cast<const BYTE*>(&nNumber),
                           reinterpret_cast<const BYTE*>(&nNumber) + 4)},
        stringValue(L"\\Device\\VCP6", L"COM2"), // kept, last
    };
    for (const TRegValue& v : values)
        put(v);
    // The data of a value that holds no string is no port name: it is left out.
    std::vector<std::string> ports{"stale"};
    getComPorts(ports);
    EXPECT_EQ(ports, (std::vector<std::string>{"COM7", "COM12", "COM4", "COM2"}));
}

TEST_F(PortListRegistry, NoMatchingValueGivesAnEmptyList) {
    put(stringValue(L"\\Device\\Serial0", L"COM1"));
    std::vector<std::string> ports{"COM5"};
    getComPorts(ports);
    EXPECT_TRUE(ports.empty());
}

TEST_F(PortListRegistry, TwoAdaptersInRegistryOrderNotSortedByPort) {
    put(stringValue(L"\\Device\\VCP0", L"COM21"));
    put(stringValue(L"\\Device\\VCP1", L"COM20"));
    std::vector<std::string> ports;
    getComPorts(ports);
    EXPECT_EQ(ports, (std::vector<std::string>{"COM21", "COM20"}));
}

// The identity of a COM port's adapter: the device of the Ports class whose PortName is
// the port, and its hardware IDs. The devices are made in the registry's device tree under
// an enumerator of the test's own, as Wine's SetupAPI reads them (Windows lets only the
// system write there: the test is skipped).
class PortIdentityRegistry : public ::testing::Test {
  protected:
    static constexpr const wchar_t* cEnumerator = L"System\\CurrentControlSet\\Enum\\KORVEXTEST";
    static constexpr const wchar_t* cPortsClass = L"{4D36E978-E325-11CE-BFC1-08002BE10318}";

    // The USB enumerator's device of the test's own identity (no adapter has it).
    static constexpr const wchar_t* cUsbDevice = L"System\\CurrentControlSet\\Enum\\USB\\VID_0403&PID_7E57";

    void TearDown() override {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, cEnumerator);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, cUsbDevice);
    }

    // A device with the given hardware ID (a REG_MULTI_SZ of one string), class and port name;
    // its instance ID is KORVEXTEST\<sDevice>\0000, or, with sInstanceKey, that key's path
    // below Enum.
    bool addDevice(const std::wstring& sDevice, const std::wstring& sHardwareId, const wchar_t* pClass,
                   const std::wstring& sPort, const std::wstring& sInstanceKey = std::wstring()) {
        const std::wstring sKey =
            sInstanceKey.empty() ? std::wstring(cEnumerator) + L"\\" + sDevice + L"\\0000" : sInstanceKey;
        HKEY hKey = nullptr, hParameters = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, sKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey,
                            nullptr) != ERROR_SUCCESS)
            return false;
        std::wstring sMulti = sHardwareId + L'\0';
        const bool bMade =
            RegSetValueExW(hKey, L"HardwareID", 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE*>(sMulti.c_str()),
                           static_cast<DWORD>((sMulti.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
            RegSetValueExW(hKey, L"ClassGUID", 0, REG_SZ, reinterpret_cast<const BYTE*>(pClass),
                           static_cast<DWORD>((wcslen(pClass) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
            RegCreateKeyExW(hKey, L"Device Parameters", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hParameters,
                            nullptr) == ERROR_SUCCESS &&
            RegSetValueExW(hParameters, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(sPort.c_str()),
                           static_cast<DWORD>((sPort.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        if (hParameters != nullptr)
            RegCloseKey(hParameters);
        RegCloseKey(hKey);
        return bMade;
    }
};

// The serial number is the last part of the USB device's instance ID, where the device
// reported one; a port that is no USB device's has none.
TEST_F(PortIdentityRegistry, SerialNumberFromTheUsbDevicesInstanceId) {
    const std::wstring sWithSerial = std::wstring(cUsbDevice) + L"\\KX7Q0001";
    const std::wstring sWithout = std::wstring(cUsbDevice) + L"\\5&2C4B3A&0&1";
    if (!addDevice(L"", L"USB\\VID_0403&PID_7E57&REV_0600", cPortsClass, L"COM31", sWithSerial))
        GTEST_SKIP() << "the registry's device tree cannot be written here (only Wine lets a test)";
    ASSERT_TRUE(addDevice(L"", L"USB\\VID_0403&PID_7E57&REV_0600", cPortsClass, L"COM32", sWithout));
    ASSERT_TRUE(addDevice(L"DEV7", L"ACPI\\PNP0501", cPortsClass, L"COM33"));
    const TUsbSerial found = getPortUsbSerial("COM31");
    EXPECT_EQ(found.state, TUsbSerial::TState::Found);
    EXPECT_EQ(found.sNumber, "KX7Q0001");
    for (const char* pPort : {"COM32", "COM33", "COM34"})
        EXPECT_EQ(getPortUsbSerial(pPort).state, TUsbSerial::TState::None) << pPort;
}

TEST_F(PortIdentityRegistry, FromThePortDevicesHardwareId) {
    const wchar_t* const cOtherClass = L"{4D36E96D-E325-11CE-BFC1-08002BE10318}"; // modems
    if (!addDevice(L"DEV1", L"FTDIBUS\\COMPORT&VID_0403&PID_6001", cPortsClass, L"COM21"))
        GTEST_SKIP() << "the registry's device tree cannot be written here (only Wine lets a test)";
    ASSERT_TRUE(addDevice(L"DEV2", L"USB\\VID_051D&PID_0002&REV_0106", cPortsClass, L"COM22"));
    ASSERT_TRUE(addDevice(L"DEV3", L"FTDIBUS\\COMPORT&VID_0403&PID_6015", cPortsClass, L"COM23"));
    ASSERT_TRUE(addDevice(L"DEV4", L"ACPI\\PNP0501", cPortsClass, L"COM24"));
    ASSERT_TRUE(addDevice(L"DEV5", L"FTDIBUS\\COMPORT&VID_0403&PID_6001", cOtherClass, L"COM26"));
    ASSERT_TRUE(addDevice(L"DEV6", L"FTDIBUS\\COMPORT&VID_0403&PID_60011", cPortsClass, L"COM27"));
    struct TCase {
        const char* pPort;
        bool bRead;
        const char* pText;
        bool bLoggers;
    };
    const TCase cases[] = {
        {"COM21", true, "0403:6001", true},  {"com21", true, "0403:6001", true}, // any case
        {"COM22", true, "051d:0002", false}, {"COM23", true, "0403:6015", false},
        {"COM24", false, "", false}, // a built-in port: no USB identity
        {"COM25", false, "", false}, // no device has this port
        {"COM26", false, "", false}, // not a device of the Ports class
        {"COM27", false, "", false}, // a malformed ID
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.pPort);
        TUsbIdentity found;
        EXPECT_EQ(getPortUsbIdentity(c.pPort, found), c.bRead);
        if (c.bRead) {
            EXPECT_EQ(usbIdentityText(found), c.pText);
            TUsbIdentity ft232r;
            ft232r.nVendor = 0x0403;
            ft232r.nProduct = 0x6001;
            EXPECT_EQ(isLoggerUsbIdentity(found, ft232r), c.bLoggers);
        }
    }
}

#else

TEST(PortListRegistry, VirtualComPortsInEnumerationOrder) {
    GTEST_SKIP() << "the registry's port list is tested by PortListRegistry.* in the Windows build of "
                    "test_ports, under Wine";
}

#endif

// --- Linux: USB serial adapters in sysfs --------------------------------------------

#ifndef _WIN32

namespace fs = std::filesystem;

// A small sysfs: devices with their subsystem links, and /sys/class/tty entries that
// point into them, laid out as the kernel does for USB serial adapters.
class FakeSysfs : public ::testing::Test, protected TFakeSysfs {
  protected:
    void SetUp() override { ASSERT_TRUE(made()); }

    std::vector<std::string> ports() {
        std::vector<std::string> list{"stale entry"};
        getComPorts(list, sys().string());
        return list;
    }
};

TEST_F(FakeSysfs, UsbAdaptersInKernelOrder) {
    addUsbSerial("ttyUSB10", 0);
    addPlatform("ttyS0");
    addAcm("ttyACM1", 2);
    addUsbSerial("ttyUSB2", 1);
    addVirtual("tty0");
    addVirtual("ptmx");
    addAcm("ttyACM0", 3);
    EXPECT_EQ(ports(), (std::vector<std::string>{"/dev/ttyUSB2", "/dev/ttyUSB10"}));
}

// Only the loggers' FTDI-type adapters are listed: every other USB serial device (an
// Arduino-type board that DTR resets, a modem) stays out of the window's list, --all and
// --watch.
TEST_F(FakeSysfs, OnlyFtdiAdaptersAreListed) {
    addUsbSerial("ttyUSB0", 0, "cp210x");
    addUsbSerial("ttyUSB1", 1, "ftdi_sio");
    addUsbSerial("ttyUSB2", 2, "pl2303");
    addAcm("ttyACM0", 3);
    addUsbSerial("ttyUSB3", 4, "ftdi_sio_fake");
    EXPECT_EQ(ports(), (std::vector<std::string>{"/dev/ttyUSB1"}));
    // The device watch's arrivals are filtered by the same list.
    const fs::path noDriver = interface(5) / "ttyUSB4";
    addUsbSerial("ttyUSB4", 5);
    fs::remove(noDriver / "driver");
    EXPECT_EQ(ports(), (std::vector<std::string>{"/dev/ttyUSB1"})) << "a port without a driver";
}

TEST_F(FakeSysfs, AdapterNamesWithoutUsbParentAreLeftOut) {
    addPlatform("ttyUSB4");     // a USB-named tty on another bus
    addVirtual("ttyUSB5");      // no device behind it
    addUsbSerial("ttyUSB0", 0); // the one real adapter
    addVirtual("ttyUSBx");      // not a kernel name
    EXPECT_EQ(ports(), (std::vector<std::string>{"/dev/ttyUSB0"}));
}

TEST_F(FakeSysfs, DeviceLinkLeavingTheTreeIsNoAdapter) {
    // A link that climbs out of the sysfs root must not make the search wander off.
    const fs::path tty = sys() / "devices/virtual/tty/ttyUSB3";
    fs::create_directories(tty);
    fs::create_directory_symlink("/", tty / "device");
    classLink("ttyUSB3", tty);
    EXPECT_TRUE(ports().empty());
}

TEST_F(FakeSysfs, NoAdaptersGiveAnEmptyList) {
    addPlatform("ttyS0");
    EXPECT_TRUE(ports().empty());
}

// The identity of each adapter is read from the USB device above its tty (not from the
// interface or the usb-serial port), strictly: an attribute that is missing or malformed
// gives no identity, and such an adapter is no logger's.
TEST_F(FakeSysfs, UsbIdentityOfEachAdapter) {
    struct TCase {
        const char* pDevice;
        const char* pVendor;
        const char* pProduct;
        const char* pProductString; // "": no product attribute
        bool bRead;
        const char* pText;
    };
    const TCase cases[] = {
        {"1-2", "0403", "6001", "FT232R USB UART", true, "0403:6001 \"FT232R USB UART\""},
        {"1-3", "051d", "0002", "Back-UPS ES 700", true, "051d:0002 \"Back-UPS ES 700\""},
        {"1-4", "0403", "6015", "", true, "0403:6015"},
        {"1-5", "0403", "6001", "Korvex USB", true, "0403:6001 \"Korvex USB\""},
        {"1-6", "403", "6001", "", false, ""},  // three digits
        {"1-7", "0403", "60x1", "", false, ""}, // not hexadecimal
    };
    int nInterface = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.pDevice);
        const std::string sName = "ttyUSB" + std::to_string(10 + nInterface);
        addUsbSerialOn(addUsbDevice(c.pDevice, c.pVendor, c.pProduct, c.pProductString), sName, nInterface++);
        TUsbIdentity found;
        EXPECT_EQ(getPortUsbIdentity("/dev/" + sName, found, sys().string()), c.bRead);
        if (c.bRead) {
            EXPECT_EQ(usbIdentityText(found), c.pText);
        }
    }
    // A device without idProduct, and a tty whose parents hold no USB device.
    const fs::path noProduct = addUsbDevice("1-8", "0403", "6001");
    fs::remove(noProduct / "idProduct");
    addUsbSerialOn(noProduct, "ttyUSB30", 0);
    addPlatform("ttyUSB31");
    TUsbIdentity found;
    EXPECT_FALSE(getPortUsbIdentity("/dev/ttyUSB30", found, sys().string()));
    EXPECT_FALSE(getPortUsbIdentity("/dev/ttyUSB31", found, sys().string()));
    EXPECT_FALSE(getPortUsbIdentity("/dev/ttyUSB99", found, sys().string())) << "no such tty";
    // The first USB device carries the build's identity: its adapters are the loggers'.
    addUsbSerial("ttyUSB0", 9);
    ASSERT_TRUE(getPortUsbIdentity("/dev/ttyUSB0", found, sys().string()));
    EXPECT_TRUE(isLoggerUsbIdentity(found, loggerUsbIdentity()));
}

// A pseudo-terminal's master: its slave is a character device of its own number, which the
// fake tree maps to an adapter's tty.
class TPtyNode {
  public:
    TPtyNode() : FMaster(::posix_openpt(O_RDWR | O_NOCTTY)) {
        if (FMaster >= 0 && ::grantpt(FMaster) == 0 && ::unlockpt(FMaster) == 0)
            FsSlave = ::ptsname(FMaster);
    }
    ~TPtyNode() {
        if (FMaster >= 0)
            ::close(FMaster);
    }
    TPtyNode(const TPtyNode&) = delete;
    TPtyNode& operator=(const TPtyNode&) = delete;
    const std::string& slave() const { return FsSlave; }

  private:
    int FMaster;
    std::string FsSlave;
};

// The adapter's own name is read from the USB device above the tty that the port's node is
// now (its device number), strictly: a serial attribute that is not one line is unreadable,
// never a number; a device without the attribute, or a node no adapter's tty stands for,
// has none. A by-id link that leads to the node is named.
TEST_F(FakeSysfs, UsbSerialNumberOfThePortsNode) {
    using TState = TUsbSerial::TState;
    struct TCase {
        const char* pDevice;
        std::string sAttribute; // the serial attribute's bytes; "-": none
        TState state;
        const char* pNumber;
    };
    const TCase cases[] = {
        {"1-2", "FT5X2K1A\n", TState::Found, "FT5X2K1A"},
        {"1-3", "-", TState::None, ""},
        {"1-4", "A B\x1b[2J\n", TState::Found, "A B\x1b[2J"}, // outside text: escaped where shown
        {"1-5", "\n", TState::Unreadable, ""},
        {"1-6", "FT5X2K1A", TState::Unreadable, ""}, // no line end: not as the kernel writes it
        {"1-7", "FT5X\nFORGED\n", TState::Unreadable, ""},
        {"1-8", std::string("FT5X\0K1A\n", 9), TState::Unreadable, ""},
        {"1-9", std::string(400, 'A') + "\n", TState::Unreadable, ""},
    };
    int nInterface = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.pDevice);
        TPtyNode pty;
        ASSERT_FALSE(pty.slave().empty());
        const std::string sName = "ttyUSB" + std::to_string(10 + nInterface);
        const fs::path device = addUsbDevice(c.pDevice, "0403", "6001");
        if (c.sAttribute != "-")
            std::ofstream(device / "serial", std::ios::binary) << c.sAttribute;
        addUsbSerialOn(device, sName, nInterface++);
        const std::string sNode = addNode(sName, pty.slave());
        const TUsbSerial serial = getPortUsbSerial(sNode, sys().string(), dev().string());
        EXPECT_EQ(serial.state, c.state);
        EXPECT_EQ(serial.sNumber, c.pNumber);
        EXPECT_EQ(serial.sById, "");
    }
    // Named by a by-id link, which is found beside the node's other names.
    TPtyNode pty;
    ASSERT_FALSE(pty.slave().empty());
    addUsbSerial("ttyUSB0", 9);
    const std::string sNode = addNode("ttyUSB0", pty.slave());
    fs::create_directories(dev() / "serial" / "by-id");
    const fs::path link = dev() / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_KX7Q0001-if00-port0";
    fs::create_symlink(pty.slave(), link);
    fs::create_symlink("/dev/null", dev() / "serial" / "by-id" / "usb-other");
    const TUsbSerial named = getPortUsbSerial(link.string(), sys().string(), dev().string());
    EXPECT_EQ(named.state, TState::Found);
    EXPECT_EQ(named.sNumber, cSerialNumber);
    EXPECT_EQ(named.sById, link.string());
    // None: a pty that stands for no adapter, a plain file, a missing name.
    TPtyNode other;
    std::ofstream(dev() / "plain") << "x";
    for (const std::string& sPort :
         {other.slave(), (dev() / "plain").string(), (dev() / "missing").string()}) {
        const TUsbSerial none = getPortUsbSerial(sPort, sys().string(), dev().string());
        EXPECT_EQ(none.state, TState::None) << sPort;
        EXPECT_EQ(none.sById, "") << sPort;
    }
}

TEST(PortListSysfs, MissingTreeGivesAnEmptyList) {
    std::vector<std::string> list{"/dev/ttyUSB0"};
    getComPorts(list, "/nonexistent/sysfs");
    EXPECT_TRUE(list.empty());
}

#else

TEST(PortListSysfs, UsbAdaptersInKernelOrder) {
    GTEST_SKIP() << "the sysfs port list is tested by FakeSysfs.* in the native build of test_ports";
}

#endif

} // namespace
