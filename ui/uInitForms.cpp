/*
 * Allocates the three secondary windows into their global pointers, then deletes them in reverse
 * order.
 */
#include "uInitForms.h"

#include "uInfo.h"
#include "uMain.h"
#include "uMessage.h"
#include "uProtocol.h"

void initForms(TInfoFace& info, TProtocolFace& protocol, TMessageFace& message) {
    frmInfo = new TfrmInfo(info);
    frmProtocol = new TfrmProtocol(protocol, frmMain->face().mainFrame());
    frmMessage = new TfrmMessage(message);
}

void freeForms() {
    delete frmMessage;
    // With this null, TfrmMain::showInfo falls back to the main face's standard message.
    frmMessage = nullptr;
    delete frmProtocol;
    frmProtocol = nullptr;
    delete frmInfo;
    frmInfo = nullptr;
}
