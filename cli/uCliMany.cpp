#include "uCliMany.h"

#include "uCliJson.h"
#include "uCliOutput.h"
#include "uCliProcess.h"
#include "uCliRun.h"
#include "uCliSignal.h"
#include "uNotifyText.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

constexpr size_t cNoRun = static_cast<size_t>(-1);

// What the main thread is told, in the order it happened: a worker's line, a worker's
// end, a change of the ports, a cancel request.
struct TEvent {
    enum class TKind { Output, Ended, PortsChanged, Cancel } kind = TKind::Cancel;
    size_t nRun = cNoRun;
    std::string sText; // Output: one line; PortsChanged: the port that went, empty to look again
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

  private:
    std::mutex FMutex;
    std::condition_variable FCond;
    std::deque<TEvent> FEvents;
};

// One run: a worker process updating the logger on one port.
struct TRun {
    std::string sPort;
    std::string sKey;
    std::unique_ptr<TChildProcess> process;
    std::thread reader;
    bool bEnded = false;
    bool bHasOutcome = false;
    TCliOutcome outcome;
    int nPercent = 0;
    TClock::time_point start = TClock::now();
};

// A port that the watch knows to be plugged in.
struct TWatched {
    size_t nRun = cNoRun; // its last run; cNoRun: there at the start and not to be updated
    bool bGone = false;   // removed while its run lasted
    bool bBack = false;   // and plugged in again before that run ended
};

// Reads a worker's output line by line until it closes it, then waits for its end.
void readWorker(size_t nRun, TChildProcess& process, TEventQueue& queue) {
    std::string sPending;
    char buffer[4096];
    while (const size_t n = process.read(buffer, sizeof buffer)) {
        sPending.append(buffer, n);
        for (size_t nEnd = sPending.find('\n'); nEnd != std::string::npos; nEnd = sPending.find('\n')) {
            std::string sLine = sPending.substr(0, nEnd);
            if (!sLine.empty() && sLine.back() == '\r')
                sLine.pop_back();
            sPending.erase(0, nEnd + 1);
            queue.push({TEvent::TKind::Output, nRun, std::move(sLine), {}});
        }
    }
    if (!sPending.empty())
        queue.push({TEvent::TKind::Output, nRun, std::move(sPending), {}});
    queue.push({TEvent::TKind::Ended, nRun, std::string(), process.wait()});
}

class TManyRun {
  public:
    TManyRun(const TManyOptions& options, std::ostream& out, std::ostream& err)
        : FOptions(options), FOut(out), FErr(err), FQueue(std::make_shared<TEventQueue>()) {}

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
        // The signal thread outlives this object: it keeps the queue alive itself.
        std::shared_ptr<TEventQueue> queue = FQueue;
        watchCancelRequests([queue] { queue->push({TEvent::TKind::Cancel, cNoRun, std::string(), {}}); });
        FsProgram = thisProgram();
        if (FsProgram.empty()) {
            FErr << "korvex-cli: cannot find its own program file to start the workers\n";
            return cExitFatal;
        }
        if (FOptions.bWatch && !startWatch())
            return cExitFatal;
        startFirstRuns();
        if (FRuns.empty() && !FOptions.bWatch) {
            FErr << "korvex-cli: --all found no USB serial adapter\n";
            return cExitNoPort;
        }
        if (FOptions.bWatch)
            FErr << "korvex-cli: watching for loggers being plugged in; Ctrl-C ends\n" << std::flush;
        while (runsInProgress() > 0 || (FOptions.bWatch && !FbCancelling))
            handle(FQueue->pop());
        if (FWatch)
            FWatch->stop();
        return finish();
    }

  private:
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
    // counts as plugged in, updated or not.
    void startFirstRuns() {
        std::map<std::string, size_t> named;
        for (const std::string& sPort : FOptions.ports)
            named[portKey(sPort)] = startRun(sPort);
        if (!FOptions.bAll && !FOptions.bWatch)
            return;
        for (const std::string& sPort : listAdapterPorts(FOptions.places)) {
            const std::string sKey = portKey(sPort);
            size_t nRun = cNoRun;
            if (auto it = named.find(sKey); it != named.end())
                nRun = it->second;
            else if (FOptions.bAll)
                nRun = named[sKey] = startRun(sPort);
            if (FOptions.bWatch)
                FPresent[sKey].nRun = nRun;
        }
    }

    size_t startRun(const std::string& sPort) {
        auto r = std::make_unique<TRun>();
        r->sPort = sPort;
        r->sKey = portKey(sPort);
        const size_t nRun = FRuns.size();
        std::vector<std::string> args = {"--worker", "--port", sPort};
        args.insert(args.end(), FOptions.workerArgs.begin(), FOptions.workerArgs.end());
        std::string sError;
        r->process = TChildProcess::start(FsProgram, args, sError);
        FRuns.push_back(std::move(r));
        TRun& run = *FRuns.back();
        if (!run.process) {
            run.bEnded = true;
            noOutcome(run, "could not be started (" + sError + ")");
            return nRun;
        }
        run.reader = std::thread(readWorker, nRun, std::ref(*run.process), std::ref(*FQueue));
        drawBar();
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

    // The worker writes JSON lines; anything else is a message of its own (stderr).
    void workerLine(TRun& r, const std::string& sLine) {
        std::map<std::string, TJsonValue> m;
        if (!parseJsonObject(sLine, m) || m["type"].kind != TJsonValue::TKind::String) {
            clearBar();
            FErr << '[' << r.sPort << "] " << sLine << '\n' << std::flush;
            drawBar();
            return;
        }
        const std::string& sType = m["type"].sText;
        const std::string& sTime = m["time"].sText;
        if (sType == "line") {
            if (FOptions.bJson)
                emitJson(lineJson(r.sPort, sTime, m["text"].sText));
            else
                emitText(r, ::reportLine(m["text"].sText));
        } else if (sType == "progress") {
            r.nPercent = static_cast<int>(m["percent"].dNumber);
            if (FOptions.bJson)
                emitJson(progressJson(r.sPort, sTime, r.nPercent));
            else
                drawBar();
        } else if (sType == "outcome") {
            r.bHasOutcome = true;
            r.outcome.nCode = static_cast<int>(m["code"].dNumber);
            r.outcome.sText = m["text"].sText;
            r.outcome.sImage = m["image"].sText;
            r.outcome.dSeconds = m["seconds"].dNumber;
            emitOutcome(r, sTime);
        }
    }

    void workerEnded(size_t nRun, const TProcessEnd& end) {
        TRun& r = *FRuns[nRun];
        r.reader.join();
        r.process.reset();
        r.bEnded = true;
        if (!r.bHasOutcome)
            noOutcome(r, "ended with " + describeProcessEnd(end));
        else
            drawBar();
        if (FOptions.bWatch)
            watchedRunEnded(nRun);
    }

    // A worker that crashed, was killed or never started still gives its port a row.
    void noOutcome(TRun& r, const std::string& sHow) {
        r.outcome.nCode = cExitFatal;
        r.outcome.sText = "No outcome: the worker process " + sHow;
        r.outcome.dSeconds = std::chrono::duration<double>(TClock::now() - r.start).count();
        emitOutcome(r, jsonTimeNow());
    }

    void cancel() {
        if (FbCancelling) {
            // Asked again: the workers that have not ended yet are ended at once.
            for (auto& r : FRuns)
                if (!r->bEnded && r->process)
                    r->process->kill();
            return;
        }
        FbCancelling = true;
        if (FWatch)
            FWatch->stop();
        for (auto& r : FRuns)
            if (!r->bEnded && r->process)
                r->process->cancel();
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
                FPresent[sKey].nRun = startRun(sPort);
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

    // A logger unplugged and plugged in again during its run is updated again.
    void watchedRunEnded(size_t nRun) {
        for (auto it = FPresent.begin(); it != FPresent.end(); ++it) {
            if (it->second.nRun != nRun)
                continue;
            if (it->second.bBack && !FbCancelling)
                it->second = TWatched{startRun(FRuns[nRun]->sPort)};
            else if (it->second.bGone)
                FPresent.erase(it);
            return;
        }
    }

    // ---- Output ----

    void emitJson(const std::string& sJson) { FOut << sJson << '\n' << std::flush; }

    void emitText(const TRun& r, const std::string& sText) {
        clearBar();
        FOut << '[' << r.sPort << "] " << sText << '\n' << std::flush;
        drawBar();
    }

    void emitOutcome(const TRun& r, const std::string& sTime) {
        if (FOptions.bJson)
            emitJson(outcomeJson(r.sPort, sTime, r.outcome));
        else
            emitText(r, r.outcome.sText);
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

    int finish() {
        clearBar();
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
    std::vector<std::unique_ptr<TRun>> FRuns; // in the order they started: the summary's rows
    std::map<std::string, TWatched> FPresent; // by port key
    std::unique_ptr<TPortWatch> FWatch;
    bool FbCancelling = false;
    bool FbBarShown = false;
};

} // namespace

int runMany(const TManyOptions& options, std::ostream& out, std::ostream& err) {
    TManyRun run(options, out, err);
    return run.run();
}
