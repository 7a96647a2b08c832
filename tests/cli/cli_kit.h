// korvex-cli driven as a user runs it: the program started with its options and its
// environment, its output and exit status read back, fake adapters, the loggers' checks.
#pragma once
#include "common/fake_sysfs.h"
#include "common/settings_home.h"
#include "common/spawn.h"
#include "korvex_version.h"
#include "uCommThread.h"
#include "uSimLogger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cli_kit {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

struct TCliResult {
    int nStatus = -1;
    std::string sOut, sErr;
    long nMaxRssKb = 0; // the peak memory of korvex-cli (or of its largest child)
};

// A test that gives korvex-cli a fake sysfs tree or a stand-in worker needs a build with
// the test hooks; the release preset's programs have none and skip it.
#ifdef KORVEX_TEST_HOOKS
#define KORVEX_NEEDS_TEST_HOOKS() static_cast<void>(0)
#else
#define KORVEX_NEEDS_TEST_HOOKS() GTEST_SKIP() << "a build without the test hooks (KORVEX_TEST_HOOKS)"
#endif

// How korvex-cli is started besides its arguments.
struct TCliStart {
    std::vector<std::string> env; // further environment variables
    int nOutPipeSize = 0;         // > 0: a stdout pipe of this size, not read until readOut()
    bool bOwnGroup = false;       // a process group of its own, as a shell's job gets
    std::string sProgram = {};    // another korvex-cli program file (a copy); empty: the built one
};

// A home for the settings file: the internal mode is on when bInternal.
class TConfigHome {
  public:
    explicit TConfigHome(bool bInternal) {
        FPath = fs::temp_directory_path() / ("korvex-cli-home-" + std::to_string(::getpid()));
        fs::remove_all(FPath);
        fs::create_directories(FPath / "Halvent");
        if (bInternal)
            writeInternSetting(FPath, KORVEX_ACCESS_CODE);
    }
    ~TConfigHome() { fs::remove_all(FPath); }
    std::string path() const { return FPath.string(); }

  private:
    fs::path FPath;
};

// korvex-cli running, its output collected as it comes.
class TCli {
  public:
    TCli(const std::vector<std::string>& args, const TConfigHome& home,
         const std::vector<std::string>& extraEnv = {})
        : TCli(args, home, TCliStart{extraEnv}) {}

    TCli(const std::vector<std::string>& args, const TConfigHome& home, const TCliStart& start) {
        const std::vector<std::string>& extraEnv = start.env;
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        if (start.nOutPipeSize > 0) {
            EXPECT_GE(::fcntl(out[0], F_SETPIPE_SZ, start.nOutPipeSize), start.nOutPipeSize);
            FbHoldOut = true;
        }
        TSpawn cli;
        cli.args = {start.sProgram.empty() ? std::string(KORVEX_CLI_PATH) : start.sProgram};
        cli.args.insert(cli.args.end(), args.begin(), args.end());
        cli.env = environmentWithout({"XDG_CONFIG_HOME=", "KORVEX_"});
        cli.env.push_back("XDG_CONFIG_HOME=" + home.path());
        cli.env.insert(cli.env.end(), extraEnv.begin(), extraEnv.end());
        cli.nOut = out[1];
        cli.nErr = err[1];
        cli.bOwnGroup = start.bOwnGroup;
        EXPECT_EQ(spawnProgram(cli, FPid), 0);
        ::close(out[1]);
        ::close(err[1]);
        FnOut = out[0];
        FnErr = err[0];
        FStart = std::chrono::steady_clock::now();
    }

    ~TCli() {
        if (FPid > 0 && FnStatus == -2) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        for (int fd : {FnOut, FnErr})
            if (fd >= 0)
                ::close(fd);
    }

    pid_t pid() const { return FPid; }
    const std::string& out() const { return FsOut; }
    const std::string& err() const { return FsErr; }

    // Reads until done(out, err) holds; false when the output ended or the time ran out first.
    bool waitUntil(const std::function<bool(const std::string&, const std::string&)>& done,
                   std::chrono::seconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(FsOut, FsErr)) {
            if (std::chrono::steady_clock::now() > deadline || !readSome(50))
                return done(FsOut, FsErr);
        }
        return true;
    }
    bool waitForOut(const std::string& sText, std::chrono::seconds timeout = 60s) {
        return waitUntil([&](const std::string& o, const std::string&) { return o.find(sText) != o.npos; },
                         timeout);
    }
    bool waitForErr(const std::string& sText, std::chrono::seconds timeout = 60s) {
        return waitUntil([&](const std::string&, const std::string& e) { return e.find(sText) != e.npos; },
                         timeout);
    }

    void signal(int nSignal) { ::kill(FPid, nSignal); }
    // To its whole process group (bOwnGroup): the terminal or the ssh session closing.
    void signalGroup(int nSignal) { ::kill(-FPid, nSignal); }

    // The bytes waiting in a stdout pipe that is not read.
    int outPending() const {
        int n = 0;
        return ::ioctl(FnOut, FIONREAD, &n) == 0 ? n : -1;
    }
    // From now on stdout is read.
    void readOut() { FbHoldOut = false; }

    // Reads to the end and waits for the exit; kills it after the time-out.
    TCliResult finish(std::chrono::seconds timeout = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (readSome(50)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(FPid, SIGKILL);
                ADD_FAILURE() << "korvex-cli did not end within " << timeout.count() << " s";
                break;
            }
        }
        int nWait = 0;
        struct rusage usage {};
        ::wait4(FPid, &nWait, 0, &usage);
        FnStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
        return {FnStatus, FsOut, FsErr, usage.ru_maxrss};
    }

  private:
    // False once both outputs have ended.
    bool readSome(int nWaitMs) {
        pollfd p[2] = {{FbHoldOut ? -1 : FnOut, POLLIN, 0}, {FnErr, POLLIN, 0}};
        if (FnOut < 0 && FnErr < 0)
            return false;
        ::poll(p, 2, nWaitMs);
        readFrom(p[0], FnOut, FsOut);
        readFrom(p[1], FnErr, FsErr);
        return FnOut >= 0 || FnErr >= 0;
    }
    static void readFrom(const pollfd& p, int& fd, std::string& s) {
        if (fd < 0 || p.fd < 0 || (p.revents & (POLLIN | POLLHUP)) == 0)
            return;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            s.append(buf, static_cast<size_t>(n));
        } else {
            ::close(fd);
            fd = -1;
        }
    }

    pid_t FPid = -1;
    int FnOut = -1, FnErr = -1;
    int FnStatus = -2;
    bool FbHoldOut = false;
    std::string FsOut, FsErr;
    std::chrono::steady_clock::time_point FStart;
};

TCliResult runCli(const std::vector<std::string>& args, const TConfigHome& home,
                  const std::vector<std::string>& extraEnv = {}) {
    TCli cli(args, home, extraEnv);
    return cli.finish();
}

inline std::vector<std::string> linesOf(const std::string& s) {
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string sLine; std::getline(in, sLine);)
        lines.push_back(sLine);
    return lines;
}

inline std::string lastLine(const std::string& s) {
    const std::vector<std::string> lines = linesOf(s);
    return lines.empty() ? std::string() : lines.back();
}

inline size_t countOf(const std::string& s, const std::string& sPart) {
    size_t n = 0;
    for (size_t p = s.find(sPart); p != std::string::npos; p = s.find(sPart, p + 1))
        ++n;
    return n;
}

// Whether the port was given back. The lock ends with the descriptor that took it, but
// the exclusive mode belongs to the terminal and outlives the process that set it (the
// simulated logger keeps the terminal open): a port that the updater never released
// still shows it after the updater has ended.
::testing::AssertionResult portReleased(const std::string& sPath) {
    const int fd = ::open(sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ::testing::AssertionFailure() << sPath << " cannot be opened: " << std::strerror(errno);
    int nExclusive = -1;
    const bool bAsked = ::ioctl(fd, TIOCGEXCL, &nExclusive) == 0;
    const bool bLocked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    if (!bAsked || nExclusive != 0)
        return ::testing::AssertionFailure() << sPath << " is still in exclusive mode";
    if (bLocked)
        return ::testing::AssertionFailure() << sPath << " is still locked";
    return ::testing::AssertionSuccess();
}

// The default simulated logger after an update with built-in image 5.
constexpr uint16_t cKorvexClass = 26119;
constexpr uint16_t cImage5Version = 0x0206;
const char cImage5[] = "Korvex V2.06, A9d, BL3.0";
const char cImage5Done[] = "Update Korvex V2.06 succesfully completed.";

bool updatedToImage5(const sim::TSimLogger& logger) {
    return !logger.inBootloader() && logger.runningClass() == cKorvexClass &&
           logger.runningVersion() == cImage5Version;
}

inline sim::TSimConfig withFault(sim::TFaultKind kind, sim::TStage stage, int nOccurrence = 1,
                                 int nTimes = 1) {
    sim::TSimConfig c;
    c.faults = {sim::faultRule(kind, stage, nOccurrence, nTimes)};
    return c;
}

// A logger whose update lasts a few seconds: long enough to act on it while it runs.
inline sim::TSimConfig slowLogger(uint32_t nWriteUs = 3000) {
    sim::TSimConfig c;
    c.nLineWriteUs = nWriteUs;
    return c;
}

// The rows of the summary table, by port: {code, rest of the row}.
inline std::vector<std::pair<std::string, std::string>> summaryRows(const std::string& sOut) {
    std::vector<std::pair<std::string, std::string>> rows;
    const std::vector<std::string> lines = linesOf(sOut);
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind("Port ", 0) != 0)
        ++i;
    for (++i; i < lines.size(); ++i)
        rows.emplace_back(lines[i].substr(0, lines[i].find(' ')), lines[i]);
    return rows;
}

// Every whole stdout line as JSON; a line that is no JSON fails the test.
inline std::vector<json> jsonLines(const std::string& sOut) {
    std::vector<json> objects;
    for (const std::string& sLine : linesOf(sOut.substr(0, sOut.rfind('\n') + 1))) {
        json j = json::parse(sLine, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << sLine;
        EXPECT_TRUE(j.is_object()) << sLine;
        if (!j.is_discarded())
            objects.push_back(std::move(j));
    }
    return objects;
}

inline std::vector<json> ofType(const std::vector<json>& objects, const std::string& sType,
                                const std::string& sPort = std::string()) {
    std::vector<json> found;
    for (const json& j : objects)
        if (j.value("type", "") == sType && (sPort.empty() || j.value("port", "") == sPort))
            found.push_back(j);
    return found;
}

// The worker processes of a korvex-cli: its children, with their command lines.
inline std::map<pid_t, std::string> workersOf(pid_t parent) {
    std::map<pid_t, std::string> workers;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid = 0; children >> pid;) {
            std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
            std::string sCmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            std::replace(sCmd.begin(), sCmd.end(), '\0', ' ');
            workers[pid] = sCmd;
        }
    }
    return workers;
}

// A sysfs tree and a device directory where USB serial adapters come and go: each
// adapter's device node is a link to a simulated logger's port. Plugged in as the kernel
// does it: the sysfs entries first, then the node; unplugged the other way round.
class TFakeAdapters {
  public:
    TFakeAdapters() { EXPECT_TRUE(FSysfs.made()); }

    std::vector<std::string> environment() const {
        return {"KORVEX_SYSFS_ROOT=" + FSysfs.sys().string(), "KORVEX_DEV_DIR=" + FSysfs.dev().string()};
    }
    // The port name korvex-cli gives an adapter.
    std::string port(const std::string& sName) const { return (FSysfs.dev() / sName).string(); }
    // A link to an adapter's node as udev makes them (/dev/serial/by-id/usb-FTDI_...).
    std::string byIdLink(const std::string& sName) const {
        const fs::path byId = FSysfs.dev() / "serial" / "by-id";
        fs::create_directories(byId);
        const fs::path link = byId / ("usb-FTDI_FT232R_USB_UART_K" + sName + "-if00-port0");
        fs::create_symlink(fs::path("..") / ".." / sName, link);
        return link.string();
    }

    // sName: ttyUSB<n>, the adapter on interface n, served by the driver of the loggers'
    // FTDI-type adapters.
    void plugIn(const std::string& sName, const std::string& sTarget) {
        FSysfs.addUsbSerial(sName, interfaceOf(sName));
        FSysfs.addNode(sName, sTarget);
    }
    // The same on another USB device (sDevice: "1-2") with the identity given as sysfs
    // writes it: an FTDI-type adapter that is no logger's (a UPS, another FTDI product).
    void plugInOther(const std::string& sName, const std::string& sTarget, const std::string& sDevice,
                     const std::string& sVendor, const std::string& sProduct) {
        FSysfs.addUsbSerialOn(FSysfs.addUsbDevice(sDevice, sVendor, sProduct), sName, interfaceOf(sName));
        FSysfs.addNode(sName, sTarget);
    }
    void unplug(const std::string& sName) {
        fs::remove(FSysfs.dev() / sName);
        FSysfs.removeUsb(sName, interfaceOf(sName));
    }

  private:
    static int interfaceOf(const std::string& sName) {
        return std::stoi(sName.substr(sName.find_first_of("0123456789")));
    }

    TFakeSysfs FSysfs;
};

} // namespace cli_kit
