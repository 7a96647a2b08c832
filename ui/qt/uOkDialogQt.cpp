/*
 * Lays out and places a dialog from what its subclass supplies. The subclass calls createOkPanel,
 * then attachFrame; later placeOuter stores a rectangle and applies it. The frame watch applies
 * that same rectangle again, and the subclass's fitTo turns it into a client size.
 */
#include "uOkDialogQt.h"

#include "uFormToolsQt.h"
#include "uFrameQt.h"
#include "uLayout.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QWidget>

// It belongs to the main window: a window manager keeps it above that window, and
// minimises the two together.
TQtOkDialog::TQtOkDialog(QWidget* pOwner, Qt::WindowFlags flags, const char* sTitle, const char* sFontFamily,
                         int nFontPixelHeight)
    : QDialog(pOwner, flags) {
    setWindowTitle(sTitle);
    setWindowIconText(sTitle);
    setFormFont(*this, sFontFamily, nFontPixelHeight);
    setAttribute(Qt::WA_QuitOnClose, false);
}

TQtOkDialog::~TQtOkDialog() {
    // The watch's callback captures this, so it must end with the dialog.
    unwatchFrame(*this);
}

void TQtOkDialog::createOkPanel(const TRect& okBounds, int nPanelHeight, QWidget& content, int nMargin) {
    FpContent = &content;
    FnPanelHeight = nPanelHeight;
    FnMargin = nMargin;
    Panel1 = new QWidget(this);
    Button1 = new QPushButton(cOkText, Panel1);
    Button1->setGeometry(okBounds.nLeft, okBounds.nTop, okBounds.nWidth, okBounds.nHeight);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

void TQtOkDialog::attachFrame(bool bBareTitleBar) {
    // winId makes Qt create the native window now, ahead of the first showing.
    winId();
    onEveryNativeWindow(*this, [this, bBareTitleBar] {
        if (bBareTitleBar)
            askForBareTitleBar(*this, false);
        requestFrameExtents(*this);
    });
    // Before placeOuter has run, FPlace is still a null rectangle and must not be applied.
    watchFrame(*this, [this] {
        if (isVisible() && FbPlaced)
            applyPlace();
    });
    minimiseOwnerWithDialog(*this);
}

void TQtOkDialog::resizeEvent(QResizeEvent* pEvent) {
    QDialog::resizeEvent(pEvent);
    // A resize can come before createOkPanel, when there is neither panel nor content.
    if (Panel1 == nullptr)
        return;
    const int w = width();
    const int h = height();
    Panel1->setGeometry(0, h - FnPanelHeight, w, FnPanelHeight);
    // A 400 by 300 client with panel height 40 and margin 8 leaves the content 384 by 244.
    FpContent->setGeometry(FnMargin, FnMargin, w - 2 * FnMargin, h - FnPanelHeight - 2 * FnMargin);
}

void TQtOkDialog::placeOuter(const QRect& place) {
    FPlace = place;
    FbPlaced = true;
    applyPlace();
}

void TQtOkDialog::applyPlace() {
    // The margins are read anew on each call, so a late frame corrects the fit.
    fitTo(FPlace, frameMargins(*this));
    moveOuterTo(*this, FPlace.topLeft());
}

int TQtOkDialog::execOk() {
    Button1->setFocus();
    return execModal(*this);
}
