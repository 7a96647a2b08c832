// The program korvex-update: the desktop window that updates a Korvex logger's firmware.
//
// Besides the options of the program ("mf:", and in internal mode "cc:", "cf:", "cp:",
// "f:"), the argument port:<name> puts a port name into the port box at start, as if the
// user had typed it (for example port:/dev/pts/3 for the simulated logger). It changes
// nothing else.
#include "korvex_version.h"
#include "uFormsQt.h"
#include "uKorvexCommThread.h"
#include "uMain.h"
#include "uMainQt.h"
#include "uPlatformQt.h"
#include "uWinTools1V4.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char cUsage[] = "Usage: korvex-update [mf:+|mf:-] [port:NAME] [cc:-] [cf:-] [cp:-] [f:+]\n"
                      "       korvex-update --help | --version\n"
                      "\n"
                      "The window that brings the firmware of a Korvex data logger up to date over its\n"
                      "USB serial port: pick the port in the port box and press \"Update\".\n"
                      "\n"
                      "  mf:+                   erase the logger's measurement memory after the update\n"
                      "                         (a warning asks first); mf:- does not\n"
                      "  port:NAME              put NAME into the port box at start (ttyUSB0, or a full\n"
                      "                         path such as /dev/pts/4 of the simulated logger)\n"
                      "  --help, --version\n"
                      "\n"
                      "Internal mode only (a line intern=CODE in ~/.config/Halvent/Zel.conf):\n"
                      "  cc:-                   do not compare the logger's update class with the image\n"
                      "  cf:-                   send a logger of any application class into its bootloader\n"
                      "  cp:-                   do not compare the logger's platform with the image\n"
                      "  f:+                    add \"File\" and \"Info > File version\": update with an\n"
                      "                         image file instead of the built-in images\n"
                      "\n"
                      "Qt's own options (-platform, -display, ...) are taken as well.\n";

// --help and --version are answered before Qt starts, so they need no display.
bool answeredWithoutWindow(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(cUsage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("korvex-update " KORVEX_VERSION "\n", stdout);
#if KORVEX_SYNTHETIC_IMAGES
            std::fputs("built with the synthetic firmware images of the repository: not a release\n", stdout);
#endif
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    if (answeredWithoutWindow(argc, argv))
        return 0;
    preferX11UnderWayland(argc, argv);
    QApplication app(argc, argv);
    // What Qt leaves over are the program's own arguments.
    setParamArgs(std::vector<std::string>(argv + 1, argv + argc));
    gCommThreadClass = &TKorvexCommThread::Create;
    createWindows();
    const std::string sPort = getParamValue("port:", "");
    if (!sPort.empty())
        qtMain->setPortText(sPort);
    qtMain->show();
    const int nResult = QApplication::exec();
    destroyWindows();
    return nResult;
}
