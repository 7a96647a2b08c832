#include "uCliRun.h"

#include "uCommThread.h"
#include "uExceptions1V0.h"
#include "uNotifyText.h"
#include "uRunSettings.h"

#include <string>

void TNotifyQueue::postNotification(int32_t nCode, int32_t nValue) {
    // Notified under the lock: once the run's final notification is popped, the queue may be
    // destroyed at once, and the worker must not touch it after it let go of the lock.
    std::lock_guard<std::mutex> lock(FMutex);
    FQueue.emplace_back(nCode, nValue);
    FCond.notify_one();
}

std::pair<int32_t, int32_t> TNotifyQueue::pop() {
    std::unique_lock<std::mutex> lock(FMutex);
    FCond.wait(lock, [this] { return !FQueue.empty(); });
    auto note = FQueue.front();
    FQueue.pop_front();
    return note;
}

namespace {

// The pause before the run is repeated after the logger did not answer.
constexpr uint32_t cRepeatPauseMs = 1500;

class TCliRun {
  public:
    TCliRun(const TCliOptions& options, std::ostream& out, std::ostream& err)
        : FOptions(options), FOut(out), FErr(err) {}

    int run() {
        start(TCmd::tCMD0);
        for (;;) {
            auto [nCode, nValue] = FQueue.pop();
            int nExit = -1;
            if (handle(nCode, nValue, nExit))
                return nExit;
        }
    }

  private:
    void report(const std::string& sText) {
        clearBar();
        FOut << reportLine(sText) << '\n' << std::flush;
        drawBar();
    }

    void start(TCmd cmd) {
        report(startText(FOptions.sPort));
        gCommThreadClass(&FQueue, cmd, FOptions.sPort);
    }

    bool mayRepeat() {
        if (FOptions.nMaxRepeats >= 0 && FnRepeats >= FOptions.nMaxRepeats)
            return false;
        ++FnRepeats;
        return true;
    }

    // True when the run is over; nExit is then its exit status.
    bool handle(int32_t nCode, int32_t nValue, int& nExit) {
        switch (nCode) {
        case cNtfDone:
            FnPercent = 100;
            finalText(successText().sText);
            nExit = 0;
            return true;
        case cNtfProgress:
            FnPercent = nValue;
            report(notificationText(nCode, nValue).sText);
            return false;
        case cNtfRepeat:
            return repeatAfterSilence(static_cast<TCmd>(nValue & 0xFF), nExit);
        case cNtfError:
            return failed(nValue, nExit);
        case cNtfPortRefused:
            portRefused(nValue);
            return false;
        default: {
            TNotifyText t = notificationText(nCode, nValue);
            if (t.bReport)
                report(t.sText);
            return false;
        }
        }
    }

    // In the report like every other line, and on stderr, where a script's log keeps it
    // even when stdout goes elsewhere.
    void portRefused(int32_t nValue) {
        const std::string sText = portRefusedText(nValue);
        if (sText.empty())
            return;
        report(sText);
        clearBar();
        FErr << "korvex-cli: " << sText << '\n' << std::flush;
        drawBar();
    }

    bool repeatAfterSilence(TCmd cmd, int& nExit) {
        report(cRepeatCommText);
        if (!mayRepeat()) {
            finalText(
                formatText("Aborted because the logger gave no valid answer after %d repeats!", FnRepeats));
            nExit = cErrNoAnswer;
            return true;
        }
        // A cancel asked for before this point still ends the repeated run.
        const bool bCancel = gbCancel;
        zelSleep(cRepeatPauseMs);
        gbCancel = false;
        start(cmd);
        gbCancel = bCancel || gbCancel;
        return false;
    }

    bool failed(int32_t nError, int& nExit) {
        TNotifyText t = errorText(nError, FOptions.sPort);
        if (nError == cErrReadBack) {
            report(t.sText);
            if (mayRepeat()) {
                const bool bCancel = gbCancel;
                start(TCmd::tCMD0);
                gbCancel = bCancel || gbCancel;
                return false;
            }
        }
        if (nError == cErrReadBack) {
            finalText(formatText("Aborted because programming error after %d repeats!", FnRepeats));
            nExit = nError;
            return true;
        }
        if (t.bReport)
            report(t.sText);
        finalText(t.sText);
        // A failure without an error code must not look like success.
        nExit = nError == 0 ? cExitFatal : nError;
        return true;
    }

    void finalText(const std::string& sText) {
        drawBar();
        clearBar();
        FOut << sText << '\n' << std::flush;
    }

    void drawBar() {
        if (!FOptions.bProgressBar || FnPercent < 0)
            return;
        const int nWidth = 40;
        const int nFill = FnPercent * nWidth / 100;
        FErr << "\r[" << std::string(static_cast<size_t>(nFill), '#')
             << std::string(static_cast<size_t>(nWidth - nFill), '.') << "] " << FnPercent << "% "
             << std::flush;
    }

    void clearBar() {
        if (FOptions.bProgressBar && FnPercent >= 0)
            FErr << "\r" << std::string(50, ' ') << "\r" << std::flush;
    }

    const TCliOptions& FOptions;
    std::ostream& FOut;
    std::ostream& FErr;
    TNotifyQueue FQueue;
    int FnRepeats = 0;
    int FnPercent = -1;
};

} // namespace

int runUpdate(const TCliOptions& options, std::ostream& out, std::ostream& err) {
    TCliRun run(options, out, err);
    return run.run();
}
