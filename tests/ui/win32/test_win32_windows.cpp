// The Win32 windows as Windows shows them: created in this process under Wine on a
// virtual display, driven through messages as a user's clicks would arrive, and read
// back through the system (GetWindowTextW, GetWindowRect, IsWindowVisible, ...). The
// runs go through the real worker to the simulated logger behind a COM port
// (run_with_sim.sh names it in KORVEX_SIM_PORT). Dialogs are answered from inside
// their modal loops, and what they showed is recorded.
#include "common/run_settings.h"
#include "uCommThread.h"
#include "uFormKitWin.h"
#include "uFormsWin.h"
#include "uInfo.h"
#include "uInfoWin.h"
#include "uInternalMode.h"
#include "uKorvexCommThread.h"
#include "uLayout.h"
#include "uMain.h"
#include "uMainWin.h"
#include "uMessage.h"
#include "uMessageWin.h"
#include "uNotify.h"
#include "uPortList.h"
#include "uProtocol.h"
#include "uProtocolWin.h"
#include "uRunSettings.h"
#include "uWinTools1V4.h"
#include "win32_kit.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <dbt.h>
#include <objbase.h>
#include <oleacc.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

// --- The fixture ------------------------------------------------------------------------------

class Win32Window : public ::testing::Test {
  protected:
    void SetUp() override {
        gCommThreadClass = &TKorvexCommThread::Create;
        gShown.clear();
        // Every dialog is answered, so that none waits for a user who is not there.
        answerYes();
        removeIntern(); // left by a test that did not end
    }

    void TearDown() override {
        gModalHook = nullptr;
        if (winMain != nullptr) {
            gbCancel = true;
            pumpUntil([] { return gnWorkersAlive.load() == 0; }, seconds(20));
            destroyWindows();
        }
        pumpUntil([] { return gnWorkersAlive.load() == 0; }, seconds(20));
        removeIntern();
    }

    void start(const std::vector<std::string>& args = {}, int nCmdShow = SW_SHOWNORMAL) {
        setParamArgs(args);
        createWindows();
        applyPortArgument();
        showWindows(nCmdShow);
        processMessages();
    }

    // The fixed pauses shortened, as in the other window tests.
    TRunSettingsScope FSettings{10};

    // The main window's frame after its first idle moment.
    static RECT mainRect() { return windowRect(winMain->handle()); }
};

// The main window, and in internal mode the report under it, centred together on the
// work area of the main window's monitor.
void expectCentredWithReport(bool bReport) {
    const RECT work = workAreaOf(winMain->handle());
    const RECT frame = windowRect(winMain->handle());
    const int nBottom = bReport ? static_cast<int>(windowRect(winProtocol->handle()).bottom) : frame.bottom;
    EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 1);
    EXPECT_LE(std::abs((frame.top + nBottom) - (work.top + work.bottom)), 1);
}

// --- The main window as it starts ---------------------------------------------------------------

struct TLayoutCase {
    const char* sName;
    bool bInternal;
    std::vector<std::string> args;
    int nProgLeft, nProgWidth;
    bool bFile;
    int nFileLeft, nFileWidth;
    std::vector<std::wstring> menu;
};

class MainLayout : public Win32Window, public ::testing::WithParamInterface<TLayoutCase> {};

const TLayoutCase cLayoutCases[] = {
    {"Normal", false, {"f:+"}, 50, 139, false, 0, 0, {L"&Firmware", L"-", L"E&xit"}},
    {"Internal", true, {}, 50, 139, false, 0, 0, {L"&Firmware", L"-", L"E&xit"}},
    {"InternalFiles", true, {"F:+"}, 50, 69, true, 127, 69, {L"&Firmware", L"File &version", L"-", L"E&xit"}},
};

TEST_P(MainLayout, CaptionFrameMenuAndDesignedControls) {
    const TLayoutCase& c = GetParam();
    if (c.bInternal)
        setIntern(static_cast<DWORD>(cInternalAccessCode));
    start(c.args);
    HWND hMain = winMain->handle();
    EXPECT_EQ(windowText(hMain), L"Korvex Firmware Update");
    // Single fixed border, system menu and minimise box only.
    const LONG_PTR nStyle = ::GetWindowLongPtrW(hMain, GWL_STYLE);
    EXPECT_TRUE(nStyle & WS_SYSMENU);
    EXPECT_TRUE(nStyle & WS_MINIMIZEBOX);
    EXPECT_FALSE(nStyle & WS_MAXIMIZEBOX);
    EXPECT_FALSE(nStyle & WS_THICKFRAME);
    // Owned by the application window, whose text is the application title.
    EXPECT_EQ(::GetWindow(hMain, GW_OWNER), winMain->applicationHandle());
    EXPECT_EQ(applicationTitle(), L"Korvex Firmware Update");
    // Wine reports 96 DPI: the designed pixels are the pixels.
    ASSERT_EQ(::GetDpiForWindow(hMain), 96u);
    RECT client;
    ::GetClientRect(hMain, &client);
    EXPECT_EQ(client.right, 444);
    EXPECT_EQ(client.bottom, 220);
    // Centred on the monitor's work area, with the report under it in internal mode.
    expectCentredWithReport(c.bInternal);

    const RECT prog = placeInParent(ctl(TCtl::btnProg));
    EXPECT_EQ(prog.left, c.nProgLeft);
    EXPECT_EQ(prog.right - prog.left, c.nProgWidth);
    EXPECT_EQ(prog.top, 107);
    EXPECT_EQ(prog.bottom - prog.top, 41);
    EXPECT_EQ(visible(TCtl::btnFile), c.bFile);
    if (c.bFile) {
        const RECT file = placeInParent(ctl(TCtl::btnFile));
        EXPECT_EQ(file.left, c.nFileLeft);
        EXPECT_EQ(file.right - file.left, c.nFileWidth);
    }
    const RECT close = placeInParent(ctl(TCtl::btnClose));
    EXPECT_EQ(close.left, 250);
    EXPECT_EQ(close.right - close.left, 139);
    const RECT bar = placeInParent(ctl(TCtl::ProgressBar1));
    EXPECT_EQ(bar.left, 16);
    EXPECT_EQ(bar.top, 57);
    EXPECT_EQ(bar.right - bar.left, 409);
    EXPECT_EQ(bar.bottom - bar.top, 33);
    EXPECT_EQ(placeInParent(ctl(TCtl::cbxPort)).left, 96);
    // The words as designed; '&' marks the letter that Alt selects.
    EXPECT_EQ(windowText(ctl(TCtl::btnProg)), L"&Update");
    EXPECT_EQ(windowText(ctl(TCtl::btnClose)), L"C&lose");
    EXPECT_EQ(windowText(ctl(TCtl::btnCancel)), L"C&ancel");
    EXPECT_EQ(windowText(ctl(TCtl::Label1)), L"&Comport:");

    // Idle: Close shown, Cancel hidden; "Read info only" only in internal mode.
    EXPECT_TRUE(visible(TCtl::btnClose));
    EXPECT_FALSE(visible(TCtl::btnCancel));
    EXPECT_EQ(visible(TCtl::chkReadInfoOnly), c.bInternal);
    EXPECT_EQ(windowText(ctl(TCtl::chkReadInfoOnly)), L"&Read info only");
    EXPECT_FALSE(showsHourglass());

    EXPECT_EQ(menuTexts(winMain->menuBar()), std::vector<std::wstring>{L"&Info v2021-11-19"});
    EXPECT_EQ(menuTexts(winMain->infoMenu()), c.menu);
    // The report window shows from the first idle moment on, in internal mode only.
    EXPECT_EQ(::IsWindowVisible(winProtocol->handle()) != FALSE, c.bInternal);
}

INSTANTIATE_TEST_SUITE_P(Table, MainLayout, ::testing::ValuesIn(cLayoutCases),
                         [](const auto& info) { return std::string(info.param.sName); });

TEST_F(Win32Window, StatusBarShowsTheEraseMarkAndItsHint) {
    start({"mf:+"});
    EXPECT_EQ(winMain->statusText(), L"F");
    EXPECT_EQ(winMain->statusHint(), L"F");
    const std::string sLong(300, 'x');
    frmMain->setStatus(sLong);
    EXPECT_EQ(winMain->statusText(), widen(sLong));
    EXPECT_EQ(winMain->statusHint(), widen(sLong));
}

// --- Runs against the simulated logger ----------------------------------------------------

TEST_F(Win32Window, WholeUpdateAsWindowsShowsIt) {
    REQUIRE_SIM_PORT();
    gnSleepDivisor = 1; // the real pauses
    start({"port:" + simPort()});
    answerYes();
    const std::wstring sPort = widen(simPort());
    ASSERT_EQ(windowText(ctl(TCtl::cbxPort)), sPort);
    click(TCtl::btnProg);

    // The saving question came first, with the program's own words.
    ASSERT_EQ(countShown(L"KorvexConfirm"), 1);
    const TShown& question = gShown.front();
    EXPECT_EQ(question.sCaption, L"Confirm");
    EXPECT_EQ(question.sText, L"Do you save your measurements ?\r\nDo you really continue without saving ?");
    EXPECT_EQ(question.buttons, (std::vector<std::wstring>{L"Yes", L"No"}));
    EXPECT_TRUE(question.bVisible);
    EXPECT_FALSE(question.bOwnerEnabled) << "a question is modal";

    // Running.
    EXPECT_FALSE(enabled(TCtl::btnProg));
    EXPECT_FALSE(visible(TCtl::btnClose));
    EXPECT_TRUE(visible(TCtl::btnCancel));
    EXPECT_FALSE(enabled(TCtl::cbxPort));
    EXPECT_TRUE(showsHourglass());
    EXPECT_EQ(winMain->statusText(), L"Start at serial port \"" + sPort + L"\"");

    // During the run the taskbar text carries the percentage; the caption stays.
    ASSERT_TRUE(pumpUntil([] { return progressPosition() >= 10 && progressPosition() < 100; }));
    const int nSeen = progressPosition();
    const std::wstring sTitle = applicationTitle();
    EXPECT_EQ(sTitle, std::to_wstring(nSeen) + L"%");
    EXPECT_EQ(windowText(winMain->handle()), L"Korvex Firmware Update");
    EXPECT_GE(countOf(reportTexts(), L"Progress " + std::to_wstring(nSeen) + L"%"), 1);

    // The end: the message window over the lower part of the main window.
    ASSERT_TRUE(pumpUntil([] { return lastShown(L"KorvexMessage") != nullptr; }, seconds(180)));
    const TShown& message = *lastShown(L"KorvexMessage");
    EXPECT_EQ(message.sCaption, L"Information");
    EXPECT_EQ(message.buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_TRUE(message.bVisible);
    EXPECT_FALSE(message.bOwnerEnabled);
    EXPECT_EQ(message.sText.rfind(L"Update ", 0), 0u) << narrow(message.sText);
    EXPECT_NE(message.sText.find(L" succesfully completed."), std::wstring::npos) << narrow(message.sText);
    const RECT frame = mainRect();
    EXPECT_EQ(message.rect.left, frame.left + 10);
    EXPECT_EQ(message.rect.right - message.rect.left, frame.right - frame.left - 20);
    EXPECT_EQ(message.rect.bottom, frame.bottom - 10);

    // Idle again: status and report carry the same text.
    EXPECT_TRUE(enabled(TCtl::btnProg));
    EXPECT_TRUE(visible(TCtl::btnClose));
    EXPECT_FALSE(visible(TCtl::btnCancel));
    EXPECT_TRUE(enabled(TCtl::cbxPort));
    EXPECT_FALSE(showsHourglass());
    EXPECT_EQ(progressPosition(), 100);
    EXPECT_EQ(applicationTitle(), L"Korvex Firmware Update");
    EXPECT_EQ(winMain->statusText(), message.sText);
    const std::vector<std::wstring> texts = reportTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), L"Start at serial port \"" + sPort + L"\"");
    EXPECT_EQ(texts.back(), message.sText);
    EXPECT_EQ(countOf(texts, L"Vector table is programmed."), 1);
    // Each report line carries the time of day: hh-nn-ss -> text.
    for (const std::wstring& sLine : reportLines())
        ASSERT_TRUE(sLine.size() > 11 && sLine[2] == L'-' && sLine[5] == L'-' &&
                    sLine.substr(8, 4) == L" -> ")
            << narrow(sLine);
    // The taskbar's progress went to the window that carries the button: the
    // application window, which no window owns, not the main window it owns.
    EXPECT_EQ(winMain->lastTaskbarResult(), S_OK);
    EXPECT_EQ(winMain->lastTaskbarWindow(), winMain->applicationHandle());
    EXPECT_EQ(::GetWindow(winMain->applicationHandle(), GW_OWNER), nullptr);
    EXPECT_FALSE(::GetWindowLongPtrW(winMain->applicationHandle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
}

// A logger that takes its time to write each line: a run lasts long enough for the
// window to keep up with its notifications, so a click lands in the middle of it.
class SlowLogger : public Win32Window {};

// A run cancelled while it programs: the message's second line says what the logger is
// left with (the text box shows the line break as CR LF).
const std::wstring cCancelledInBootloader =
    L"Process cancelled!\r\nThe logger is left in its bootloader without "
    L"a complete firmware: update it again to complete it.";

TEST_F(SlowLogger, CancelEndsTheRunWithItsMessage) {
    REQUIRE_SIM_PORT();
    setIntern(static_cast<DWORD>(cInternalAccessCode)); // no question before the update
    start({"port:" + simPort()});
    answerYes();
    click(TCtl::btnProg);
    ASSERT_TRUE(pumpUntil([] { return progressPosition() >= 1; }));
    click(TCtl::btnCancel);
    ASSERT_TRUE(pumpUntil([] { return lastShown(L"KorvexMessage") != nullptr; }));
    EXPECT_EQ(lastShown(L"KorvexMessage")->sText, cCancelledInBootloader);
    EXPECT_EQ(reportTexts().back(),
              L"The logger is left in its bootloader without a complete firmware: update it "
              L"again to complete it.");
    EXPECT_EQ(winMain->statusText(), L"Process cancelled!");
    EXPECT_TRUE(visible(TCtl::btnClose));
    EXPECT_FALSE(visible(TCtl::btnCancel));
    EXPECT_EQ(applicationTitle(), L"Korvex Firmware Update");
    EXPECT_EQ(countShown(L"KorvexConfirm"), 0);
}

TEST_F(SlowLogger, ClosingDuringARunAsksAndYesReleasesThePort) {
    REQUIRE_SIM_PORT();
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    const int nPortsBefore = openCommHandles();
    start({"port:" + simPort()});
    click(TCtl::btnProg);
    ASSERT_TRUE(pumpUntil([] { return progressPosition() >= 1; }));
    HWND hMain = winMain->handle();
    // The worker's port is seen as a handle of this process (Wine lets a second open of
    // the port through, so opening it again would show nothing).
    ASSERT_EQ(openCommHandles(), nPortsBefore + 1);
    // What the worker posts while closing waits for it is handled here, between the
    // wait and the window's end, as a loop there would.
    gMainProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hMain, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(handleQueueAtDestroy)));
    gnHandledAtDestroy = 0;

    // "No" keeps the window and the run.
    answerWith([](const TShown&) { return IDNO; });
    ::SendMessageW(hMain, WM_CLOSE, 0, 0);
    ASSERT_EQ(countShown(L"KorvexConfirm"), 1);
    EXPECT_EQ(gShown.back().sText, L"The update is not finished!\r\nDo you really close the program ?");
    EXPECT_EQ(gShown.back().sCaption, L"Confirm");
    ASSERT_TRUE(::IsWindow(hMain));
    ASSERT_TRUE(frmMain->isRunning());
    const int nBefore = progressPosition();
    ASSERT_TRUE(pumpUntil([nBefore] { return progressPosition() > nBefore; }));

    // "Yes" (menu Exit this time) closes it; the worker lets go of the port.
    answerWith([](const TShown& s) { return s.sClass == L"KorvexConfirm" ? IDYES : IDOK; });
    menuCommand(cIdMenFileExit);
    EXPECT_EQ(countShown(L"KorvexConfirm"), 2);
    EXPECT_FALSE(::IsWindow(hMain));
    EXPECT_EQ(gnWorkersAlive.load(), 0) << "closing waits for the worker";
    EXPECT_EQ(openCommHandles(), nPortsBefore) << "the worker closed the port";
    // What the worker posted on its way out reaches nobody.
    EXPECT_GE(gnHandledAtDestroy, 1) << "the worker's last notification was waiting in the queue";
    processMessages();
    EXPECT_EQ(countShown(L"KorvexMessage"), 0);
}

TEST_F(Win32Window, ModalWindowsStillHandleTheWorkersNotifications) {
    start();
    HWND hMain = winMain->handle();
    // While the overview is open, a notification posted to the main window is handled
    // by the overview's modal loop.
    gModalHook = [hMain](HWND hDialog) {
        TShown shown = readDialog(hDialog);
        shown.buttons.clear();
        HWND hList = winInfo->listView();
        const int nRows = static_cast<int>(::SendMessageW(hList, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < cInfoColumnCount; ++i) {
            wchar_t s[64] = {};
            LVITEMW item{};
            item.iSubItem = i;
            item.pszText = s;
            item.cchTextMax = 64;
            ::SendMessageW(hList, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
            shown.buttons.push_back(s); // the first row's cells
        }
        int nTotal = 0;
        for (int i = 0; i < cInfoColumnCount; ++i)
            nTotal += static_cast<int>(::SendMessageW(hList, LVM_GETCOLUMNWIDTH, i, 0));
        RECT client;
        ::GetClientRect(hDialog, &client);
        shown.sText = std::to_wstring(nRows) + L" " + std::to_wstring(client.right - nTotal);
        gShown.push_back(shown);
        ::PostMessageW(hMain, WM_USER, cNtfClass, 26119);
        ::PostMessageW(winInfo->button(), BM_CLICK, 0, 0);
    };
    const RECT frame = mainRect();
    menuCommand(cIdMenInfoFirmware);
    ASSERT_EQ(gShown.size(), 1u);
    const TShown& overview = gShown.front();
    EXPECT_EQ(overview.sCaption, L"Overview");
    EXPECT_FALSE(overview.bOwnerEnabled);
    EXPECT_EQ(overview.sText, L"6 30") << "six rows; the client area is 30 pixels wider than the columns";
    EXPECT_EQ(overview.buttons, (std::vector<std::wstring>{L"Korvex", L"2.06", L"F5328 A", L"A9e",
                                                           L"19.11.2021 17:45:36", L"3.0"}));
    EXPECT_EQ(overview.rect.left, frame.left);
    EXPECT_EQ(overview.rect.top, frame.top);
    EXPECT_EQ(overview.rect.bottom - overview.rect.top, frame.bottom - frame.top);
    ASSERT_FALSE(reportTexts().empty()) << "the notification was handled inside the modal loop";
    EXPECT_EQ(reportTexts().back().rfind(L"Class 26119 [", 0), 0u);
    EXPECT_TRUE(::IsWindowEnabled(hMain));
    EXPECT_FALSE(::IsWindowVisible(winInfo->handle()));
}

// --- Report window and port list -------------------------------------------------------------

TEST_F(Win32Window, ReportWindowHangsUnderTheMainWindowAndFollowsItsMoves) {
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    start();
    HWND hReport = winProtocol->handle();
    ASSERT_TRUE(::IsWindowVisible(hReport));
    EXPECT_EQ(windowText(hReport), L"Report");
    EXPECT_FALSE(::GetWindowLongPtrW(hReport, GWL_STYLE) & WS_SYSMENU) << "no title-bar boxes";
    RECT main = mainRect();
    RECT report = windowRect(hReport);
    EXPECT_EQ(report.left, main.left);
    EXPECT_EQ(report.top, main.bottom);
    EXPECT_EQ(report.right - report.left, main.right - main.left);
    const int nWidth = report.right - report.left;

    ::SetWindowPos(winMain->handle(), nullptr, main.left - 37, main.top + 23, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER);
    // Under a window manager the move reaches the window a moment later.
    pumpUntil(
        [&] {
            const RECT m = mainRect();
            const RECT r = windowRect(hReport);
            return r.left == m.left && r.top == m.bottom;
        },
        seconds(5));
    main = mainRect();
    report = windowRect(hReport);
    EXPECT_EQ(report.left, main.left);
    EXPECT_EQ(report.top, main.bottom);
    EXPECT_EQ(report.right - report.left, nWidth) << "moved, not resized";
}

TEST_F(Win32Window, PortListFollowsTheRegistry) {
    setSerialComm(L"\\Device\\VCP0", L"COM41");
    setSerialComm(L"\\Device\\Serial9", L"COM42");
    setSerialComm(L"\\device\\vcp1", L"COM43");
    start();
    // The test's own values come in the registry's order; Wine's own entries are no
    // virtual COM ports.
    EXPECT_EQ(portItems(), (std::vector<std::wstring>{L"COM41", L"COM43"}));
    EXPECT_EQ(windowText(ctl(TCtl::cbxPort)), L"COM41");

    ::SetForegroundWindow(winMain->handle());
    processMessages();
    ASSERT_TRUE(winMain->isApplicationActive());
    setSerialComm(L"\\Device\\VCP2", L"COM44");
    removeSerialComm(L"\\Device\\VCP0");
    DEV_BROADCAST_HDR volume{sizeof volume, DBT_DEVTYP_VOLUME, 0};
    ::SendMessageW(winMain->handle(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    EXPECT_EQ(portItems(), (std::vector<std::wstring>{L"COM41", L"COM43"})) << "a volume is no port";

    DEV_BROADCAST_HDR port{sizeof port, DBT_DEVTYP_PORT, 0};
    ::SendMessageW(winMain->handle(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&port));
    EXPECT_EQ(portItems(), (std::vector<std::wstring>{L"COM43", L"COM44"}));
    EXPECT_EQ(windowText(ctl(TCtl::cbxPort)), L"COM41") << "the box keeps the port that went";
    EXPECT_TRUE(::SendMessageW(ctl(TCtl::cbxPort), CB_GETDROPPEDSTATE, 0, 0))
        << "idle and active: the list drops";
    ::SendMessageW(ctl(TCtl::cbxPort), CB_SHOWDROPDOWN, FALSE, 0);

    removeSerialComm(L"\\Device\\VCP2");
    removeSerialComm(L"\\Device\\Serial9");
    removeSerialComm(L"\\device\\vcp1");
    ::SendMessageW(winMain->handle(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                   reinterpret_cast<LPARAM>(&port));
    EXPECT_TRUE(portItems().empty());
    EXPECT_EQ(windowText(ctl(TCtl::cbxPort)), L"COM41");
}

// --- Every opening is the first opening ------------------------------------------------------

// The overview as it was shown: its frame and the sum of its column widths.
struct TOverviewSeen {
    RECT rect{};
    int nColumns = 0;
    int nRows = 0;
    std::wstring sFirstVersion;
    LONG_PTR nStyle = 0;
};

std::vector<TOverviewSeen> gOverviews;

void recordOverviewsAndClose() {
    gModalHook = [](HWND hDialog) {
        // Read once the window manager has framed and placed the window.
        pumpUntil([] { return false; }, milliseconds(300));
        TOverviewSeen seen;
        seen.rect = windowRect(hDialog);
        seen.nStyle = ::GetWindowLongPtrW(hDialog, GWL_STYLE);
        HWND hList = winInfo->listView();
        for (int i = 0; i < cInfoColumnCount; ++i)
            seen.nColumns += static_cast<int>(::SendMessageW(hList, LVM_GETCOLUMNWIDTH, i, 0));
        seen.nRows = static_cast<int>(::SendMessageW(hList, LVM_GETITEMCOUNT, 0, 0));
        wchar_t s[64] = {};
        LVITEMW item{};
        item.iSubItem = 1;
        item.pszText = s;
        item.cchTextMax = 64;
        ::SendMessageW(hList, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
        seen.sFirstVersion = s;
        gOverviews.push_back(seen);
        ::PostMessageW(winInfo->button(), BM_CLICK, 0, 0);
    };
}

TEST_F(Win32Window, OverviewHasOneSizeAndItsPlaceOnEveryOpening) {
    start();
    gOverviews.clear();
    recordOverviewsAndClose();
    for (int i = 0; i < 4; ++i) {
        // The main window moves between the openings: the overview follows it each time.
        const RECT main = mainRect();
        ::SetWindowPos(winMain->handle(), nullptr, main.left + 7 * i, main.top + 5 * i, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER);
        processMessages();
        menuCommand(cIdMenInfoFirmware);
        ASSERT_EQ(gOverviews.size(), static_cast<size_t>(i + 1));
        const RECT frame = mainRect();
        const TOverviewSeen& seen = gOverviews.back();
        EXPECT_EQ(seen.rect.left, frame.left) << "opening " << i + 1;
        EXPECT_EQ(seen.rect.top, frame.top) << "opening " << i + 1;
        EXPECT_EQ(seen.rect.bottom - seen.rect.top, frame.bottom - frame.top) << "opening " << i + 1;
        EXPECT_EQ(seen.nStyle, gOverviews.front().nStyle) << "opening " << i + 1;
    }
    for (size_t i = 1; i < gOverviews.size(); ++i) {
        EXPECT_EQ(gOverviews[i].rect.right - gOverviews[i].rect.left,
                  gOverviews[0].rect.right - gOverviews[0].rect.left)
            << "opening " << i + 1;
        EXPECT_EQ(gOverviews[i].nColumns, gOverviews[0].nColumns) << "opening " << i + 1;
    }
}

TEST_F(Win32Window, MessageWindowFollowsTheMainWindowOnEveryOpening) {
    start();
    // Read once the window manager has framed and placed the window, as a user sees it.
    gModalHook = [](HWND hDialog) {
        pumpUntil([] { return false; }, milliseconds(500));
        gShown.push_back(readDialog(hDialog));
        ::SendMessageW(::GetDlgItem(hDialog, IDOK), BM_CLICK, 0, 0);
    };
    for (int i = 0; i < 3; ++i) {
        const RECT main = mainRect();
        ::SetWindowPos(winMain->handle(), nullptr, main.left - 11 * i, main.top + 9 * i, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER);
        processMessages();
        const RECT frame = mainRect();
        frmMessage->showMsg("opening " + std::to_string(i + 1), frame.left, frame.top,
                            frame.right - frame.left, frame.bottom - frame.top);
        ASSERT_EQ(countShown(L"KorvexMessage"), i + 1);
        const TShown& shown = gShown.back();
        EXPECT_EQ(shown.rect.left, frame.left + 10) << "opening " << i + 1;
        EXPECT_EQ(shown.rect.right - shown.rect.left, frame.right - frame.left - 20) << "opening " << i + 1;
        EXPECT_EQ(shown.rect.bottom, frame.bottom - 10) << "opening " << i + 1;
        EXPECT_TRUE(shown.bVisible);
        EXPECT_FALSE(shown.bOwnerEnabled);
    }
}

// --- How the dialogs end ------------------------------------------------------------------------

// A way out of a dialog as a user takes it: a key on the focused control (the dialog
// manager turns Escape into IDCANCEL), a click on "OK", or the window manager's close.
struct TEndCase {
    const char* sName;
    bool bOverview; // else the message window
    UINT nMsg;
    WPARAM nKey;
    bool bEnds;
    int nResult; // what showModal gives when the dialog ends that way (the overview's)
};

const TEndCase cEndCases[] = {
    {"OverviewOk", true, BM_CLICK, 0, true, cModalOk},
    {"OverviewEscape", true, WM_KEYDOWN, VK_ESCAPE, true, cModalCancel},
    {"OverviewClosed", true, WM_CLOSE, 0, true, cModalCancel},
    {"MessageOk", false, BM_CLICK, 0, true, cModalOk},
    {"MessageEscape", false, WM_KEYDOWN, VK_ESCAPE, true, cModalOk},
    {"MessageClosed", false, WM_CLOSE, 0, true, cModalOk},
};

class DialogEnd : public Win32Window, public ::testing::WithParamInterface<TEndCase> {};

// "OK" ends both dialogs; Escape and the close end the overview as cancelled and the
// message window (one button, no close box, as a message box) as with "OK". Each case is
// followed by "OK" a moment later: a way that does not end the dialog ends there.
HWND ghOkLater = nullptr;
bool gbOkLater = false;

void CALLBACK clickOkLater(HWND, UINT, UINT_PTR nTimer, DWORD) {
    ::KillTimer(nullptr, nTimer);
    gbOkLater = true;
    ::SendMessageW(ghOkLater, BM_CLICK, 0, 0);
}

TEST_P(DialogEnd, OnlyTheWaysOutThatTheDialogHas) {
    const TEndCase& c = GetParam();
    start();
    gModalHook = [c](HWND hDialog) {
        ghOkLater = ::GetDlgItem(hDialog, IDOK);
        ::PostMessageW(c.nMsg == WM_CLOSE ? hDialog : ghOkLater, c.nMsg, c.nKey, 0);
        ::SetTimer(nullptr, 0, 500, clickOkLater);
    };
    for (int i = 1; i <= 2; ++i) {
        gbOkLater = false;
        const int nResult = c.bOverview ? winInfo->showModal() : (winMessage->showModal(), cModalOk);
        EXPECT_EQ(!gbOkLater, c.bEnds) << "opening " << i;
        EXPECT_EQ(nResult, c.bEnds ? c.nResult : cModalOk) << "opening " << i;
        // The timer of a way that ended the dialog goes before the next opening.
        pumpUntil([] { return gbOkLater; }, milliseconds(1000));
    }
}

INSTANTIATE_TEST_SUITE_P(Win32Window, DialogEnd, ::testing::ValuesIn(cEndCases),
                         [](const auto& info) { return std::string(info.param.sName); });

// Each opening of a dialog starts with the keyboard focus on "OK", also when the window
// manager activates the window a while after it showed. The check is made a second after
// the opening, when that activation has long arrived, and "OK" is then clicked.
HWND ghFocusOk = nullptr;
bool gbFocusChecked = false;
bool gbFocusOnOk = false;

void CALLBACK checkFocusThenOk(HWND, UINT, UINT_PTR nTimer, DWORD) {
    ::KillTimer(nullptr, nTimer);
    gbFocusOnOk = ::GetFocus() == ghFocusOk;
    gbFocusChecked = true;
    ::SendMessageW(ghFocusOk, BM_CLICK, 0, 0);
}

class DialogFocus : public Win32Window, public ::testing::WithParamInterface<bool> {};

TEST_P(DialogFocus, EveryOpeningStartsOnOk) {
    const bool bOverview = GetParam();
    start();
    gModalHook = [](HWND hDialog) {
        ghFocusOk = ::GetDlgItem(hDialog, IDOK);
        ::SetTimer(nullptr, 0, 1000, checkFocusThenOk);
    };
    for (int i = 1; i <= 3; ++i) {
        gbFocusChecked = false;
        gbFocusOnOk = false;
        if (bOverview)
            winInfo->showModal();
        else
            winMessage->showModal();
        ASSERT_TRUE(gbFocusChecked) << "opening " << i;
        EXPECT_TRUE(gbFocusOnOk) << "opening " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Win32Window, DialogFocus, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Overview" : "Message"); });

// The keys of a dialog from inside the message's text, which Tab reaches: Tab and
// Shift+Tab lead out of it to "OK", Return presses "OK", Escape and Alt+F4 close the
// message as they close a message box.
struct TTextKeysCase {
    const char* sName;
    WORD nModifier;
    std::vector<WORD> keys;
    bool bEnds;
};

const TTextKeysCase cTextKeysCases[] = {
    {"Tab", 0, {VK_TAB}, false},       {"ShiftTab", VK_SHIFT, {VK_TAB}, false},
    {"Return", 0, {VK_RETURN}, true},  {"Escape", 0, {VK_ESCAPE}, true},
    {"AltF4", VK_MENU, {VK_F4}, true},
};

class MessageTextKeys : public Win32Window, public ::testing::WithParamInterface<TTextKeysCase> {};

// Where the focus rests a second after the keys, noted before "OK" is clicked.
HWND ghFocusAfterKeys = nullptr;

void CALLBACK noteFocusThenOk(HWND, UINT, UINT_PTR nTimer, DWORD) {
    ::KillTimer(nullptr, nTimer);
    ghFocusAfterKeys = ::GetFocus();
    gbOkLater = true;
    ::SendMessageW(ghOkLater, BM_CLICK, 0, 0);
}

TEST_P(MessageTextKeys, LeadOutOfTheTextAsInAnyDialog) {
    const TTextKeysCase& c = GetParam();
    start();
    winMessage->setText("Update Korvex V2.06 succesfully completed.");
    static bool bTextReached = false;
    bTextReached = false;
    gbOkLater = false;
    ghFocusAfterKeys = nullptr;
    gModalHook = [c](HWND hDialog) {
        ghOkLater = ::GetDlgItem(hDialog, IDOK);
        HWND hMemo = winMessage->memo();
        pumpKeysUntil([hDialog] { return ::GetActiveWindow() == hDialog; }, seconds(5));
        typeKeys({VK_TAB});
        bTextReached = pumpKeysUntil([hMemo] { return ::GetFocus() == hMemo; }, seconds(3));
        typeKeysWith(c.nModifier, c.keys);
        ::SetTimer(nullptr, 0, 1000, noteFocusThenOk);
    };
    winMessage->showModal();
    ASSERT_TRUE(bTextReached) << "Tab from \"OK\" reaches the text";
    EXPECT_EQ(!gbOkLater, c.bEnds) << "the dialog ended by the keys";
    if (!c.bEnds) {
        EXPECT_EQ(ghFocusAfterKeys, winMessage->button()) << "the focus left the text for \"OK\"";
    }
    pumpUntil([] { return gbOkLater; }, milliseconds(1500)); // the timer goes before the next test
}

INSTANTIATE_TEST_SUITE_P(Win32Window, MessageTextKeys, ::testing::ValuesIn(cTextKeysCases),
                         [](const auto& info) { return std::string(info.param.sName); });

// The question about closing during a run opens on "No": Return, typed as soon as it is
// up, keeps the window and the run. Should Return do nothing, "No" is clicked a while
// later, and noted.
TEST_F(SlowLogger, ReturnOnTheCloseQuestionKeepsTheRun) {
    REQUIRE_SIM_PORT();
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    start({"port:" + simPort()});
    click(TCtl::btnProg);
    ASSERT_TRUE(pumpUntil([] { return progressPosition() >= 1; }));
    static bool bFocusOnNo = false;
    bFocusOnNo = false;
    gbOkLater = false;
    gModalHook = [](HWND hDialog) {
        gShown.push_back(readDialog(hDialog));
        if (gShown.back().sClass != L"KorvexConfirm") {
            ::SendMessageW(::GetDlgItem(hDialog, IDOK), BM_CLICK, 0, 0);
            return;
        }
        ghOkLater = ::GetDlgItem(hDialog, IDNO);
        pumpKeysUntil([hDialog] { return ::GetActiveWindow() == hDialog; }, seconds(5));
        bFocusOnNo = ::GetFocus() == ghOkLater;
        typeKeys({VK_RETURN});
        ::SetTimer(nullptr, 0, 3000, clickOkLater);
    };
    HWND hMain = winMain->handle();
    ::SendMessageW(hMain, WM_CLOSE, 0, 0);
    const bool bNoClickedByTimer = gbOkLater;
    pumpUntil([] { return gbOkLater; }, milliseconds(3500)); // the timer goes before the run ends
    EXPECT_EQ(countShown(L"KorvexConfirm"), 1);
    EXPECT_EQ(gShown.back().sText, L"The update is not finished!\r\nDo you really close the program ?");
    EXPECT_TRUE(bFocusOnNo);
    EXPECT_FALSE(bNoClickedByTimer) << "Return answered the question";
    EXPECT_TRUE(::IsWindow(hMain));
    EXPECT_TRUE(frmMain->isRunning());
    EXPECT_FALSE(gbCancel.load());
    // The run ends here, its message answered, not in the fixture's end, which has no
    // one to answer it.
    click(TCtl::btnCancel);
    EXPECT_TRUE(pumpUntil([] { return !frmMain->isRunning(); }, seconds(30)));
}

// --- Paths with characters outside the ANSI code page -----------------------------------------

// A firmware file copied to a folder and a name that hold "ö" and CJK characters.
std::wstring copyToUnicodePath(const wchar_t* sImage) {
    wchar_t sTemp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, sTemp);
    const std::wstring sDir = std::wstring(sTemp) + L"Prüfung ö \u6F22\u5B57";
    ::CreateDirectoryW(sDir.c_str(), nullptr);
    const std::wstring sFile = sDir + L"\\Korvex \u56FA\u4EF6 ö.fw";
    const std::wstring sSource = widen(KORVEX_FW_IMAGES_DIR) + L"/" + sImage;
    EXPECT_TRUE(::CopyFileW(sSource.c_str(), sFile.c_str(), FALSE)) << "no copy of " << narrow(sSource);
    return sFile;
}

TEST_F(Win32Window, FileVersionReadsAFileWhosePathIsNotAnsi) {
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    start({"F:+"});
    const std::wstring sFile = copyToUnicodePath(L"Korvex_V1_06.fw");
    gOverviews.clear();
    recordOverviewsAndClose();
    answerFileDialogWith(sFile);
    menuCommand(cIdMenInfoFile);
    EXPECT_TRUE(gbFileDialogSeen);
    ASSERT_EQ(gOverviews.size(), 1u) << "the overview opens with the file's header";
    EXPECT_EQ(gOverviews[0].nRows, 7) << "the file's row over the six built-in images";
    EXPECT_EQ(gOverviews[0].sFirstVersion, L"1.06");
    ::DeleteFileW(sFile.c_str());
}

TEST_F(Win32Window, FileLoadsAFileWhosePathIsNotAnsi) {
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    // No logger behind the port: the run starts with the file and ends at the port.
    start({"F:+", "port:COM97"});
    const std::wstring sFile = copyToUnicodePath(L"Korvex_V1_06.fw");
    answerFileDialogWith(sFile);
    click(TCtl::btnFile);
    EXPECT_TRUE(gbFileDialogSeen);
    ASSERT_TRUE(pumpUntil([] { return lastShown(L"KorvexMessage") != nullptr; }, seconds(30)));
    EXPECT_EQ(lastShown(L"KorvexMessage")->sText.find(L"cannot be read"), std::wstring::npos)
        << narrow(lastShown(L"KorvexMessage")->sText);
    ASSERT_FALSE(reportTexts().empty());
    EXPECT_EQ(reportTexts().front(), L"Start at serial port \"COM97\"");
    ::DeleteFileW(sFile.c_str());
}

// --- Start-up: show command and focus --------------------------------------------------------

struct TShowCase {
    const char* sName;
    int nCmdShow;
    bool bMinimized;
};

class StartShow : public Win32Window, public ::testing::WithParamInterface<TShowCase> {};

const TShowCase cShowCases[] = {
    {"Normal", SW_SHOWNORMAL, false},
    {"Default", SW_SHOWDEFAULT, false},
    {"Maximized", SW_SHOWMAXIMIZED, false},
    {"Minimized", SW_SHOWMINIMIZED, true},
    {"MinimizedNoActive", SW_SHOWMINNOACTIVE, true},
    {"Minimize", SW_MINIMIZE, true},
};

// A shortcut's "Minimized" and "Maximized" reach the program as its start-up show
// command; internal mode, so that the report window is there too.
TEST_P(StartShow, AppliesToTheApplicationAndRestoresNormally) {
    const TShowCase& c = GetParam();
    const bool bMinimized = c.bMinimized;
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    start({}, c.nCmdShow);
    pumpUntil([] { return false; }, milliseconds(300));
    HWND hApplication = winMain->applicationHandle();
    HWND hMain = winMain->handle();
    HWND hReport = winProtocol->handle();
    EXPECT_EQ(::IsIconic(hApplication) != FALSE, bMinimized);
    EXPECT_FALSE(::IsIconic(hMain)) << "the main window itself is never minimised";
    EXPECT_FALSE(::IsZoomed(hMain));
    EXPECT_EQ(::IsWindowVisible(hMain) != FALSE, !bMinimized);
    EXPECT_EQ(::IsWindowVisible(hReport) != FALSE, !bMinimized) << "the report hides with the application";
    RECT client;
    ::GetClientRect(hMain, &client);
    EXPECT_EQ(client.right, 444);
    EXPECT_EQ(client.bottom, 220);

    // Restored from its taskbar button: the main window comes back, centred, its
    // report under it.
    ::SendMessageW(hApplication, WM_SYSCOMMAND, SC_RESTORE, 0);
    pumpUntil([] { return false; }, milliseconds(300));
    EXPECT_FALSE(::IsIconic(hApplication));
    EXPECT_TRUE(::IsWindowVisible(hMain));
    EXPECT_FALSE(::IsIconic(hMain));
    EXPECT_TRUE(::IsWindowVisible(hReport));
    expectCentredWithReport(true);
    const RECT frame = mainRect();
    EXPECT_EQ(windowRect(hReport).top, frame.bottom);
    EXPECT_EQ(windowRect(hReport).left, frame.left);
}

INSTANTIATE_TEST_SUITE_P(Win32Window, StartShow, ::testing::ValuesIn(cShowCases),
                         [](const auto& info) { return std::string(info.param.sName); });

struct TFocusCase {
    const char* sName;
    bool bInternal;
};

class StartFocus : public Win32Window, public ::testing::WithParamInterface<TFocusCase> {};

const TFocusCase cFocusCases[] = {{"Normal", false}, {"Internal", true}};

// The port box has the keyboard focus at start; the report window, shown at the first
// idle moment and written to later, never takes it; the focus comes back to the port
// box after a dialog.
TEST_P(StartFocus, PortBoxHasTheFocusAndKeepsIt) {
    if (GetParam().bInternal)
        setIntern(static_cast<DWORD>(cInternalAccessCode));
    start();
    HWND hMain = winMain->handle();
    HWND hBox = ctl(TCtl::cbxPort);
    ASSERT_TRUE(pumpUntil([hMain] { return ::GetActiveWindow() == hMain; }, seconds(5)));
    pumpUntil([] { return false; }, milliseconds(300)); // what the window manager does late
    EXPECT_EQ(::GetActiveWindow(), hMain);
    EXPECT_TRUE(hasFocus(hBox));
    EXPECT_EQ(::IsWindowVisible(winProtocol->handle()) != FALSE, GetParam().bInternal);

    frmProtocol->Add("a new line");
    pumpUntil([] { return false; }, milliseconds(300));
    EXPECT_EQ(::GetActiveWindow(), hMain);
    EXPECT_TRUE(hasFocus(hBox));

    // The overview is closed as a user does, once it has come up and taken the focus.
    gOverviews.clear();
    gModalHook = [](HWND hDialog) {
        pumpUntil([hDialog] { return ::GetActiveWindow() == hDialog; }, seconds(5));
        pumpUntil([] { return false; }, milliseconds(300));
        gOverviews.emplace_back();
        ::PostMessageW(winInfo->button(), BM_CLICK, 0, 0);
    };
    menuCommand(cIdMenInfoFirmware);
    ASSERT_EQ(gOverviews.size(), 1u);
    EXPECT_TRUE(pumpUntil([hMain] { return ::GetActiveWindow() == hMain; }, seconds(5)))
        << "active: " << ::GetActiveWindow();
    pumpUntil([] { return false; }, milliseconds(300));
    EXPECT_EQ(::GetActiveWindow(), hMain);
    EXPECT_TRUE(hasFocus(hBox)) << "back to the port box after the overview";
}

INSTANTIATE_TEST_SUITE_P(Win32Window, StartFocus, ::testing::ValuesIn(cFocusCases),
                         [](const auto& info) { return std::string(info.param.sName); });

// --- The taskbar's thumbnail and peek ---------------------------------------------------------

struct TPicture {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * nWidth + x]; }
};

TPicture readPicture(HBITMAP hBitmap) {
    TPicture picture;
    DIBSECTION dib{};
    if (hBitmap == nullptr || ::GetObjectW(hBitmap, sizeof dib, &dib) != sizeof dib)
        return picture;
    picture.nWidth = dib.dsBm.bmWidth;
    picture.nHeight = dib.dsBm.bmHeight;
    const auto* p = static_cast<const uint32_t*>(dib.dsBm.bmBits);
    picture.pixels.assign(p, p + static_cast<size_t>(picture.nWidth) * picture.nHeight);
    return picture;
}

// The mean colour of a rectangle of the picture, as 0xRRGGBB.
uint32_t meanColour(const TPicture& picture, const RECT& r) {
    uint64_t nR = 0, nG = 0, nB = 0, n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const uint32_t c = picture.at(x, y);
            nR += (c >> 16) & 0xFF;
            nG += (c >> 8) & 0xFF;
            nB += c & 0xFF;
            ++n;
        }
    return n == 0 ? 0 : static_cast<uint32_t>((nR / n) << 16 | (nG / n) << 8 | (nB / n));
}

TEST_F(Win32Window, TaskbarThumbnailAndPeekShowTheMainWindow) {
    start();
    HWND hApplication = winMain->applicationHandle();
    EXPECT_EQ(winMain->lastIconicResult(), S_OK) << "the application window asks for iconic pictures";

    // The progress bar's place in the picture at full size: the frame's offset plus
    // the bar's place in the window.
    const RECT frame = mainRect();
    RECT bar = windowRect(ctl(TCtl::ProgressBar1));
    ::OffsetRect(&bar, -frame.left, -frame.top);
    ::InflateRect(&bar, -4, -4);
    RECT leftHalf = bar;
    leftHalf.right = (bar.left + bar.right) / 2;

    winMain->setProgress(0);
    const TPicture empty = readPicture(winMain->windowPicture(10000, 10000));
    winMain->setProgress(100);
    const TPicture full = readPicture(winMain->windowPicture(10000, 10000));
    ASSERT_EQ(empty.nWidth, frame.right - frame.left);
    ASSERT_EQ(empty.nHeight, frame.bottom - frame.top);
    for (uint32_t c : full.pixels)
        ASSERT_EQ(c >> 24, 0xFFu) << "opaque";
    EXPECT_NE(meanColour(empty, leftHalf), meanColour(full, leftHalf))
        << "the picture shows the progress bar as it is drawn now";

    // Asked by the taskbar: the thumbnail fits the size it names, the window's shape kept.
    ::SendMessageW(hApplication, WM_DWMSENDICONICTHUMBNAIL, 0, MAKELPARAM(120, 200));
    EXPECT_EQ(winMain->lastIconicResult(), S_OK);
    const SIZE thumb = winMain->lastIconicSize();
    EXPECT_EQ(thumb.cx, 200);
    EXPECT_LE(thumb.cy, 120);
    EXPECT_NEAR(static_cast<double>(thumb.cy) / thumb.cx,
                static_cast<double>(frame.bottom - frame.top) / (frame.right - frame.left), 0.02);
    ::SendMessageW(hApplication, WM_DWMSENDICONICLIVEPREVIEWBITMAP, 0, 0);
    EXPECT_EQ(winMain->lastIconicResult(), S_OK);
    EXPECT_EQ(winMain->lastIconicSize().cx, frame.right - frame.left);
    EXPECT_EQ(winMain->lastIconicSize().cy, frame.bottom - frame.top);

    // Minimised, the main window is hidden, and its picture is still the window.
    winMain->minimizeApplication();
    processMessages();
    ASSERT_FALSE(::IsWindowVisible(winMain->handle()));
    const TPicture hidden = readPicture(winMain->windowPicture(10000, 10000));
    ASSERT_EQ(hidden.nWidth, full.nWidth);
    EXPECT_EQ(meanColour(hidden, leftHalf), meanColour(full, leftHalf));
}

// --- Every user: the keyboard alone, long texts, a question the run has answered -----------------

// The message window is closed as a keyboard user does: Return on its "OK", which has
// the focus when it opens.
void closeMessagesWithReturn() {
    gModalHook = [](HWND hDialog) {
        gShown.push_back(readDialog(hDialog));
        // Once it has come up, as a user sees it.
        pumpKeysUntil([hDialog] { return ::GetActiveWindow() == hDialog; }, seconds(5));
        pumpKeysUntil([] { return false; }, milliseconds(300));
        typeKeys({VK_RETURN});
    };
}

// Start with Return and with Alt+U, cancel with Space and with Escape, read the outcome
// and close it: keys alone, the focus never on nothing.
TEST_F(SlowLogger, KeysAloneStartCancelAndCloseTheMessage) {
    REQUIRE_SIM_PORT();
    setIntern(static_cast<DWORD>(cInternalAccessCode)); // no question before the update
    start({"port:" + simPort()});
    HWND hMain = winMain->handle();
    ASSERT_TRUE(
        pumpKeysUntil([hMain] { return ::GetActiveWindow() == hMain && hasFocus(ctl(TCtl::cbxPort)); }));
    const std::wstring sPort = windowText(ctl(TCtl::cbxPort));
    closeMessagesWithReturn();

    typeKeys({VK_TAB});
    ASSERT_TRUE(pumpKeysUntil([] { return hasFocus(ctl(TCtl::btnProg)); })) << "Tab from the port box";
    typeKeys({VK_RETURN});
    ASSERT_TRUE(pumpKeysUntil([] { return frmMain->isRunning(); }))
        << "Return presses the focused \"Update\"";
    EXPECT_TRUE(hasFocus(ctl(TCtl::btnCancel))) << "the focus moved from the disabled \"Update\"";
    ASSERT_TRUE(pumpKeysUntil([] { return progressPosition() >= 1; }, seconds(30)));
    // Tab goes round the controls that can take the focus and comes back to "Cancel".
    for (int i = 0; i < 2; ++i) {
        typeKeys({VK_TAB});
        pumpKeysUntil([] { return false; }, milliseconds(200));
        HWND hFocus = ::GetFocus();
        ASSERT_NE(hFocus, nullptr) << "Tab " << i + 1;
        EXPECT_TRUE(::IsWindowEnabled(hFocus) && ::IsWindowVisible(hFocus)) << "Tab " << i + 1;
    }
    ASSERT_TRUE(hasFocus(ctl(TCtl::btnCancel)));
    typeKeys({VK_SPACE});
    ASSERT_TRUE(
        pumpKeysUntil([] { return countShown(L"KorvexMessage") == 1 && !frmMain->isRunning(); }, seconds(30)))
        << "Space pressed \"Cancel\"";
    EXPECT_EQ(lastShown(L"KorvexMessage")->sText, cCancelledInBootloader);
    EXPECT_FALSE(::IsWindowVisible(winMessage->handle())) << "Return closed the message";
    ASSERT_TRUE(pumpKeysUntil([] { return hasFocus(ctl(TCtl::btnProg)); }, seconds(5)))
        << "the focus is back on \"Update\"";

    // Alt+C: the label names the port box, which takes the focus; Alt+letter types
    // nothing into it. Alt+U starts the run from there, Escape cancels it.
    typeKeys({'C'}, true);
    ASSERT_TRUE(pumpKeysUntil([] { return hasFocus(ctl(TCtl::cbxPort)); })) << "Alt+C";
    typeKeys({'U'}, true);
    ASSERT_TRUE(pumpKeysUntil([] { return frmMain->isRunning(); })) << "Alt+U";
    EXPECT_EQ(windowText(ctl(TCtl::cbxPort)), sPort);
    EXPECT_EQ(reportTexts().front(), L"Start at serial port \"" + sPort + L"\"");
    EXPECT_TRUE(hasFocus(ctl(TCtl::btnCancel)));
    ASSERT_TRUE(pumpKeysUntil([] { return progressPosition() >= 1; }, seconds(30)));
    typeKeys({VK_ESCAPE});
    ASSERT_TRUE(
        pumpKeysUntil([] { return countShown(L"KorvexMessage") == 2 && !frmMain->isRunning(); }, seconds(30)))
        << "Escape is \"Cancel\"";
    EXPECT_EQ(lastShown(L"KorvexMessage")->sText, cCancelledInBootloader);
    EXPECT_TRUE(pumpKeysUntil([] { return hasFocus(ctl(TCtl::btnProg)); }, seconds(5)))
        << "the focus is back on \"Update\"";
}

// What the message window showed of a long text, read from inside its modal loop.
struct TLongText {
    bool bScrollBar = false;
    bool bTabReachesText = false;
    bool bEndInView = false;
    std::wstring sText;
};
TLongText gLongText;

// Whether the text's last character stands inside the box's visible lines.
bool lastCharacterInView(HWND hMemo) {
    const int nLength = ::GetWindowTextLengthW(hMemo);
    RECT r{};
    ::SendMessageW(hMemo, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
    const LRESULT nPos = ::SendMessageW(hMemo, EM_POSFROMCHAR, static_cast<WPARAM>(nLength - 1), 0);
    const int y = static_cast<short>(HIWORD(nPos));
    return nPos != -1 && y >= r.top && y < r.bottom;
}

TEST_F(Win32Window, MessageWindowShowsALongTextWhole) {
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    // No such port: the run ends at once with the port's name in its message.
    const std::string sPort = "COM" + std::string(197, 'x');
    start({"port:" + sPort});
    gLongText = {};
    gModalHook = [](HWND hDialog) {
        gShown.push_back(readDialog(hDialog));
        HWND hMemo = winMessage->memo();
        gLongText.sText = windowText(hMemo);
        gLongText.bScrollBar = winMessage->showsScrollBar();
        gLongText.bEndInView = lastCharacterInView(hMemo);
        // The keys of a user who reads on: Tab to the text, then down to its end.
        typeKeys({VK_TAB});
        gLongText.bTabReachesText = pumpKeysUntil([hMemo] { return ::GetFocus() == hMemo; }, seconds(3));
        typeKeys({VK_NEXT, VK_NEXT, VK_NEXT, VK_NEXT, VK_NEXT});
        pumpKeysUntil([hMemo] { return lastCharacterInView(hMemo); }, seconds(3));
        gLongText.bEndInView = !gLongText.bEndInView && lastCharacterInView(hMemo);
        ::SendMessageW(::GetDlgItem(hDialog, IDOK), BM_CLICK, 0, 0);
    };
    click(TCtl::btnProg);
    ASSERT_TRUE(pumpUntil([] { return lastShown(L"KorvexMessage") != nullptr; }, seconds(30)));
    const std::wstring sExpected = L"Aborted because serial port \"" + widen(sPort) + L"\" is not ready!";
    EXPECT_EQ(gLongText.sText, sExpected);
    EXPECT_TRUE(gLongText.bScrollBar) << "the text does not fit the box";
    EXPECT_TRUE(gLongText.bTabReachesText);
    EXPECT_TRUE(gLongText.bEndInView) << "out of view at first, \"is not ready!\" is reached by keys";

    // A short text keeps the window's look: no scroll bar.
    gModalHook = [](HWND hDialog) {
        gLongText.bScrollBar = winMessage->showsScrollBar();
        ::SendMessageW(::GetDlgItem(hDialog, IDOK), BM_CLICK, 0, 0);
    };
    const RECT frame = mainRect();
    frmMessage->showMsg("Process cancelled!", frame.left, frame.top, frame.right - frame.left,
                        frame.bottom - frame.top);
    EXPECT_FALSE(gLongText.bScrollBar);
}

// A name that is no COM port is refused before anything is opened, in the words of
// Windows, with no Linux device in them.
TEST_F(Win32Window, PortThatIsNoComPortRefusedInWindowsWords) {
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    start({"port:LPT1"});
    click(TCtl::btnProg);
    ASSERT_TRUE(pumpUntil([] { return lastShown(L"KorvexMessage") != nullptr; }, seconds(30)));
    const std::vector<std::wstring> texts = reportTexts();
    const std::wstring sRefused =
        L"The port is not a serial port: only a COM port (COM1, COM2, ...) is opened, anything else is left "
        L"untouched.";
    EXPECT_EQ(countOf(texts, sRefused), 1);
    for (const std::wstring& sText : texts)
        EXPECT_EQ(sText.find(L"tty"), std::wstring::npos) << narrow(sText);
}

// A question that is still open after the message's "OK": answered "No" a moment later,
// so that the test ends, and noted.
bool gbStaleQuestion = false;

void CALLBACK answerStaleQuestion(HWND, UINT, UINT_PTR nTimer, DWORD) {
    ::KillTimer(nullptr, nTimer);
    if (HWND hQuestion = visibleConfirm(); hQuestion != nullptr) {
        gbStaleQuestion = true;
        ::SendMessageW(::GetDlgItem(hQuestion, IDNO), BM_CLICK, 0, 0);
    }
}

// Asked to close during a run, the user walks away; the run ends meanwhile. The
// question closes as "No" before the outcome shows, and nothing of it stays.
TEST_F(SlowLogger, QuestionAboutClosingEndsWithTheRun) {
    REQUIRE_SIM_PORT();
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    start({"port:" + simPort()});
    click(TCtl::btnProg);
    ASSERT_TRUE(pumpUntil([] { return progressPosition() >= 1; }));
    HWND hMain = winMain->handle();
    gbStaleQuestion = false;
    static bool bQuestionUnderMessage = true;
    bQuestionUnderMessage = true;
    gModalHook = [](HWND hDialog) {
        gShown.push_back(readDialog(hDialog));
        if (gShown.back().sClass == L"KorvexConfirm")
            return; // left open
        bQuestionUnderMessage = visibleConfirm() != nullptr;
        ::SetTimer(nullptr, 0, 2000, answerStaleQuestion);
        ::SendMessageW(::GetDlgItem(hDialog, IDOK), BM_CLICK, 0, 0);
    };
    // Returns when the question has gone.
    ::SendMessageW(hMain, WM_CLOSE, 0, 0);
    ASSERT_EQ(countShown(L"KorvexConfirm"), 1);
    ASSERT_EQ(countShown(L"KorvexMessage"), 1) << "the run ended while the question was open";
    EXPECT_NE(lastShown(L"KorvexMessage")->sText.find(L"succesfully"), std::wstring::npos)
        << narrow(lastShown(L"KorvexMessage")->sText);
    EXPECT_FALSE(bQuestionUnderMessage) << "the question closed before the message opened";
    pumpUntil([] { return false; }, milliseconds(2500)); // the timer's moment
    EXPECT_FALSE(gbStaleQuestion) << "the question stayed after \"OK\"";
    EXPECT_TRUE(::IsWindow(hMain)) << "the question ended as \"No\"";
    EXPECT_TRUE(::IsWindowEnabled(hMain));
    EXPECT_FALSE(frmMain->isRunning());
    EXPECT_EQ(visibleConfirm(), nullptr);
}

// --- What a screen reader reads (Microsoft Active Accessibility) ----------------------------

// The name the system's accessibility layer gives a window's client object.
std::wstring accessibleName(HWND hWnd) {
    IAccessible* pAccessible = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(hWnd, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&pAccessible))))
        return L"<no object>";
    VARIANT self;
    ::VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR sName = nullptr;
    const HRESULT nResult = pAccessible->get_accName(self, &sName);
    std::wstring w = nResult == S_OK && sName != nullptr ? std::wstring(sName) : L"<no name>";
    ::SysFreeString(sName);
    pAccessible->Release();
    return w;
}

// The window that comes after hWnd among its siblings (the tab and reading order).
HWND nextSibling(HWND hWnd) {
    return ::GetWindow(hWnd, GW_HWNDNEXT);
}

// Wine names a control by its own text; Windows names a control without one (the port
// box) by the label just before it, and reads a dialog's first text with it.
TEST_F(Win32Window, ControlsHaveTheNamesAScreenReaderReads) {
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    start({"port:COM97"});
    EXPECT_EQ(accessibleName(ctl(TCtl::btnProg)), L"Update") << "the mark is no part of the name";
    EXPECT_EQ(accessibleName(ctl(TCtl::btnClose)), L"Close");
    EXPECT_EQ(accessibleName(ctl(TCtl::btnCancel)), L"Cancel");
    EXPECT_EQ(accessibleName(ctl(TCtl::chkReadInfoOnly)), L"Read info only");
    EXPECT_EQ(accessibleName(ctl(TCtl::ProgressBar1)), L"Progress");
    frmMain->setStatus("Process cancelled!");
    EXPECT_EQ(accessibleName(winMain->statusBar()), L"Process cancelled!");
    EXPECT_EQ(nextSibling(ctl(TCtl::Label1)), ctl(TCtl::cbxPort)) << "\"Comport:\" names the port box";

    // The message window: its text is its first control, and Tab reaches it.
    HWND hMemo = winMessage->memo();
    EXPECT_EQ(::GetWindow(winMessage->handle(), GW_CHILD), hMemo);
    EXPECT_TRUE(::GetWindowLongPtrW(hMemo, GWL_STYLE) & WS_TABSTOP);
    winMessage->setText("Aborted because serial port \"COM97\" is not ready!");
    EXPECT_EQ(windowText(hMemo), L"Aborted because serial port \"COM97\" is not ready!");
}

// The line of the report's text box that holds its caret.
int caretLine(HWND hMemo) {
    DWORD nStart = 0;
    DWORD nEnd = 0;
    ::SendMessageW(hMemo, EM_GETSEL, reinterpret_cast<WPARAM>(&nStart), reinterpret_cast<LPARAM>(&nEnd));
    return static_cast<int>(::SendMessageW(hMemo, EM_LINEFROMCHAR, nEnd, 0));
}

// The report, once the user switches to it, gives the keyboard to its text, which is
// named by a label a screen reader reads and whose caret the keys move through the lines.
TEST_F(Win32Window, ReportReadByKeysInANamedTextBox) {
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    start();
    for (int i = 0; i < 60; ++i)
        frmProtocol->Add("line " + std::to_string(i));
    HWND hReport = winProtocol->handle();
    HWND hMemo = winProtocol->memo();
    ASSERT_TRUE(pumpKeysUntil([] { return winProtocol->lines().size() == 60; }, seconds(5)));
    HWND hLabel = ::GetWindow(hMemo, GW_HWNDPREV);
    wchar_t sClass[32] = {};
    ::GetClassNameW(hLabel, sClass, 32);
    EXPECT_EQ(std::wstring(sClass), L"Static");
    EXPECT_EQ(windowText(hLabel), L"Report") << "the label just before the text names it";
    EXPECT_FALSE(::IsWindowVisible(hLabel));

    ::SetForegroundWindow(hReport);
    ASSERT_TRUE(pumpKeysUntil([hMemo] { return ::GetFocus() == hMemo; }, seconds(5)))
        << "the activated report gives the focus to its text";
    typeKeysWith(VK_CONTROL, {VK_HOME});
    EXPECT_TRUE(pumpKeysUntil([hMemo] { return caretLine(hMemo) == 0; }, seconds(3))) << "Ctrl+Home";
    typeKeys({VK_DOWN});
    EXPECT_TRUE(pumpKeysUntil([hMemo] { return caretLine(hMemo) == 1; }, seconds(3))) << "Down";
    typeKeys({VK_NEXT});
    EXPECT_TRUE(pumpKeysUntil([hMemo] { return caretLine(hMemo) > 2; }, seconds(3))) << "Page Down";
    const int nLength = ::GetWindowTextLengthW(hMemo);
    typeKeys({'X'});
    pumpKeysUntil([] { return false; }, milliseconds(200));
    EXPECT_EQ(::GetWindowTextLengthW(hMemo), nLength) << "read-only";
}

// The report's text box tells each insertion to its window (EN_CHANGE): counted here, with
// the number of lines each one brought.
WNDPROC gReportProc = nullptr;
std::vector<size_t> gInsertions; // the text box's line count after each

LRESULT CALLBACK countInsertions(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    if (nMsg == WM_COMMAND && HIWORD(wParam) == EN_CHANGE &&
        reinterpret_cast<HWND>(lParam) == winProtocol->memo())
        gInsertions.push_back(winProtocol->lines().size());
    return ::CallWindowProcW(gReportProc, hWnd, nMsg, wParam, lParam);
}

void countReportInsertions() {
    gInsertions.clear();
    gReportProc = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(
        winProtocol->handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&countInsertions)));
}

// A burst of lines, as an unpaced run adds them, reaches the text box in one insertion or
// two, whole and in order; lines cleared while they wait never show.
TEST_F(Win32Window, ReportLinesArriveInBatches) {
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    start();
    countReportInsertions();
    const int cLines = 300;
    for (int i = 0; i < cLines; ++i)
        frmProtocol->Add("line " + std::to_string(i));
    EXPECT_TRUE(gInsertions.empty()) << "nothing shown before the batch is due";
    ASSERT_TRUE(pumpKeysUntil([] { return winProtocol->lines().size() == cLines; }, seconds(5)));
    EXPECT_LE(gInsertions.size(), 2u);
    const std::vector<std::wstring> texts = reportTexts();
    for (int i = 0; i < cLines; ++i)
        ASSERT_EQ(texts[static_cast<size_t>(i)], L"line " + std::to_wstring(i));
    HWND hMemo = winProtocol->memo();
    EXPECT_EQ(caretLine(hMemo), cLines - 1) << "the caret at the end followed the lines";

    frmProtocol->Add("waiting");
    frmProtocol->Clear();
    EXPECT_FALSE(
        pumpKeysUntil([] { return !winProtocol->lines().empty(); }, milliseconds(2 * cReportBatchMs)));
}

// The selection of the report's text box: its two ends in order.
std::pair<DWORD, DWORD> selectionOf(HWND hMemo) {
    DWORD nStart = 0;
    DWORD nEnd = 0;
    ::SendMessageW(hMemo, EM_GETSEL, reinterpret_cast<WPARAM>(&nStart), reinterpret_cast<LPARAM>(&nEnd));
    return {nStart, nEnd};
}

// During a run the keys read the report: F6 reaches it, the caret and the selection stay
// where the keys put them while later batches arrive, and from the end the caret follows
// the lines again. Escape there cancels the run; idle, it leaves the report as it is. F6
// goes back to the main window.
TEST_F(SlowLogger, ReportReadByKeysDuringARunAndEscapeCancels) {
    REQUIRE_SIM_PORT();
    setIntern(static_cast<DWORD>(cInternalAccessCode)); // no question before the update
    start({"port:" + simPort()});
    HWND hMain = winMain->handle();
    HWND hReport = winProtocol->handle();
    HWND hMemo = winProtocol->memo();
    ASSERT_TRUE(
        pumpKeysUntil([hMain] { return ::GetActiveWindow() == hMain && hasFocus(ctl(TCtl::cbxPort)); }));
    countReportInsertions();
    const auto shown = [] { return winProtocol->lines().size(); };
    // Later batches: what is read next comes after lines that arrived since.
    const auto afterMoreLines = [&](size_t nMore) {
        const size_t nTarget = shown() + nMore;
        return pumpKeysUntil([&] { return shown() >= nTarget; }, seconds(60));
    };

    typeKeys({'U'}, true);
    ASSERT_TRUE(pumpKeysUntil([] { return frmMain->isRunning(); })) << "Alt+U";
    ASSERT_TRUE(afterMoreLines(3));

    typeKeys({VK_F6});
    ASSERT_TRUE(pumpKeysUntil([&] { return ::GetActiveWindow() == hReport && ::GetFocus() == hMemo; }))
        << "F6 in the main window";
    typeKeysWith(VK_CONTROL, {VK_HOME});
    ASSERT_TRUE(pumpKeysUntil([&] { return caretLine(hMemo) == 0; })) << "Ctrl+Home";
    ASSERT_TRUE(afterMoreLines(2));
    EXPECT_EQ(caretLine(hMemo), 0) << "the caret stayed on the first line";
    EXPECT_EQ(::SendMessageW(hMemo, EM_GETFIRSTVISIBLELINE, 0, 0), 0) << "the first line stayed in view";
    typeKeys({VK_DOWN});
    ASSERT_TRUE(pumpKeysUntil([&] { return caretLine(hMemo) == 1; })) << "Down";
    typeKeysWith(VK_SHIFT, {VK_DOWN});
    ASSERT_TRUE(pumpKeysUntil([&] { return selectionOf(hMemo).first != selectionOf(hMemo).second; }))
        << "Shift+Down";
    const std::pair<DWORD, DWORD> selected = selectionOf(hMemo);
    ASSERT_TRUE(afterMoreLines(2));
    EXPECT_EQ(selectionOf(hMemo), selected) << "the selection stayed";
    // The caret is still at the selection's lower end: Shift+Down takes one line more.
    typeKeysWith(VK_SHIFT, {VK_DOWN});
    EXPECT_TRUE(pumpKeysUntil([&] {
        return selectionOf(hMemo).first == selected.first && caretLine(hMemo) == 3;
    })) << "Shift+Down after the batches";

    // Back at the end, the caret follows the new lines again.
    typeKeysWith(VK_CONTROL, {VK_END});
    ASSERT_TRUE(pumpKeysUntil([&] {
        const std::pair<DWORD, DWORD> sel = selectionOf(hMemo);
        return sel.first == sel.second && sel.first == static_cast<DWORD>(::GetWindowTextLengthW(hMemo));
    })) << "Ctrl+End";
    const int nEndLine = caretLine(hMemo);
    ASSERT_TRUE(afterMoreLines(2));
    EXPECT_GT(caretLine(hMemo), nEndLine);
    EXPECT_EQ(caretLine(hMemo), static_cast<int>(shown()) - 1);

    // Lines came in batches: fewer insertions than lines, none of them empty.
    ASSERT_FALSE(gInsertions.empty());
    EXPECT_LT(gInsertions.size(), shown());

    typeKeys({VK_ESCAPE});
    ASSERT_TRUE(
        pumpKeysUntil([] { return countShown(L"KorvexMessage") == 1 && !frmMain->isRunning(); }, seconds(30)))
        << "Escape in the report";
    EXPECT_EQ(lastShown(L"KorvexMessage")->sText, cCancelledInBootloader);

    // Idle: Escape in the report does nothing; F6 goes back to the main window.
    ::SetForegroundWindow(hReport);
    ASSERT_TRUE(pumpKeysUntil([&] { return ::GetActiveWindow() == hReport && ::GetFocus() == hMemo; }));
    typeKeys({VK_ESCAPE});
    EXPECT_FALSE(pumpKeysUntil([&] { return frmMain->isRunning() || !::IsWindowVisible(hReport); },
                               milliseconds(500)));
    EXPECT_EQ(::GetActiveWindow(), hReport);
    EXPECT_EQ(countShown(L"KorvexMessage"), 1);
    typeKeys({VK_F6});
    EXPECT_TRUE(pumpKeysUntil([&] { return ::GetActiveWindow() == hMain && hasFocus(ctl(TCtl::btnProg)); }))
        << "F6 in the report: the main window, its focus on \"Update\" again";
}

// --- A screen of 1920 x 1080 at 144 and 192 DPI (a run each: the DPI is read at the start) ------

TEST(HighDpi, WindowsInTheirPlacesWithinTheScreen) {
    const UINT nDpi = ::GetDpiForSystem();
    ASSERT_TRUE(nDpi == 144 || nDpi == 192)
        << nDpi << ": run with LogPixels 144 or 192 (korvex_sim_test DPI)";
    TRunSettingsScope settings(10);
    gCommThreadClass = &TKorvexCommThread::Create;
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    setParamArgs({});
    gShown.clear();
    createWindows();
    showWindows(SW_SHOWNORMAL);
    pumpUntil([] { return false; }, milliseconds(500)); // the window manager's framing
    HWND hMain = winMain->handle();
    HWND hReport = winProtocol->handle();
    ASSERT_EQ(::GetDpiForWindow(hMain), nDpi);
    RECT client;
    ::GetClientRect(hMain, &client);
    EXPECT_EQ(client.right, scaleToDpi(444, nDpi));
    EXPECT_EQ(client.bottom, scaleToDpi(220, nDpi));
    const RECT work = workAreaOf(hMain);
    ASSERT_EQ(work.bottom - work.top, 1080) << "a 1920 x 1080 screen without a panel";
    RECT main = windowRect(hMain);
    RECT report = windowRect(hReport);
    if (nDpi == 192) {
        EXPECT_GT(report.bottom - main.top, 800) << "taller together than the screen's centre leaves";
    }
    EXPECT_EQ(report.top, main.bottom);
    EXPECT_EQ(report.left, main.left);
    EXPECT_GE(main.top, work.top);
    EXPECT_LE(report.bottom, work.bottom);
    EXPECT_LE(std::abs((main.top + report.bottom) - (work.top + work.bottom)), 1) << "centred together";

    // Moved low on the screen, the report stays on it; the title bar stays too. Under a
    // window manager each move reaches the window a moment later.
    const int nLowTop = work.bottom - (main.bottom - main.top) - 20;
    ::SetWindowPos(hMain, nullptr, main.left + 40, nLowTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    pumpUntil(
        [&] {
            const RECT m = windowRect(hMain);
            return m.top == nLowTop && windowRect(hReport).left == m.left;
        },
        seconds(5));
    main = windowRect(hMain);
    report = windowRect(hReport);
    EXPECT_EQ(report.left, main.left);
    EXPECT_EQ(report.bottom, work.bottom);
    EXPECT_GE(main.top, work.top);

    // The message over the main window's lower part, inside it.
    gModalHook = [](HWND hDialog) {
        pumpUntil([] { return false; }, milliseconds(300));
        gShown.push_back(readDialog(hDialog));
        ::SendMessageW(::GetDlgItem(hDialog, IDOK), BM_CLICK, 0, 0);
    };
    ::SetWindowPos(hMain, nullptr, work.left + 100, work.top + 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    pumpUntil(
        [&] {
            const RECT m = windowRect(hMain);
            return m.top == work.top + 100 && windowRect(hReport).top == m.bottom;
        },
        seconds(5));
    pumpUntil([] { return false; }, milliseconds(300));
    main = windowRect(hMain);
    EXPECT_EQ(main.top, work.top + 100);
    EXPECT_EQ(windowRect(hReport).top, main.bottom);
    frmMessage->showMsg("Process cancelled!", main.left, main.top, main.right - main.left,
                        main.bottom - main.top);
    ASSERT_EQ(countShown(L"KorvexMessage"), 1);
    const RECT message = gShown.back().rect;
    EXPECT_EQ(message.left, main.left + 10);
    EXPECT_EQ(message.bottom, main.bottom - 10);
    EXPECT_GT(message.top, main.top);

    // The overview over the main window, as high as it.
    gModalHook = [](HWND hDialog) {
        pumpUntil([] { return false; }, milliseconds(300));
        gShown.push_back(readDialog(hDialog));
        ::SendMessageW(::GetDlgItem(hDialog, IDOK), BM_CLICK, 0, 0);
    };
    menuCommand(cIdMenInfoFirmware);
    ASSERT_EQ(countShown(L"KorvexOverview"), 1);
    const RECT overview = gShown.back().rect;
    EXPECT_EQ(overview.left, main.left);
    EXPECT_EQ(overview.top, main.top);
    EXPECT_EQ(overview.bottom, main.bottom);
    gModalHook = nullptr;
    destroyWindows();
    removeIntern();
}

// --- A laptop's 1366 x 768 screen at 200 % (192 DPI): the main window and the whole report
// do not fit one above the other -----------------------------------------------------------------

// The main window's title bar at the top of the work area, the report under it shortened to
// the room left, so that neither covers the other's controls.
TEST(HighDpiSmallScreen, ReportShortenedUnderTheMainWindow) {
    ASSERT_EQ(::GetDpiForSystem(), 192u) << "run with LogPixels 192 (korvex_sim_test DPI)";
    TRunSettingsScope settings(10);
    gCommThreadClass = &TKorvexCommThread::Create;
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    setParamArgs({});
    gShown.clear();
    createWindows();
    showWindows(SW_SHOWNORMAL);
    pumpUntil([] { return false; }, milliseconds(500)); // the window manager's framing
    HWND hMain = winMain->handle();
    HWND hReport = winProtocol->handle();
    const RECT work = workAreaOf(hMain);
    ASSERT_EQ(work.bottom - work.top, 768) << "a 1366 x 768 screen without a panel";
    RECT main = windowRect(hMain);
    RECT report = windowRect(hReport);
    RECT client;
    ::GetClientRect(hReport, &client);
    EXPECT_EQ(main.top, work.top) << "the title bar on the screen";
    EXPECT_EQ(report.top, main.bottom) << "the report under the main window, not over its controls";
    EXPECT_EQ(report.left, main.left);
    EXPECT_EQ(report.bottom, work.bottom) << "shortened to the room left";
    EXPECT_LT(client.bottom, scaleToDpi(cProtocolClientHeight, 192));
    EXPECT_GE(client.bottom, scaleToDpi(48, 192)) << "a few lines still shown";
    RECT memo = windowRect(winProtocol->memo());
    EXPECT_LE(memo.bottom, report.bottom) << "the text box fits the shortened window";

    // Moved back to the top after a move down, the report regains the room it had.
    ::SetWindowPos(hMain, nullptr, main.left, main.top + 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    pumpUntil([&] { return windowRect(hMain).top == main.top + 100; }, seconds(5));
    ::SetWindowPos(hMain, nullptr, main.left, main.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    pumpUntil(
        [&] {
            const RECT m = windowRect(hMain);
            return m.top == main.top && windowRect(hReport).top == m.bottom;
        },
        seconds(5));
    pumpUntil([] { return false; }, milliseconds(300));
    EXPECT_EQ(windowRect(hReport).top, windowRect(hMain).bottom);
    EXPECT_EQ(windowRect(hReport).bottom, work.bottom);
    destroyWindows();
    removeIntern();
}

// --- The repeat after a logger that stays silent (its own simulator set-up) ------------------------

TEST(SilentLogger, RepeatsAfterTheCommunicationErrorInTheSameReport) {
    REQUIRE_SIM_PORT();
    TRunSettingsScope settings(10);
    gCommThreadClass = &TKorvexCommThread::Create;
    setIntern(static_cast<DWORD>(cInternalAccessCode));
    setParamArgs({"port:" + simPort()});
    gShown.clear();
    answerYes();
    createWindows();
    applyPortArgument();
    showWindows(SW_SHOWNORMAL);
    click(TCtl::btnProg);
    ASSERT_TRUE(pumpUntil([] { return lastShown(L"KorvexMessage") != nullptr; }, seconds(180)));
    const std::vector<std::wstring> texts = reportTexts();
    const std::wstring sStart = L"Start at serial port \"" + widen(simPort()) + L"\"";
    ASSERT_EQ(countOf(texts, L"Repeat update because communication error!"), 1);
    EXPECT_EQ(countOf(texts, sStart), 2) << "the repeat adds its start line to the same report";
    EXPECT_EQ(texts.front(), sStart);
    EXPECT_NE(lastShown(L"KorvexMessage")->sText.find(L"succesfully completed."), std::wstring::npos);
    EXPECT_EQ(applicationTitle(), L"Korvex Firmware Update");
    gModalHook = nullptr;
    destroyWindows();
    removeIntern();
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS |
                                                       ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES |
                                                       ICC_USEREX_CLASSES};
    ::InitCommonControlsEx(&controls);
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int nResult = RUN_ALL_TESTS();
    ::CoUninitialize();
    return nResult;
}
