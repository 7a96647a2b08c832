// korvex-cli as a user runs it: options, refusals, report lines and exit codes, against
// the simulated logger on a pseudo-terminal.
#include "uCommThread.h"
#include "uSimLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TCliResult {
    int nStatus = -1;
    std::string sOut;
    std::string sErr; // only when asked for
};

// A home for the settings file: the internal mode is on when bInternal.
class TConfigHome {
  public:
    explicit TConfigHome(bool bInternal) {
        FPath = fs::temp_directory_path() / ("korvex-cli-home-" + std::to_string(::getpid()));
        fs::remove_all(FPath);
        fs::create_directories(FPath / "Halvent");
        if (bInternal)
            std::ofstream(FPath / "Halvent" / "Zel.conf")
                << "[General]\nintern=" << KORVEX_ACCESS_CODE << "\n";
    }
    ~TConfigHome() { fs::remove_all(FPath); }
    std::string path() const { return FPath.string(); }

  private:
    fs::path FPath;
};

// Runs korvex-cli with the arguments; sends SIGTERM after nTermAfterMs when given. With
// bStderr, stderr goes to a file and comes back in sErr.
TCliResult runCli(const std::vector<std::string>& args, const TConfigHome& home, int nTermAfterMs = -1,
                  bool bStderr = false) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string sErrFile = home.path() + "/stderr.txt";
    if (bStderr)
        posix_spawn_file_actions_addopen(&actions, 2, sErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argStore = {KORVEX_CLI_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStore)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0)
            envStore.emplace_back(*e);
    envStore.push_back("XDG_CONFIG_HOME=" + home.path());
    std::vector<char*> envp;
    for (std::string& s : envStore)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, KORVEX_CLI_PATH, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    TCliResult r;
    auto start = std::chrono::steady_clock::now();
    bool bTermSent = false;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        ::poll(&p, 1, 20);
        if (p.revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            ssize_t n = ::read(fds[0], buf, sizeof(buf));
            if (n <= 0)
                break;
            r.sOut.append(buf, static_cast<size_t>(n));
        }
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (nTermAfterMs >= 0 && !bTermSent && ms.count() >= nTermAfterMs) {
            ::kill(pid, SIGTERM);
            bTermSent = true;
        }
        if (ms > std::chrono::seconds(120)) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "korvex-cli did not end";
            break;
        }
    }
    ::close(fds[0]);
    int nWait = 0;
    ::waitpid(pid, &nWait, 0);
    r.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
    if (bStderr) {
        std::ifstream in(sErrFile);
        r.sErr.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return r;
}

std::string lastLine(const std::string& s) {
    std::string t = s;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    auto pos = t.rfind('\n');
    return pos == std::string::npos ? t : t.substr(pos + 1);
}

} // namespace

TEST(CliOptions, UsageErrorsAndRefusals) {
    TConfigHome normal(false);
    struct TCase {
        std::vector<std::string> args;
        int nStatus;
    };
    const TCase cases[] = {
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{"--bogus"}, 2},
        {{}, 2},
        {{"--port"}, 2},
        {{"--port", "x", "--max-repeats", "many"}, 2},
        {{"--port", "x", "--file", "image.fw"}, 2},
        {{"--port", "x", "--info-only"}, 2},
        {{"--port", "x", "--no-check-class"}, 2},
        {{"--port", "x", "--no-check-platform"}, 2},
        {{"--port", "x", "--no-check-device-type"}, 2},
    };
    for (const TCase& c : cases) {
        std::string sArgs;
        for (const auto& a : c.args)
            sArgs += a + " ";
        EXPECT_EQ(runCli(c.args, normal).nStatus, c.nStatus) << sArgs;
    }
}

TEST(CliOptions, ListImagesNewestFirst) {
    TConfigHome normal(false);
    TCliResult r = runCli({"--list-images"}, normal);
    EXPECT_EQ(r.nStatus, 0);
    EXPECT_NE(r.sOut.find("Firmware"), std::string::npos);
    const size_t n206 = r.sOut.find("A9e"), n106 = r.sOut.find("08.12.2009 07:40:08");
    ASSERT_NE(n206, std::string::npos);
    ASSERT_NE(n106, std::string::npos);
    EXPECT_LT(n206, n106);
}

TEST(CliRun, UpdatesTheSimulatedLogger) {
    TConfigHome normal(false);
    sim::TSimLogger logger;
    TCliResult r = runCli({"--port", logger.slavePath()}, normal);
    EXPECT_EQ(r.nStatus, 0) << r.sOut;
    EXPECT_EQ(lastLine(r.sOut), "Update Korvex V2.06 succesfully completed.");
    const std::regex line(R"(^\d\d-\d\d-\d\d -> .+$)");
    std::istringstream in(r.sOut);
    std::string s;
    std::getline(in, s);
    EXPECT_TRUE(std::regex_match(s, line)) << s;
    EXPECT_NE(s.find("Start at serial port \"" + logger.slavePath() + "\""), std::string::npos);
    for (const char* t : {"Class 26119 [Korvex]", "Platform 12 [F5328 A]", "Print 30 [A9d]",
                          "Update Korvex V2.06, A9d, BL3.0", "Vector table is programmed.", "Progress 98%"})
        EXPECT_NE(r.sOut.find(t), std::string::npos) << t;
    EXPECT_FALSE(logger.inBootloader());
}

TEST(CliRun, MissingPortEndsWithTen) {
    TConfigHome normal(false);
    TCliResult r = runCli({"--port", "ttyKorvexMissing3"}, normal);
    EXPECT_EQ(r.nStatus, 10);
    EXPECT_EQ(lastLine(r.sOut), "Aborted because serial port \"ttyKorvexMissing3\" is not ready!");
}

// The reason reaches the user twice: in the report, just before the outcome, and on
// stderr; the outcome stays 10.
TEST(CliRun, PortHeldByAnotherProgramSaysSoOnStderr) {
    TConfigHome normal(false);
    sim::TSimLogger logger;
    TPortHandle hHeld = openComPort(logger.slavePath(), cBaudRate);
    ASSERT_NE(hHeld, cInvalidPort);
    TCliResult r = runCli({"--port", logger.slavePath()}, normal, -1, true);
    closeComPort(hHeld);
    EXPECT_EQ(r.nStatus, 10);
    const std::string sBusy = "The serial port is in use by another program: close that program";
    const size_t nReason = r.sOut.find(" -> " + sBusy);
    const size_t nNotReady =
        r.sOut.find(" -> Aborted because serial port \"" + logger.slavePath() + "\" is not ready!");
    ASSERT_NE(nReason, std::string::npos) << r.sOut;
    EXPECT_LT(nReason, nNotReady) << r.sOut;
    EXPECT_EQ(r.sErr.rfind("korvex-cli: " + sBusy, 0), 0u) << r.sErr;
    EXPECT_TRUE(logger.receivedFrames().empty()) << "nothing reached the logger";
}

TEST(CliRun, InternalModeReadInfoOnly) {
    TConfigHome internal(true);
    sim::TSimLogger logger;
    TCliResult r = runCli({"--port", logger.slavePath(), "--info-only"}, internal);
    EXPECT_EQ(r.nStatus, 70) << r.sOut;
    EXPECT_EQ(lastLine(r.sOut), "Only read update info!");
    EXPECT_EQ(logger.runningClass(), 0xC802) << "nothing was programmed";
}

TEST(CliRun, RepeatLimitEndsWithThirty) {
    TConfigHome normal(false);
    sim::TSimConfig c;
    sim::TFaultRule silent;
    silent.kind = sim::TFaultKind::Silence;
    silent.stage = sim::TStage::Identify;
    silent.nTimes = -1;
    c.faults = {silent};
    sim::TSimLogger logger(c);
    TCliResult r = runCli({"--port", logger.slavePath(), "--max-repeats", "1"}, normal);
    EXPECT_EQ(r.nStatus, 30) << r.sOut;
    size_t nStarts = 0;
    for (size_t p = r.sOut.find("Start at serial port"); p != std::string::npos;
         p = r.sOut.find("Start at serial port", p + 1))
        ++nStarts;
    EXPECT_EQ(nStarts, 2u) << "the first run and one repeat";
}

TEST(CliRun, TerminateCancelsAndReleasesThePort) {
    TConfigHome normal(false);
    sim::TSimConfig c;
    c.bPace9600 = true; // slow enough to be stopped on the way
    sim::TSimLogger logger(c);
    TCliResult r = runCli({"--port", logger.slavePath()}, normal, 1500);
    EXPECT_EQ(r.nStatus, 20) << r.sOut;
    EXPECT_EQ(lastLine(r.sOut), "Process cancelled!");
    TPortHandle h = openComPort(logger.slavePath(), cBaudRate);
    EXPECT_NE(h, cInvalidPort) << "the port is free again";
    closeComPort(h);
}
