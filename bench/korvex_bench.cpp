// korvex_bench: how close an update comes to what the serial line allows.
//
// The updater is the real korvex-cli process; the simulated logger runs in this process,
// so the CPU time and the peak memory that wait4() reports for the child are the
// updater's alone. The update time is taken at the updater's own report lines: the
// first is written just before its worker opens the port and sends the first wake
// frame (or, where that line arrives later, the moment the logger heard that frame), the
// last right after the run's final notification.
//
// The bound of a run is what the line and the logger make unavoidable: every byte that
// crossed the line in either direction at 960 bytes a second (the exchanges are strictly
// one at a time), the fixed pauses of the run, and the flash write and restart times the
// simulated logger actually spent. A frame or line that takes no reply is still on the
// line during the pause that follows it, and the logger restarts during the pause after
// end programming: those parts run side by side and are counted once. A reply that the
// simulated logger wrote later than its line clock says (its thread woke late) reached the
// updater late by as much; a logger's UART is never late, so that time joins the bound.
#include "uBenchBound.h"
#include "uBenchChild.h"
#include "uBenchCommandLine.h"
#include "uBenchFloor.h"
#include "uBenchOptions.h"
#include "uBenchWine.h"

#include "uFWImageCheck.h"
#include "uFWVersions.h"
#include "uSimLogger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace bench;

namespace {

// ---- The short image of the quick mode ---------------------------------------------

// Runs that did not complete (a program failed or printed nothing to measure).
int gnFailedRuns = 0;
// Figures of a smoke run that are far off: the run fails for them, as for a run that did
// not complete.
int gnFarOffFigures = 0;

// The vector line of image 5 (block 0x03DF, byte 0xF7C0) with the short image's version:
// it begins with the class and version that the logger reports after its restart.
std::string shortVectorLine(const std::string& sLine) {
    std::vector<uint8_t> bytes;
    if (!decodeRecordBytes(sLine, bytes))
        throw std::runtime_error("the vector line of image 5 is no record");
    uint8_t* pData = bytes.data() + 4;
    pData[2] = static_cast<uint8_t>(cShortImageVersionH);
    pData[3] = static_cast<uint8_t>(cShortImageVersionL);
    return makeDataRecord(static_cast<uint16_t>((bytes[1] << 8) | bytes[2]), pData);
}

// The first lines of built-in image 5 and its vector line under a header of image 5's
// class, platform and print with the short image's version.
std::string writeShortImage(const TTempDir& dir) {
    const TBl3FileHeader h = getFWHeader(cFullImage);
    const fs::path path = dir.path() / "short.fw";
    std::ofstream f(path, std::ios::binary);
    f << "bootloader=" << h.zel_bl << "\nbootloader version=" << h.zel_bl_ver << "\nclass=" << h.zel_class
      << "\nversionH=" << cShortImageVersionH << "\nversionL=" << cShortImageVersionL
      << "\nplatform=" << h.zel_platform << "\nprint=" << h.zel_print << "\ndate=" << h.zel_date << "\n";
    const std::vector<std::string> lines = imageLines(getFWLastLine(cFullImage));
    for (size_t j = 0; j < lines.size(); ++j) {
        if (j < cShortImageLines)
            f << lines[j] << "\n";
        else if (lines[j].compare(3, 4, "03DF") == 0)
            f << shortVectorLine(lines[j]) << "\n";
    }
    f << ":00000001FF\n";
    if (!f.flush())
        throw std::runtime_error("cannot write " + path.string());
    return path.string();
}

// ---- Update runs -------------------------------------------------------------------

struct TUpdateCase {
    std::string sName;
    bool bErase = false;
    bool bPaced = true;
    std::string sFile; // empty: the built-in images
    int nDataLines = 0;
};

// A run without a single failed attempt: per line, the read-identity, information-block,
// start and end requests and the data lines; per frame, two wake frames, the identify,
// the switch, the identify in the bootloader and after the restart, and for the erase
// the begin, one block frame and one status poll a block, the end and the closing frame.
// Every request above these is a repeated attempt, which costs a read time-out and a
// retry pause.
int repeatedAttempts(const TUpdateCase& u, const sim::TSimStats& stats) {
    constexpr int cRequests = 4;
    constexpr int cFrames = 6;
    constexpr int cEraseFrames = 3 + 2 * 1024;
    const int nLines = cRequests + u.nDataLines;
    const int nFrames = cFrames + (u.bErase ? cEraseFrames : 0);
    return int(stats.nLines) - nLines + int(stats.nFrames) - nFrames;
}

struct TUpdateResult {
    bool bOk = false;
    TChildRun child;
    sim::TSimStats stats;
    TBound bound;
    double dUpdateSeconds = 0;
};

// A logger's update began no later than the first request it heard. A first line that
// reaches the benchmark after that (relayed by a worker and the parent, started under
// Wine, on a busy processor) would shorten the measured time; the earlier moment counts.
double updateStart(double dFirstLine, const sim::TSimLogger& logger) {
    const std::optional<std::chrono::steady_clock::time_point> heard = logger.firstRequestHeard();
    if (!heard)
        return dFirstLine;
    // steady_clock is CLOCK_MONOTONIC, the clock of the lines' times.
    const double dHeard = std::chrono::duration<double>(heard->time_since_epoch()).count();
    return std::min(dFirstLine, dHeard);
}

TUpdateResult runOneUpdate(const TBenchOptions& o, const TUpdateCase& u, const TTempDir& home) {
    sim::TSimLogger logger(loggerConfig(o, u.bPaced));
    std::vector<std::string> args = {o.sCli, "--port", logger.slavePath(), "--max-repeats", "0"};
    if (u.bErase)
        args.push_back("--erase");
    if (!u.sFile.empty()) {
        for (const char* p :
             {"--file", u.sFile.c_str(), "--no-check-class", "--no-check-platform", "--no-check-device-type"})
            args.push_back(p);
    }
    TUpdateResult r;
    r.child = runChild(args, {"XDG_CONFIG_HOME=" + home.path().string()}, 3600);
    r.stats = logger.stats();
    r.bound = computeBound(logger);
    r.bOk = r.child.nStatus == 0 && r.child.dFirstLine >= 0;
    r.dUpdateSeconds = r.child.dLastLine - updateStart(r.child.dFirstLine, logger);
    return r;
}

// Anything the simulated logger saw that costs a retry makes the run unfit for the figure.
std::string disturbances(const TUpdateCase& u, const TUpdateResult& r) {
    std::string s;
    if (const int n = repeatedAttempts(u, r.stats); n != 0) {
        s += ' ';
        s += std::to_string(n);
        s += " repeated attempts,";
    }
    if (r.stats.nFaults != 0)
        s += " faults,";
    if (r.stats.nIgnored != 0)
        s += " stale requests,";
    if (r.stats.nErrorReplies != 0)
        s += " error replies,";
    if (r.child.sOut.find("Repeat") != std::string::npos)
        s += " repeated runs,";
    return s;
}

// How the simulated loggers' line runs.
std::string lineText(const TBenchOptions& o) {
    if (o.bSmoke)
        return "unpaced (smoke run)";
    std::string s = "9600 baud, flash write " + std::to_string(o.nWriteUs) + " us a line, restart " +
                    std::to_string(o.nRestartMs) + " ms";
    if (o.nAdapterLatencyMs > 0)
        s += ", USB adapter latency " + std::to_string(o.nAdapterLatencyMs) + " ms";
    return s;
}

std::string formatFigure(const char* pFormat, double d) {
    char s[64];
    std::snprintf(s, sizeof s, pFormat, d);
    return s;
}

void printFailure(const TUpdateResult& r) {
    ++gnFailedRuns;
    std::printf("  korvex-cli exit status %d; its output:\n%s\n", r.child.nStatus, r.child.sOut.c_str());
}

bool reportPaced(const TUpdateCase& u, const TUpdateResult& r, const TBenchOptions& o, const TFloor& floor) {
    std::printf("\n%s: %s, %s\n", u.sName.c_str(), u.bErase ? "with the memory erase" : "without erase",
                lineText(o).c_str());
    if (!r.bOk) {
        printFailure(r);
        return false;
    }
    const double dUpdate = r.dUpdateSeconds;
    const TBound& b = r.bound;
    const double dRatio = dUpdate / b.total();
    const double dShare = r.child.dCpuSeconds / dUpdate;
    const double dRssMb = double(r.child.nMaxRssKb) / 1024.0;
    std::printf("  simulator saw        %llu lines (%llu programmed), %llu frames, %llu bytes in, %llu out\n",
                (unsigned long long)r.stats.nLines, (unsigned long long)r.stats.nProgrammedLines,
                (unsigned long long)r.stats.nFrames, (unsigned long long)r.stats.nBytesIn,
                (unsigned long long)r.stats.nBytesOut);
    std::printf("  update time          %9.3f s  (korvex-cli: first report line or first frame heard, to "
                "final line)\n",
                dUpdate);
    std::printf("  bound                %9.3f s  = line %.3f + pauses %.3f + flash writes %.3f\n", b.total(),
                b.dWire, b.dPauses, b.dWrite);
    std::printf("                                    + restart %.3f beyond its pause (restart took %.3f)"
                " - %.3f side by side\n",
                b.dRestartBeyond, b.dRestart, b.dOverlap);
    std::printf("                                    + %.3f that the simulated logger's replies left late\n",
                b.dSimulatorLate);
    if (b.nUnsuccessfulPolls > 0)
        std::printf("                                    (pauses include %d unsuccessful status polls)\n",
                    b.nUnsuccessfulPolls);
    // What a minimal client would need above the bound for the same exchanges.
    const double dFloorMs =
        (double(r.stats.nFrames) * floor.dFrameUs + double(r.stats.nLines) * floor.dLineUs) / 1000;
    std::printf("  ratio                %9.4f    goal <= %.2f: %s\n", dRatio, cMaxRatio,
                verdict(dRatio <= cMaxRatio));
    std::printf("  above the bound      %9.1f ms (a minimal client on this machine: about %.1f ms)\n",
                (dUpdate - b.total()) * 1000, dFloorMs);
    std::printf("  korvex-cli CPU       %9.3f s  = %.3f %% of the update time  goal < 1 %%: %s\n",
                r.child.dCpuSeconds, dShare * 100, verdict(dShare < cMaxCpuShare));
    std::printf("                                    (%.3f s of it in user space; %ld context switches to "
                "wait, %ld preempted)\n",
                r.child.dUserSeconds, r.child.nWaits, r.child.nPreemptions);
    std::printf(
        "                                    (the minimal client's CPU per frame exchange: %.1f us before the"
        " runs, %.1f us right after this one)\n",
        floor.dFrameCpuUs, clientCpuPerFrameUs(o));
    std::printf("  korvex-cli memory    %9.1f MB peak resident                goal < %.0f MB: %s\n", dRssMb,
                cMaxRssMb, verdict(dRssMb < cMaxRssMb));
    std::printf("  process lifetime     %9.3f s  (%.1f ms to the first report line, %.1f ms from the final"
                " line to the exit)\n",
                r.child.dExit - r.child.dStart, (r.child.dFirstLine - r.child.dStart) * 1000,
                (r.child.dExit - r.child.dLastLine) * 1000);
    const std::string sDisturbed = disturbances(u, r);
    if (!sDisturbed.empty())
        std::printf("  DISTURBED:%s so the figure includes their time-outs and pauses\n", sDisturbed.c_str());
    return dRatio <= cMaxRatio && dShare < cMaxCpuShare && dRssMb < cMaxRssMb;
}

// ---- Many loggers at once ---------------------------------------------------------

// One korvex-cli run updates N paced loggers, each through a worker process of its own
// (one logger: korvex-cli updates it itself, as with one --port). Each logger's update time
// is taken at its own lines, which the parent writes as "[port] ..." when the worker's line
// arrives: from its first line (or the first frame its logger heard, where that came
// first) to its final line. wait4() counts the CPU time of korvex-cli and
// of every worker it waited for.
struct TManyResult {
    int nLoggers = 0;
    bool bOk = false;
    double dWorstRatio = 0;
    double dCpuSeconds = 0, dUserSeconds = 0;
    double dRunSeconds = 0; // the first line of any logger to the final line of the last
    long nParentPeakKb = 0, nWorkerPeakKb = 0, nMaxRssKb = 0;

    double cpuSharePerLogger() const { return dCpuSeconds / dRunSeconds / nLoggers; }
};

// The program that updates the loggers: this build's korvex-cli, or korvex-cli.exe under
// Wine (pWine).
struct TCliTarget {
    std::string sName;
    std::vector<std::string> command;
    const TWine* pWine = nullptr;
};

// The times of the first and the last line that korvex-cli wrote for a port, and its lines.
// With one port korvex-cli updates it itself and writes its lines without the port.
bool portLines(const TChildRun& run, const std::string& sPort, bool bOnePort, double& dFirst, double& dLast,
               std::string& sLines) {
    const std::string sPrefix = bOnePort ? std::string() : "[" + sPort + "] ";
    dFirst = dLast = -1;
    for (const auto& [dAt, sLine] : run.lines) {
        if (sLine.rfind(sPrefix, 0) != 0)
            continue;
        if (dFirst < 0)
            dFirst = dAt;
        dLast = dAt;
        sLines += sLine + "\n";
    }
    return dFirst >= 0;
}

TManyResult reportMany(const TBenchOptions& o, const TCliTarget& t, const TUpdateCase& u,
                       const TTempDir& home, int nLoggers) {
    std::vector<std::unique_ptr<sim::TSimLogger>> loggers;
    std::vector<std::string> ports;
    std::vector<std::string> args = t.command;
    args.insert(args.end(), {"--max-repeats", "0"});
    for (int i = 0; i < nLoggers; ++i) {
        loggers.push_back(std::make_unique<sim::TSimLogger>(loggerConfig(o, true)));
        ports.push_back(t.pWine != nullptr ? t.pWine->linkPort(i, loggers.back()->slavePath())
                                           : loggers.back()->slavePath());
        args.push_back("--port");
        args.push_back(ports.back());
    }
    if (!u.sFile.empty()) {
        const std::string sFile = t.pWine != nullptr ? TWine::windowsPath(u.sFile) : u.sFile;
        for (const char* p :
             {"--file", sFile.c_str(), "--no-check-class", "--no-check-platform", "--no-check-device-type"})
            args.push_back(p);
    }
    TManyResult m;
    m.nLoggers = nLoggers;
    if (t.pWine != nullptr)
        t.pWine->startServer();
    TChildRun r = runChild(args, {"XDG_CONFIG_HOME=" + home.path().string()}, 3600, t.pWine == nullptr);
    // The server and the workers that Wine started apart from korvex-cli.exe.
    if (t.pWine != nullptr)
        r.dCpuSeconds += t.pWine->stopServer();
    std::printf("\n%d logger%s at once, %s, %s: %s\n", nLoggers, nLoggers == 1 ? "" : "s", t.sName.c_str(),
                u.sName.c_str(), lineText(o).c_str());
    if (r.nStatus != 0) {
        ++gnFailedRuns;
        std::printf("  korvex-cli exit status %d; its output:\n%s\n", r.nStatus, r.sOut.c_str());
        return m;
    }
    std::printf("  %-14s %10s %10s %9s %s\n", "logger", "update", "bound", "ratio", "");
    double dStart = -1, dEnd = -1;
    int nDisturbed = 0;
    for (size_t i = 0; i < loggers.size(); ++i) {
        const sim::TSimLogger& logger = *loggers[i];
        double dFirst = 0, dLast = 0;
        TUpdateResult one;
        if (!portLines(r, ports[i], nLoggers == 1, dFirst, dLast, one.child.sOut)) {
            ++gnFailedRuns;
            std::printf("  %s: no lines from korvex-cli\n", ports[i].c_str());
            return m;
        }
        dFirst = updateStart(dFirst, logger);
        dStart = dStart < 0 ? dFirst : std::min(dStart, dFirst);
        dEnd = std::max(dEnd, dLast);
        const TBound b = computeBound(logger);
        const double dRatio = (dLast - dFirst) / b.total();
        m.dWorstRatio = std::max(m.dWorstRatio, dRatio);
        one.stats = logger.stats();
        const std::string sDisturbed = disturbances(u, one);
        nDisturbed += sDisturbed.empty() ? 0 : 1;
        std::printf("  %-14s %8.3f s %8.3f s %9.4f%s%s\n", ports[i].c_str(), dLast - dFirst, b.total(),
                    dRatio, sDisturbed.empty() ? "" : "  DISTURBED:", sDisturbed.c_str());
    }
    m.bOk = true;
    m.dRunSeconds = dEnd - dStart;
    m.dCpuSeconds = r.dCpuSeconds;
    m.dUserSeconds = r.dUserSeconds;
    m.nParentPeakKb = r.nParentPeakKb;
    m.nWorkerPeakKb = r.nWorkerPeakKb;
    m.nMaxRssKb = r.nMaxRssKb;
    std::printf("  worst ratio          %9.4f    goal <= %.2f: %s\n", m.dWorstRatio, cMaxManyRatio,
                verdict(m.dWorstRatio <= cMaxManyRatio));
    const std::string sWorkers =
        nLoggers == 1 ? std::string(" (no workers)") : " with its " + std::to_string(nLoggers) + " workers";
    const std::string sServer = t.pWine != nullptr ? " and wineserver" : "";
    std::printf("  korvex-cli CPU       %9.3f s%s%s (%.3f s in user space) over %.3f s\n", m.dCpuSeconds,
                sWorkers.c_str(), sServer.c_str(), m.dUserSeconds, m.dRunSeconds);
    if (t.pWine == nullptr) {
        std::printf("                       %9.3f %% of one core per logger   goal < %.1f %%: %s\n",
                    m.cpuSharePerLogger() * 100, cMaxManyCpuShare * 100,
                    verdict(m.cpuSharePerLogger() < cMaxManyCpuShare));
        std::printf("                                    (%ld context switches to wait, %ld preempted)\n",
                    r.nWaits, r.nPreemptions);
        std::printf(
            "  peak memory          korvex-cli %.1f MB, largest of its %d workers %.1f MB (read every %d "
            "ms); wait4: %.1f MB\n",
            r.nParentPeakKb / 1024.0, r.nWorkersSeen, r.nWorkerPeakKb / 1024.0,
            static_cast<int>(cMemorySampling.count()), r.nMaxRssKb / 1024.0);
    } else {
        // Wine's own work (its server, the loader) is in it: a figure beside the native one,
        // with no goal of its own.
        std::printf("                       %9.3f %% of one core per logger\n", m.cpuSharePerLogger() * 100);
    }
    if (nDisturbed != 0)
        std::printf("  DISTURBED: %d of the loggers needed repeated attempts or runs\n", nDisturbed);
    return m;
}

std::vector<TManyResult> runMany(const TBenchOptions& o, const TCliTarget& t, const TUpdateCase& u,
                                 const TTempDir& home, const std::vector<int>& counts) {
    std::vector<TManyResult> results;
    for (int nLoggers : counts) {
        results.push_back(reportMany(o, t, u, home, nLoggers));
        std::fflush(stdout);
    }
    return results;
}

bool printManyTable(const std::string& sTitle, const std::vector<TManyResult>& results, bool bCpuGoal) {
    bool bMet = true;
    std::printf("\n%s:\n", sTitle.c_str());
    std::printf("  %8s %12s %22s %14s %14s\n", "loggers", "worst ratio", "CPU per logger", "korvex-cli",
                "each worker");
    for (const TManyResult& m : results) {
        if (!m.bOk) {
            std::printf("  %8d  failed (see above)\n", m.nLoggers);
            bMet = false;
            continue;
        }
        std::printf("  %8d %12.4f %20.3f %% %11.1f MB %11.1f MB\n", m.nLoggers, m.dWorstRatio,
                    m.cpuSharePerLogger() * 100, m.nParentPeakKb / 1024.0, m.nWorkerPeakKb / 1024.0);
        bMet =
            bMet && m.dWorstRatio <= cMaxManyRatio && (!bCpuGoal || m.cpuSharePerLogger() < cMaxManyCpuShare);
    }
    return bMet;
}

bool reportManyRuns(const TBenchOptions& o, const TUpdateCase& u, const TTempDir& home) {
    const TCliTarget native{"native", {o.sCli}, nullptr};
    return printManyTable("many loggers at once, " + u.sName, runMany(o, native, u, home, o.manyLoggers),
                          true);
}

// The Windows build beside the native one: the same short image, the same paced loggers,
// one run of each program for each count.
bool reportWindowsBuild(const TBenchOptions& o, const TUpdateCase& shortImage, const TTempDir& home) {
    const TWine wine(o.sWineCli);
    const TCliTarget native{"native", {o.sCli}, nullptr};
    const TCliTarget windows{"Windows build under Wine", wine.command(), &wine};
    const std::vector<TManyResult> nativeResults = runMany(o, native, shortImage, home, o.wineLoggers);
    const std::vector<TManyResult> windowsResults = runMany(o, windows, shortImage, home, o.wineLoggers);
    std::printf("\nthe Windows build beside the native one, %s (CPU: the programs, their workers and,\n"
                "under Wine, its server):\n",
                shortImage.sName.c_str());
    std::printf("  %8s %14s %16s %14s %16s\n", "loggers", "native ratio", "native CPU/lgr", "Windows ratio",
                "Windows CPU/lgr");
    bool bMet = true;
    for (size_t i = 0; i < o.wineLoggers.size(); ++i) {
        const TManyResult& n = nativeResults[i];
        const TManyResult& w = windowsResults[i];
        auto ratio = [](const TManyResult& m) {
            return m.bOk ? formatFigure("%.4f", m.dWorstRatio) : "failed";
        };
        auto cpu = [](const TManyResult& m) {
            return m.bOk ? formatFigure("%.3f %%", m.cpuSharePerLogger() * 100) : "failed";
        };
        std::printf("  %8d %14s %16s %14s %16s\n", o.wineLoggers[i], ratio(n).c_str(), cpu(n).c_str(),
                    ratio(w).c_str(), cpu(w).c_str());
        bMet = bMet && n.bOk && w.bOk && w.dWorstRatio <= cMaxManyRatio;
    }
    std::printf("  the Windows build within %.2f of its bound: %s\n", cMaxManyRatio, verdict(bMet));
    return bMet;
}

// Without pacing the simulated logger answers at once, so what remains above the fixed
// pauses is the cost of the programs and of the pseudo-terminal.
// The CPU time of korvex-cli that is not the update: loading and starting the program.
double startupCpuSeconds(const TBenchOptions& o, const TTempDir& home) {
    std::vector<double> cpu;
    for (int i = 0; i < o.nRepeats; ++i)
        cpu.push_back(
            runChild({o.sCli, "--version"}, {"XDG_CONFIG_HOME=" + home.path().string()}, 60).dCpuSeconds);
    return median(cpu);
}

bool reportUnpaced(const TBenchOptions& o, const TUpdateCase& u, const TTempDir& home) {
    const TFloor floor = reportFloor(o, false);
    const double dStartupCpu = startupCpuSeconds(o, home);
    std::vector<double> wallPerLine, cpuPerLine, updates, rss, exitGaps;
    uint64_t nLines = 0;
    int nDisturbed = 0;
    for (int i = 0; i < o.nRepeats; ++i) {
        const TUpdateResult r = runOneUpdate(o, u, home);
        if (!r.bOk) {
            std::printf("\n%s, unpaced:\n", u.sName.c_str());
            printFailure(r);
            return false;
        }
        nLines = r.stats.nLines;
        nDisturbed += disturbances(u, r).empty() ? 0 : 1;
        exitGaps.push_back((r.child.dExit - r.child.dLastLine) * 1000);
        const double dExchanges = double(r.stats.nLines + r.stats.nFrames);
        updates.push_back(r.dUpdateSeconds);
        wallPerLine.push_back((r.dUpdateSeconds - r.bound.dPauses) / dExchanges * 1e6);
        cpuPerLine.push_back((r.child.dCpuSeconds - dStartupCpu) / dExchanges * 1e6);
        rss.push_back(double(r.child.nMaxRssKb) / 1024.0);
    }
    std::printf("\n%s, unpaced (simulator as fast as it can), median of %d runs, %llu lines each:\n",
                u.sName.c_str(), o.nRepeats, (unsigned long long)nLines);
    std::printf("  update time          %9.3f s  (%.3f to %.3f)\n", median(updates),
                *std::min_element(updates.begin(), updates.end()),
                *std::max_element(updates.begin(), updates.end()));
    const double dWall = median(wallPerLine);
    std::printf("  per exchange         %9.1f us wall above the fixed pauses (updater + simulator + pty)\n",
                dWall);
    // A smoke run's figures are no measurement, but one this far off is a fault of the
    // updater, not of a busy machine.
    const double dOwn = dWall - floor.dLineUs;
    const bool bOwnFarOff = o.bSmoke && dOwn >= cSmokeMaxOwnUsPerExchange;
    std::printf("  updater's own        %9.1f us wall per exchange above the minimal client's %.1f us", dOwn,
                floor.dLineUs);
    if (o.bSmoke)
        std::printf("  far off from %.0f us: %s", cSmokeMaxOwnUsPerExchange, bOwnFarOff ? "YES" : "no");
    std::printf("\n");
    if (bOwnFarOff)
        ++gnFarOffFigures;
    std::printf("  korvex-cli CPU       %9.1f us per exchange (without its %.1f ms of start-up)\n",
                median(cpuPerLine), dStartupCpu * 1000);
    std::printf("  korvex-cli memory    %9.1f MB peak resident\n", median(rss));
    std::printf("  final line to exit   %9.1f ms (at most %.1f)\n", median(exitGaps),
                *std::max_element(exitGaps.begin(), exitGaps.end()));
    if (nDisturbed != 0)
        std::printf("  DISTURBED: %d of the runs needed repeated attempts\n", nDisturbed);
    return true;
}

// ---- Start-up ----------------------------------------------------------------------

// The probe, preloaded into korvex-update, prints "korvex-shown-at <seconds>" on the
// monotonic clock once the main window has been drawn, and ends the program.
bool reportWindow(const TBenchOptions& o, const TTempDir& home) {
    if (o.sUpdate.empty() || o.sProbe.empty() || !fs::exists(o.sUpdate) || !fs::exists(o.sProbe)) {
        std::printf("\nkorvex-update: not built here (Qt 6 Widgets missing), window start not measured\n");
        return true;
    }
    std::vector<double> shown, lifetimes;
    for (int i = 0; i < o.nRepeats; ++i) {
        const TChildRun r = runChild({o.sUpdate},
                                     {"XDG_CONFIG_HOME=" + home.path().string(), "QT_QPA_PLATFORM=offscreen",
                                      "LD_PRELOAD=" + o.sProbe},
                                     60);
        const size_t nPos = r.sOut.find("korvex-shown-at ");
        if (r.nStatus != 0 || nPos == std::string::npos) {
            ++gnFailedRuns;
            std::printf("\nkorvex-update: the window was not shown (exit status %d); output:\n%s\n",
                        r.nStatus, r.sOut.c_str());
            return false;
        }
        shown.push_back((std::strtod(r.sOut.c_str() + nPos + 16, nullptr) - r.dStart) * 1000);
        lifetimes.push_back((r.dExit - r.dStart) * 1000);
    }
    const double dShown = median(shown);
    std::printf("\nkorvex-update start to main window drawn (offscreen), median of %d runs:\n", o.nRepeats);
    std::printf("  window shown         %9.1f ms (%.1f to %.1f)  goal < %.0f ms: %s\n", dShown,
                *std::min_element(shown.begin(), shown.end()), *std::max_element(shown.begin(), shown.end()),
                cMaxShownMs, verdict(dShown < cMaxShownMs));
    std::printf("  start to exit        %9.1f ms\n", median(lifetimes));
    return dShown < cMaxShownMs;
}

bool reportListImages(const TBenchOptions& o, const TTempDir& home) {
    std::vector<double> times, rss;
    for (int i = 0; i < o.nRepeats; ++i) {
        const TChildRun r =
            runChild({o.sCli, "--list-images"}, {"XDG_CONFIG_HOME=" + home.path().string()}, 60);
        if (r.nStatus != 0) {
            ++gnFailedRuns;
            std::printf("\nkorvex-cli --list-images failed (exit status %d):\n%s\n", r.nStatus,
                        r.sOut.c_str());
            return false;
        }
        times.push_back((r.dExit - r.dStart) * 1000);
        rss.push_back(double(r.nMaxRssKb) / 1024.0);
    }
    std::printf("\nkorvex-cli --list-images, start to exit, median of %d runs:\n", o.nRepeats);
    std::printf("  time                 %9.2f ms (%.2f to %.2f), %.1f MB peak resident\n", median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
                median(rss));
    return true;
}

// Every goal in a measurement; in a smoke run only that every run completed.
int finish(const TBenchOptions& o, bool bAllMet) {
    if (o.bSmoke) {
        if (gnFailedRuns == 0)
            std::printf("\nsmoke run: every run completed\n");
        else
            std::printf("\nsmoke run: %d run%s did NOT complete (see above)\n", gnFailedRuns,
                        gnFailedRuns == 1 ? "" : "s");
        if (gnFarOffFigures != 0)
            std::printf("smoke run: %d figure%s far off (see above)\n", gnFarOffFigures,
                        gnFarOffFigures == 1 ? "" : "s");
        return gnFailedRuns == 0 && gnFarOffFigures == 0 ? 0 : 1;
    }
    std::printf("\n%s\n", bAllMet ? "all goals met" : "some goals NOT met (see above)");
    return bAllMet ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    TBenchOptions o;
    const int nStatus = parseArgs(argc, argv, o);
    if (nStatus >= 0)
        return nStatus;
    try {
        printMachine(o.bSpread ? -1 : keepToOneProcessor());
        if (o.bSmoke)
            std::printf("smoke run: each measurement once and unpaced, to see that they all run; its figures "
                        "are no measurement\n");
        TTempDir home;
        TTempDir internalHome;
        writeSettings(home, false);
        writeSettings(internalHome, true);
        TUpdateCase shortImage;
        shortImage.sFile = writeShortImage(internalHome);
        shortImage.nDataLines = cShortImageLines + 1;
        shortImage.sName = "short image file (" + std::to_string(cShortImageLines + 1) + " data lines, V" +
                           std::to_string(cShortImageVersionH) + "." + std::to_string(cShortImageVersionL) +
                           ")";
        TUpdateCase paced = shortImage;
        if (o.bFull) {
            paced = TUpdateCase{};
            paced.nDataLines = int(imageLines(getFWLastLine(cFullImage)).size());
            paced.sName = "built-in image 5 (Korvex 2.06, platform 12, print 30)";
        }
        const TTempDir& pacedHome = o.bFull ? home : internalHome;
        bool bAllMet = true;
        if (o.bFloorOnly) {
            reportFloor(o, true);
            reportFloor(o, false);
            return 0;
        }
        if (o.bManyOnly) {
            bAllMet = reportManyRuns(o, paced, pacedHome);
            if (!o.sWineCli.empty())
                bAllMet = reportWindowsBuild(o, shortImage, internalHome) && bAllMet;
            return finish(o, bAllMet);
        }
        if (o.bPaced) {
            const TFloor floor = o.bSmoke ? TFloor{} : reportFloor(o, true);
            for (bool bErase : {false, true}) {
                if (bErase && !o.bErase)
                    continue;
                TUpdateCase u = paced;
                u.bErase = bErase;
                bAllMet = reportPaced(u, runOneUpdate(o, u, pacedHome), o, floor) && bAllMet;
                std::fflush(stdout);
            }
        }
        TUpdateCase unpaced;
        unpaced.sName = "built-in image 5";
        unpaced.nDataLines = int(imageLines(getFWLastLine(cFullImage)).size());
        unpaced.bPaced = false;
        bAllMet = reportUnpaced(o, unpaced, home) && bAllMet;
        bAllMet = reportWindow(o, home) && bAllMet;
        bAllMet = reportListImages(o, home) && bAllMet;
        // Last: a child's peak memory as wait4() reports it starts at this process's own
        // (Linux carries the high-water mark across exec), and these runs make it grow.
        if (o.bPaced)
            bAllMet = reportManyRuns(o, paced, pacedHome) && bAllMet;
        if (!o.sWineCli.empty())
            bAllMet = reportWindowsBuild(o, shortImage, internalHome) && bAllMet;
        return finish(o, bAllMet);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvex_bench: %s\n", e.what());
        return 1;
    }
}
