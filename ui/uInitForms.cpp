#include "uInitForms.h"

#include "uInfo.h"
#include "uMain.h"
#include "uMessage.h"
#include "uProtocol.h"

#include <QDialog>
#include <QFont>
#include <QTimer>
#include <QWidget>

std::function<void(QDialog&)> gModalHook;

void initForms() {
    frmInfo = new TfrmInfo();
    frmProtocol = new TfrmProtocol(*frmMain);
    frmMessage = new TfrmMessage();
}

void freeForms() {
    delete frmMessage;
    frmMessage = nullptr;
    delete frmProtocol;
    frmProtocol = nullptr;
    delete frmInfo;
    frmInfo = nullptr;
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
