// Workers whose parent dies: korvex-cli on two ports starts a worker process per port;
// when the parent is killed in the middle of the updates, its end closes the workers'
// standard input, and each worker cancels its run and ends with 20 instead of running
// on alone. This test process adopts the orphaned workers (a child subreaper), so that it
// can wait for them and read how they ended. In a program of its own, since the subreaper
// setting holds for the whole process.
#include "common/spawn.h"
#include "uSimLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

using TClock = std::chrono::steady_clock;

// The processes whose parent is this one (the adopted workers), from /proc.
std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string sName = entry.path().filename().string();
        if (sName.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string sStat((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...: the name may hold blanks and parentheses.
        const size_t nClose = sStat.rfind(')');
        if (nClose == std::string::npos)
            continue;
        std::istringstream rest(sStat.substr(nClose + 1));
        std::string sState;
        long nParent = 0;
        if (rest >> sState >> nParent && nParent == ::getpid())
            children.push_back(static_cast<pid_t>(std::stol(sName)));
    }
    return children;
}

// Reads the parent's output until every port has shown a progress line or the deadline
// passes; returns the ports that have.
size_t waitForProgress(int nFd, const std::vector<std::string>& ports, TClock::time_point deadline,
                       std::string& sOut) {
    std::map<std::string, bool> seen;
    std::string sLine;
    while (seen.size() < ports.size() && TClock::now() < deadline) {
        pollfd p{nFd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(nFd, buf, sizeof(buf));
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                sLine += buf[i];
                continue;
            }
            sOut += sLine + "\n";
            for (const std::string& sPort : ports)
                if (sLine.find("[" + sPort + "]") == 0 && sLine.find("-> Progress ") != std::string::npos)
                    seen[sPort] = true;
            sLine.clear();
        }
    }
    return seen.size();
}

} // namespace

TEST(CliOrphanedWorkers, CancelWhenTheirParentIsKilled) {
#ifndef __linux__
    GTEST_SKIP() << "adopting orphaned processes (PR_SET_CHILD_SUBREAPER) is Linux only";
#else
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Paced at 9600 baud: an update takes minutes, so both runs are in the middle of
    // programming when the parent dies.
    sim::TSimConfig config;
    config.bPace9600 = true;
    sim::TSimLogger loggerA(config);
    sim::TSimLogger loggerB(config);
    const std::vector<std::string> ports = {loggerA.slavePath(), loggerB.slavePath()};

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    TSpawn cli;
    cli.args = {KORVEX_CLI_PATH, "--port", ports[0], "--port", ports[1]};
    cli.nOut = out[1];
    cli.closeInChild = {out[0]};
    pid_t parent = 0;
    ASSERT_EQ(spawnProgram(cli, parent), 0);
    ::close(out[1]);

    std::string sOut;
    const size_t nRunning = waitForProgress(out[0], ports, TClock::now() + std::chrono::seconds(60), sOut);
    ::kill(parent, SIGKILL);
    int nStatus = 0;
    ASSERT_EQ(::waitpid(parent, &nStatus, 0), parent);
    ::close(out[0]);
    ASSERT_EQ(nRunning, ports.size()) << "both workers were programming when the parent died:\n" << sOut;
    EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL);

    // The two workers, now ours: each ends by itself, cancelled (20), long before its
    // update could have been complete.
    std::vector<int> ends;
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (ends.size() < ports.size() && TClock::now() < deadline) {
        const pid_t pid = ::waitpid(-1, &nStatus, WNOHANG);
        if (pid > 0) {
            ends.push_back(WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 1000 + WTERMSIG(nStatus));
            continue;
        }
        ASSERT_EQ(pid, 0) << "no worker left to wait for";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever did not end is ended here, so that no worker outlives the test.
    if (ends.size() < ports.size()) {
        ADD_FAILURE() << ends.size() << " of " << ports.size() << " workers ended within 30 s of the parent";
        for (pid_t pid : childrenOfThisProcess())
            ::kill(pid, SIGKILL);
        while (::waitpid(-1, &nStatus, 0) > 0) {
        }
    }
    EXPECT_EQ(ends, std::vector<int>(ports.size(), 20)) << "exit statuses (1000 + signal when killed)";
    EXPECT_TRUE(loggerA.inBootloader());
    EXPECT_TRUE(loggerB.inBootloader());
#endif
}
