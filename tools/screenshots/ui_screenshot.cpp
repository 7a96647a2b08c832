// Takes the pictures of the Linux window for the documentation, frames and captions as the
// window manager draws them. Run it on an X server with a window manager, as run_wm.sh
// gives one (Xvfb and openbox):
//   tests/ui/qt/run_wm.sh build/default/tools/screenshots/ui_screenshot docs
// It writes into the folder:
//   linux-idle.png      the window as a normal user sees it at start
//   linux-internal.png  internal mode: the report window docked under the main window
//   linux-running.png   during an update of the simulated logger (percentage in the caption)
//   linux-done.png      after a successful update, with the message window
//   linux-overview.png  the firmware overview
#include "uFormToolsQt.h"
#include "uFormsQt.h"
#include "uFrameQt.h"
#include "uInternalMode.h"
#include "uKorvexCommThread.h"
#include "uMain.h"
#include "uMainQt.h"
#include "uOkDialogQt.h"
#include "uProtocolQt.h"
#include "uRunSettings.h"
#include "uSimLogger.h"
#include "uWinTools1V4.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

void settle(int nMilliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nMilliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

bool waitFor(const std::function<bool()>& pred, int nTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > nTimeoutMs)
            return false;
        settle(20);
    }
    return true;
}

// The part of the screen that the given windows cover, frames included, with a margin.
bool grabWindows(const QList<QWidget*>& windows, const QString& sFile) {
    QRect area;
    for (QWidget* pWindow : windows)
        if (pWindow->isVisible())
            area = area.united(outerRect(*pWindow));
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    // The picture holds the screen's own pixels: at 150 % or 200 % more than Qt's coordinates.
    const double dScale = screen.devicePixelRatio();
    const QRectF grown = QRectF(area.adjusted(-8, -8, 8, 8));
    const QRect pixels(QPoint(qRound(grown.left() * dScale), qRound(grown.top() * dScale)),
                       QSize(qRound(grown.width() * dScale), qRound(grown.height() * dScale)));
    const bool bOk = screen.copy(pixels).save(sFile);
    std::fprintf(stderr, "%s %s\n", bOk ? "wrote" : "could not write", qPrintable(sFile));
    return bOk;
}

// Internal mode or not, for the windows created next.
void setInternal(const std::filesystem::path& home, bool bInternal) {
    std::filesystem::remove_all(home / "Halvent");
    if (!bInternal)
        return;
    std::filesystem::create_directories(home / "Halvent");
    std::ofstream(home / "Halvent" / "Zel.conf") << "[General]\nintern=" << cInternalAccessCode << "\n";
}

// Shows the windows as the program does and waits until the window manager has framed them.
void showWindows(const std::string& sPort) {
    resetRunSettings();
    createWindows();
    qtMain->cbxPort->setEditText(QString::fromStdString(sPort));
    qtMain->show();
    waitFor([] { return !frameMargins(*qtMain).isNull(); }, 5000);
    settle(800);
}

// "OK" on the message window and the overview; any other dialog is declined.
void answer(QDialog& dialog) {
    if (auto* pOk = qobject_cast<TQtOkDialog*>(&dialog))
        pOk->Button1->click();
    else
        dialog.reject();
}

// Photographs the windows with the dialog once it has settled, then answers it.
std::function<void(QDialog&)> grabDialog(const QString& sFile, bool& bOk) {
    return [sFile, &bOk](QDialog& dialog) {
        settle(800);
        bOk = grabWindows({qtMain, qtProtocol, &dialog}, sFile) && bOk;
        answer(dialog);
    };
}

bool waitIdle() {
    return waitFor([] { return !frmMain->isRunning() && gnWorkersAlive.load() == 0; }, 180000);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_screenshot <folder>\n");
        return 2;
    }
    const QString sFolder = QString::fromLocal8Bit(argv[1]);
    // A settings home of its own, for the internal mode.
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "korvex-screenshot";
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    setParamArgs({});
    gCommThreadClass = &TKorvexCommThread::Create;
    bool bOk = true;

    sim::TSimConfig paced;
    paced.bPace9600 = true;
    sim::TSimLogger slowLogger(paced);
    sim::TSimLogger logger;

    // A normal user at start.
    setInternal(home, false);
    showWindows(slowLogger.slavePath());
    bOk = grabWindows({qtMain}, sFolder + "/linux-idle.png") && bOk;
    destroyWindows();

    // Internal mode: the report window under the main window.
    setInternal(home, true);
    showWindows(slowLogger.slavePath());
    bOk = grabWindows({qtMain, qtProtocol}, sFolder + "/linux-internal.png") && bOk;

    // During a run at the logger's real line speed, then cancelled.
    gModalHook = answer;
    qtMain->btnProg->click();
    waitFor([] { return qtMain->ProgressBar1->value() >= 7; }, 120000);
    settle(300);
    bOk = grabWindows({qtMain, qtProtocol}, sFolder + "/linux-running.png") && bOk;
    qtMain->btnCancel->click();
    bOk = waitIdle() && bOk;

    // A whole update, photographed while its message is shown.
    qtMain->cbxPort->setEditText(QString::fromStdString(logger.slavePath()));
    gModalHook = grabDialog(sFolder + "/linux-done.png", bOk);
    qtMain->btnProg->click();
    bOk = waitIdle() && bOk;

    // The overview over the main window.
    gModalHook = grabDialog(sFolder + "/linux-overview.png", bOk);
    qtMain->menInfoFirmware->trigger();

    gModalHook = nullptr;
    destroyWindows();
    std::filesystem::remove_all(home);
    std::fprintf(stderr, "%s\n", bOk ? "pictures written" : "a picture could not be written");
    return bOk ? 0 : 1;
}
