// korvex-cli as a systemd station: what its supervisor hears on the notification socket
// (ready, status, the watchdog, stopping) and the outcome entries that the journal gets,
// both received on datagram sockets of the test's own (the journal's through the test
// builds' KORVEX_JOURNAL_SOCKET).
#include "cli_kit.h"
#include "common/env_scope.h"
#include "common/temp_dir.h"
#include "uCliJournal.h"
#include "uCliRun.h"
#include "uCliSupervisor.h"
#include "uNotifyText.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace cli_kit;

namespace {

// A datagram socket bound to sAddress (a path, or '@' and a name in the abstract namespace),
// as systemd and journald listen.
class TDatagramSink {
  public:
    explicit TDatagramSink(const std::string& sAddress) {
        FnFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, sAddress.data(), sAddress.size());
        socklen_t n = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sAddress.size());
        if (sAddress[0] == '@')
            a.sun_path[0] = '\0';
        else
            ++n;
        FbBound = FnFd >= 0 && ::bind(FnFd, reinterpret_cast<const sockaddr*>(&a), n) == 0;
    }
    ~TDatagramSink() { ::close(FnFd); }
    bool bound() const { return FbBound; }

    // The next datagram within the time-out, or false.
    bool receive(std::string& sMessage, std::chrono::milliseconds timeout) {
        pollfd p{FnFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return false;
        char buffer[65536];
        const ssize_t n = ::recv(FnFd, buffer, sizeof buffer, 0);
        if (n < 0)
            return false;
        sMessage.assign(buffer, static_cast<size_t>(n));
        return true;
    }
    // Datagrams until one satisfies done or the time runs out; all of them are kept.
    bool receiveUntil(const std::function<bool(const std::string&)>& done, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (std::string s; std::chrono::steady_clock::now() < deadline;) {
            if (!receive(s, 100ms))
                continue;
            FReceived.push_back(s);
            if (done(s))
                return true;
        }
        return false;
    }
    const std::vector<std::string>& received() const { return FReceived; }

  private:
    int FnFd = -1;
    bool FbBound = false;
    std::vector<std::string> FReceived;
};

// The fields of a journal entry in the native form: "NAME=value\n", or "NAME\n", a 64-bit
// little-endian length, the value and "\n". Empty when the entry is malformed.
std::map<std::string, std::string> journalFields(const std::string& s) {
    std::map<std::string, std::string> fields;
    size_t i = 0;
    while (i < s.size()) {
        const size_t nEnd = s.find_first_of("=\n", i);
        if (nEnd == std::string::npos)
            return {};
        const std::string sName = s.substr(i, nEnd - i);
        if (s[nEnd] == '=') {
            const size_t nLine = s.find('\n', nEnd);
            if (nLine == std::string::npos)
                return {};
            fields[sName] = s.substr(nEnd + 1, nLine - nEnd - 1);
            i = nLine + 1;
        } else {
            if (nEnd + 9 > s.size())
                return {};
            uint64_t nLength = 0;
            for (int k = 7; k >= 0; --k)
                nLength = (nLength << 8) | static_cast<unsigned char>(s[nEnd + 1 + static_cast<size_t>(k)]);
            const size_t nValue = nEnd + 9;
            if (nValue + nLength >= s.size() || s[nValue + nLength] != '\n')
                return {};
            fields[sName] = s.substr(nValue, nLength);
            i = nValue + nLength + 1;
        }
    }
    return fields;
}

bool has(const std::string& s, const std::string& sPart) {
    return s.find(sPart) != std::string::npos;
}

} // namespace

// The supervisor hears READY=1 with the status once the port list is read, a status as the
// runs start and end, WATCHDOG=1 at half the period it asked for (several within a
// generous window) and STOPPING=1 on SIGTERM; the station then ends as after Ctrl-C.
// $WATCHDOG_PID naming another process means no pings. Both forms of socket address.
TEST(CliStation, TellsTheSupervisor) {
    struct TCase {
        bool bAbstract;
        const char* pWatchdogPid; // nullptr: not set; "self": korvex-cli's; else another's
        bool bPings;
    };
    for (const TCase c : {TCase{false, nullptr, true}, TCase{true, "1", false}}) {
        SCOPED_TRACE(c.bAbstract ? "abstract socket, watchdog for another process" : "socket path");
        TTempDir dir("korvex-notify");
        const std::string sAddress =
            c.bAbstract ? "@korvex-notify-" + std::to_string(::getpid()) : (dir / "notify").string();
        TDatagramSink supervisor(sAddress);
        ASSERT_TRUE(supervisor.bound()) << std::strerror(errno);
        TConfigHome normal(false);
        TFakeAdapters adapters;
        sim::TSimLogger logger;
        adapters.plugIn("ttyUSB0", logger.slavePath());
        std::vector<std::string> env = adapters.environment();
        env.push_back("NOTIFY_SOCKET=" + sAddress);
        env.push_back("WATCHDOG_USEC=200000"); // a ping every 0.1 s
        if (c.pWatchdogPid != nullptr)
            env.push_back(std::string("WATCHDOG_PID=") + c.pWatchdogPid);
        TCli cli({"--all", "--watch", "--json"}, normal, env);

        ASSERT_TRUE(supervisor.receiveUntil([](const std::string& s) { return has(s, "READY=1"); }, 30s));
        EXPECT_EQ(supervisor.received().back(),
                  "READY=1\nSTATUS=Watching: runs in progress 1, succeeded 0, failed 0");
        ASSERT_TRUE(supervisor.receiveUntil(
            [](const std::string& s) { return has(s, "STATUS=Watching: runs in progress 0, succeeded 1"); },
            60s))
            << cli.out();
        // Whatever came with the run, pings go on while the station watches.
        size_t nPings = 0;
        supervisor.receiveUntil(
            [&](const std::string& s) {
                nPings += s == "WATCHDOG=1" ? 1 : 0;
                return nPings >= 3;
            },
            c.bPings ? 30s : 2s);
        if (c.bPings)
            EXPECT_GE(nPings, 3u);
        else
            EXPECT_EQ(nPings, 0u) << "the watchdog was asked of another process";

        cli.signal(SIGTERM);
        ASSERT_TRUE(supervisor.receiveUntil([](const std::string& s) { return has(s, "STOPPING=1"); }, 30s));
        EXPECT_EQ(supervisor.received().back(),
                  "STOPPING=1\nSTATUS=Stopping: runs in progress 0, succeeded 1, failed 0");
        const TCliResult r = cli.finish(30s);
        EXPECT_EQ(r.nStatus, 0) << r.sErr;
        EXPECT_TRUE(updatedToImage5(logger));
        size_t nReady = 0;
        for (const std::string& s : supervisor.received())
            nReady += has(s, "READY=1") ? 1 : 0;
        EXPECT_EQ(nReady, 1u);
    }
}

// A journal that takes nothing (its socket's queue full, never read) holds nothing up:
// the outcomes are counted as lost and told once on stderr, the status follows the runs
// and WATCHDOG=1 keeps coming, so that systemd does not kill a working station.
TEST(CliStation, StalledJournalDoesNotHoldTheLoop) {
    TTempDir dir("korvex-stalled");
    const std::string sJournal = (dir / "journal").string(), sNotify = (dir / "notify").string();
    TDatagramSink journal(sJournal), supervisor(sNotify);
    ASSERT_TRUE(journal.bound() && supervisor.bound()) << std::strerror(errno);
    // Filled until the kernel takes no more datagrams for it.
    const int nFiller = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, sJournal.c_str(), sJournal.size() + 1);
    int nQueued = 0;
    while (::sendto(nFiller, "MESSAGE=filler\n", 15, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&a),
                    sizeof a) == 15)
        ++nQueued;
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    ASSERT_GT(nQueued, 0);
    ::close(nFiller);

    TConfigHome normal(false);
    TFakeAdapters adapters;
    sim::TSimLogger first, second;
    adapters.plugIn("ttyUSB0", first.slavePath());
    adapters.plugIn("ttyUSB1", second.slavePath());
    std::vector<std::string> env = adapters.environment();
    env.push_back("KORVEX_JOURNAL_SOCKET=" + sJournal);
    env.push_back("NOTIFY_SOCKET=" + sNotify);
    env.push_back("WATCHDOG_USEC=200000"); // a ping every 0.1 s
    TCli cli({"--all", "--watch", "--journal"}, normal, env);

    ASSERT_TRUE(supervisor.receiveUntil(
        [](const std::string& s) { return has(s, "STATUS=Watching: runs in progress 0, succeeded 2"); },
        120s))
        << "the loop stopped at an outcome the journal did not take";
    size_t nPings = 0;
    EXPECT_TRUE(supervisor.receiveUntil(
        [&](const std::string& s) {
            nPings += s == "WATCHDOG=1" ? 1 : 0;
            return nPings >= 3;
        },
        30s));
    cli.signal(SIGTERM);
    const TCliResult r = cli.finish(30s);
    EXPECT_EQ(r.nStatus, 0) << r.sErr;
    EXPECT_TRUE(updatedToImage5(first) && updatedToImage5(second));
    size_t nTold = 0;
    for (size_t i = r.sErr.find("the journal did not take"); i != std::string::npos;
         i = r.sErr.find("the journal did not take", i + 1))
        ++nTold;
    EXPECT_EQ(nTold, 1u) << r.sErr;
    EXPECT_TRUE(has(r.sErr, "its queue is full")) << r.sErr;
    EXPECT_TRUE(has(r.sErr, "korvex-cli: 2 outcomes are missing from the journal\n")) << r.sErr;
}

// A stdout that takes nothing more (the journal's stream of a service, stalled; here a
// pipe of one page that is not read) blocks the loop in its write; WATCHDOG=1 keeps coming
// all the same, and once the output flows again the runs end as they would have.
TEST(CliStation, StalledStdoutKeepsTheWatchdogFed) {
    TTempDir dir("korvex-stalled-out");
    const std::string sNotify = (dir / "notify").string();
    TDatagramSink supervisor(sNotify);
    ASSERT_TRUE(supervisor.bound()) << std::strerror(errno);
    TConfigHome normal(false);
    TFakeAdapters adapters;
    sim::TSimLogger first, second;
    adapters.plugIn("ttyUSB0", first.slavePath());
    adapters.plugIn("ttyUSB1", second.slavePath());
    TCliStart start{adapters.environment(), 4096};
    start.env.push_back("NOTIFY_SOCKET=" + sNotify);
    start.env.push_back("WATCHDOG_USEC=200000"); // a ping every 0.1 s
    // JSON lines: each run's progress alone fills the page many times over.
    TCli cli({"--all", "--watch", "--json"}, normal, start);
    // Full: a JSON line no longer fits (a pipe takes a short write whole or not at all),
    // and nothing more has come for a second: the loop is in its write.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int nPending = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        const int nBefore = cli.outPending();
        std::this_thread::sleep_for(1s);
        nPending = cli.outPending();
        if (nPending > 4096 - 512 && nPending == nBefore)
            break;
    }
    ASSERT_GT(nPending, 4096 - 512) << "stdout never filled";
    // What the supervisor heard before is put aside.
    for (std::string sOld; supervisor.receive(sOld, 0ms);) {
    }
    size_t nPings = 0;
    supervisor.receiveUntil(
        [&](const std::string& s) {
            nPings += s == "WATCHDOG=1" ? 1 : 0;
            return false;
        },
        3s);
    EXPECT_GE(nPings, 10u) << "pings in 3 s while stdout was full";
    EXPECT_EQ(cli.outPending(), nPending) << "stdout stayed full while the pings were counted";

    cli.readOut();
    EXPECT_TRUE(cli.waitUntil(
        [](const std::string& sOut, const std::string&) {
            size_t nOutcomes = 0;
            for (size_t i = sOut.find("\"type\":\"outcome\""); i != std::string::npos;
                 i = sOut.find("\"type\":\"outcome\"", i + 1))
                ++nOutcomes;
            return nOutcomes == 2;
        },
        120s))
        << "both runs ended once stdout was read";
    cli.signal(SIGTERM);
    const TCliResult r = cli.finish(30s);
    EXPECT_EQ(r.nStatus, 0) << r.sErr;
    EXPECT_TRUE(updatedToImage5(first) && updatedToImage5(second));
}

// Inside the service a permission error is the unit's: the text says what it allows and
// how to mend it there, not to install the package or join a group. Elsewhere, and for
// other refusals, the text stays the seat's.
TEST(CliStation, PermissionErrorInsideTheServiceNamesTheUnitsRemedy) {
    const int32_t nDenied = portRefusalValue(static_cast<int32_t>(TPortRefusal::Permission), 20);
    const int32_t nBusy = portRefusalValue(static_cast<int32_t>(TPortRefusal::Busy), -1);
    const std::string sService = cliPortRefusedText(nDenied, true);
    for (const char* pPart : {"inside this systemd service", "DeviceAllow=char-ttyUSB", "dialout",
                              "systemctl restart korvex-station", "systemctl edit korvex-station"})
        EXPECT_TRUE(has(sService, pPart)) << pPart << " missing: " << sService;
    EXPECT_FALSE(has(sService, "install")) << sService;
    EXPECT_FALSE(has(sService, "usermod")) << sService;
    EXPECT_EQ(cliPortRefusedText(nDenied, false), portRefusedText(nDenied));
    EXPECT_EQ(cliPortRefusedText(nBusy, true), portRefusedText(nBusy));
}

// The station is told by what its own unit sets (KORVEX_STATION=1), not by what systemd gives
// every unit and what a terminal started from one inherits (INVOCATION_ID): a user there
// gets the seat's advice.
TEST(CliStation, OnlyTheStationsUnitCountsAsTheService) {
    struct TCase {
        const char* pInvocation;
        const char* pStation;
        bool bService;
    };
    const TCase cases[] = {
        {"0123456789abcdef0123456789abcdef", nullptr, false}, // another unit, or a terminal from one
        {nullptr, "1", true},                                 // the station's unit
        {"0123456789abcdef0123456789abcdef", "1", true},
        {"0123456789abcdef0123456789abcdef", "0", false},
        {nullptr, "", false},
        {nullptr, "1 ", false},
    };
    for (const TCase& c : cases) {
        TEnvScope env;
        env.set("INVOCATION_ID", c.pInvocation);
        env.set("KORVEX_STATION", c.pStation);
        EXPECT_EQ(runsAsService(), c.bService)
            << "INVOCATION_ID=" << (c.pInvocation ? c.pInvocation : "(unset)")
            << " KORVEX_STATION=" << (c.pStation ? c.pStation : "(unset)");
    }
    std::ifstream unit(KORVEX_SOURCE_DIR "/packaging/linux/korvex-station.service");
    const std::string sUnit((std::istreambuf_iterator<char>(unit)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(has(sUnit, "\nEnvironment=KORVEX_STATION=1\n")) << "the unit says it is the station";
}

// The native form: plain values as NAME=value, a value with a line end (or anything else
// outside the program's control) length-prefixed and taken as it is.
TEST(CliStation, JournalEntryForm) {
    using namespace std::string_literals;
    const std::string sOdd = "a\nMESSAGE=forged\n\x01=\0end"s;
    const std::string sEntry = journalEntry({{"MESSAGE", "plain=text"}, {"KORVEX_PORT", sOdd}});
    EXPECT_EQ(sEntry, "MESSAGE=plain=text\nKORVEX_PORT\n"s + static_cast<char>(sOdd.size()) +
                          "\0\0\0\0\0\0\0"s + sOdd + "\n");
    const auto fields = journalFields(sEntry);
    EXPECT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields.at("KORVEX_PORT"), sOdd);
    EXPECT_EQ(fields.at("MESSAGE"), "plain=text");
}

// Each run's outcome is one journal entry with its fields when stdout is the journal
// ($JOURNAL_STREAM names it) or with --journal; the report stays on stdout. A
// $JOURNAL_STREAM that names another file writes nothing to the journal.
TEST(CliStation, OutcomesAsJournalEntries) {
    TTempDir dir("korvex-journal");
    const std::string sJournal = (dir / "socket").string();
    TDatagramSink journal(sJournal);
    ASSERT_TRUE(journal.bound()) << std::strerror(errno);
    TConfigHome normal(false);
    TFakeAdapters adapters;
    sim::TSimLogger logger;
    adapters.plugIn("ttyUSB0", logger.slavePath());
    adapters.plugIn("ttyUSB1", "/dev/null"); // no serial port: fails with 10
    const std::string sGood = adapters.port("ttyUSB0"), sBad = adapters.port("ttyUSB1");

    // Started as systemd starts a service: stdout is a stream whose device and inode
    // $JOURNAL_STREAM names (here a file).
    const auto runWithStream = [&](const std::vector<std::string>& args, bool bStreamIsStdout,
                                   const std::string& sSocket = std::string()) {
        const std::string sOut = (dir / "stdout").string();
        const int fd = ::open(sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        struct stat st {};
        EXPECT_EQ(::fstat(fd, &st), 0);
        TSpawn s;
        s.args = {KORVEX_CLI_PATH};
        s.args.insert(s.args.end(), args.begin(), args.end());
        s.env = environmentWithout({"XDG_CONFIG_HOME=", "KORVEX_", "JOURNAL_STREAM=", "NOTIFY_SOCKET="});
        for (const std::string& e : adapters.environment())
            s.env.push_back(e);
        s.env.push_back("XDG_CONFIG_HOME=" + normal.path());
        s.env.push_back("KORVEX_JOURNAL_SOCKET=" + (sSocket.empty() ? sJournal : sSocket));
        s.env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                        std::to_string(bStreamIsStdout ? st.st_ino : st.st_ino + 1));
        s.nOut = fd;
        s.bErrToNull = true;
        pid_t pid = -1;
        EXPECT_EQ(spawnProgram(s, pid), 0);
        ::close(fd);
        int nWait = 0;
        ::waitpid(pid, &nWait, 0);
        std::ifstream in(sOut);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    const std::string sReport = runWithStream({"--all"}, true);
    EXPECT_TRUE(has(sReport, "Start at serial port \"" + sGood)) << "the report stays: " << sReport;
    // The runs' lines, before the summary of the end: no outcome among them.
    const std::string sRunLines = sReport.substr(0, sReport.find("\nSummary"));
    EXPECT_FALSE(has(sRunLines, cImage5Done)) << "the outcome is the entry alone: " << sReport;
    EXPECT_FALSE(has(sRunLines, "is not ready")) << "a failure's too: " << sReport;
    std::map<std::string, std::map<std::string, std::string>> entries; // by port
    ASSERT_TRUE(journal.receiveUntil(
        [&](const std::string& s) {
            const auto fields = journalFields(s);
            EXPECT_FALSE(fields.empty()) << "malformed entry: " << s;
            entries[fields.count("KORVEX_PORT") ? fields.at("KORVEX_PORT") : ""] = fields;
            return entries.size() == 2;
        },
        10s))
        << sReport;
    const auto& good = entries[sGood];
    EXPECT_EQ(good.at("KORVEX_CODE"), "0");
    EXPECT_EQ(good.at("PRIORITY"), "6");
    EXPECT_EQ(good.at("KORVEX_TEXT"), cImage5Done);
    EXPECT_EQ(good.at("KORVEX_IMAGE"), cImage5);
    const std::string sSerial = TFakeSysfs::cSerialNumber;
    EXPECT_EQ(good.at("MESSAGE"), "[" + sGood + ", USB serial number " + sSerial + "] " + cImage5Done);
    EXPECT_EQ(good.at("KORVEX_USB_SERIAL"), sSerial);
    EXPECT_EQ(good.at("SYSLOG_IDENTIFIER"), "korvex-cli");
    EXPECT_GT(std::stod(good.at("KORVEX_SECONDS")), 0.0);
    const auto& bad = entries[sBad];
    EXPECT_EQ(bad.at("KORVEX_CODE"), "10");
    EXPECT_EQ(bad.at("PRIORITY"), "3");
    EXPECT_EQ(bad.at("KORVEX_TEXT"), "Aborted because serial port \"" + sBad + "\" is not ready!");
    EXPECT_EQ(bad.count("KORVEX_IMAGE"), 0u) << "no image after a failure";
    EXPECT_EQ(bad.at("SYSLOG_IDENTIFIER"), "korvex-cli");
    // The program has ended: what it sent is waiting on the socket.
    std::string sMore;
    EXPECT_FALSE(journal.receive(sMore, 200ms)) << "more than one entry a run: " << sMore;

    // Another stream: nothing for the journal.
    runWithStream({"--port", sBad}, false);
    EXPECT_FALSE(journal.receive(sMore, 200ms)) << "sent though stdout is not the journal: " << sMore;
    // The option: one entry for the one port.
    runWithStream({"--port", sBad, "--journal"}, false);
    ASSERT_TRUE(journal.receive(sMore, 5000ms));
    EXPECT_EQ(journalFields(sMore)["KORVEX_PORT"], sBad);
    EXPECT_EQ(journalFields(sMore)["KORVEX_CODE"], "10");
    EXPECT_FALSE(journal.receive(sMore, 200ms)) << "more than one entry for one run: " << sMore;

    // One port whose stdout is the journal: the outcome is the entry alone, and goes to
    // stdout after all when the journal does not take the entry.
    const std::string sOne = runWithStream({"--port", sBad}, true);
    ASSERT_TRUE(journal.receive(sMore, 5000ms));
    EXPECT_EQ(journalFields(sMore)["KORVEX_CODE"], "10");
    EXPECT_TRUE(has(sOne, "Start at serial port")) << sOne;
    EXPECT_FALSE(has(sOne, "is not ready")) << sOne;
    const std::string sUntaken = runWithStream({"--port", sBad}, true, (dir / "no-journal").string());
    EXPECT_EQ(lastLine(sUntaken), "Aborted because serial port \"" + sBad + "\" is not ready!") << sUntaken;
    EXPECT_FALSE(journal.receive(sMore, 200ms)) << sMore;
}
