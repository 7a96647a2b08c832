#include "uFormsQt.h"

#include "uInfo.h"
#include "uInfoQt.h"
#include "uInitForms.h"
#include "uMain.h"
#include "uMainQt.h"
#include "uMessage.h"
#include "uMessageQt.h"
#include "uProtocol.h"
#include "uProtocolQt.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QTimer>
#include <QWidget>

std::function<void(QDialog&)> gModalHook;

TQtMain* qtMain = nullptr;
TQtProtocol* qtProtocol = nullptr;
TQtMessage* qtMessage = nullptr;
TQtInfo* qtInfo = nullptr;

QIcon programIcon() {
    // The resource lies in this static library, where nothing else would pull it into a
    // program.
    static const bool bInitialised = [] {
        Q_INIT_RESOURCE(korvex_update);
        return true;
    }();
    (void)bInitialised;
    return QIcon(":/korvex-update.png");
}

void createWindows() {
    QApplication::setWindowIcon(programIcon());
    qtMain = new TQtMain();
    new TfrmMain(*qtMain, qtMain->notifyTarget());
    qtMain->afterCreate();
    qtInfo = new TQtInfo(qtMain);
    qtProtocol = new TQtProtocol();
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
    delete frmMain;
    delete qtMain;
    qtMain = nullptr;
}

namespace {
// The designed fonts are Windows fonts; on other systems the metric-compatible free
// fonts keep the texts inside the designed control sizes.
void addFontSubstitutes() {
    static bool bDone = false;
    if (bDone)
        return;
    bDone = true;
    QFont::insertSubstitutions("Microsoft Sans Serif", {"Liberation Sans", "Arial", "DejaVu Sans"});
    QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arial", "DejaVu Sans"});
    QFont::insertSubstitutions("Tahoma", {"DejaVu Sans", "Liberation Sans", "Verdana"});
}
} // namespace

void setFormFont(QWidget& form, const char* sFamily, int nPixelHeight) {
    addFontSubstitutes();
    QFont font(QString::fromLatin1(sFamily));
    font.setPixelSize(nPixelHeight);
    form.setFont(font);
}

int execModal(QDialog& dialog) {
    if (gModalHook) {
        // Fires once the modal loop runs; the dialog is shown by then.
        QTimer::singleShot(0, &dialog, [&dialog] { gModalHook(dialog); });
    }
    return dialog.exec();
}
