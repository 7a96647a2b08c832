// The program korvex-update on Windows: the desktop window that updates a Korvex
// logger's firmware.
//
// Besides the options of the program ("mf:", and in internal mode "cc:", "cf:", "cp:",
// "f:"), the argument port:<name> puts a port name into the port box at start, as if the
// user had typed it (for example port:COM5). It changes nothing else.
#include "uFormsWin.h"
#include "uKorvexCommThread.h"
#include "uMainWin.h"
#include "uWinTools1V4.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {
// The arguments after the program's name, as 8-bit text in the system's code page.
std::vector<std::string> programArguments() {
    std::vector<std::string> args;
    int nCount = 0;
    LPWSTR* pArgs = ::CommandLineToArgvW(::GetCommandLineW(), &nCount);
    if (pArgs == nullptr)
        return args;
    for (int i = 1; i < nCount; ++i) {
        const int n = ::WideCharToMultiByte(CP_ACP, 0, pArgs[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
        if (n > 0)
            ::WideCharToMultiByte(CP_ACP, 0, pArgs[i], -1, s.data(), n, nullptr, nullptr);
        s.resize(s.size() - 1); // the terminator
        args.push_back(s);
    }
    ::LocalFree(pArgs);
    return args;
}
} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int nCmdShow) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                       ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES |
                                                       ICC_USEREX_CLASSES};
    ::InitCommonControlsEx(&controls);
    // The taskbar's progress is a COM object of the shell.
    const HRESULT nCom = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    setParamArgs(programArguments());
    gCommThreadClass = &TKorvexCommThread::Create;
    createWindows();
    winMain->setQuitOnDestroy(true);
    applyPortArgument();
    showWindows(nCmdShow);
    const int nResult = runMessageLoop();
    destroyWindows();
    if (SUCCEEDED(nCom))
        ::CoUninitialize();
    return nResult;
}
