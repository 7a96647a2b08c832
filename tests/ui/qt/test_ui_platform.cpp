// Starts the windows as korvex-update does and prints which display platform they run on
// and whether the report belongs to the main window there: run_weston.sh runs it in a
// Wayland session with and without X11.
#include "common/temp_dir.h"

#include "uCommThread.h"
#include "uFormsQt.h"
#include "uKorvexCommThread.h"
#include "uMain.h"
#include "uMainQt.h"
#include "uPlatformQt.h"
#include "uProtocolQt.h"
#include "uWinTools1V4.h"

#include <QApplication>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    preferX11UnderWayland(argc, argv);
    QApplication app(argc, argv);
    TTempDir configHome("korvex-platform");
    ::setenv("XDG_CONFIG_HOME", configHome.str().c_str(), 1);
    gCommThreadClass = &TKorvexCommThread::Create;
    setParamArgs({});
    createWindows();
    qtMain->show();
    QCoreApplication::processEvents();
    const QWindow* pOwner =
        qtProtocol->windowHandle() != nullptr ? qtProtocol->windowHandle()->transientParent() : nullptr;
    std::printf("platform=%s report-with-main=%s\n", qPrintable(QGuiApplication::platformName()),
                pOwner != nullptr && pOwner == qtMain->windowHandle() ? "yes" : "no");
    destroyWindows();
    return 0;
}
