// Follows serial devices that appear and disappear, so that the port list can be
// built again. On Windows the main window gets WM_DEVICECHANGE instead and this watch
// does nothing; on Linux it listens to udev for the "tty" subsystem or, where udev
// does not run, watches the device directory.
#pragma once

#include <functional>
#include <memory>
#include <string>

class TDeviceWatch {
  public:
    // sName: the kernel name of the device (ttyUSB0); bArrived: added or removed.
    using TCallback = std::function<void(const std::string& sName, bool bArrived)>;

    enum class TSource {
        Automatic, // udev when it runs, else the device directory
        Udev,
        DeviceDirectory,
    };

    // The callback runs on the watch's own thread; the receiver hands it over to its
    // thread (the window posts an event). sDeviceDir is watched by DeviceDirectory.
    explicit TDeviceWatch(TCallback callback, TSource source = TSource::Automatic,
                          std::string sDeviceDir = "/dev");
    ~TDeviceWatch();
    TDeviceWatch(const TDeviceWatch&) = delete;
    TDeviceWatch& operator=(const TDeviceWatch&) = delete;

    // Starts watching; false when nothing can be watched here (always on Windows).
    bool start();
    // Stops and waits for the watch thread; the callback is not called afterwards.
    // Must not be called from the callback.
    void stop();
    bool isRunning() const;
    // Which source a running watch uses.
    TSource source() const;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
