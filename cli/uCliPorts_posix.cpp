// Adapters on Linux: the port list reads sysfs, the device watch follows udev (or the
// device directory). A removal names its device; an arrival makes the list be read again,
// since only the list knows whether the new tty is a USB adapter.
#include "uCliPorts.h"

#include "uDeviceWatch.h"
#include "uPortList.h"
#include "uRS232.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const char* const cSystemDevDir = "/dev";

std::string devDirOf(const TPortPlaces& places) {
    return places.sDevDir.empty() ? cSystemDevDir : places.sDevDir;
}

#ifdef KORVEX_TEST_HOOKS
std::string environmentValue(const char* pName) {
    const char* p = std::getenv(pName);
    return p != nullptr ? p : "";
}
#endif

} // namespace

// Only a build with the test hooks looks at the variables: in an installed program, run as
// root with a user's environment, they would make --all open what a user's links point to.
TPortPlaces portPlacesFromEnvironment() {
#ifdef KORVEX_TEST_HOOKS
    return TPortPlaces{environmentValue("KORVEX_SYSFS_ROOT"), environmentValue("KORVEX_DEV_DIR")};
#else
    return TPortPlaces{};
#endif
}

std::vector<TAdapter> listAdapters(const TPortPlaces& places) {
    const std::string sSysfsRoot = places.sSysfsRoot.empty() ? "/sys" : places.sSysfsRoot;
    std::vector<std::string> ports;
    getComPorts(ports, sSysfsRoot);
    const TUsbIdentity wanted = loggerUsbIdentity();
    std::vector<TAdapter> adapters;
    for (const std::string& sPort : ports) {
        TAdapter adapter;
        adapter.sPort = sPort;
        TUsbIdentity found;
        if (getPortUsbIdentity(sPort, found, sSysfsRoot)) {
            adapter.sIdentity = usbIdentityText(found);
            adapter.bLoggers = isLoggerUsbIdentity(found, wanted);
        }
        // The list names /dev/<kernel name>; the stand-in nodes carry the same names.
        if (!places.sDevDir.empty())
            adapter.sPort = places.sDevDir + "/" + std::filesystem::path(sPort).filename().string();
        adapters.push_back(adapter);
    }
    return adapters;
}

TUsbSerial portUsbSerial(const std::string& sPort, const TPortPlaces& places) {
    return getPortUsbSerial(sPort, places.sSysfsRoot.empty() ? "/sys" : places.sSysfsRoot, devDirOf(places));
}

// Links are not followed: a watched port is known by the name that the list gives it, and
// its node may be gone when its removal is told.
std::string portKey(const std::string& sPort) {
    return std::filesystem::path(comPortPath(sPort)).lexically_normal().string();
}

// stat follows every link and "..": a character device is its device number, wherever
// its node lies (/dev/ttyUSB0, /dev/serial/by-id/..., a node of a container); any other
// file is its file system and inode.
std::string deviceKey(const std::string& sPort) {
    struct stat st {};
    if (::stat(comPortPath(sPort).c_str(), &st) != 0)
        return portKey(sPort);
    if (S_ISCHR(st.st_mode))
        return "char " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

struct TPortWatch::TImpl {
    TImpl(TCallback callback, const TPortPlaces& places)
        : sDevDir(devDirOf(places)),
          watch(
              [this, callback = std::move(callback)](const std::string& sName, bool bArrived) {
                  callback(bArrived || sName.empty() ? std::string() : sDevDir + "/" + sName);
              },
              places.sDevDir.empty() ? TDeviceWatch::TSource::Automatic
                                     : TDeviceWatch::TSource::DeviceDirectory,
              sDevDir) {}
    const std::string sDevDir;
    TDeviceWatch watch;
};

TPortWatch::TPortWatch(TCallback callback, const TPortPlaces& places)
    : FImpl(std::make_unique<TImpl>(std::move(callback), places)) {}

TPortWatch::~TPortWatch() {
    stop();
}

bool TPortWatch::start(std::string& sError) {
    if (FImpl->watch.start())
        return true;
    sError = "neither udev nor the device directory " + FImpl->sDevDir + " can be watched";
    return false;
}

void TPortWatch::stop() {
    FImpl->watch.stop();
}
