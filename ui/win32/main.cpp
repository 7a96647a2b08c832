// The program korvex-update on Windows: the desktop window that updates a Korvex
// logger's firmware.
//
// Besides the options of the program ("mf:", and in internal mode "cc:", "cf:", "cp:",
// "f:"), the argument port:<name> puts a port name into the port box at start, as if the
// user had typed it (for example port:COM5). It changes nothing else.
#include "uFormKitWin.h"
#include "uFormsWin.h"
#include "uKorvexCommThread.h"
#include "uMainWin.h"
#include "uSysText.h"
#include "uWinTools1V4.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {
// The arguments after the program's name, as UTF-8 like every text of the program: a
// port name outside the ANSI code page stays what it is.
std::vector<std::string> programArguments() {
    std::vector<std::string> args;
    int nCount = 0;
    LPWSTR* pArgs = ::CommandLineToArgvW(::GetCommandLineW(), &nCount);
    if (pArgs == nullptr)
        return args;
    for (int i = 1; i < nCount; ++i)
        args.push_back(wideToUtf8(pArgs[i]));
    ::LocalFree(pArgs);
    return args;
}
} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int nCmdShow) {
    // Before anything loads a DLL by name: from the system folder only, never from the
    // program's folder (often Downloads) or the current one, where a planted DLL may lie.
    // The program imports only KnownDLLs (scripts/check_windows_imports.sh).
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    ::SetDllDirectoryW(L"");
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
