/*
 * Builds the four windows with the form objects that work on them, and takes them down in reverse
 * order; the window pointers are null outside that span.
 */
#include "uFormsQt.h"

#include "uFormToolsQt.h"
#include "uInfo.h"
#include "uInfoQt.h"
#include "uInitForms.h"
#include "uMain.h"
#include "uMainQt.h"
#include "uMessage.h"
#include "uMessageQt.h"
#include "uPlatformQt.h"
#include "uProtocol.h"
#include "uProtocolQt.h"

#include <QApplication>
#include <QIcon>

TQtMain* qtMain = nullptr;
TQtProtocol* qtProtocol = nullptr;
TQtMessage* qtMessage = nullptr;
TQtInfo* qtInfo = nullptr;

void createWindows() {
    QApplication::setWindowIcon(programIcon());
    qtMain = new TQtMain();
    // Not kept here: destroyWindows() deletes it through frmMain.
    new TfrmMain(*qtMain, qtMain->notifyTarget());
    qtMain->afterCreate();
    qtInfo = new TQtInfo(qtMain);
    qtProtocol = new TQtProtocol();
    // Unlike the other two, the report window gets no owner at construction.
    keepWithOwnerOnWayland(*qtProtocol, *qtMain);
    qtMessage = new TQtMessage(qtMain);
    initForms(*qtInfo, *qtProtocol, *qtMessage);
}

void destroyWindows() {
    freeForms();
    delete qtMessage;
    qtMessage = nullptr;
    delete qtProtocol;
    qtProtocol = nullptr;
    delete qtInfo;
    qtInfo = nullptr;
    // Was handed *qtMain by reference, so it goes first.
    delete frmMain;
    delete qtMain;
    qtMain = nullptr;
}
