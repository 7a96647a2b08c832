/*
 * Shows a run's percentage on a window's taskbar button through the shell's ITaskbarList3 object,
 * which the first call makes and later calls reuse.
 */
#include "uTaskbar.h"

#include <QWidget>

#include <shobjidl.h>
#include <windows.h>

namespace {
// The shell's taskbar object, made once on the window thread (COM is initialised there by Qt).
ITaskbarList3* taskbar() {
    static ITaskbarList3* pTaskbar = [] {
        ITaskbarList3* p = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void**>(&p))))
            return static_cast<ITaskbarList3*>(nullptr);
        // HrInit has to succeed before the other methods may be used. An object that fails it is
        // released, and the null stays in the static, so later calls return early without trying
        // again.
        if (FAILED(p->HrInit())) {
            p->Release();
            return static_cast<ITaskbarList3*>(nullptr);
        }
        return p;
    }();
    return pTaskbar;
}
} // namespace

void setTaskbarProgress(QWidget& window, int nPercent) {
    ITaskbarList3* pTaskbar = taskbar();
    if (pTaskbar == nullptr)
        return;
    const HWND hWindow = reinterpret_cast<HWND>(window.winId());
    if (nPercent < 0) {
        pTaskbar->SetProgressState(hWindow, TBPF_NOPROGRESS);
        return;
    }
    pTaskbar->SetProgressState(hWindow, TBPF_NORMAL);
    pTaskbar->SetProgressValue(hWindow, static_cast<ULONGLONG>(nPercent), 100);
}
