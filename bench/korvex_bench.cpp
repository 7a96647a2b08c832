// korvex_bench: how close an update comes to what the serial line allows.
//
// The updater is the real korvex-cli process; the simulated logger runs in this process,
// so the CPU time and the peak memory that wait4() reports for the child are the
// updater's alone. The update time is taken at the updater's own report lines: the
// first is written just before its worker opens the port and sends the first wake
// frame, the last right after the run's final notification.
//
// The bound of a run is what the line and the logger make unavoidable: every byte that
// crossed the line in either direction at 960 bytes a second (the exchanges are strictly
// one at a time), the fixed pauses of the run, and the flash write and restart times the
// simulated logger actually spent. A frame or line that takes no reply is still on the
// line during the pause that follows it, and the logger restarts during the pause after
// end programming: those parts run side by side and are counted once.
#include "uFWVersions.h"
#include "uInternalMode.h"
#include "uSimLogger.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// 9600 baud, 10 bits a byte.
constexpr double cLineBytesPerSecond = 960.0;

// Fixed pauses of a run, in seconds, as the updater makes them.
constexpr double cWakePause = 0.100;
constexpr double cSwitchPause = 0.001;
constexpr double cBeforeEndPause = 0.500;
constexpr double cRestartPause = 2.000;
constexpr double cEraseFramePause = 0.010;
constexpr double cStatusPollPause = 0.100;
constexpr double cEraseClosePause = 2.000;

// Bytes of the requests that take no reply.
constexpr double cFrameBytes = 8;
constexpr double cEndRequestBytes = 13;

// Goals of the update.
constexpr double cMaxRatio = 1.02;
constexpr double cMaxCpuShare = 0.01;
constexpr double cMaxShownMs = 300;
constexpr double cMaxRssMb = 10;
// Goals of many loggers at once: every logger within this ratio of its bound, and the CPU
// time of korvex-cli and its workers per logger; the counts of loggers run by default.
constexpr double cMaxManyRatio = 1.01;
constexpr double cMaxManyCpuShare = 0.005;
const std::vector<int> cManyLoggers = {1, 8, 32};
// How often the peak memory of korvex-cli and of each of its workers is read.
constexpr auto cMemorySampling = std::chrono::milliseconds(100);

// Lines of built-in image 5 in the short image file of the quick mode.
constexpr int cShortImageLines = 40;
constexpr int cFullImage = 5;

struct TBenchOptions {
    bool bFull = false;
    int nRepeats = 5;
    uint32_t nWriteUs = 5000;
    uint32_t nRestartMs = 300;
    uint32_t nAdapterLatencyMs = 0; // 0: no USB adapter between the logger and the port
    bool bErase = true;             // the paced run with the memory erase too
    bool bPaced = true;
    bool bFloorOnly = false;
    bool bManyOnly = false;
    std::vector<int> manyLoggers = cManyLoggers;
    std::string sCli = KORVEX_CLI_PATH;
    std::string sUpdate = KORVEX_UPDATE_PATH;
    std::string sProbe = KORVEX_SHOWN_PROBE_PATH;
};

const char cUsage[] =
    "Usage: korvex_bench [--full] [options]\n"
    "Updates the simulated logger with the real korvex-cli at 9600 baud and compares the\n"
    "update time with what the line allows, for one logger and for 1, 8 and 32 at once; then\n"
    "the same without pacing, the start of korvex-update (offscreen) and korvex-cli\n"
    "--list-images.\n"
    "\n"
    "  --full            built-in image 5 on the default logger (about 3.5 and 4 minutes)\n"
    "                    instead of a short image file in the internal mode\n"
    "  --write-us N      flash write time per programmed line (5000)\n"
    "  --restart-ms N    the logger's restart time after end programming (300)\n"
    "  --repeat N        runs of the unpaced and start-up measurements (5)\n"
    "  --adapter-latency MS  the logger's replies reach the port through an FTDI-type USB\n"
    "                    adapter with this latency timer (0: none, the default)\n"
    "  --no-erase        the paced update without the memory erase only\n"
    "  --no-paced        only the unpaced and start-up measurements\n"
    "  --floor           only the floors of the simulated line, paced and unpaced: a minimal\n"
    "                    client's time above the bound (is the machine quiet enough?)\n"
    "  --many [N,N,...]  only N paced loggers updated by one korvex-cli run, for each N\n"
    "                    given (1,8,32)\n"
    "  --cli PATH, --update PATH, --probe PATH   programs to measure (this build's)\n";

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

const char* verdict(bool bMet) {
    return bMet ? "met" : "NOT met";
}

// A private directory for settings and files, removed at the end.
class TTempDir {
  public:
    TTempDir() {
        std::string sTemplate = (fs::temp_directory_path() / "korvex-bench-XXXXXX").string();
        if (::mkdtemp(sTemplate.data()) == nullptr)
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        FPath = sTemplate;
    }
    ~TTempDir() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const fs::path& path() const { return FPath; }

  private:
    fs::path FPath;
};

// A settings home; the internal mode is on when bInternal.
void writeSettings(const TTempDir& home, bool bInternal) {
    fs::create_directories(home.path() / "Halvent");
    std::ofstream f(home.path() / "Halvent" / "Zel.conf");
    f << "[General]\n";
    if (bInternal)
        f << "intern=" << cInternalAccessCode << "\n";
}

// ---- Child processes ---------------------------------------------------------------

struct TChildRun {
    int nStatus = -1; // exit status, or 128 + signal
    double dStart = 0, dExit = 0;
    double dFirstLine = -1, dLastLine = -1;
    double dCpuSeconds = 0, dUserSeconds = 0; // all of it, and the part spent in the program itself
    long nMaxRssKb = 0;
    long nWaits = 0, nPreemptions = 0; // voluntary and involuntary context switches
    // With bSampleMemory: the peak of korvex-cli itself and of its largest worker, as their
    // VmHWM read every cMemorySampling (what grew after the last reading is not seen).
    long nParentPeakKb = 0, nWorkerPeakKb = 0;
    int nWorkersSeen = 0;
    std::string sOut;
    std::vector<std::pair<double, std::string>> lines; // each whole line with the time it arrived

    double updateSeconds() const { return dLastLine - dFirstLine; }
};

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string s = *e;
        const bool bOurs = s.rfind("XDG_CONFIG_HOME=", 0) == 0 || s.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
                           s.rfind("LD_PRELOAD=", 0) == 0;
        if (!bOurs)
            env.push_back(s);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Reads the child's output until it closes it, noting when each line arrived.
void collectOutput(int fd, pid_t pid, double dTimeout, TChildRun& run) {
    char buffer[4096];
    for (;;) {
        if (monotonicSeconds() - run.dStart > dTimeout) {
            ::kill(pid, SIGKILL);
            run.sOut += "\n[korvex_bench: killed after the time-out]\n";
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const double dNow = monotonicSeconds();
        const size_t nWhole = run.sOut.rfind('\n') + 1;
        run.sOut.append(buffer, size_t(n));
        if (std::memchr(buffer, '\n', size_t(n)) != nullptr) {
            if (run.dFirstLine < 0)
                run.dFirstLine = dNow;
            run.dLastLine = dNow;
            for (size_t nStart = nWhole, nEnd = 0; (nEnd = run.sOut.find('\n', nStart)) != std::string::npos;
                 nStart = nEnd + 1)
                run.lines.emplace_back(dNow, run.sOut.substr(nStart, nEnd - nStart));
        }
    }
}

// Runs a program with its standard output and error on a pipe and returns what the
// kernel says it cost: its own CPU time and peak memory, not those of this process.
// The peak resident memory (VmHWM) of a process in KiB; 0 once it has ended.
long peakMemoryKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string sLine; std::getline(status, sLine);)
        if (sLine.rfind("VmHWM:", 0) == 0)
            return std::atol(sLine.c_str() + 6);
    return 0;
}

// Reads the peaks of a process and of its children until stopped.
class TMemorySampler {
  public:
    explicit TMemorySampler(pid_t pid) : FPid(pid), FThread([this] { sample(); }) {}
    ~TMemorySampler() { stop(); }
    void stop() {
        if (!FThread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FbStop = true;
        }
        FCond.notify_one();
        FThread.join();
    }
    void result(TChildRun& run) {
        stop();
        run.nParentPeakKb = FnParentKb;
        run.nWorkersSeen = static_cast<int>(FWorkers.size());
        for (const auto& [pid, nKb] : FWorkers)
            run.nWorkerPeakKb = std::max(run.nWorkerPeakKb, nKb);
    }

  private:
    void sample() {
        std::unique_lock<std::mutex> lock(FMutex);
        while (!FbStop) {
            FnParentKb = std::max(FnParentKb, peakMemoryKb(FPid));
            std::error_code ec;
            const std::string sTasks = "/proc/" + std::to_string(FPid) + "/task";
            for (std::filesystem::directory_iterator it(sTasks, ec), end; !ec && it != end;
                 it.increment(ec)) {
                std::ifstream children(it->path() / "children");
                for (pid_t child = 0; children >> child;)
                    FWorkers[child] = std::max(FWorkers[child], peakMemoryKb(child));
            }
            FCond.wait_for(lock, cMemorySampling, [this] { return FbStop; });
        }
    }

    pid_t FPid;
    std::mutex FMutex;
    std::condition_variable FCond;
    bool FbStop = false;
    long FnParentKb = 0;
    std::map<pid_t, long> FWorkers;
    std::thread FThread;
};

TChildRun runChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                   double dTimeout, bool bSampleMemory = false) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> argStore = args;
    std::vector<std::string> envStore = childEnvironment(extraEnv);
    std::vector<char*> argv = pointers(argStore);
    std::vector<char*> envp = pointers(envStore);
    TChildRun run;
    pid_t pid = 0;
    run.dStart = monotonicSeconds();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    std::unique_ptr<TMemorySampler> sampler;
    if (bSampleMemory)
        sampler = std::make_unique<TMemorySampler>(pid);
    collectOutput(fds[0], pid, dTimeout, run);
    ::close(fds[0]);
    if (sampler)
        sampler->result(run);
    int nStatus = 0;
    rusage usage{};
    while (::wait4(pid, &nStatus, 0, &usage) < 0 && errno == EINTR) {
    }
    run.dExit = monotonicSeconds();
    run.nStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    run.dUserSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6;
    run.dCpuSeconds =
        run.dUserSeconds + double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
    run.nMaxRssKb = usage.ru_maxrss;
    run.nWaits = usage.ru_nvcsw;
    run.nPreemptions = usage.ru_nivcsw;
    return run;
}

// ---- The bound of a run ------------------------------------------------------------

// What the simulated logger heard, by kind.
struct TRequestCounts {
    int nWake = 0, nSwitch = 0, nEndProgramming = 0;
    int nEraseBegin = 0, nEraseEnd = 0, nEraseBlock = 0, nEraseStatus = 0, nEraseClose = 0;
};

TRequestCounts countRequests(const sim::TSimLogger& logger) {
    TRequestCounts c;
    for (const std::array<uint8_t, 8>& f : logger.receivedFrames()) {
        if (std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0; }))
            c.nWake++;
        else if (f[0] == 0x85 && f[1] == 3)
            c.nSwitch++;
        else if (f[0] == 0x85 && f[1] == 2)
            c.nEraseClose++;
        else if (f[0] == 0x8A && f[1] == 1)
            c.nEraseBegin++;
        else if (f[0] == 0x8A && f[1] == 2)
            c.nEraseEnd++;
        else if (f[0] == 0x8A && f[1] == 3)
            c.nEraseStatus++;
        else if (f[0] == 0x8A && f[1] == 6)
            c.nEraseBlock++;
    }
    for (const std::string& s : logger.receivedLines())
        if (s == ":0100000533C7" || s == ":0100000513E7")
            c.nEndProgramming++;
    return c;
}

struct TBound {
    uint64_t nBytes = 0;
    double dWire = 0, dPauses = 0, dWrite = 0, dRestart = 0;
    double dRestartBeyond = 0; // the part of the restart that the pause after end programming does not cover
    double dOverlap = 0;       // requests without reply on the line during the pause after them
    int nUnsuccessfulPolls = 0;

    double total() const { return dWire + dPauses + dWrite + dRestartBeyond - dOverlap; }
};

TBound computeBound(const sim::TSimLogger& logger) {
    const sim::TSimStats stats = logger.stats();
    const TRequestCounts c = countRequests(logger);
    TBound b;
    b.nBytes = stats.nBytesIn + stats.nBytesOut;
    b.dWire = double(b.nBytes) / cLineBytesPerSecond;
    b.nUnsuccessfulPolls = std::max(0, c.nEraseStatus - c.nEraseBlock);
    b.dPauses = c.nWake * cWakePause + c.nSwitch * cSwitchPause +
                c.nEndProgramming * (cBeforeEndPause + cRestartPause) +
                (c.nEraseBegin + c.nEraseEnd) * cEraseFramePause + b.nUnsuccessfulPolls * cStatusPollPause +
                c.nEraseClose * cEraseClosePause;
    b.dWrite = stats.dWriteSeconds;
    b.dRestart = stats.dRestartSeconds;
    const double dFrame = cFrameBytes / cLineBytesPerSecond;
    const double dEnd = cEndRequestBytes / cLineBytesPerSecond;
    b.dOverlap = c.nWake * std::min(dFrame, cWakePause) + c.nSwitch * std::min(dFrame, cSwitchPause) +
                 c.nEndProgramming * std::min(dEnd, cRestartPause) +
                 c.nEraseClose * std::min(dFrame, cEraseClosePause);
    b.dRestartBeyond = std::max(0.0, c.nEndProgramming * (dEnd - cRestartPause) + b.dRestart);
    return b;
}

// The default logger fits image 5: application 26119 over a 0xC802 bootloader, platform
// 12, print 30.
sim::TSimConfig loggerConfig(const TBenchOptions& o, bool bPaced) {
    sim::TSimConfig c;
    c.bPace9600 = bPaced;
    c.nLineWriteUs = bPaced ? o.nWriteUs : 0;
    c.nRestartMs = bPaced ? o.nRestartMs : 0;
    c.nAdapterLatencyMs = o.nAdapterLatencyMs;
    return c;
}

// ---- The floor of the simulated line -----------------------------------------------

// A client as small as one can be: a raw descriptor, one write, then poll and read until
// the reply is whole. Whatever it needs above the bound belongs to the simulated logger,
// the pseudo-terminal and the machine, not to the updater.
class TRawPort {
  public:
    explicit TRawPort(const std::string& sPath) {
        Ffd = ::open(sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        if (Ffd < 0 || ::tcgetattr(Ffd, &tio) != 0)
            throw std::runtime_error("cannot open " + sPath);
        ::cfmakeraw(&tio);
        ::tcsetattr(Ffd, TCSANOW, &tio);
    }
    ~TRawPort() { ::close(Ffd); }
    TRawPort(const TRawPort&) = delete;
    TRawPort& operator=(const TRawPort&) = delete;

    bool exchange(const std::string& sRequest, size_t nReply) {
        if (::write(Ffd, sRequest.data(), sRequest.size()) != ssize_t(sRequest.size()))
            return false;
        char buffer[256];
        size_t nGot = 0;
        while (nGot < nReply) {
            pollfd p{Ffd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return false;
            const ssize_t n = ::read(Ffd, buffer, std::min(sizeof(buffer), nReply - nGot));
            if (n > 0)
                nGot += size_t(n);
        }
        return true;
    }

  private:
    int Ffd = -1;
};

struct TFloorPart {
    int nExchanges = 0;
    double dSeconds = 0, dBound = 0, dCpuSeconds = 0;
    double overheadUs() const { return (dSeconds - dBound) / nExchanges * 1e6; }
    double cpuUs() const { return dCpuSeconds / nExchanges * 1e6; }
};

// One exchange for each request; the bound from what the simulated logger saw (without
// pacing the line costs nothing).
TFloorPart floorExchanges(const sim::TSimLogger& logger, TRawPort& port, bool bPaced,
                          const std::vector<std::string>& requests, size_t nReply) {
    const sim::TSimStats before = logger.stats();
    TFloorPart part;
    const double dStart = monotonicSeconds();
    const double dCpuStart = threadCpuSeconds();
    for (const std::string& s : requests) {
        if (!port.exchange(s, nReply))
            throw std::runtime_error("the simulated logger did not answer the floor client");
        ++part.nExchanges;
    }
    part.dCpuSeconds = threadCpuSeconds() - dCpuStart;
    part.dSeconds = monotonicSeconds() - dStart;
    const sim::TSimStats after = logger.stats();
    const uint64_t nBytes = after.nBytesIn + after.nBytesOut - before.nBytesIn - before.nBytesOut;
    const double dWire = bPaced ? double(nBytes) / cLineBytesPerSecond : 0;
    part.dBound = dWire + after.dWriteSeconds - before.dWriteSeconds;
    return part;
}

std::vector<std::string> imageLines(int nCount) {
    std::vector<std::string> lines;
    TBl3FileHeader unused;
    int32_t nUnused = 0;
    std::u16string sWide;
    for (int32_t j = 0; j < nCount; ++j) {
        getFWData(cFullImage, cFWDataLine, j, unused, nUnused, sWide);
        lines.push_back(toAnsi(sWide));
    }
    return lines;
}

struct TFloor {
    double dFrameUs = 0, dLineUs = 0;
    double dFrameCpuUs = 0; // CPU time of the client per frame exchange
};

const std::string cIdentifyFrame("\x81\0\0\0\0\0\0\xAA", 8);

// Paced: 100 frames and 20 lines (about 8 seconds); unpaced: 500 frames and 600 lines.
TFloor reportFloor(const TBenchOptions& o, bool bPaced) {
    const int nFrames = bPaced ? 100 : 500;
    const int nLines = bPaced ? 20 : 600;
    sim::TSimConfig c = loggerConfig(o, bPaced);
    c.bStartInBootloader = true;
    sim::TSimLogger logger(c);
    TRawPort port(logger.slavePath());
    const TFloorPart frames =
        floorExchanges(logger, port, bPaced, std::vector<std::string>(nFrames, cIdentifyFrame), 8);
    floorExchanges(logger, port, bPaced, {":0100000531C9"}, 13); // start programming
    std::vector<std::string> lines = imageLines(getFWLastLine(cFullImage));
    lines.resize(size_t(nLines), lines.front()); // a line written again reads back the same
    const TFloorPart lineExchanges = floorExchanges(logger, port, bPaced, lines, 139);
    std::printf("\nfloor of the %s simulated line (a minimal client, no updater):\n",
                bPaced ? "paced" : "unpaced");
    std::printf("  command frame        %9.1f us per exchange above its bound, %.1f us CPU (%d exchanges of "
                "16 bytes)\n",
                frames.overheadUs(), frames.cpuUs(), frames.nExchanges);
    std::printf("  data line            %9.1f us per exchange above its bound, %.1f us CPU (%d exchanges of "
                "278 bytes)\n",
                lineExchanges.overheadUs(), lineExchanges.cpuUs(), lineExchanges.nExchanges);
    return {frames.overheadUs(), lineExchanges.overheadUs(), frames.cpuUs()};
}

// The CPU time that the minimal client needs for a paced frame exchange now. The kernel of
// a virtual machine charges its work to whichever process runs, so when the host is busy
// this grows, and with it every CPU figure taken at the same time.
double clientCpuPerFrameUs(const TBenchOptions& o) {
    constexpr int cFrames = 50;
    sim::TSimConfig c = loggerConfig(o, true);
    c.bStartInBootloader = true;
    sim::TSimLogger logger(c);
    TRawPort port(logger.slavePath());
    return floorExchanges(logger, port, true, std::vector<std::string>(cFrames, cIdentifyFrame), 8).cpuUs();
}

// ---- The short image of the quick mode ---------------------------------------------

// The first lines of built-in image 5 and its vector line (block 0x03DF, byte 0xF7C0,
// which begins with the class and version that the logger reports after its restart),
// under the header of image 5.
std::string writeShortImage(const TTempDir& dir) {
    const TBl3FileHeader h = getFWHeader(cFullImage);
    const fs::path path = dir.path() / "short.fw";
    std::ofstream f(path, std::ios::binary);
    f << "bootloader=" << h.zel_bl << "\nbootloader version=" << h.zel_bl_ver << "\nclass=" << h.zel_class
      << "\nversionH=" << h.zel_verH << "\nversionL=" << h.zel_verL << "\nplatform=" << h.zel_platform
      << "\nprint=" << h.zel_print << "\ndate=" << h.zel_date << "\n";
    const std::vector<std::string> lines = imageLines(getFWLastLine(cFullImage));
    for (size_t j = 0; j < lines.size(); ++j)
        if (j < cShortImageLines || lines[j].compare(3, 4, "03DF") == 0)
            f << lines[j] << "\n";
    f << ":00000001FF\n";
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
};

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

void printFailure(const TUpdateResult& r) {
    std::printf("  korvex-cli exit status %d; its output:\n%s\n", r.child.nStatus, r.child.sOut.c_str());
}

bool reportPaced(const TUpdateCase& u, const TUpdateResult& r, const TBenchOptions& o, const TFloor& floor) {
    std::printf("\n%s: %s, 9600 baud, flash write %u us a line, restart %u ms", u.sName.c_str(),
                u.bErase ? "with the memory erase" : "without erase", o.nWriteUs, o.nRestartMs);
    if (o.nAdapterLatencyMs > 0)
        std::printf(", USB adapter latency %u ms", o.nAdapterLatencyMs);
    std::printf("\n");
    if (!r.bOk) {
        printFailure(r);
        return false;
    }
    const double dUpdate = r.child.updateSeconds();
    const TBound& b = r.bound;
    const double dRatio = dUpdate / b.total();
    const double dShare = r.child.dCpuSeconds / dUpdate;
    const double dRssMb = double(r.child.nMaxRssKb) / 1024.0;
    std::printf("  simulator saw        %llu lines (%llu programmed), %llu frames, %llu bytes in, %llu out\n",
                (unsigned long long)r.stats.nLines, (unsigned long long)r.stats.nProgrammedLines,
                (unsigned long long)r.stats.nFrames, (unsigned long long)r.stats.nBytesIn,
                (unsigned long long)r.stats.nBytesOut);
    std::printf("  update time          %9.3f s  (korvex-cli: first report line to final line)\n", dUpdate);
    std::printf("  bound                %9.3f s  = line %.3f + pauses %.3f + flash writes %.3f\n", b.total(),
                b.dWire, b.dPauses, b.dWrite);
    std::printf("                                    + restart %.3f beyond its pause (restart took %.3f)"
                " - %.3f side by side\n",
                b.dRestartBeyond, b.dRestart, b.dOverlap);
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
// arrives: from its first to its final line. wait4() counts the CPU time of korvex-cli and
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

TManyResult reportMany(const TBenchOptions& o, const TUpdateCase& u, const TTempDir& home, int nLoggers) {
    std::vector<std::unique_ptr<sim::TSimLogger>> loggers;
    std::vector<std::string> args = {o.sCli, "--max-repeats", "0"};
    for (int i = 0; i < nLoggers; ++i) {
        loggers.push_back(std::make_unique<sim::TSimLogger>(loggerConfig(o, true)));
        args.push_back("--port");
        args.push_back(loggers.back()->slavePath());
    }
    if (!u.sFile.empty()) {
        for (const char* p :
             {"--file", u.sFile.c_str(), "--no-check-class", "--no-check-platform", "--no-check-device-type"})
            args.push_back(p);
    }
    TManyResult m;
    m.nLoggers = nLoggers;
    const TChildRun r = runChild(args, {"XDG_CONFIG_HOME=" + home.path().string()}, 3600, true);
    std::printf("\n%d logger%s at once, %s: 9600 baud, flash write %u us a line, restart %u ms\n", nLoggers,
                nLoggers == 1 ? "" : "s", u.sName.c_str(), o.nWriteUs, o.nRestartMs);
    if (r.nStatus != 0) {
        std::printf("  korvex-cli exit status %d; its output:\n%s\n", r.nStatus, r.sOut.c_str());
        return m;
    }
    std::printf("  %-14s %10s %10s %9s %s\n", "logger", "update", "bound", "ratio", "");
    double dStart = -1, dEnd = -1;
    int nDisturbed = 0;
    for (const auto& logger : loggers) {
        double dFirst = 0, dLast = 0;
        TUpdateResult one;
        if (!portLines(r, logger->slavePath(), nLoggers == 1, dFirst, dLast, one.child.sOut)) {
            std::printf("  %s: no lines from korvex-cli\n", logger->slavePath().c_str());
            return m;
        }
        dStart = dStart < 0 ? dFirst : std::min(dStart, dFirst);
        dEnd = std::max(dEnd, dLast);
        const TBound b = computeBound(*logger);
        const double dRatio = (dLast - dFirst) / b.total();
        m.dWorstRatio = std::max(m.dWorstRatio, dRatio);
        one.stats = logger->stats();
        const std::string sDisturbed = disturbances(u, one);
        nDisturbed += sDisturbed.empty() ? 0 : 1;
        std::printf("  %-14s %8.3f s %8.3f s %9.4f%s%s\n", logger->slavePath().c_str(), dLast - dFirst,
                    b.total(), dRatio, sDisturbed.empty() ? "" : "  DISTURBED:", sDisturbed.c_str());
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
    std::printf("  korvex-cli CPU       %9.3f s%s (%.3f s in user space) over %.3f s\n", m.dCpuSeconds,
                sWorkers.c_str(), m.dUserSeconds, m.dRunSeconds);
    std::printf("                       %9.3f %% of one core per logger   goal < %.1f %%: %s\n",
                m.cpuSharePerLogger() * 100, cMaxManyCpuShare * 100,
                verdict(m.cpuSharePerLogger() < cMaxManyCpuShare));
    std::printf("                                    (%ld context switches to wait, %ld preempted)\n",
                r.nWaits, r.nPreemptions);
    std::printf("  peak memory          korvex-cli %.1f MB, largest of its %d workers %.1f MB (read every %d "
                "ms); wait4: %.1f MB\n",
                r.nParentPeakKb / 1024.0, r.nWorkersSeen, r.nWorkerPeakKb / 1024.0,
                static_cast<int>(cMemorySampling.count()), r.nMaxRssKb / 1024.0);
    if (nDisturbed != 0)
        std::printf("  DISTURBED: %d of the loggers needed repeated attempts or runs\n", nDisturbed);
    return m;
}

bool reportManyRuns(const TBenchOptions& o, const TUpdateCase& u, const TTempDir& home) {
    std::vector<TManyResult> results;
    for (int nLoggers : o.manyLoggers) {
        results.push_back(reportMany(o, u, home, nLoggers));
        std::fflush(stdout);
    }
    bool bMet = true;
    std::printf("\nmany loggers at once, %s:\n", u.sName.c_str());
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
        bMet = bMet && m.dWorstRatio <= cMaxManyRatio && m.cpuSharePerLogger() < cMaxManyCpuShare;
    }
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
        updates.push_back(r.child.updateSeconds());
        wallPerLine.push_back((r.child.updateSeconds() - r.bound.dPauses) / dExchanges * 1e6);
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
    std::printf("  updater's own        %9.1f us wall per exchange above the minimal client's %.1f us\n",
                dWall - floor.dLineUs, floor.dLineUs);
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

// ---- Command line ------------------------------------------------------------------

bool parseNumber(const char* pText, uint32_t& nValue) {
    char* pEnd = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(pText, &pEnd, 10);
    if (errno != 0 || pEnd == pText || *pEnd != '\0' || n > 100000000)
        return false;
    nValue = static_cast<uint32_t>(n);
    return true;
}

// "1,8,32": counts of loggers from 1 to 64.
bool parseCounts(const std::string& sText, std::vector<int>& counts) {
    counts.clear();
    size_t nStart = 0;
    for (;;) {
        const size_t nEnd = sText.find(',', nStart);
        uint32_t n = 0;
        const std::string sCount = sText.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
        if (!parseNumber(sCount.c_str(), n) || n < 1 || n > 64)
            return false;
        counts.push_back(static_cast<int>(n));
        if (nEnd == std::string::npos)
            return true;
        nStart = nEnd + 1;
    }
}

// -1 when the arguments are fine, else the exit status.
int parseArgs(int argc, char** argv, TBenchOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        const bool bHasValue = i + 1 < argc;
        uint32_t n = 0;
        if (s == "--full") {
            o.bFull = true;
        } else if (s == "--no-paced") {
            o.bPaced = false;
        } else if (s == "--floor") {
            o.bFloorOnly = true;
        } else if (s == "--many") {
            o.bManyOnly = true;
            if (bHasValue && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
                if (!parseCounts(argv[i + 1], o.manyLoggers)) {
                    std::fprintf(stderr, "korvex_bench: --many takes counts such as 1,8,32\n");
                    return 2;
                }
                ++i;
            }
        } else if (s == "--write-us" && bHasValue && parseNumber(argv[i + 1], n)) {
            o.nWriteUs = n;
            ++i;
        } else if (s == "--restart-ms" && bHasValue && parseNumber(argv[i + 1], n)) {
            o.nRestartMs = n;
            ++i;
        } else if (s == "--adapter-latency" && bHasValue && parseNumber(argv[i + 1], n) && n <= 255) {
            o.nAdapterLatencyMs = n;
            ++i;
        } else if (s == "--no-erase") {
            o.bErase = false;
        } else if (s == "--repeat" && bHasValue && parseNumber(argv[i + 1], n) && n > 0) {
            o.nRepeats = int(n);
            ++i;
        } else if (s == "--cli" && bHasValue) {
            o.sCli = argv[++i];
        } else if (s == "--update" && bHasValue) {
            o.sUpdate = argv[++i];
        } else if (s == "--probe" && bHasValue) {
            o.sProbe = argv[++i];
        } else if (s == "--help" || s == "-h") {
            std::fputs(cUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "korvex_bench: bad argument '%s'\n%s", s.c_str(), cUsage);
            return 2;
        }
    }
    return -1;
}

void printMachine() {
    char sHost[256] = {};
    ::gethostname(sHost, sizeof(sHost) - 1);
    double loads[3] = {};
    const int nLoads = ::getloadavg(loads, 3);
    std::printf("korvex_bench on %s, %ld processors, load average %.2f\n", sHost,
                ::sysconf(_SC_NPROCESSORS_ONLN), nLoads > 0 ? loads[0] : -1.0);
}

} // namespace

int main(int argc, char** argv) {
    TBenchOptions o;
    const int nStatus = parseArgs(argc, argv, o);
    if (nStatus >= 0)
        return nStatus;
    try {
        printMachine();
        TTempDir home;
        TTempDir internalHome;
        writeSettings(home, false);
        writeSettings(internalHome, true);
        TUpdateCase paced;
        paced.nDataLines = int(imageLines(getFWLastLine(cFullImage)).size());
        if (o.bFull) {
            paced.sName = "built-in image 5 (Korvex 2.06, platform 12, print 30)";
        } else {
            paced.sFile = writeShortImage(internalHome);
            paced.nDataLines = cShortImageLines + 1;
            paced.sName =
                "short image file (" + std::to_string(cShortImageLines + 1) + " data lines of image 5)";
        }
        const TTempDir& pacedHome = o.bFull ? home : internalHome;
        bool bAllMet = true;
        if (o.bFloorOnly) {
            reportFloor(o, true);
            reportFloor(o, false);
            return 0;
        }
        if (o.bManyOnly) {
            const bool bMet = reportManyRuns(o, paced, pacedHome);
            std::printf("\n%s\n", bMet ? "all goals met" : "some goals NOT met (see above)");
            return bMet ? 0 : 1;
        }
        if (o.bPaced) {
            const TFloor floor = reportFloor(o, true);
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
        std::printf("\n%s\n", bAllMet ? "all goals met" : "some goals NOT met (see above)");
        return bAllMet ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvex_bench: %s\n", e.what());
        return 1;
    }
}
