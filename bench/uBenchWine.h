// korvex-cli.exe, the Windows build, measured under Wine: its COM ports are links in the
// Wine prefix to the simulated loggers' pseudo-terminals, and its wineserver is one of
// this benchmark's own children, so that the CPU time of the server and of the worker
// processes (which Wine starts detached from korvex-cli.exe) is counted with the run.
#pragma once

#include "uBenchChild.h"
#include "uBenchOptions.h"
#include "uInternalMode.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

// The first COM port of the loggers under Wine; lower numbers may name the machine's own
// serial ports in the prefix.
constexpr int cFirstWinePort = 11;

inline std::string findProgram(const std::string& sName) {
    const char* pPath = std::getenv("PATH");
    std::string sDirs = pPath != nullptr ? pPath : "/usr/bin:/bin";
    size_t nStart = 0;
    for (;;) {
        const size_t nEnd = sDirs.find(':', nStart);
        const fs::path candidate = fs::path(sDirs.substr(nStart, nEnd - nStart)) / sName;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        if (nEnd == std::string::npos)
            throw std::runtime_error(sName + " not found on the PATH");
        nStart = nEnd + 1;
    }
}

// Runs a helper program with its output discarded; its exit status.
inline int runQuiet(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argStore = args;
    std::vector<std::string> envStore = childEnvironment({});
    std::vector<char*> argv = pointers(argStore);
    std::vector<char*> envp = pointers(envStore);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    int nStatus = 0;
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

// The Wine prefix and programs of the Windows runs.
class TWine {
  public:
    explicit TWine(const std::string& sExe) : FsExe(sExe) {
        const char* pPrefix = std::getenv("WINEPREFIX");
        if (pPrefix == nullptr || !fs::is_directory(fs::path(pPrefix) / "dosdevices"))
            throw std::runtime_error("--wine-cli needs WINEPREFIX naming a Wine prefix made with wineboot");
        FPrefix = pPrefix;
        FsWine = findProgram("wine");
        FsServer = findProgram("wineserver");
        // Wine starts a process through an intermediate one that exits, and the server
        // detaches itself: as a subreaper this process gets them all to wait for.
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            throw std::runtime_error("prctl(PR_SET_CHILD_SUBREAPER) failed");
    }

    std::vector<std::string> command() const { return {FsWine, FsExe}; }

    // The COM port under which korvex-cli.exe reaches logger nIndex at sSlave.
    std::string linkPort(int nIndex, const std::string& sSlave) const {
        const std::string sPort = "COM" + std::to_string(cFirstWinePort + nIndex);
        const fs::path link = FPrefix / "dosdevices" / ("com" + std::to_string(cFirstWinePort + nIndex));
        std::error_code ec;
        fs::remove(link, ec);
        fs::create_symlink(sSlave, link);
        return sPort;
    }

    // A path of this machine as the Windows program names it (drive Z: is the root).
    static std::string windowsPath(const std::string& sPath) {
        std::string s = "Z:" + sPath;
        for (char& c : s)
            if (c == '/')
                c = '\\';
        return s;
    }

    // A server of the run's own, with the internal mode on for the current user (the
    // short image is a file, which only the internal mode may send).
    void startServer() const {
        stopServer();
        if (runQuiet({FsServer, "-p"}) != 0)
            throw std::runtime_error("wineserver -p failed");
        const std::string sCode = std::to_string(cInternalAccessCode);
        if (runQuiet({FsWine, "reg", "add", "HKCU\\Software\\Halvent\\Zel", "/v", "intern", "/t", "REG_DWORD",
                      "/d", sCode, "/f"}) != 0)
            throw std::runtime_error("wine reg add failed");
    }

    // Ends the server and every Wine process (before the loggers close their pseudo-
    // terminals, which the server holds as its controlling terminal) and returns the CPU
    // seconds of the processes that this process inherited and waited for.
    double stopServer() const {
        runQuiet({FsServer, "-k"});
        runQuiet({FsServer, "-w"});
        double dCpu = 0;
        for (;;) {
            int nStatus = 0;
            rusage usage{};
            const pid_t pid = ::wait4(-1, &nStatus, WNOHANG, &usage);
            if (pid < 0 && errno == EINTR)
                continue;
            if (pid <= 0)
                break;
            dCpu += double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
                    double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
        }
        return dCpu;
    }

  private:
    std::string FsExe;
    fs::path FPrefix;
    std::string FsWine;
    std::string FsServer;
};

} // namespace bench
