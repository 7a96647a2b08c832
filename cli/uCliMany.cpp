#include "uCliMany.h"

#include "uCliJournal.h"
#include "uCliJson.h"
#include "uCliOutput.h"
#include "uCliProcess.h"
#include "uCliRun.h"
#include "uCliSignal.h"
#include "uCliSupervisor.h"
#include "uNotifyText.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

constexpr size_t cNoRun = static_cast<size_t>(-1);

// The longest line a worker may write: its lines are a few hundred bytes; one that grows
// beyond this comes from a worker that is broken.
constexpr size_t cMaxWorkerLine = 64 * 1024;

// A worker asked to end by force (a second Ctrl-C, or its output broken) is first
// cancelled and gets this long to close its port: a cancelled run ends at its next
// attempt, a fraction of a second even on a paced line. Then it is killed.
constexpr auto cKillGrace = std::chrono::seconds(2);

// What the main thread is told, in the order it happened: a worker's line, a worker's
// broken output, a worker's end, a change of the ports, a cancel request.
struct TEvent {
    enum class TKind { Output, Broken, Ended, PortsChanged, Cancel } kind = TKind::Cancel;
    size_t nRun = cNoRun;
    std::string sText; // Output: one line; Broken: why; PortsChanged: the port that went, empty to look again
    TProcessEnd end;
};

class TEventQueue {
  public:
    void push(TEvent event) {
        std::lock_guard<std::mutex> lock(FMutex);
        FEvents.push_back(std::move(event));
        FCond.notify_one();
    }
    TEvent pop() {
        std::unique_lock<std::mutex> lock(FMutex);
        FCond.wait(lock, [this] { return !FEvents.empty(); });
        TEvent event = std::move(FEvents.front());
        FEvents.pop_front();
        return event;
    }
    // The next event, or false when none came before the deadline.
    bool popUntil(TClock::time_point deadline, TEvent& event) {
        std::unique_lock<std::mutex> lock(FMutex);
        if (!FCond.wait_until(lock, deadline, [this] { return !FEvents.empty(); }))
            return false;
        event = std::move(FEvents.front());
        FEvents.pop_front();
        return true;
    }

  private:
    std::mutex FMutex;
    std::condition_variable FCond;
    std::deque<TEvent> FEvents;
};

// The workers in progress, as the signal thread sees them: a cancel request reaches every
// worker at once, also while the main thread is blocked writing to a stdout that nobody
// reads. The main thread adds and removes workers; any thread may ask.
class TWorkerSet : public std::enable_shared_from_this<TWorkerSet> {
  public:
    // A worker added after the cancel request is cancelled at once.
    void add(size_t nRun, std::shared_ptr<TChildProcess> process) {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FbCancelled)
            process->cancel();
        FWorkers[nRun] = std::move(process);
    }
    void remove(size_t nRun) {
        std::lock_guard<std::mutex> lock(FMutex);
        FWorkers.erase(nRun);
    }
    // The first request cancels every run; a later one ends by force, after the grace,
    // every worker that has not ended by then.
    void cancelRequested() {
        std::lock_guard<std::mutex> lock(FMutex);
        if (!FbCancelled) {
            FbCancelled = true;
            for (auto& [nRun, process] : FWorkers)
                process->cancel();
            return;
        }
        if (FbForcing)
            return;
        FbForcing = true;
        std::thread([self = shared_from_this()] {
            std::this_thread::sleep_for(cKillGrace);
            self->killAfterGrace(cNoRun);
        }).detach();
    }
    // A worker whose output cannot be trusted: cancelled, killed after the grace.
    void stop(size_t nRun) {
        std::lock_guard<std::mutex> lock(FMutex);
        auto it = FWorkers.find(nRun);
        if (it == FWorkers.end())
            return;
        it->second->cancel();
        std::thread([self = shared_from_this(), nRun] {
            std::this_thread::sleep_for(cKillGrace);
            self->killAfterGrace(nRun);
        }).detach();
    }
    // Whether this run's worker was ended by force.
    bool killed(size_t nRun) {
        std::lock_guard<std::mutex> lock(FMutex);
        return FKilled.count(nRun) > 0;
    }

  private:
    // nRun, or every worker for cNoRun.
    void killAfterGrace(size_t nRun) {
        std::lock_guard<std::mutex> lock(FMutex);
        for (auto& [nWorker, process] : FWorkers) {
            if (nRun != cNoRun && nWorker != nRun)
                continue;
            process->kill();
            FKilled.insert(nWorker);
        }
    }

    std::mutex FMutex;
    std::map<size_t, std::shared_ptr<TChildProcess>> FWorkers;
    std::set<size_t> FKilled;
    bool FbCancelled = false;
    bool FbForcing = false;
};

// One run: a worker process updating the logger on one port.
struct TRun {
    std::string sPort;
    std::string sDevice; // deviceKey of the port: no second run on the same device
    std::shared_ptr<TChildProcess> process;
    std::thread reader;
    bool bEnded = false;
    bool bHasOutcome = false;
    TCliOutcome outcome;
    std::string sOutcomeTime;
    std::string sBroken;  // why the worker's word cannot be taken; empty while it can
    TUsbSerial usbSerial; // the adapter's own name, read as the run started
    int nPercent = 0;
    TClock::time_point start = TClock::now();
};

// A port that the watch knows to be plugged in.
struct TWatched {
    size_t nRun = cNoRun; // its last run; cNoRun: there at the start and not to be updated
    bool bGone = false;   // removed while its run lasted
    bool bBack = false;   // and plugged in again before that run ended
    std::string sPort;    // the name the port list gives it
};

// Hands on the whole lines of the pending bytes from nScan on (the bytes before it hold no
// line end) and keeps the rest. False when a line is too long: the worker is broken.
bool takeLines(size_t nRun, std::string& sPending, size_t nScan, TEventQueue& queue) {
    size_t nStart = 0;
    for (size_t nEnd = sPending.find('\n', nScan); nEnd != std::string::npos;
         nEnd = sPending.find('\n', nStart)) {
        if (nEnd - nStart > cMaxWorkerLine)
            return false;
        size_t nLength = nEnd - nStart;
        if (nLength > 0 && sPending[nEnd - 1] == '\r')
            --nLength;
        queue.push({TEvent::TKind::Output, nRun, sPending.substr(nStart, nLength), {}});
        nStart = nEnd + 1;
    }
    // Only the bytes after the last line end move: those of this read.
    sPending.erase(0, nStart);
    return sPending.size() <= cMaxWorkerLine;
}

// Reads a worker's output line by line until it closes it, then waits for its end. Each
// byte is searched once for a line end; a worker whose line outgrows the limit is told
// about, and the rest of its output is read and dropped until it has ended.
void readWorker(size_t nRun, TChildProcess& process, TEventQueue& queue) {
    std::string sPending;
    bool bBroken = false;
    char buffer[4096];
    while (const size_t n = process.read(buffer, sizeof buffer)) {
        if (bBroken)
            continue;
        const size_t nScan = sPending.size();
        sPending.append(buffer, n);
        if (!takeLines(nRun, sPending, nScan, queue)) {
            bBroken = true;
            std::string().swap(sPending);
            queue.push({TEvent::TKind::Broken,
                        nRun,
                        "wrote a line longer than " + std::to_string(cMaxWorkerLine) + " bytes",
                        {}});
        }
    }
    if (!sPending.empty())
        queue.push({TEvent::TKind::Output, nRun, std::move(sPending), {}});
    queue.push({TEvent::TKind::Ended, nRun, std::string(), process.wait()});
}

// A worker's time stamp as jsonTimeNow() writes it ("2025-01-31T14:05:09.123Z").
bool isJsonTime(const std::string& s) {
    static const char cPattern[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (s.size() != sizeof cPattern - 1)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool bDigit = s[i] >= '0' && s[i] <= '9';
        if (cPattern[i] == 'd' ? !bDigit : s[i] != cPattern[i])
            return false;
    }
    return true;
}

// The code of an outcome: a JSON integer (no fraction, no exponent) that a run can end
// with. False and why otherwise.
bool outcomeCode(const TJsonValue& v, int& nCode, std::string& sWhy) {
    const std::string& s = v.sText;
    const size_t nSign = !s.empty() && s[0] == '-' ? 1 : 0;
    const size_t nDigits = s.size() - nSign;
    if (v.kind != TJsonValue::TKind::Number || nDigits == 0 || nDigits > 9 ||
        s.find_first_not_of("0123456789", nSign) != std::string::npos) {
        sWhy = "wrote an outcome without an integer code";
        return false;
    }
    const long nValue = std::strtol(s.c_str(), nullptr, 10);
    if (!isOutcomeCode(nValue)) {
        sWhy = "wrote the unknown code " + s;
        return false;
    }
    nCode = static_cast<int>(nValue);
    return true;
}

// The program that the workers run: this one. A test build may name a stand-in
// (KORVEX_TEST_WORKER) that misbehaves on purpose.
std::string workerProgram() {
#ifdef KORVEX_TEST_HOOKS
    if (const char* p = std::getenv("KORVEX_TEST_WORKER"); p != nullptr && *p != '\0')
        return p;
#endif
    return thisProgram();
}

class TManyRun {
  public:
    TManyRun(const TManyOptions& options, std::ostream& out, std::ostream& err)
        : FOptions(options), FOut(out), FErr(err), FQueue(std::make_shared<TEventQueue>()),
          FWorkers(std::make_shared<TWorkerSet>()) {}

    ~TManyRun() {
        // Every run has ended before run() returns; this is for an early way out.
        for (auto& r : FRuns) {
            if (r->bEnded)
                continue;
            if (r->process)
                r->process->kill();
            if (r->reader.joinable())
                r->reader.join();
        }
    }

    int run() {
        // A journal that stalls blocks the writes to stdout and stderr of a service; the
        // watchdog is then fed while the loop waits on them.
        std::optional<TSupervisedOutput> marked;
        if (FSupervisor.watchdog())
            marked.emplace(FSupervisor, FOut, FErr);
        // The signal thread outlives this object: it keeps the queue and the workers alive
        // itself. It cancels the workers itself, so that a main thread blocked on its output
        // does not hold the cancel back; the main thread learns of it in its turn.
        std::shared_ptr<TEventQueue> queue = FQueue;
        std::shared_ptr<TWorkerSet> workers = FWorkers;
        watchCancelRequests([queue, workers] {
            workers->cancelRequested();
            queue->push({TEvent::TKind::Cancel, cNoRun, std::string(), {}});
        });
        FsProgram = workerProgram();
        if (FsProgram.empty()) {
            FErr << "korvex-cli: cannot find its own program file to start the workers\n";
            return cExitFatal;
        }
        if (FOptions.bWatch && !startWatch())
            return cExitFatal;
        startFirstRuns();
        if (FRuns.empty() && !FOptions.bWatch) {
            FErr << "korvex-cli: --all found no logger's USB serial adapter\n" << std::flush;
            // A program waiting for the summary gets one.
            if (FOptions.bJson)
                emitJson(summaryJson({}, cExitNoPort));
            return cExitNoPort;
        }
        if (FOptions.bWatch)
            FErr << "korvex-cli: watching for loggers being plugged in; Ctrl-C ends\n" << std::flush;
        FSupervisor.ready(stationStatus());
        while (runsInProgress() > 0 || (FOptions.bWatch && !FbCancelling))
            handle(nextEvent());
        if (FWatch)
            FWatch->stop();
        return finish();
    }

  private:
    // The supervisor's watchdog is fed by this loop, between events: a loop that hangs
    // stops feeding it.
    TEvent nextEvent() {
        if (!FSupervisor.watchdog())
            return FQueue->pop();
        for (;;) {
            FSupervisor.pingIfDue();
            TEvent event;
            if (FQueue->popUntil(FSupervisor.nextPing(), event))
                return event;
        }
    }

    // What the station is doing, for the supervisor's status line.
    std::string stationStatus() const {
        size_t nSucceeded = 0, nFailed = 0;
        for (const auto& r : FRuns)
            if (r->bEnded)
                ++(r->outcome.nCode == 0 ? nSucceeded : nFailed);
        std::string sDoing = FOptions.bWatch ? "Watching" : "Updating";
        if (FbCancelling)
            sDoing = "Stopping";
        return sDoing + ": runs in progress " + std::to_string(runsInProgress()) + ", succeeded " +
               std::to_string(nSucceeded) + ", failed " + std::to_string(nFailed);
    }

    // ---- Starting runs ----

    bool startWatch() {
        std::shared_ptr<TEventQueue> queue = FQueue;
        FWatch = std::make_unique<TPortWatch>(
            [queue](const std::string& sGone) {
                queue->push({TEvent::TKind::PortsChanged, cNoRun, sGone, {}});
            },
            FOptions.places);
        std::string sError;
        if (FWatch->start(sError))
            return true;
        FErr << "korvex-cli: --watch cannot follow the ports here: " << sError << '\n';
        FWatch.reset();
        return false;
    }

    // The named ports, then (--all) the adapters found; watching, every adapter there now
    // counts as plugged in, updated or not. An adapter that is a named port under another
    // name is that port's run.
    void startFirstRuns() {
        std::map<std::string, size_t> named;
        for (const std::string& sPort : FOptions.ports)
            named[deviceKey(sPort)] = startRun(sPort);
        if (!FOptions.bAll && !FOptions.bWatch)
            return;
        for (const std::string& sPort : listAdapterPorts(FOptions.places)) {
            const std::string sDevice = deviceKey(sPort);
            size_t nRun = cNoRun;
            if (auto it = named.find(sDevice); it != named.end())
                nRun = it->second;
            else if (FOptions.bAll)
                nRun = named[sDevice] = startRun(sPort);
            if (FOptions.bWatch)
                FPresent[portKey(sPort)] = TWatched{nRun, false, false, sPort};
        }
    }

    // The run in progress on the device of sDevice, if any.
    size_t runOnDevice(const std::string& sDevice) const {
        for (size_t i = 0; i < FRuns.size(); ++i)
            if (!FRuns[i]->bEnded && FRuns[i]->sDevice == sDevice)
                return i;
        return cNoRun;
    }

    // Starts a run on sPort, unless a run in progress holds its device under another name:
    // then that run is the port's.
    size_t startRun(const std::string& sPort) {
        const std::string sDevice = deviceKey(sPort);
        if (const size_t nHolder = runOnDevice(sDevice); nHolder != cNoRun)
            return nHolder;
        auto r = std::make_unique<TRun>();
        r->sPort = sPort;
        r->sDevice = sDevice;
        // Read here, not taken from the worker's word: the parent's own reading of sysfs.
        r->usbSerial = portUsbSerial(sPort, FOptions.places);
        const size_t nRun = FRuns.size();
        std::vector<std::string> args = {"--worker", "--port", sPort};
        args.insert(args.end(), FOptions.workerArgs.begin(), FOptions.workerArgs.end());
        std::string sError;
        r->process = TChildProcess::start(FsProgram, args, sError);
        FRuns.push_back(std::move(r));
        TRun& run = *FRuns.back();
        if (!run.process) {
            run.bEnded = true;
            failed(run, "No outcome: the worker process could not be started (" + sError + ")");
            return nRun;
        }
        FWorkers->add(nRun, run.process);
        run.reader = std::thread(readWorker, nRun, std::ref(*run.process), std::ref(*FQueue));
        drawBar();
        FSupervisor.status(stationStatus());
        return nRun;
    }

    size_t runsInProgress() const {
        size_t n = 0;
        for (const auto& r : FRuns)
            n += r->bEnded ? 0 : 1;
        return n;
    }

    bool inProgress(size_t nRun) const { return nRun != cNoRun && !FRuns[nRun]->bEnded; }

    // ---- Events ----

    void handle(const TEvent& event) {
        switch (event.kind) {
        case TEvent::TKind::Output:
            workerLine(*FRuns[event.nRun], event.sText);
            break;
        case TEvent::TKind::Broken:
            distrust(*FRuns[event.nRun], event.sText);
            FWorkers->stop(event.nRun);
            break;
        case TEvent::TKind::Ended:
            workerEnded(event.nRun, event.end);
            break;
        case TEvent::TKind::PortsChanged:
            if (!FbCancelling)
                portsChanged(event.sText);
            break;
        case TEvent::TKind::Cancel:
            cancel();
            break;
        }
    }

    // The worker writes JSON lines; anything else is a message of its own (stderr). What it
    // writes is checked, not believed: the outcome is taken only when the worker has ended
    // (workerEnded).
    void workerLine(TRun& r, const std::string& sLine) {
        std::map<std::string, TJsonValue> m;
        if (!parseJsonObject(sLine, m) || m["type"].kind != TJsonValue::TKind::String) {
            clearBar();
            FErr << '[' << terminalText(r.sPort) << "] " << terminalText(sLine) << '\n' << std::flush;
            drawBar();
            return;
        }
        const std::string& sType = m["type"].sText;
        const std::string sTime = isJsonTime(m["time"].sText) ? m["time"].sText : jsonTimeNow();
        if (sType == "line") {
            // The worker wrote its text as a terminal shows it; a text in no such form is
            // shown as it came, escaped once more.
            std::string sText;
            if (!fromTerminalText(m["text"].sText, sText))
                sText = m["text"].sText;
            if (FOptions.bJson)
                emitJson(lineJson(r.sPort, sTime, sText));
            else
                emitText(r, ::reportLine(sText));
        } else if (sType == "progress") {
            // The progress of an unfinished run: 0 to 99, whatever the worker says.
            const double dPercent = m["percent"].kind == TJsonValue::TKind::Number ? m["percent"].dNumber : 0;
            r.nPercent = dPercent >= 99 ? 99 : dPercent >= 0 ? static_cast<int>(dPercent) : 0;
            if (FOptions.bJson)
                emitJson(progressJson(r.sPort, sTime, r.nPercent));
            else
                drawBar();
        } else if (sType == "outcome") {
            workerOutcome(r, m, sTime);
        }
    }

    void workerOutcome(TRun& r, std::map<std::string, TJsonValue>& m, const std::string& sTime) {
        if (r.bHasOutcome) {
            distrust(r, "wrote a second outcome");
            return;
        }
        r.bHasOutcome = true;
        std::string sWhy;
        if (!outcomeCode(m["code"], r.outcome.nCode, sWhy)) {
            distrust(r, sWhy);
            return;
        }
        const bool bImage = m["image"].kind == TJsonValue::TKind::String;
        if (!fromTerminalText(m["text"].sText, r.outcome.sText) ||
            !fromTerminalText(bImage ? m["image"].sText : std::string(), r.outcome.sImage)) {
            distrust(r, "wrote an outcome whose text is not escaped");
            return;
        }
        // A duration that is no finite number (1e999) is a worker that cannot be believed.
        if (m["seconds"].kind == TJsonValue::TKind::Number && !std::isfinite(m["seconds"].dNumber)) {
            distrust(r, "wrote an outcome whose seconds are no finite number");
            return;
        }
        // The worker ran no longer than since its start: a longer duration (1e308) is cut
        // to that.
        const double dRun = secondsSince(r.start);
        const double dSaid = m["seconds"].kind == TJsonValue::TKind::Number ? m["seconds"].dNumber : -1;
        r.outcome.dSeconds = dSaid >= 0 && dSaid <= dRun ? dSaid : dRun;
        r.sOutcomeTime = sTime;
    }

    // The first reason counts.
    static void distrust(TRun& r, const std::string& sWhy) {
        if (r.sBroken.empty())
            r.sBroken = sWhy;
    }

    // A run succeeded only when its worker wrote exactly one outcome with a known code and
    // ended with that code as its exit status. A worker that the user's second Ctrl-C
    // ended by force was cancelled, not broken.
    void workerEnded(size_t nRun, const TProcessEnd& end) {
        TRun& r = *FRuns[nRun];
        r.reader.join();
        const bool bKilled = FWorkers->killed(nRun) && !end.bExited;
        FWorkers->remove(nRun);
        r.process.reset();
        r.bEnded = true;
        if (!r.sBroken.empty())
            failed(r, "No valid outcome: the worker process " + r.sBroken);
        else if (bKilled && FbCancelling)
            cancelled(r);
        else if (!r.bHasOutcome)
            failed(r, "No outcome: the worker process ended with " + describeProcessEnd(end));
        else if (!end.bExited || end.nStatus != r.outcome.nCode)
            failed(r, "No valid outcome: the worker process wrote the code " +
                          std::to_string(r.outcome.nCode) + " and ended with " + describeProcessEnd(end));
        else
            emitOutcome(r, r.sOutcomeTime);
        if (FOptions.bWatch)
            watchedRunEnded(nRun);
    }

    static double secondsSince(TClock::time_point start) {
        return std::chrono::duration<double>(TClock::now() - start).count();
    }

    // A worker that crashed, was killed, never started or whose word cannot be taken still
    // gives its port a row.
    void failed(TRun& r, const std::string& sText) {
        r.outcome = TCliOutcome{cExitFatal, sText, std::string(), secondsSince(r.start), {}};
        emitOutcome(r, jsonTimeNow());
    }

    void cancelled(TRun& r) {
        r.outcome = TCliOutcome{20, errorText(20, r.sPort).sText, std::string(), secondsSince(r.start), {}};
        emitOutcome(r, jsonTimeNow());
    }

    // The workers were cancelled already (TWorkerSet); here watching ends.
    void cancel() {
        if (FbCancelling)
            return;
        FbCancelling = true;
        if (FWatch)
            FWatch->stop();
        FSupervisor.stopping(stationStatus());
    }

    // ---- Watching ----

    void portsChanged(const std::string& sGone) {
        if (!sGone.empty()) {
            gone(portKey(sGone));
            return;
        }
        std::set<std::string> keys;
        for (const std::string& sPort : listAdapterPorts(FOptions.places)) {
            const std::string sKey = portKey(sPort);
            keys.insert(sKey);
            auto it = FPresent.find(sKey);
            if (it == FPresent.end()) {
                FPresent[sKey] = TWatched{startRun(sPort), false, false, sPort};
            } else if (it->second.bGone) {
                it->second.bGone = false;
                it->second.bBack = true;
            }
        }
        // Ports that went while their removal was not seen (events lost).
        std::vector<std::string> missing;
        for (const auto& [sKey, watched] : FPresent)
            if (keys.count(sKey) == 0)
                missing.push_back(sKey);
        for (const std::string& sKey : missing)
            gone(sKey);
    }

    void gone(const std::string& sKey) {
        auto it = FPresent.find(sKey);
        if (it == FPresent.end())
            return;
        if (inProgress(it->second.nRun)) {
            it->second.bGone = true;
            it->second.bBack = false;
        } else {
            FPresent.erase(it);
        }
    }

    // A logger unplugged and plugged in again during its run is updated again. Several
    // names of one device share its run.
    void watchedRunEnded(size_t nRun) {
        for (auto it = FPresent.begin(); it != FPresent.end();) {
            TWatched& w = it->second;
            if (w.nRun == nRun && w.bBack && !FbCancelling) {
                w = TWatched{startRun(w.sPort), false, false, w.sPort};
            } else if (w.nRun == nRun && w.bGone) {
                it = FPresent.erase(it);
                continue;
            }
            ++it;
        }
    }

    // ---- Output ----

    void emitJson(const std::string& sJson) { FOut << sJson << '\n' << std::flush; }

    void emitText(const TRun& r, const std::string& sText) {
        clearBar();
        FOut << '[' << terminalText(r.sPort) << "] " << terminalText(sText) << '\n' << std::flush;
        drawBar();
    }

    // Where stdout is the journal, an outcome that the journal took as its entry (with the
    // fields) is not written to stdout too: journalctl would show it twice.
    void emitOutcome(TRun& r, const std::string& sTime) {
        r.outcome.usbSerial = r.usbSerial;
        bool bInJournal = false;
        if (FOptions.bJournal) {
            const size_t nLost = FJournal.lost();
            sayOnStderr(FJournal.send(r.sPort, r.outcome));
            bInJournal = FJournal.lost() == nLost;
        }
        if (FOptions.bJson)
            emitJson(outcomeJson(r.sPort, sTime, r.outcome));
        else if (!(bInJournal && FOptions.bStdoutJournal))
            emitText(r, r.outcome.sText);
        FSupervisor.status(stationStatus());
    }

    // One line for all runs in progress: their mean progress and the counts.
    void drawBar() {
        if (!FOptions.bProgressBar || FOptions.bJson)
            return;
        int nRunning = 0, nSum = 0;
        for (const auto& r : FRuns) {
            if (!r->bEnded) {
                ++nRunning;
                nSum += r->nPercent;
            }
        }
        if (nRunning == 0) {
            clearBar();
            return;
        }
        const int nPercent = nSum / nRunning;
        const int nWidth = 30;
        const int nFill = nPercent * nWidth / 100;
        FErr << "\r[" << std::string(static_cast<size_t>(nFill), '#')
             << std::string(static_cast<size_t>(nWidth - nFill), '.') << "] " << nPercent << "%, " << nRunning
             << " running, " << FRuns.size() - static_cast<size_t>(nRunning) << " ended " << std::flush;
        FbBarShown = true;
    }

    void clearBar() {
        if (!FbBarShown)
            return;
        FErr << "\r" << std::string(70, ' ') << "\r" << std::flush;
        FbBarShown = false;
    }

    void sayOnStderr(const std::string& sLine) {
        if (sLine.empty())
            return;
        clearBar();
        FErr << sLine << '\n' << std::flush;
        drawBar();
    }

    int finish() {
        clearBar();
        if (const std::string sLost = FJournal.lostLine(); !sLost.empty())
            FErr << sLost << '\n' << std::flush;
        std::vector<TRunRow> rows;
        for (const auto& r : FRuns)
            rows.push_back({r->sPort, r->outcome});
        if (FOptions.bJson)
            emitJson(summaryJson(rows));
        else
            writeSummaryText(FOut, rows);
        return exitStatusOf(rows);
    }

    const TManyOptions& FOptions;
    std::ostream& FOut;
    std::ostream& FErr;
    std::shared_ptr<TEventQueue> FQueue;
    std::string FsProgram;
    std::shared_ptr<TWorkerSet> FWorkers;
    std::vector<std::unique_ptr<TRun>> FRuns; // in the order they started: the summary's rows
    std::map<std::string, TWatched> FPresent; // by port key
    std::unique_ptr<TPortWatch> FWatch;
    bool FbCancelling = false;
    bool FbBarShown = false;
    TSupervisor FSupervisor;
    TJournalOutput FJournal;
};

} // namespace

int runMany(const TManyOptions& options, std::ostream& out, std::ostream& err) {
    TManyRun run(options, out, err);
    return run.run();
}
