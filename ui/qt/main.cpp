// The program korvex-update: the desktop window that updates a Korvex logger's firmware.
//
// Besides the options of the program ("mf:", and in internal mode "cc:", "cf:", "cp:",
// "f:"), the argument port:<name> puts a port name into the port box at start, as if the
// user had typed it (for example port:/dev/pts/3 for the simulated logger). It changes
// nothing else.
#include "uFormsQt.h"
#include "uKorvexCommThread.h"
#include "uMain.h"
#include "uMainQt.h"
#include "uWinTools1V4.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char* argv[]) {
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
