// Takes the pictures of the window for the documentation: the window idle, and after a
// successful update of the simulated logger, in internal mode so that the report window
// hangs under it. Run it on an X server (for example under Xvfb):
//   xvfb-run -s "-screen 0 1024x768x24" ./ui_screenshot <folder>
// It writes <folder>/window-idle.png and <folder>/window-done.png.
#include "uFormsQt.h"
#include "uInternalMode.h"
#include "uKorvexCommThread.h"
#include "uMain.h"
#include "uMainQt.h"
#include "uMessageQt.h"
#include "uProtocolQt.h"
#include "uRunSettings.h"
#include "uSimLogger.h"
#include "uWinTools1V4.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

void settle(int nMilliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nMilliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The part of the screen that the given windows cover.
bool grabWindows(const QList<QWidget*>& windows, const QString& sFile) {
    QRect area;
    for (QWidget* pWindow : windows)
        area = area.united(pWindow->frameGeometry());
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    return screen.copy(area).save(sFile);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_screenshot <folder>\n");
        return 2;
    }
    const QString sFolder = QString::fromLocal8Bit(argv[1]);
    // Internal mode for this process only, from a settings home of its own.
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "korvex-screenshot";
    std::filesystem::create_directories(home / "Halvent");
    std::ofstream(home / "Halvent" / "Zel.conf") << "[General]\nintern=" << cInternalAccessCode << "\n";
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);

    QApplication app(argc, argv);
    sim::TSimLogger logger;
    setParamArgs({});
    gCommThreadClass = &TKorvexCommThread::Create;
    createWindows();
    qtMain->cbxPort->setEditText(QString::fromStdString(logger.slavePath()));
    qtMain->move(40, 40);
    qtMain->show();
    settle(800);
    bool bOk = grabWindows({qtMain, qtProtocol}, sFolder + "/window-idle.png");

    // The success message is photographed while it is shown, then answered.
    gModalHook = [&](QDialog& dialog) {
        settle(500);
        bOk = grabWindows({qtMain, qtProtocol, &dialog}, sFolder + "/window-done.png") && bOk;
        if (auto* pMsg = qobject_cast<TQtMessage*>(&dialog))
            pMsg->Button1->click();
        else
            dialog.reject();
    };
    qtMain->btnProg->click();
    QElapsedTimer timer;
    timer.start();
    while ((frmMain->isRunning() || gnWorkersAlive.load() > 0) && timer.elapsed() < 120000)
        settle(50);
    gModalHook = nullptr;
    destroyWindows();
    std::filesystem::remove_all(home);
    std::fprintf(stderr, "%s\n", bOk ? "pictures written" : "a picture could not be written");
    return bOk ? 0 : 1;
}
