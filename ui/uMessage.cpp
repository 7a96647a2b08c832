#include "uMessage.h"

#include "uInitForms.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QWidget>

TfrmMessage* frmMessage = nullptr;

namespace {
constexpr int cClientWidth = 435;
constexpr int cClientHeight = 101;
constexpr int cPanelHeight = 45;
constexpr int cMargin = 3;
constexpr int cButtonWidth = 93;
constexpr int cButtonHeight = 39;
// The window sits this far inside the main window's left, right and bottom edges.
constexpr int cInset = 10;
} // namespace

TfrmMessage::TfrmMessage()
    // A dialog border without any title-bar box: "OK" is the only way out.
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle("Information");
    setFormFont(*this, "Tahoma", 13);
    setAttribute(Qt::WA_QuitOnClose, false);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Panel1 = new QWidget(this);
    Button1 = new QPushButton("OK", Panel1);
    Button1->setGeometry(cMargin, cMargin, cButtonWidth, cButtonHeight);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TfrmMessage::Button1Click);
    resize(cClientWidth, cClientHeight);
}

void TfrmMessage::resizeEvent(QResizeEvent* pEvent) {
    QDialog::resizeEvent(pEvent);
    const int w = width();
    const int h = height();
    Panel1->setGeometry(0, h - cPanelHeight, w, cPanelHeight);
    Memo1->setGeometry(cMargin, cMargin, w - 2 * cMargin, h - cPanelHeight - 2 * cMargin);
}

void TfrmMessage::showMsg(const QString& sMsg, int x, int y, int w, int h) {
    // Outer sizes: the frame that the system draws around the client area counts.
    winId();
    const int nFrameWidth = frameGeometry().width() - width();
    const int nOuterHeight = frameGeometry().height();
    resize(w - 2 * cInset - nFrameWidth, height());
    move(x + cInset, y + h - nOuterHeight - cInset);
    Memo1->setPlainText(sMsg);
    Button1->setFocus();
    execModal(*this);
}

void TfrmMessage::Button1Click() {
    accept();
}
