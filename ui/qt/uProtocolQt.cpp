#include "uProtocolQt.h"

#include "uFormsQt.h"
#include "uProtocol.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

TQtProtocol::TQtProtocol()
    // A sizeable window whose title bar carries no close, minimise or maximise box: the
    // report is closed only with the program.
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle("Report");
    setFormFont(*this, "MS Sans Serif", 10);
    // Closing the main window ends the program even while the report is shown.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(cProtocolClientWidth, cProtocolClientHeight);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(Memo1);
    // The frame the system draws is known once the window is made.
    winId();
}

void TQtProtocol::appendLine(const std::string& sLine) {
    Memo1->appendPlainText(QString::fromStdString(sLine));
    Memo1->moveCursor(QTextCursor::End);
    Memo1->ensureCursorVisible();
}

void TQtProtocol::clearLines() {
    Memo1->clear();
}

void TQtProtocol::setVisible(bool bVisible) {
    QWidget::setVisible(bVisible);
}

TRect TQtProtocol::frame() {
    const QRect r = frameGeometry();
    return {r.left(), r.top(), r.width(), r.height()};
}

void TQtProtocol::moveTo(int nLeft, int nTop) {
    move(nLeft, nTop);
}

void TQtProtocol::setOuterWidth(int nWidth) {
    const int nFrameWidth = frameGeometry().width() - width();
    resize(nWidth - nFrameWidth, height());
}

QStringList TQtProtocol::lines() const {
    const QString sText = Memo1->toPlainText();
    if (sText.isEmpty())
        return {};
    return sText.split('\n');
}
