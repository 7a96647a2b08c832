// Port list on Linux: the USB serial adapters that sysfs knows. A pseudo-terminal or a
// built-in UART never appears here; a port name typed by the user still works.
#include "uPortList.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The kernel names of USB serial adapters: CDC ACM modems and USB serial converters.
const char* const cAdapterPrefixes[] = {"ttyACM", "ttyUSB"};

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

// The kernel numbers its devices: ttyACM0, ttyACM1, ..., ttyACM10, then ttyUSB0, ...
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

} // namespace

void getComPorts(std::vector<std::string>& Ports, const std::string& sSysfsRoot) {
    Ports.clear();
    const fs::path root = sSysfsRoot;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string sName = it->path().filename().string();
        std::string sPrefix;
        unsigned long nNumber = 0;
        if (splitAdapterName(sName, sPrefix, nNumber) && hasUsbParent(root, sName))
            names.push_back(sName);
    }
    std::sort(names.begin(), names.end(), isBeforeInKernelOrder);
    for (const std::string& sName : names)
        Ports.push_back("/dev/" + sName);
}

void getComPorts(std::vector<std::string>& Ports) {
    getComPorts(Ports, "/sys");
}
