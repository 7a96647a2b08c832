#include "uProtocolQt.h"

#include "uFormToolsQt.h"
#include "uFrameQt.h"
#include "uMain.h"
#include "uProtocol.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// A screen reader is told the report is a window of its own, with its caption: Qt's default
// for a plain widget shown as a window is an unnamed filler.
QAccessibleInterface* reportAccessible(const QString& sClass, QObject* pObject) {
    if (sClass != QLatin1String("TQtProtocol") || !pObject->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(pObject), QAccessible::Window);
}
} // namespace

TQtProtocol::TQtProtocol()
    // A sizeable window whose title bar carries no close, minimise or maximise box: the
    // report is closed only with the program.
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle("Report");
    setWindowIconText("Report");
    setFormFont(*this, "MS Sans Serif", 10);
    // Closing the main window ends the program even while the report is shown.
    setAttribute(Qt::WA_QuitOnClose, false);
    // It shows without taking the keyboard focus from the main window: the window manager
    // is told so (a user time of 0), and no later line activates it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(cProtocolClientWidth, cProtocolClientHeight);
    static const bool bAccessibleInstalled = [] {
        QAccessible::installFactory(reportAccessible);
        return true;
    }();
    (void)bAccessibleInstalled;

    FBatchTimer.setSingleShot(true);
    connect(&FBatchTimer, &QTimer::timeout, this, [] {
        if (frmProtocol != nullptr)
            frmProtocol->showPendingLines();
    });

    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    // Read-only, yet a caret that the arrows, Page Up/Down and Ctrl+Home move through the
    // lines, so that a screen reader reads the earlier lines too, not only the last one.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setAccessibleName("Report");
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Read-only: nothing to undo, and no record of every insertion kept.
    Memo1->setUndoRedoEnabled(false);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(Memo1);
    // F6 goes back to the main window, as between the panes of a Windows program.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F6), QKeySequence(Qt::SHIFT | Qt::Key_F6)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, [] {
            if (frmProtocol != nullptr)
                frmProtocol->FormKeyF6();
        });
    winId();
    askForBareTitleBar(*this, true);
    // It hangs under the main window's frame by its own frame, which the window manager
    // tells when it has drawn it: dock it again then.
    watchFrame(*this, [this] {
        if (isVisible())
            redock();
    });
    // Nor has it a maximise box: a window manager that maximises it all the same gets it
    // back at its size, under the main window.
    keepUnmaximised(*this);
}

TQtProtocol::~TQtProtocol() {
    unwatchFrame(*this);
}

void TQtProtocol::redock() {
    if (frmMain != nullptr)
        frmMain->WMMove();
}

// The report has no close box; a window manager that offers one all the same must not
// lose it: it stays until the program ends.
void TQtProtocol::closeEvent(QCloseEvent* pEvent) {
    if (pEvent->spontaneous()) {
        pEvent->ignore();
        return;
    }
    QWidget::closeEvent(pEvent);
}

void TQtProtocol::startBatchTimer(int nMs) {
    FBatchTimer.start(nMs);
}

namespace {
// Whether the user has left the caret at the end, where the report follows the new lines.
bool caretAtEnd(const QPlainTextEdit& memo) {
    const QTextCursor caret = memo.textCursor();
    return !caret.hasSelection() && caret.atEnd();
}
} // namespace

// One paragraph per line, in one edit: the document tells one change, not one a line.
// The insertion goes through a cursor of its own: the user's caret (and selection) moves
// with it only when it stands at the end, and the lines in view stay as they are.
void TQtProtocol::appendLines(const std::vector<std::string>& lines) {
    const bool bFollow = caretAtEnd(*Memo1);
    const int nTop = Memo1->verticalScrollBar()->value();
    const int nLeft = Memo1->horizontalScrollBar()->value();
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    bool bFirst = Memo1->document()->isEmpty();
    cursor.beginEditBlock();
    for (const std::string& sLine : lines) {
        if (!bFirst)
            cursor.insertBlock();
        bFirst = false;
        cursor.insertText(QString::fromStdString(sLine));
    }
    cursor.endEditBlock();
    if (bFollow) {
        Memo1->moveCursor(QTextCursor::End);
        Memo1->ensureCursorVisible();
        return;
    }
    Memo1->verticalScrollBar()->setValue(nTop);
    Memo1->horizontalScrollBar()->setValue(nLeft);
}

void TQtProtocol::clearLines() {
    Memo1->clear();
}

// Raised over the main window, the report takes the keyboard; its text keeps the caret
// where the user left it.
void TQtProtocol::activate() {
    raise();
    activateWindow();
    Memo1->setFocus(Qt::OtherFocusReason);
}

// Escape is the main window's "Cancel" during a run; otherwise the report ignores it: it
// has no button to press and it is not closed.
void TQtProtocol::keyPressEvent(QKeyEvent* pEvent) {
    if (pEvent->key() == Qt::Key_Escape && pEvent->modifiers() == Qt::NoModifier) {
        if (frmProtocol != nullptr)
            frmProtocol->FormKeyEscape();
        return;
    }
    QWidget::keyPressEvent(pEvent);
}

void TQtProtocol::setVisible(bool bVisible) {
    QWidget::setVisible(bVisible);
}

// Where the window really is: docking moves it only when it is not there already, and Qt's
// own view lags behind while the window manager moves it (taking back a maximise).
TRect TQtProtocol::frame() {
    const QRect r = drawnOuterRect(*this);
    return {r.left(), r.top(), r.width(), r.height()};
}

// Where the main window sits too low for the report to hang under it (or the screen is too
// small for both), the report stays within the work area over the main window's lower part.
void TQtProtocol::moveTo(int nLeft, int nTop) {
    const QScreen* pScreen = QGuiApplication::screenAt(QPoint(nLeft, nTop - 1));
    if (pScreen == nullptr)
        pScreen = screen();
    if (pScreen != nullptr) {
        const QRect area = pScreen->availableGeometry();
        nTop = std::max(area.top(), std::min(nTop, area.bottom() + 1 - drawnOuterHeightRoundedUp(*this)));
    }
    moveOuterTo(*this, QPoint(nLeft, nTop));
}

void TQtProtocol::setOuterWidth(int nWidth) {
    resize(clientWidthForOuter(*this, nWidth), height());
}

QStringList TQtProtocol::lines() const {
    const QString sText = Memo1->toPlainText();
    return sText.isEmpty() ? QStringList() : sText.split('\n');
}
