#include "uMessageQt.h"

#include "uFormsQt.h"
#include "uMessage.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QWidget>

namespace {
constexpr int cPanelHeight = 45;
constexpr int cMargin = 3;
constexpr int cButtonWidth = 93;
constexpr int cButtonHeight = 39;
} // namespace

TQtMessage::TQtMessage()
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
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    resize(cMessageClientWidth, cMessageClientHeight);
    // The frame the system draws is known once the window is made.
    winId();
}

void TQtMessage::resizeEvent(QResizeEvent* pEvent) {
    QDialog::resizeEvent(pEvent);
    const int w = width();
    const int h = height();
    Panel1->setGeometry(0, h - cPanelHeight, w, cPanelHeight);
    Memo1->setGeometry(cMargin, cMargin, w - 2 * cMargin, h - cPanelHeight - 2 * cMargin);
}

TRect TQtMessage::frame() {
    const QRect r = frameGeometry();
    return {r.left(), r.top(), r.width(), r.height()};
}

void TQtMessage::place(int nLeft, int nTop, int nWidth) {
    const int nFrameWidth = frameGeometry().width() - width();
    resize(nWidth - nFrameWidth, height());
    move(nLeft, nTop);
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
