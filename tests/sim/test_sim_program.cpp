// The korvex-sim program as a test or a user starts it.
#include "sim_kit.h"

using namespace sim_kit;
using namespace std::chrono_literals;
using sim::TFaultKind;
using sim::TStage;

extern char** environ;

// The program prints its port first, serves it, keeps its link only while it runs and
// ends cleanly on SIGTERM.
TEST(SimProgram, ServesItsPortUntilTerminated) {
    const std::string sLink = testing::TempDir() + "korvex-sim-test-link";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {KORVEX_SIM_PATH, "--bl-class", "0xC801", "--link", sLink};
    std::vector<char*> argv;
    for (std::string& s : args) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KORVEX_SIM_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string sFirst;
    char ch = 0;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') {
        sFirst += ch;
    }
    close(out[0]);
    EXPECT_EQ(sFirst.rfind("/dev/", 0), 0u) << sFirst;
    {
        TPort port(sLink);
        ASSERT_TRUE(port.isOpen());
        EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0x66, 0x07, 0x02, 0x05));
    }
    kill(pid, SIGTERM);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
    EXPECT_NE(access(sLink.c_str(), F_OK), 0) << "the link is removed";

    pid_t bad = 0;
    std::string sOpt = "--no-such-option";
    char* badArgv[] = {args[0].data(), sOpt.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&bad, KORVEX_SIM_PATH, &quiet, nullptr, badArgv, environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(waitpid(bad, &nStatus, 0), bad);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 2);
}

// --count N: one process, N loggers, one path a line, each answering on its own port.
TEST(SimProgram, ServesSeveralLoggers) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {KORVEX_SIM_PATH, "--count", "3", "--start-in-bootloader"};
    std::vector<char*> argv;
    for (std::string& s : args) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KORVEX_SIM_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::vector<std::string> paths(1);
    char ch = 0;
    while (paths.size() <= 3 && read(out[0], &ch, 1) == 1) {
        if (ch == '\n') {
            paths.emplace_back();
        } else {
            paths.back() += ch;
        }
    }
    close(out[0]);
    paths.pop_back();
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_NE(paths[1], paths[2]);
    for (const std::string& sPath : paths) {
        TPort port(sPath);
        ASSERT_TRUE(port.isOpen()) << sPath;
        EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0xC8, 0x02, 0, 0)) << sPath;
    }
    kill(pid, SIGTERM);
    int nStatus = 0;
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}
