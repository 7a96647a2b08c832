// The korvex-sim program as a test or a user starts it.
#include "common/spawn.h"
#include "sim_kit.h"

using namespace sim_kit;
using namespace std::chrono_literals;
using sim::TFaultKind;
using sim::TStage;

namespace {
// Starts korvex-sim with args, its output into the pipe out, its errors dropped.
int startSim(const std::vector<std::string>& args, const int (&out)[2], pid_t& pid) {
    TSpawn sim;
    sim.args = {KORVEX_SIM_PATH};
    sim.args.insert(sim.args.end(), args.begin(), args.end());
    sim.nOut = out[1];
    sim.closeInChild = {out[0]};
    sim.bErrToNull = true;
    return spawnProgram(sim, pid);
}
} // namespace

// The program prints its port first, serves it, keeps its link only while it runs and
// ends cleanly on SIGTERM.
TEST(SimProgram, ServesItsPortUntilTerminated) {
    const std::string sLink = testing::TempDir() + "korvex-sim-test-link";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = 0;
    ASSERT_EQ(startSim({"--bl-class", "0xC801", "--link", sLink}, out, pid), 0);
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
    TSpawn badOption;
    badOption.args = {KORVEX_SIM_PATH, "--no-such-option"};
    badOption.bErrToNull = true;
    ASSERT_EQ(spawnProgram(badOption, bad), 0);
    ASSERT_EQ(waitpid(bad, &nStatus, 0), bad);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 2);
}

// --count N: one process, N loggers, one path a line, each answering on its own port.
TEST(SimProgram, ServesSeveralLoggers) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = 0;
    ASSERT_EQ(startSim({"--count", "3", "--start-in-bootloader"}, out, pid), 0);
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
