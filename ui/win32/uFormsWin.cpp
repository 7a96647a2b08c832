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
