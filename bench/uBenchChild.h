// Programs the benchmark measures, run as children: their output lines with the time each
// arrived, their CPU time and peak memory as the kernel counts them.
#pragma once

#include "uBenchOptions.h"

#include "uInternalMode.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

inline double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline const char* verdict(bool bMet) {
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
inline void writeSettings(const TTempDir& home, bool bInternal) {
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
};

inline std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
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

inline std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Reads the child's output until it closes it, noting when each line arrived.
inline void collectOutput(int fd, pid_t pid, double dTimeout, TChildRun& run) {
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
inline long peakMemoryKb(pid_t pid) {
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

inline TChildRun runChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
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

} // namespace bench
