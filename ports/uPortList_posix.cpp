// Port list on Linux: the loggers' USB serial adapters that sysfs knows, FTDI-type
// converters (driver ftdi_sio), the same adapters that the Windows list keeps as
// \device\vcp... and that the package's udev rule covers. Other USB serial devices (CDC
// ACM boards, CP210x, PL2303), a pseudo-terminal or a built-in UART never appear here, so
// that --all and --watch never reset or write to them; a port name typed by the user still
// works.
#include "uPortList.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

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

// The nearest device at or above the sysfs link start, inside the tree's devices, for which
// fnMatch holds; false when there is none or start leads out of the tree.
bool findDeviceAbove(const fs::path& root, const fs::path& start,
                     const std::function<bool(const fs::path&)>& fnMatch, fs::path& found) {
    std::error_code ec;
    fs::path device = fs::canonical(start, ec);
    if (ec)
        return false;
    const fs::path devices = fs::canonical(root / "devices", ec);
    if (ec)
        return false;
    const fs::path inside = device.lexically_relative(devices);
    if (inside.empty() || *inside.begin() == "..")
        return false;
    for (; device != devices; device = device.parent_path()) {
        if (fnMatch(device)) {
            found = device;
            return true;
        }
    }
    return false;
}

// Whether the tty's device, or one of its parents inside the sysfs tree, sits on the
// USB bus: a USB interface (ttyACM) or the interface above a usb-serial port (ttyUSB).
bool hasUsbParent(const fs::path& root, const std::string& sName) {
    fs::path found;
    return findDeviceAbove(root, root / "class" / "tty" / sName / "device", isUsbSubsystem, found);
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

// The USB device at or above the sysfs link start (not its interface): the nearest device
// on the USB bus that carries idVendor, inside the tree's devices.
bool findUsbDeviceAbove(const fs::path& root, const fs::path& start, fs::path& usbDevice) {
    return findDeviceAbove(
        root, start,
        [](const fs::path& device) {
            std::error_code ec;
            return isUsbSubsystem(device) && fs::exists(device / "idVendor", ec);
        },
        usbDevice);
}

// The USB device above the tty (not its interface).
bool findUsbDevice(const fs::path& root, const std::string& sName, fs::path& usbDevice) {
    return findUsbDeviceAbove(root, root / "class" / "tty" / sName / "device", usbDevice);
}

// A USB serial number as sysfs writes it: the string, then one line end. Anything else
// (empty, no line end, a line end or NUL inside, longer than a USB string can be) is no
// record of it.
bool parseSerialAttribute(const std::string& sText, std::string& sNumber) {
    constexpr size_t cMaxSerial = 3 * 126; // a USB string: at most 126 UTF-16 units
    if (sText.size() < 2 || sText.size() > cMaxSerial + 1 || sText.back() != '\n')
        return false;
    const std::string sBody = sText.substr(0, sText.size() - 1);
    if (sBody.find('\n') != std::string::npos || sBody.find('\0') != std::string::npos)
        return false;
    sNumber = sBody;
    return true;
}

// The link in sDevDir/serial/by-id whose target is the character device nDevice, empty
// when none is. Each candidate is judged by the node it leads to now.
std::string byIdLink(const std::string& sDevDir, dev_t nDevice) {
    std::error_code ec;
    const fs::path byId = fs::path(sDevDir) / "serial" / "by-id";
    for (fs::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == nDevice)
            return it->path().string();
    }
    return std::string();
}

} // namespace

TUsbSerial getPortUsbSerial(const std::string& sPort, const std::string& sSysfsRoot,
                            const std::string& sDevDir) {
    TUsbSerial serial;
    // The node the name leads to now, judged on the descriptor that holds it: a descriptor
    // that opens nothing (no modem line toggles, no FIFO is read).
    const std::string sPath = !sPort.empty() && sPort[0] == '/' ? sPort : "/dev/" + sPort;
    const int fd = ::open(sPath.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return serial;
    struct stat st {};
    const bool bNode = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    ::close(fd);
    if (!bNode)
        return serial;
    const fs::path root = sSysfsRoot;
    const std::string sNumbers = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    fs::path usbDevice;
    if (!findUsbDeviceAbove(root, root / "dev" / "char" / sNumbers, usbDevice))
        return serial;
    serial.sById = byIdLink(sDevDir, st.st_rdev);
    // A device without a serial number has no such attribute.
    std::error_code ec;
    if (!fs::exists(usbDevice / "serial", ec))
        return ec ? TUsbSerial{TUsbSerial::TState::Unreadable, "", serial.sById} : serial;
    std::string sText;
    if (!readAttribute(usbDevice / "serial", sText) || !parseSerialAttribute(sText, serial.sNumber)) {
        serial.state = TUsbSerial::TState::Unreadable;
        return serial;
    }
    serial.state = TUsbSerial::TState::Found;
    return serial;
}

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
