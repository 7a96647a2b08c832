// Port list on Linux: the loggers' USB serial adapters that sysfs knows, FTDI-type
// converters (driver ftdi_sio), the same adapters that the Windows list keeps as
// \device\vcp... and that the package's udev rule covers. Other USB serial devices (CDC
// ACM boards, CP210x, PL2303), a pseudo-terminal or a built-in UART never appear here, so
// that --all and --watch never reset or write to them; a port name typed by the user still
// works.
#include "uPortList.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The kernel name of USB serial converters, and the driver of the loggers' adapters.
const char* const cAdapterPrefixes[] = {"ttyUSB"};
const char* const cAdapterDriver = "ftdi_sio";

// The prefix and number of an adapter name; false for any other tty.
bool splitAdapterName(const std::string& sName, std::string& sPrefix, unsigned long& nNumber) {
    for (const char* pPrefix : cAdapterPrefixes) {
        const std::string sCandidate = pPrefix;
        if (sName.size() <= sCandidate.size() || sName.compare(0, sCandidate.size(), sCandidate) != 0)
            continue;
        const std::string sDigits = sName.substr(sCandidate.size());
        if (sDigits.size() > 9 ||
            !std::all_of(sDigits.begin(), sDigits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        sPrefix = sCandidate;
        nNumber = std::stoul(sDigits);
        return true;
    }
    return false;
}

// The kernel numbers its devices: ttyUSB0, ttyUSB1, ..., ttyUSB10, ...
bool isBeforeInKernelOrder(const std::string& sA, const std::string& sB) {
    std::string sPrefixA, sPrefixB;
    unsigned long nA = 0, nB = 0;
    splitAdapterName(sA, sPrefixA, nA);
    splitAdapterName(sB, sPrefixB, nB);
    if (sPrefixA != sPrefixB)
        return sPrefixA < sPrefixB;
    return nA < nB;
}

bool isUsbSubsystem(const fs::path& dir) {
    std::error_code ec;
    const fs::path subsystem = fs::canonical(dir / "subsystem", ec);
    return !ec && subsystem.filename() == "usb";
}

// Whether the tty's device, or one of its parents inside the sysfs tree, sits on the
// USB bus: a USB interface (ttyACM) or the interface above a usb-serial port (ttyUSB).
bool hasUsbParent(const fs::path& root, const std::string& sName) {
    std::error_code ec;
    fs::path device = fs::canonical(root / "class" / "tty" / sName / "device", ec);
    if (ec)
        return false;
    const fs::path devices = fs::canonical(root / "devices", ec);
    if (ec)
        return false;
    const fs::path inside = device.lexically_relative(devices);
    if (inside.empty() || *inside.begin() == "..")
        return false;
    for (; device != devices; device = device.parent_path()) {
        if (isUsbSubsystem(device))
            return true;
    }
    return false;
}

// The driver that serves the tty's device (the usb-serial port below the USB interface).
bool hasAdapterDriver(const fs::path& root, const std::string& sName) {
    std::error_code ec;
    const fs::path driver = fs::canonical(root / "class" / "tty" / sName / "device" / "driver", ec);
    return !ec && driver.filename() == cAdapterDriver;
}

// A sysfs attribute's text; false when it cannot be read or is longer than any real one.
bool readAttribute(const fs::path& file, std::string& sText) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    constexpr size_t cMaxAttribute = 4096; // a sysfs attribute is at most a page
    sText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && sText.size() <= cMaxAttribute;
}

// The USB device above the tty (not its interface): the nearest parent on the USB bus
// that carries idVendor.
bool findUsbDevice(const fs::path& root, const std::string& sName, fs::path& usbDevice) {
    std::error_code ec;
    fs::path device = fs::canonical(root / "class" / "tty" / sName / "device", ec);
    if (ec)
        return false;
    const fs::path devices = fs::canonical(root / "devices", ec);
    if (ec)
        return false;
    const fs::path inside = device.lexically_relative(devices);
    if (inside.empty() || *inside.begin() == "..")
        return false;
    for (; device != devices; device = device.parent_path()) {
        if (isUsbSubsystem(device) && fs::exists(device / "idVendor", ec)) {
            usbDevice = device;
            return true;
        }
    }
    return false;
}

} // namespace

bool getPortUsbIdentity(const std::string& sPort, TUsbIdentity& identity, const std::string& sSysfsRoot) {
    const std::string sName = fs::path(sPort).filename().string();
    fs::path usbDevice;
    if (!findUsbDevice(sSysfsRoot, sName, usbDevice))
        return false;
    std::string sVendor, sProduct;
    TUsbIdentity found;
    if (!readAttribute(usbDevice / "idVendor", sVendor) || !parseUsbIdAttribute(sVendor, found.nVendor) ||
        !readAttribute(usbDevice / "idProduct", sProduct) || !parseUsbIdAttribute(sProduct, found.nProduct))
        return false;
    // An adapter without a product string has no such attribute.
    std::error_code ec;
    if (fs::exists(usbDevice / "product", ec)) {
        if (!readAttribute(usbDevice / "product", found.sProduct))
            return false;
        found.bHasProduct = true;
    }
    identity = found;
    return true;
}

bool getPortUsbIdentity(const std::string& sPort, TUsbIdentity& identity) {
    return getPortUsbIdentity(sPort, identity, "/sys");
}

void getComPorts(std::vector<std::string>& Ports, const std::string& sSysfsRoot) {
    Ports.clear();
    const fs::path root = sSysfsRoot;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string sName = it->path().filename().string();
        std::string sPrefix;
        unsigned long nNumber = 0;
        if (splitAdapterName(sName, sPrefix, nNumber) && hasUsbParent(root, sName) &&
            hasAdapterDriver(root, sName))
            names.push_back(sName);
    }
    std::sort(names.begin(), names.end(), isBeforeInKernelOrder);
    for (const std::string& sName : names)
        Ports.push_back("/dev/" + sName);
}

void getComPorts(std::vector<std::string>& Ports) {
    getComPorts(Ports, "/sys");
}
