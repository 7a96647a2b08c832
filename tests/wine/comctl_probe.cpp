// A program that imports comctl32.dll and holds the common controls' assembly name as a
// plain string: whether a manifest takes the version 6 from the system is for its build
// (no manifest, or one whose dependency is only a comment) to say. The import check must
// not take the string for a manifest.
#include <windows.h>

#include <commctrl.h>
#include <cstdio>

int main() {
    static const char cAssembly[] = "Microsoft.Windows.Common-Controls";
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
    std::printf("%s %d\n", cAssembly, InitCommonControlsEx(&controls) ? 1 : 0);
    return 0;
}
