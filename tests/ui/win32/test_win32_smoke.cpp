// The built korvex-update.exe itself: it starts, shows its main window (found by its
// caption), carries its taskbar text on the window that owns it, and closes cleanly
// on WM_CLOSE with exit code 0.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

std::wstring gsProgram;
// The port box's control identifier.
constexpr int cIdPort = 101;

std::wstring windowText(HWND hWnd) {
    wchar_t s[256] = {};
    ::GetWindowTextW(hWnd, s, 256);
    return s;
}

// A path of the build (a Linux path under Wine) as Windows names it.
std::wstring windowsPath(const std::string& sPath) {
    std::wstring w(sPath.begin(), sPath.end());
    if (!w.empty() && w[0] == L'/')
        w.insert(0, L"Z:");
    for (wchar_t& c : w)
        if (c == L'/')
            c = L'\\';
    return w;
}

HWND findMainWindow(DWORD nProcess) {
    for (HWND hWnd = ::FindWindowW(L"KorvexMainWindow", L"Korvex Firmware Update"); hWnd != nullptr;
         hWnd = ::FindWindowExW(nullptr, hWnd, L"KorvexMainWindow", L"Korvex Firmware Update")) {
        DWORD nOwner = 0;
        ::GetWindowThreadProcessId(hWnd, &nOwner);
        if (nOwner == nProcess && ::IsWindowVisible(hWnd))
            return hWnd;
    }
    return nullptr;
}

TEST(ProgramSmoke, StartsShowsItsWindowAndClosesCleanly) {
    ASSERT_FALSE(gsProgram.empty()) << "usage: test_win32_smoke PATH_OF_KORVEX_UPDATE_EXE";
    // A port name outside the ANSI code page reaches the port box as it was given.
    const std::wstring sPort = L"COM\u00F6\u6F22";
    std::wstring sCommand = L"\"" + gsProgram + L"\" mf:- port:" + sPort;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        ::CreateProcessW(nullptr, sCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << "CreateProcessW failed: " << ::GetLastError();
    HWND hMain = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (hMain == nullptr && std::chrono::steady_clock::now() < deadline &&
           ::WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT)
        hMain = findMainWindow(pi.dwProcessId);
    ASSERT_NE(hMain, nullptr) << "no visible window captioned \"Korvex Firmware Update\"";
    HWND hApplication = ::GetWindow(hMain, GW_OWNER);
    ASSERT_NE(hApplication, nullptr) << "the main window is owned by the application window";
    EXPECT_EQ(windowText(hApplication), L"Korvex Firmware Update");
    RECT client;
    ::GetClientRect(hMain, &client);
    EXPECT_EQ(client.right, 444);
    EXPECT_EQ(client.bottom, 220);
    // WM_GETTEXT itself: GetWindowTextW gives another process's controls no text.
    wchar_t sBox[64] = {};
    ::SendMessageW(::GetDlgItem(hMain, cIdPort), WM_GETTEXT, 64, reinterpret_cast<LPARAM>(sBox));
    EXPECT_EQ(std::wstring(sBox), sPort);

    ::PostMessageW(hMain, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0) << "the program did not end";
    DWORD nExit = 99;
    ::GetExitCodeProcess(pi.hProcess, &nExit);
    EXPECT_EQ(nExit, 0u);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
}

// A window of the class that belongs to the process, visible or not.
HWND findWindowOf(const wchar_t* sClass, DWORD nProcess) {
    for (HWND hWnd = ::FindWindowW(sClass, nullptr); hWnd != nullptr;
         hWnd = ::FindWindowExW(nullptr, hWnd, sClass, nullptr)) {
        DWORD nOwner = 0;
        ::GetWindowThreadProcessId(hWnd, &nOwner);
        if (nOwner == nProcess)
            return hWnd;
    }
    return nullptr;
}

template <typename TCondition> bool waitFor(TCondition condition, int nSeconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The control of the window's thread that has the keyboard focus, by its identifier
// (the port box's edit field counts as the port box).
int focusedControlId(HWND hMain) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(hMain, nullptr), &info) || info.hwndFocus == nullptr)
        return 0;
    HWND hFocus = info.hwndFocus;
    while (hFocus != nullptr && ::GetParent(hFocus) != hMain)
        hFocus = ::GetParent(hFocus);
    return hFocus != nullptr ? ::GetDlgCtrlID(hFocus) : 0;
}

std::string activeWindowClass(HWND hMain) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    char s[64] = "none";
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(hMain, nullptr), &info) && info.hwndActive != nullptr)
        ::GetClassNameA(info.hwndActive, s, 64);
    return s;
}

struct TStartCase {
    const char* sName;
    WORD nShow; // the start-up show command, as a shortcut's "Run" setting gives it
    bool bMinimized;
};

class ProgramStart : public ::testing::TestWithParam<TStartCase> {};

const TStartCase cStartCases[] = {
    {"Normal", SW_SHOWNORMAL, false},
    {"Maximized", SW_SHOWMAXIMIZED, false},
    {"Minimized", SW_SHOWMINNOACTIVE, true},
};

TEST_P(ProgramStart, ShowCommandIsTheApplicationsAndThePortBoxHasTheFocus) {
    ASSERT_FALSE(gsProgram.empty()) << "usage: test_win32_smoke PATH_OF_KORVEX_UPDATE_EXE";
    const TStartCase& c = GetParam();
    std::wstring sCommand = L"\"" + gsProgram + L"\" mf:-";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = c.nShow;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        ::CreateProcessW(nullptr, sCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << "CreateProcessW failed: " << ::GetLastError();
    HWND hApplication = nullptr;
    HWND hMain = nullptr;
    ASSERT_TRUE(waitFor([&] {
        hApplication = findWindowOf(L"KorvexApplication", pi.dwProcessId);
        hMain = findWindowOf(L"KorvexMainWindow", pi.dwProcessId);
        return hApplication != nullptr && hMain != nullptr && ::IsWindowVisible(hApplication);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the rest of its start
    // On a loaded machine the minimising can come well after the window first shows.
    if (c.bMinimized) {
        EXPECT_TRUE(waitFor([&] { return ::IsIconic(hApplication) != FALSE; }, 10)) << "never minimised";
    }
    EXPECT_EQ(::IsIconic(hApplication) != FALSE, c.bMinimized);
    EXPECT_FALSE(::IsIconic(hMain)) << "the main window itself is never minimised";
    EXPECT_FALSE(::IsZoomed(hMain));
    EXPECT_EQ(::IsWindowVisible(hMain) != FALSE, !c.bMinimized);
    if (c.bMinimized) {
        // Restored from the taskbar button, which also makes it the active program.
        ::PostMessageW(hApplication, WM_SYSCOMMAND, SC_RESTORE, 0);
        ::SetForegroundWindow(hApplication);
        EXPECT_TRUE(waitFor([&] { return ::IsWindowVisible(hMain) != FALSE; }));
        EXPECT_FALSE(::IsIconic(hApplication));
        EXPECT_FALSE(::IsIconic(hMain));
    }
    RECT client;
    ::GetClientRect(hMain, &client);
    EXPECT_EQ(client.right, 444);
    EXPECT_EQ(client.bottom, 220);
    EXPECT_TRUE(waitFor([&] { return focusedControlId(hMain) == cIdPort; }, 5))
        << "focused control: " << focusedControlId(hMain) << ", active window: " << activeWindowClass(hMain);

    ::PostMessageW(hMain, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0) << "the program did not end";
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
}

INSTANTIATE_TEST_SUITE_P(ProgramSmoke, ProgramStart, ::testing::ValuesIn(cStartCases),
                         [](const auto& info) { return std::string(info.param.sName); });

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        gsProgram = windowsPath(argv[1]);
    return RUN_ALL_TESTS();
}
