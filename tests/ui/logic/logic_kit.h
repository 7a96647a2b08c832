// The window logic under test: recording faces in place of windows, a notification
// queue that the test thread empties as the window thread would, the real worker, and
// the simulated logger (in this process natively; under Wine the COM port that
// tests/wine/run_with_sim.sh serves).
#pragma once

#include "common/run_settings.h"
#include "common/settings_home.h"
#include "uCommThread.h"
#include "uFaces.h"
#include "uInfo.h"
#include "uInitForms.h"
#include "uKorvexCommThread.h"
#include "uMain.h"
#include "uMessage.h"
#include "uNotify.h"
#include "uProtocol.h"
#include "uRunSettings.h"
#include "uWinTools1V4.h"

#ifndef _WIN32
#include "uSimLogger.h"
#else
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace logic_test {

// What a modal dialog showed.
struct TSeen {
    std::string sKind; // "question", "message", "overview", "file", "error", "standard"
    std::string sCaption;
    std::string sText;
    std::vector<std::string> buttons;
    TRect frame;
    std::vector<std::vector<std::string>> rows;         // overview
    int nProgress = -1;                                 // the bar when it was shown
    TDefaultAnswer defaultAnswer = TDefaultAnswer::Yes; // a question's
};

class TRecMain;

// Everything the user sees, recorded; questions answered from a queue.
class TRecMain : public TMainFace {
  public:
    std::string sCaption;
    std::map<TCtl, std::string> texts;
    std::map<TCtl, bool> visible;
    std::map<TCtl, bool> enabled;
    std::map<TCtl, TRect> bounds;
    int nClientWidth = 0, nClientHeight = 0;
    int nProgress = 0;
    bool bReadInfoOnly = false;
    std::string sStatus, sHint;
    std::string sPort;
    std::vector<std::string> portItems;
    bool bDropped = false;
    int nDrops = 0, nRedraws = 0, nCloses = 0;
    bool bActive = true;
    bool bBusy = false;
    std::vector<std::string> titles;
    std::vector<int> taskbar;
    bool bCaptionIsTaskbarEntry = false;
    int nBeeps = 0;
    int nActivations = 0; // activateMainWindow
    TRect frame{100, 200, 450, 270};
    bool bCloseAccepted = false;
    std::deque<std::string> answers; // "Yes" / "No"; "No" when empty
    std::deque<std::string> files;   // "" when empty: cancelled
    std::vector<TSeen> seen;
    std::vector<TCtl> focusTrail;
    // Runs while a question is open, as the notifications that a modal loop handles.
    std::function<void()> whileAsking;
    bool bAsking = false;
    bool bDismissed = false;

    bool isVisible(TCtl ctl) const { return visible.count(ctl) == 0 || visible.at(ctl); }
    bool isEnabled(TCtl ctl) const { return enabled.count(ctl) == 0 || enabled.at(ctl); }
    int count(const std::string& sKind) const {
        int n = 0;
        for (const TSeen& s : seen)
            n += s.sKind == sKind ? 1 : 0;
        return n;
    }
    const TSeen* last(const std::string& sKind) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->sKind == sKind)
                return &*it;
        return nullptr;
    }

    void setCaption(const std::string& s) override { sCaption = s; }
    void setCtlText(TCtl ctl, const std::string& s) override { texts[ctl] = s; }
    void setCtlVisible(TCtl ctl, bool b) override { visible[ctl] = b; }
    void setCtlEnabled(TCtl ctl, bool b) override { enabled[ctl] = b; }
    void setCtlBounds(TCtl ctl, const TRect& r) override { bounds[ctl] = r; }
    void setClientSize(int w, int h) override {
        nClientWidth = w;
        nClientHeight = h;
    }
    void setProgress(int n) override { nProgress = n; }
    bool isReadInfoOnlyChecked() override { return bReadInfoOnly; }
    void setReadInfoOnlyChecked(bool b) override { bReadInfoOnly = b; }
    void setStatus(const std::string& s, const std::string& sH) override {
        sStatus = s;
        sHint = sH;
    }
    std::string portText() override { return sPort; }
    void setPortText(const std::string& s) override { sPort = s; }
    void setPortItems(const std::vector<std::string>& items) override { portItems = items; }
    void selectPortItem(int n) override { sPort = portItems.at(static_cast<size_t>(n)); }
    bool isPortListDropped() override { return bDropped; }
    void closePortList() override {
        bDropped = false;
        ++nCloses;
    }
    void redrawPortBox() override { ++nRedraws; }
    void dropPortList() override {
        bDropped = true;
        ++nDrops;
    }
    bool isApplicationActive() override { return bActive; }
    void setBusyCursor(bool b) override { bBusy = b; }
    void setApplicationTitle(const std::string& s) override { titles.push_back(s); }
    void setTaskbarProgress(int n) override { taskbar.push_back(n); }
    void beep() override { ++nBeeps; }
    bool captionIsTaskbarEntry() override { return bCaptionIsTaskbarEntry; }
    TRect mainFrame() override { return frame; }
    void activateMainWindow() override { ++nActivations; }
    void closeMainWindow() override {
        // As a face does with its close box: ask the logic first.
        if (frmMain->FormCloseQuery()) {
            bCloseAccepted = true;
            frmMain->FormClose();
        }
    }
    bool askYesNo(const std::string& sCapt, const std::string& sQuestion, const std::string& sYes,
                  const std::string& sNo, TDefaultAnswer defaultAnswer) override {
        seen.push_back({"question", sCapt, sQuestion, {sYes, sNo}, {}, {}, nProgress, defaultAnswer});
        std::string sAnswer = "No";
        if (!answers.empty()) {
            sAnswer = answers.front();
            answers.pop_front();
        }
        bAsking = true;
        bDismissed = false;
        if (whileAsking)
            std::exchange(whileAsking, nullptr)();
        bAsking = false;
        return !bDismissed && sAnswer == sYes;
    }
    void dismissQuestion() override {
        if (!bAsking || bDismissed)
            return;
        bDismissed = true;
        seen.push_back({"dismissed", "", "", {}, {}, {}, nProgress});
    }
    void focusControl(TCtl ctl) override { focusTrail.push_back(ctl); }
    std::string chooseFile(const std::string& sDir) override {
        seen.push_back({"file", "", sDir, {}, {}, {}, nProgress});
        if (files.empty())
            return {};
        std::string s = files.front();
        files.pop_front();
        return s;
    }
    void showError(const std::string& s) override {
        seen.push_back({"error", "", s, {"OK"}, {}, {}, nProgress});
    }
    void showStandardMessage(const std::string& s) override {
        seen.push_back({"standard", "", s, {"OK"}, {}, {}, nProgress});
    }
    std::string programFolder() override { return "/opt/korvex"; }
};

class TRecProtocol : public TProtocolFace {
  public:
    std::vector<std::string> lines;
    // Each insertion's lines, and the time each start of the batch timer asked for.
    std::vector<std::vector<std::string>> batches;
    std::vector<int> timerStarts;
    bool bTimerRunning = false;
    int nActivations = 0;
    bool bVisible = false;
    TRect rect{0, 0, 470, 180};
    int nMoves = 0;
    void appendLines(const std::vector<std::string>& added) override {
        batches.push_back(added);
        lines.insert(lines.end(), added.begin(), added.end());
    }
    void startBatchTimer(int nMs) override {
        timerStarts.push_back(nMs);
        bTimerRunning = true;
    }
    // The batch timer's time is up, as a face's timer tells it.
    void fireBatchTimer() {
        if (!bTimerRunning)
            return;
        bTimerRunning = false;
        frmProtocol->showPendingLines();
    }
    void clearLines() override { lines.clear(); }
    void activate() override { ++nActivations; }
    void setVisible(bool b) override { bVisible = b; }
    TRect frame() override { return rect; }
    void moveTo(int nLeft, int nTop) override {
        rect.nLeft = nLeft;
        rect.nTop = nTop;
        ++nMoves;
    }
    void setOuterWidth(int w) override { rect.nWidth = w; }
};

class TRecMessage : public TMessageFace {
  public:
    explicit TRecMessage(TRecMain& main) : FMain(main) {}
    TRect rect{0, 0, 451, 140};
    std::string sText;
    TRect frame() override { return rect; }
    void place(int nLeft, int nTop, int nWidth) override {
        rect.nLeft = nLeft;
        rect.nTop = nTop;
        rect.nWidth = nWidth;
    }
    void setText(const std::string& s) override { sText = s; }
    void showModal() override {
        FMain.seen.push_back({"message", "Information", sText, {"OK"}, rect, {}, FMain.nProgress});
    }

  private:
    TRecMain& FMain;
};

class TRecInfo : public TInfoFace {
  public:
    explicit TRecInfo(TRecMain& main) : FMain(main) {}
    std::vector<std::vector<std::string>> rows;
    std::vector<int> widths = std::vector<int>(cInfoColumnCount, 0);
    TRect placed;
    int nClientWidth = 0;
    int nResult = cModalOk;
    // What the list view would fit: a header by its length, entries by the longest.
    int headerFitWidth(int n) override {
        return 7 * static_cast<int>(std::string(cInfoColumns[n]).size()) + 12;
    }
    int entriesFitWidth(int n) override {
        size_t nLongest = 0;
        for (const auto& row : rows)
            nLongest = std::max(nLongest, row.at(static_cast<size_t>(n)).size());
        return 7 * static_cast<int>(nLongest) + 12;
    }
    void clearRows() override { rows.clear(); }
    void addRow(const std::vector<std::string>& cells) override { rows.push_back(cells); }
    void setColumnWidth(int n, int w) override { widths.at(static_cast<size_t>(n)) = w; }
    void place(int nLeft, int nTop, int nOuterHeight, int nClient) override {
        placed = {nLeft, nTop, 0, nOuterHeight};
        nClientWidth = nClient;
    }
    int showModal() override {
        TSeen s{"overview", "Overview", "", {"OK"}, placed, rows, FMain.nProgress};
        FMain.seen.push_back(s);
        return nResult;
    }

  private:
    TRecMain& FMain;
};

// The worker's notifications wait here until the test thread (the window thread)
// hands them to frmMain->WMUser, in posting order.
class TQueueTarget : public TNotifyTarget {
  public:
    void postNotification(int32_t nCode, int32_t nValue) override {
        std::lock_guard<std::mutex> lock(FMutex);
        FQueue.emplace_back(nCode, nValue);
    }
    // Delivers what is queued now; returns how many.
    int pump() {
        int n = 0;
        for (;;) {
            std::pair<int32_t, int32_t> note;
            {
                std::lock_guard<std::mutex> lock(FMutex);
                if (FQueue.empty())
                    return n;
                note = FQueue.front();
                FQueue.pop_front();
            }
            delivered.push_back(note);
            if (frmMain != nullptr)
                frmMain->WMUser(note.first, note.second);
            ++n;
        }
    }
    std::vector<std::pair<int32_t, int32_t>> delivered; // test thread only

  private:
    std::mutex FMutex;
    std::deque<std::pair<int32_t, int32_t>> FQueue;
};

// The logger's port: natively a simulated logger in this process; under Wine the COM
// port that run_with_sim.sh serves (KORVEX_SIM_PORT), empty when there is none.
inline std::string simPortFromRunner() {
    const char* p = std::getenv("KORVEX_SIM_PORT");
    return p != nullptr ? p : "";
}

class TLogicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gCommThreadClass = &TKorvexCommThread::Create;
        FsConfigHome = (std::filesystem::temp_directory_path() /
                        ("korvex-logic-" + std::to_string(std::random_device{}()) + "-" +
                         std::to_string(std::random_device{}())))
                           .string();
        std::filesystem::create_directories(FsConfigHome);
#ifndef _WIN32
        ::setenv("XDG_CONFIG_HOME", FsConfigHome.c_str(), 1);
#endif
        TfrmMain::gPortSource = [this](std::vector<std::string>& ports) { ports = FPorts; };
    }

    void TearDown() override {
        stop();
        setIntern(nullptr);
        TfrmMain::gPortSource = [](std::vector<std::string>& ports) { ports.clear(); };
        setParamArgs({});
        gCommThreadClass = &TKorvexCommThread::Create;
        std::error_code ec;
        std::filesystem::remove_all(FsConfigHome, ec);
    }

    // The internal-mode setting of the current user (nullptr: none): natively the
    // settings file in a home of the test's own, under Wine the registry value of the
    // test prefix's user.
    void setIntern(const char* sValue) {
#ifndef _WIN32
        writeInternSetting(FsConfigHome, sValue);
#else
        HKEY hKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Halvent\\Zel", 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        if (sValue == nullptr) {
            RegDeleteValueW(hKey, L"intern");
        } else {
            const DWORD nValue = static_cast<DWORD>(std::stoul(sValue));
            RegSetValueExW(hKey, L"intern", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&nValue),
                           sizeof nValue);
        }
        RegCloseKey(hKey);
#endif
    }

    void start(const std::vector<std::string>& args = {}) {
        setParamArgs(args);
        new TfrmMain(main, notify);
        initForms(info, protocol, message);
        frmMain->ApplicationEvents1Idle();
    }

    // Internal mode with the file functions, so "Update" asks nothing.
    void startInternal(const std::vector<std::string>& extra = {}) {
        setIntern("7149");
        std::vector<std::string> args = {"f:+"};
        args.insert(args.end(), extra.begin(), extra.end());
        start(args);
    }

    void stop() {
        if (frmMain == nullptr)
            return;
        gbCancel = true;
        EXPECT_TRUE(waitUntil([] { return gnWorkersAlive.load() == 0; }, 20000));
        notify.pump();
        freeForms();
        delete frmMain;
    }

    // Hands notifications to the window until pred holds; false on time-out.
    bool waitUntil(const std::function<bool()>& pred, int nTimeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            notify.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool waitIdle(int nTimeoutMs = 120000) {
        return waitUntil(
            [this] {
                notify.pump();
                return !frmMain->isRunning() && gnWorkersAlive.load() == 0;
            },
            nTimeoutMs);
    }

    // The report's texts without their time stamps.
    std::vector<std::string> reportTexts() const {
        std::vector<std::string> texts;
        for (const std::string& s : frmProtocol->lines())
            texts.push_back(s.substr(12)); // "hh-nn-ss -> "
        return texts;
    }

    // The fixed pauses run 20 times faster; the tests of the pauses themselves set 1.
    TRunSettingsScope FSettings{20};
    TRecMain main;
    TRecProtocol protocol;
    TRecMessage message{main};
    TRecInfo info{main};
    TQueueTarget notify;
    std::vector<std::string> FPorts;
    std::string FsConfigHome;
};

} // namespace logic_test
