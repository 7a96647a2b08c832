// The loggers' ports for --all and --watch: the USB serial adapters that the port list
// finds, and a watch that tells when they come and go (the same list and device watch as
// the window's).
#pragma once

#include "uPortList.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Where the adapters are looked for. Empty: the system's own places. Tests set them
// through KORVEX_SYSFS_ROOT and KORVEX_DEV_DIR (Linux only): a fake sysfs tree and a
// directory whose entries stand for the device nodes. Only a build with the test hooks
// (KORVEX_TEST_HOOKS, on where the tests are built) reads them; a package build ignores them.
struct TPortPlaces {
    std::string sSysfsRoot;
    std::string sDevDir;
};
TPortPlaces portPlacesFromEnvironment();

// An adapter of the port list, and whether it is a logger's: its USB identity is the
// build's (the maker data that the udev rule is made from).
struct TAdapter {
    std::string sPort;
    bool bLoggers = false;
    std::string sIdentity; // "0403:6001 \"product\"", empty when it could not be read
};

// Every USB serial adapter of the port list, in its order (--list-ports).
std::vector<TAdapter> listAdapters(const TPortPlaces& places);

// The ports of the loggers' adapters only, in the port list's order: --all and --watch
// never open another adapter (a UPS, a PLC lead, a serial console on the same kind of
// cable).
std::vector<std::string> listAdapterPorts(const TPortPlaces& places);

// The adapter's own name behind a port (its USB serial number; on Linux its
// /dev/serial/by-id link), read where the port list reads the adapters.
TUsbSerial portUsbSerial(const std::string& sPort, const TPortPlaces& places);

// Two spellings of the same port name give the same key (ttyUSB0 and /dev/ttyUSB0; COM5,
// com5 and \\.\COM5). The name alone: a watched port that is gone keeps its key.
std::string portKey(const std::string& sPort);

// Two names of the same device give the same key, whatever the names: on Linux a symbolic
// link (/dev/serial/by-id/...) and its target, found as the device number of the node
// that the name leads to; on Windows the port name as portKey gives it. A name that leads
// to nothing gives its portKey.
std::string deviceKey(const std::string& sPort);

class TPortWatch {
  public:
    // Called on the watch's own thread. sGone: a port that was removed; empty: ports may
    // have come (or events were lost): look at the list again.
    using TCallback = std::function<void(const std::string& sGone)>;

    TPortWatch(TCallback callback, const TPortPlaces& places);
    ~TPortWatch();
    TPortWatch(const TPortWatch&) = delete;
    TPortWatch& operator=(const TPortWatch&) = delete;

    // False with sError when nothing can be watched here.
    bool start(std::string& sError);
    // Stops; the callback is not called afterwards.
    void stop();

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
