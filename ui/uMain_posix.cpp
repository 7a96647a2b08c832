// Device changes on Linux: a watch on the tty devices tells the window when a port came
// or went.
#include "uDeviceWatch.h"
#include "uMain.h"

#include <QMetaObject>

struct TfrmMain::TDeviceEvents {
    explicit TDeviceEvents(TDeviceWatch::TCallback callback) : watch(std::move(callback)) {}
    TDeviceWatch watch;
};

void TfrmMain::startDeviceEvents() {
    // The watch calls back on its own thread; the list is rebuilt on the window thread.
    FpDeviceEvents = new TDeviceEvents([this](const std::string&, bool) {
        QMetaObject::invokeMethod(
            this, [this] { portsChanged(); }, Qt::QueuedConnection);
    });
    FpDeviceEvents->watch.start();
}

void TfrmMain::stopDeviceEvents() {
    // Joins the watch thread: no callback can reach this window afterwards.
    delete FpDeviceEvents;
    FpDeviceEvents = nullptr;
}
