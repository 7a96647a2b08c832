// Device watch on Linux. udev announces a tty after its device node and permissions
// are in place, so it is the source of choice; in a container or a minimal system
// without udev the kernel's device directory is watched with inotify instead.
#include "uDeviceWatch.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

#ifdef KORVEX_HAVE_LIBUDEV
#include <libudev.h>
#endif

namespace {

// udev's daemon creates its control socket here while it runs.
const char* const cUdevControl = "/run/udev/control";

bool isUdevRunning() {
    return ::access(cUdevControl, F_OK) == 0;
}

// Takes the descriptor by reference and leaves -1 behind, so closing it a second time does
// nothing.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// State shared by the owner's thread and the watch thread. There is no lock: start() fills
// everything in before the thread exists, and stop() releases it only after the join.
struct TDeviceWatch::TImpl {
    TCallback callback;
    // Kept apart from active so that each start() resolves Automatic afresh.
    TSource requested = TSource::Automatic;
    TSource active = TSource::Automatic;
    std::string sDeviceDir;
    // An eventfd that stop() writes to, which wakes the poll in run().
    int nStopFd = -1;
    int nEventFd = -1; // the inotify descriptor, or the udev monitor's socket
#ifdef KORVEX_HAVE_LIBUDEV
    udev* pUdev = nullptr;
    udev_monitor* pMonitor = nullptr;
#endif
    std::thread thread;
    bool bRunning = false;

    bool openUdev();
    bool openDeviceDirectory();
    void closeSources();
    void run();
    void readUdev();
    void readDeviceDirectory();
    void report(const std::string& sName, bool bArrived);
};

bool TDeviceWatch::TImpl::openUdev() {
#ifdef KORVEX_HAVE_LIBUDEV
    pUdev = udev_new();
    if (pUdev == nullptr)
        return false;
    pMonitor = udev_monitor_new_from_netlink(pUdev, "udev");
    if (pMonitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(pMonitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(pMonitor) < 0)
        return false;
    // The descriptor still belongs to the monitor; closeSources() must not close it separately.
    nEventFd = udev_monitor_get_fd(pMonitor);
    return nEventFd >= 0;
#else
    return false;
#endif
}

bool TDeviceWatch::TImpl::openDeviceDirectory() {
    nEventFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (nEventFd < 0)
        return false;
    return ::inotify_add_watch(nEventFd, sDeviceDir.c_str(),
                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) >= 0;
}

// Also cleans up after a start() that failed halfway, so each member may still be unset.
void TDeviceWatch::TImpl::closeSources() {
#ifdef KORVEX_HAVE_LIBUDEV
    if (pMonitor != nullptr) {
        udev_monitor_unref(pMonitor); // closes its socket
        pMonitor = nullptr;
        // Forgotten here because the unref has closed it; closeFd() below would otherwise close
        // the same number twice, possibly hitting a descriptor opened elsewhere meanwhile.
        nEventFd = -1;
    }
    if (pUdev != nullptr) {
        udev_unref(pUdev);
        pUdev = nullptr;
    }
#endif
    closeFd(nEventFd);
    closeFd(nStopFd);
}

void TDeviceWatch::TImpl::report(const std::string& sName, bool bArrived) {
    // An exception must not end the process from a thread nobody joins on it.
    try {
        callback(sName, bArrived);
    } catch (...) {
    }
}

void TDeviceWatch::TImpl::readUdev() {
#ifdef KORVEX_HAVE_LIBUDEV
    // Drains what is queued; the monitor's socket does not block, so a null device ends the loop.
    // Actions other than add and remove are dropped.
    while (udev_device* pDevice = udev_monitor_receive_device(pMonitor)) {
        const char* pAction = udev_device_get_action(pDevice);
        const char* pName = udev_device_get_sysname(pDevice);
        if (pAction != nullptr && pName != nullptr) {
            if (std::strcmp(pAction, "add") == 0)
                report(pName, true);
            else if (std::strcmp(pAction, "remove") == 0)
                report(pName, false);
        }
        // The action and name strings belong to the device, so this reference is released only
        // after the report.
        udev_device_unref(pDevice);
    }
#endif
}

void TDeviceWatch::TImpl::readDeviceDirectory() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t nRead = ::read(nEventFd, buffer, sizeof buffer);
        // The descriptor is non-blocking: an emptied queue makes read fail, which returns control
        // to the poll.
        if (nRead <= 0)
            return;
        for (ssize_t nPos = 0; nPos < nRead;) {
            inotify_event event;
            std::memcpy(&event, buffer + nPos, sizeof event);
            const char* pName = buffer + nPos + sizeof event;
            // Records vary in length, as len counts the name with its zero padding. For ttyUSB0
            // the 16-byte head and a name field of 16 move nPos by 32.
            nPos += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                // Events were lost: the receiver must look at the whole list again.
                report(std::string(), true);
                continue;
            }
            // An event about the directory itself has no name, so len is tested before pName is
            // read.
            if (event.len == 0 || std::strncmp(pName, "tty", 3) != 0)
                continue;
            // A rename arrives as two events: the old name is reported as removed, the new one as
            // added.
            report(pName, (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0);
        }
    }
}

void TDeviceWatch::TImpl::run() {
    pollfd fds[2] = {{nEventFd, POLLIN, 0}, {nStopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested before the events, so that a pending stop wins over devices still queued.
        if (fds[1].revents != 0)
            return;
        // Such a condition would persist and make poll return at once every time, so the thread
        // ends instead of spinning.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return;
        if (fds[0].revents & POLLIN) {
            if (active == TSource::Udev)
                readUdev();
            else
                readDeviceDirectory();
        }
    }
}

TDeviceWatch::TDeviceWatch(TCallback callback, TSource source, std::string sDeviceDir) : FImpl(new TImpl) {
    FImpl->callback = std::move(callback);
    FImpl->requested = source;
    FImpl->active = source;
    FImpl->sDeviceDir = std::move(sDeviceDir);
}

TDeviceWatch::~TDeviceWatch() {
    stop();
}

bool TDeviceWatch::start() {
    if (FImpl->bRunning)
        return true;
    TImpl& impl = *FImpl;
    impl.active = impl.requested;
    if (impl.active == TSource::Automatic)
        impl.active = isUdevRunning() ? TSource::Udev : TSource::DeviceDirectory;
    impl.nStopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const bool bOpen =
        impl.nStopFd >= 0 && (impl.active == TSource::Udev ? impl.openUdev() : impl.openDeviceDirectory());
    if (!bOpen) {
        impl.closeSources();
        return false;
    }
    // The reference stays valid because the destructor calls stop(), which joins the thread before
    // FImpl is freed.
    impl.thread = std::thread([&impl] { impl.run(); });
    impl.bRunning = true;
    return true;
}

void TDeviceWatch::stop() {
    if (!FImpl->bRunning)
        return;
    const uint64_t nOne = 1;
    // The counter is never read back, so the descriptor stays readable and the stop cannot be
    // missed, even if the thread is inside a callback now.
    while (::write(FImpl->nStopFd, &nOne, sizeof nOne) < 0 && errno == EINTR) {
    }
    // Joined before the sources are closed, since the thread polls and reads them until it
    // returns.
    FImpl->thread.join();
    FImpl->closeSources();
    FImpl->bRunning = false;
}

bool TDeviceWatch::isRunning() const {
    return FImpl->bRunning;
}

TDeviceWatch::TSource TDeviceWatch::source() const {
    // Holds the requested source until start() replaces Automatic with the one chosen.
    return FImpl->active;
}
