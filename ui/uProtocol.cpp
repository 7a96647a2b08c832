#include "uProtocol.h"

#include "uInitForms.h"
#include "uNotifyText.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

TfrmProtocol* frmProtocol = nullptr;

namespace {
constexpr int cClientWidth = 454;
constexpr int cClientHeight = 141;
} // namespace

TfrmProtocol::TfrmProtocol(QWidget& mainForm)
    // A sizeable window whose title bar carries no close, minimise or maximise box: the
    // report is closed only with the program.
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle("Report");
    setFormFont(*this, "MS Sans Serif", 10);
    // Closing the main window ends the program even while the report is shown.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(cClientWidth, cClientHeight);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(Memo1);

    FormCreate(mainForm);
}

void TfrmProtocol::FormCreate(QWidget& mainForm) {
    // Hang edge to edge under the main window; the outer width follows the main window's.
    // Both windows are made now so that the frames the system draws are known.
    mainForm.winId();
    winId();
    const QRect mainFrame = mainForm.frameGeometry();
    const int nFrameWidth = frameGeometry().width() - width();
    resize(mainFrame.width() - nFrameWidth, height());
    move(mainFrame.left(), mainFrame.top() + mainFrame.height());
    Clear();
}

void TfrmProtocol::Add(const QString& sLine) {
    Memo1->appendPlainText(QString::fromStdString(reportLine(sLine.toStdString())));
    Memo1->moveCursor(QTextCursor::End);
    Memo1->ensureCursorVisible();
}

void TfrmProtocol::Clear() {
    Memo1->clear();
}

QStringList TfrmProtocol::lines() const {
    const QString sText = Memo1->toPlainText();
    if (sText.isEmpty())
        return {};
    return sText.split('\n');
}
