// Device changes on Linux: a watch on the tty devices tells the window when a port came
// or went.
#include "uDeviceWatch.h"
#include "uMain.h"
#include "uMainQt.h"

#include <QMetaObject>

struct TQtMain::TDeviceEvents {
    explicit TDeviceEvents(TDeviceWatch::TCallback callback) : watch(std::move(callback)) {}
    TDeviceWatch watch;
};

void TQtMain::startDeviceEvents() {
    // The watch calls back on its own thread; the list is rebuilt on the window thread.
    FpDeviceEvents = new TDeviceEvents([this](const std::string&, bool) {
        QMetaObject::invokeMethod(
            this,
            [] {
                if (frmMain != nullptr)
                    frmMain->portsChanged();
            },
            Qt::QueuedConnection);
    });
    FpDeviceEvents->watch.start();
}

void TQtMain::stopDeviceEvents() {
    // Joins the watch thread: no callback can reach this window afterwards.
    delete FpDeviceEvents;
    FpDeviceEvents = nullptr;
}
