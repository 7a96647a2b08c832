// Device changes on Windows: the system broadcasts WM_DEVICECHANGE to the top-level
// windows; a native event filter hands the main window's copy to WMDeviceChange.
#include "uMain.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <windows.h>

struct TfrmMain::TDeviceEvents : public QAbstractNativeEventFilter {
    explicit TDeviceEvents(TfrmMain& window) : FWindow(window) {}

    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, qintptr* /*pResult*/) override {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* pMsg = static_cast<const MSG*>(pMessage);
        if (pMsg->message != WM_DEVICECHANGE || pMsg->hwnd != reinterpret_cast<HWND>(FWindow.winId()))
            return false;
        FWindow.WMDeviceChange(static_cast<uint32_t>(pMsg->wParam),
                               reinterpret_cast<const void*>(pMsg->lParam));
        return false; // the system's own handling goes on
    }

    TfrmMain& FWindow;
};

void TfrmMain::startDeviceEvents() {
    FpDeviceEvents = new TDeviceEvents(*this);
    QCoreApplication::instance()->installNativeEventFilter(FpDeviceEvents);
}

void TfrmMain::stopDeviceEvents() {
    if (FpDeviceEvents != nullptr && QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(FpDeviceEvents);
    delete FpDeviceEvents;
    FpDeviceEvents = nullptr;
}
