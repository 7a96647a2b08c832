#include "uCliRun.h"

#include "uCliSupervisor.h"
#include "uCommThread.h"
#include "uExceptions1V0.h"
#include "uNotifyText.h"
#include "uRS232.h"
#include "uRunSettings.h"

#include <chrono>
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

std::string noAnswerText(int nRepeats) {
    return formatText("Aborted because the logger gave no valid answer after %d %s!", nRepeats,
                      nRepeats == 1 ? "repeat" : "repeats");
}

std::string programmingErrorText(int nRepeats) {
    return formatText("Aborted because programming error after %d %s!", nRepeats,
                      nRepeats == 1 ? "repeat" : "repeats");
}

std::string cliPortRefusedText(int32_t nValue, bool bService) {
    if (!bService || static_cast<TPortRefusal>(portRefusalReason(nValue)) != TPortRefusal::Permission)
        return portRefusedText(nValue);
    return "No permission to open the serial port inside this systemd service: it may open only the "
           "ports of USB serial adapters (ttyUSB*, DeviceAllow=char-ttyUSB) with the group dialout. "
           "If the port is such an adapter, its driver was loaded after the service started: restart "
           "the service (systemctl restart korvex-station). Another port needs a drop-in that allows it "
           "(systemctl edit korvex-station: DeviceAllow= and SupplementaryGroups=).";
}

namespace {

// The pause before the run is repeated after the logger did not answer.
constexpr uint32_t cRepeatPauseMs = 1500;

class TCliRun {
  public:
    // The port's notices come from the worker thread as it opens the port, and are told in
    // their order among the run's notifications.
    TCliRun(const TCliOptions& options, TCliOutput& output) : FOptions(options), FOutput(output) {
        setPortNoticeSink([this](TPortNotice notice) {
            FQueue.postNotification(cNtfPortNotice, static_cast<int32_t>(notice));
        });
    }
    ~TCliRun() { setPortNoticeSink(nullptr); }
    TCliRun(const TCliRun&) = delete;
    TCliRun& operator=(const TCliRun&) = delete;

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
    void report(const std::string& sText) { FOutput.reportLine(sText); }

    // A cancel stays asked for across repeats: the repeated run ends at its first attempt.
    void start(TCmd cmd) {
        FsLoggerState.clear();
        // Read at each start: a logger plugged in again between repeats may be another.
        FUsbSerial = portUsbSerial(FOptions.sPort, FOptions.places);
        report(cliStartText(FOptions.sPort, FUsbSerial));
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
            nExit = finish(0, successText().sText, imageName(gnFirmwareIndex));
            return true;
        case cNtfProgress:
            FOutput.progress(nValue);
            report(notificationText(nCode, nValue).sText);
            return false;
        case cNtfRepeat:
            return repeatAfterSilence(static_cast<TCmd>(nValue & 0xFF), nExit);
        case cNtfError:
            return failed(nValue, nExit);
        case cNtfPortRefused:
            portRefused(nValue);
            return false;
        case cNtfLoggerState:
            // Told with the outcome, when the run is not repeated.
            FsLoggerState = loggerStateText(nValue);
            return false;
        case cNtfPortNotice:
            tellBoth(portNoticeText(nValue));
            return false;
        default: {
            TNotifyText t = notificationText(nCode, nValue);
            if (t.bReport)
                report(t.sText);
            return false;
        }
        }
    }

    void portRefused(int32_t nValue) { tellBoth(cliPortRefusedText(nValue, runsAsService())); }

    // In the report like every other line, and on stderr, where a script's log keeps it
    // even when stdout goes elsewhere.
    void tellBoth(const std::string& sText) {
        if (sText.empty())
            return;
        report(sText);
        FOutput.message(sText);
    }

    // The repeat line is written only when a repeat follows.
    bool repeatAfterSilence(TCmd cmd, int& nExit) {
        if (!mayRepeat()) {
            nExit = finish(cErrNoAnswer, noAnswerText(FnRepeats));
            return true;
        }
        report(cRepeatCommText);
        zelSleep(cRepeatPauseMs);
        start(cmd);
        return false;
    }

    bool failed(int32_t nError, int& nExit) {
        if (nError == cErrReadBack) {
            if (mayRepeat()) {
                report(cRepeatProgText);
                start(TCmd::tCMD0);
                return false;
            }
            nExit = finish(nError, programmingErrorText(FnRepeats));
            return true;
        }
        TNotifyText t = errorText(nError, FOptions.sPort);
        if (t.bReport && !FOptions.bOutcomeInJournal)
            report(t.sText);
        // A failure without an error code must not look like success.
        nExit = finish(nError == 0 ? cExitFatal : nError, t.sText);
        return true;
    }

    int finish(int nCode, const std::string& sText, const std::string& sImage = std::string()) {
        TCliOutcome outcome;
        outcome.nCode = nCode;
        // A run that did not succeed says what it leaves the logger with.
        outcome.sText = nCode != 0 && !FsLoggerState.empty() ? sText + " " + FsLoggerState : sText;
        outcome.sImage = sImage;
        outcome.usbSerial = FUsbSerial;
        outcome.dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
        FOutput.outcome(outcome);
        return nCode;
    }

    const TCliOptions& FOptions;
    TCliOutput& FOutput;
    TNotifyQueue FQueue;
    int FnRepeats = 0;
    std::string FsLoggerState; // what the last run leaves the logger with, told by its worker
    TUsbSerial FUsbSerial;     // the adapter's own name, read at the last start
    const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

} // namespace

int runUpdate(const TCliOptions& options, TCliOutput& output) {
    TCliRun run(options, output);
    return run.run();
}

int runUpdate(const TCliOptions& options, std::ostream& out, std::ostream& err) {
    TTextOutput output(out, err, false);
    return runUpdate(options, output);
}
