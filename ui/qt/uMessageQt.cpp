#include "uMessageQt.h"

#include "uFrameQt.h"
#include "uMessage.h"

#include <QPlainTextEdit>

TQtMessage::TQtMessage(QWidget* pOwner)
    // A dialog border without any title-bar box: "OK" is the only way out.
    : TQtOkDialog(pOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint, "Information", "Tahoma",
                  13) {
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    // Reachable by Tab and read with the arrow keys; a scroll bar shows where the text is
    // longer than the window.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo1->setAccessibleName("Information");
    createOkPanel(cMessageOkBounds, cMessagePanelHeight, *Memo1, cMessageMargin);
    // A dialog border: not sizeable, so no window manager offers to maximise it.
    setFixedSize(cMessageClientWidth, cMessageClientHeight);
    attachFrame(true);
}

TRect TQtMessage::frame() {
    const QRect r = outerRect(*this);
    return {r.left(), r.top(), r.width(), r.height()};
}

void TQtMessage::place(int nLeft, int nTop, int nWidth) {
    placeOuter(QRect(nLeft, nTop, nWidth, 0));
}

void TQtMessage::fitTo(const QRect& place, const QMargins& /*frame*/) {
    setFixedWidth(clientWidthForOuter(*this, place.width()));
}

void TQtMessage::setText(const std::string& sText) {
    QString s = QString::fromStdString(sText);
    s.replace("\r\n", "\n");
    Memo1->setPlainText(s);
    // A screen reader announces the dialog with its description: the outcome, not only
    // its caption and its button.
    setAccessibleDescription(s);
}

void TQtMessage::showModal() {
    execOk();
}
