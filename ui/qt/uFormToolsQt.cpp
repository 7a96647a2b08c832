#include "uFormToolsQt.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QTimer>
#include <QWidget>

std::function<void(QDialog&)> gModalHook;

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
