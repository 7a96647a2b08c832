#include "uMessageQt.h"

#include "uFormsQt.h"
#include "uFrameQt.h"
#include "uMessage.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QWidget>

TQtMessage::TQtMessage(QWidget* pOwner)
    // A dialog border without any title-bar box: "OK" is the only way out. It belongs to
    // the main window: a window manager keeps it above that window, and minimises the two
    // together.
    : QDialog(pOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle("Information");
    setWindowIconText("Information");
    setFormFont(*this, "Tahoma", 13);
    setAttribute(Qt::WA_QuitOnClose, false);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Panel1 = new QWidget(this);
    Button1 = new QPushButton(cOkText, Panel1);
    Button1->setGeometry(cMessageOkBounds.nLeft, cMessageOkBounds.nTop, cMessageOkBounds.nWidth,
                         cMessageOkBounds.nHeight);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    // A dialog border: not sizeable, so no window manager offers to maximise it.
    setFixedSize(cMessageClientWidth, cMessageClientHeight);
    winId();
    // On every opening (each has an X window of its own): the bare title bar, and the
    // frame asked for before the window shows, as it is placed by its frame. It is placed
    // again should the frame arrive only when the window shows.
    onEveryNativeWindow(*this, [this] {
        askForBareTitleBar(*this, false);
        requestFrameExtents(*this);
    });
    watchFrame(*this, [this] {
        if (isVisible() && FbPlaced)
            applyPlace();
    });
    minimiseOwnerWithDialog(*this);
}

TQtMessage::~TQtMessage() {
    unwatchFrame(*this);
}

void TQtMessage::resizeEvent(QResizeEvent* pEvent) {
    QDialog::resizeEvent(pEvent);
    const int w = width();
    const int h = height();
    Panel1->setGeometry(0, h - cMessagePanelHeight, w, cMessagePanelHeight);
    Memo1->setGeometry(cMessageMargin, cMessageMargin, w - 2 * cMessageMargin,
                       h - cMessagePanelHeight - 2 * cMessageMargin);
}

TRect TQtMessage::frame() {
    const QRect r = outerRect(*this);
    return {r.left(), r.top(), r.width(), r.height()};
}

void TQtMessage::place(int nLeft, int nTop, int nWidth) {
    FPlace = QRect(nLeft, nTop, nWidth, 0);
    FbPlaced = true;
    applyPlace();
}

void TQtMessage::applyPlace() {
    const QMargins m = frameMargins(*this);
    setFixedWidth(FPlace.width() - m.left() - m.right());
    moveOuterTo(*this, FPlace.topLeft());
}

void TQtMessage::setText(const std::string& sText) {
    QString s = QString::fromStdString(sText);
    s.replace("\r\n", "\n");
    Memo1->setPlainText(s);
}

void TQtMessage::showModal() {
    Button1->setFocus();
    execModal(*this);
}
