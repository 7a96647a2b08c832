#include "uFormsWin.h"

#include "uFormKitWin.h"
#include "uInfo.h"
#include "uInfoWin.h"
#include "uInitForms.h"
#include "uMain.h"
#include "uMainWin.h"
#include "uMessage.h"
#include "uMessageWin.h"
#include "uProtocol.h"
#include "uProtocolWin.h"
#include "uRunSettings.h"
#include "uWinTools1V4.h"

TWinMain* winMain = nullptr;
TWinProtocol* winProtocol = nullptr;
TWinMessage* winMessage = nullptr;
TWinInfo* winInfo = nullptr;

namespace {
bool modifierHeld() {
    return (::GetKeyState(VK_CONTROL) & 0x8000) != 0 || (::GetKeyState(VK_MENU) & 0x8000) != 0;
}

// F6 (and Shift+F6) moves between the main window and the report, as between the panes
// of a window; Escape in the report is the main window's "Cancel". The report's text box
// would take Escape for itself, and no control of either window has a use for F6.
bool windowKey(const MSG& msg) {
    if ((msg.wParam != VK_F6 && msg.wParam != VK_ESCAPE) || modifierHeld() || frmProtocol == nullptr)
        return false;
    HWND hRoot = ::GetAncestor(msg.hwnd, GA_ROOT);
    const bool bReport = hRoot == winProtocol->handle();
    if (msg.wParam == VK_ESCAPE) {
        if (bReport)
            frmProtocol->FormKeyEscape();
        return bReport;
    }
    if (bReport)
        frmProtocol->FormKeyF6();
    else if (hRoot == winMain->handle())
        frmMain->FormKeyF6();
    else
        return false;
    return true;
}
} // namespace

void createWindows() {
    winMain = new TWinMain();
    new TfrmMain(*winMain, winMain->notifyTarget());
    winInfo = new TWinInfo(winMain->handle());
    winProtocol = new TWinProtocol(winMain->applicationHandle());
    // In internal mode the report shows under the main window: both are placed on the
    // screen together.
    winMain->afterCreate(gnAccessLevel > 0 ? winProtocol->frame().nHeight : 0);
    winMessage = new TWinMessage(winMain->handle());
    initForms(*winInfo, *winProtocol, *winMessage);
    gIdleHandler = [] {
        if (frmMain != nullptr)
            frmMain->ApplicationEvents1Idle();
    };
    gKeyHandler = windowKey;
}

void applyPortArgument() {
    const std::string sPort = getParamValue("port:", "");
    if (!sPort.empty())
        winMain->setPortText(sPort);
}

void showWindows(int nCmdShow) {
    winMain->show(nCmdShow);
}

void destroyWindows() {
    gIdleHandler = nullptr;
    gKeyHandler = nullptr;
    freeForms();
    delete winMessage;
    winMessage = nullptr;
    delete winProtocol;
    winProtocol = nullptr;
    delete winInfo;
    winInfo = nullptr;
    delete frmMain;
    delete winMain;
    winMain = nullptr;
    setBusyCursor(false);
}
