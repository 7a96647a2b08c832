// Bad input from outside: malformed firmware files, hostile port names and a port that
// disappears. Each ends with the system's own error, writes nothing where it must not, and
// neither crashes nor hangs.
#include "common/run_settings.h"
#include "common/settings_home.h"
#include "common/spawn.h"
#include "reliability_kit.h"
#include "uCliRun.h"
#include "uNotifyText.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace rel;
namespace fs = std::filesystem;

namespace {

constexpr int32_t cImage = 5;

// A unique path in the temporary folder, removed at the end.
class TTempPath {
  public:
    explicit TTempPath(const std::string& sStem) {
        static int nCounter = 0;
        FPath = fs::temp_directory_path() /
                (sStem + "-" + std::to_string(::getpid()) + "-" + std::to_string(nCounter++));
    }
    ~TTempPath() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    TTempPath(const TTempPath&) = delete;
    TTempPath& operator=(const TTempPath&) = delete;
    const fs::path& path() const { return FPath; }
    std::string str() const { return FPath.string(); }

  private:
    fs::path FPath;
};

void writeBytes(const fs::path& path, const std::string& sBytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << sBytes;
}

std::string readBytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::vector<std::string> cHeader = {"bootloader=3", "bootloader version=0", "class=26119", "versionH=2",
                                          "versionL=6",   "platform=12",          "print=30",    "date=x"};

std::string joinLines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

std::string garbage(size_t nBytes, uint32_t nSeed) {
    std::mt19937 random(nSeed);
    std::string s(nBytes, '\0');
    for (char& c : s)
        c = static_cast<char>(random());
    return s;
}

// Garbage that stays one image line: no line end, no "=" (such a line is dropped).
std::string garbageLine(size_t nBytes, uint32_t nSeed) {
    std::string s = garbage(nBytes, nSeed);
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '=')
            c = '\0';
    return s;
}

// A header whose line nLine is replaced by sLine (or removed when sLine is empty).
std::string headerWith(size_t nLine, const std::string& sLine) {
    std::vector<std::string> lines = cHeader;
    if (sLine.empty())
        lines.erase(lines.begin() + static_cast<long>(nLine));
    else
        lines[nLine] = sLine;
    return joinLines(lines) + e2e::dataLine(0x0128) + "\n:00000001FF\n";
}

// An image file: the header, then the given lines.
void writeImage(const TTempPath& file, const std::vector<std::string>& body) {
    std::vector<std::string> lines = cHeader;
    lines.insert(lines.end(), body.begin(), body.end());
    writeBytes(file.path(), joinLines(lines));
}

class BadInput : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_TRUE(waitWorkersGone()); }
    TRunSettingsScope FSettings{50};
};

// korvex-cli in the internal mode (its settings file in a home of its own).
struct TCliResult {
    int nStatus = -1;
    std::string sOut;
};

TCliResult runCliInternal(const std::vector<std::string>& args) {
    const TTempPath home("korvex-rel-home");
    writeInternSetting(home.path(), KORVEX_ACCESS_CODE);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    TSpawn cli;
    cli.args = {KORVEX_CLI_PATH};
    cli.args.insert(cli.args.end(), args.begin(), args.end());
    cli.env = environmentWithout({"XDG_CONFIG_HOME="});
    cli.env.push_back("XDG_CONFIG_HOME=" + home.str());
    cli.nOut = fds[1];
    cli.closeInChild = {fds[0]};
    pid_t pid = 0;
    EXPECT_EQ(spawnProgram(cli, pid), 0);
    ::close(fds[1]);
    TCliResult r;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof(buf))) > 0;)
        r.sOut.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int nWait = 0;
    ::waitpid(pid, &nWait, 0);
    r.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
    return r;
}

} // namespace

// A file whose header cannot be read is refused as a whole: nothing is selected, no
// line is kept.
TEST_F(BadInput, FirmwareFilesWithABrokenHeaderAreRefused) {
    struct TCase {
        const char* sName;
        std::string sBytes;
    };
    const TCase cases[] = {
        {"empty file", ""},
        {"missing class line", headerWith(2, "")},
        {"wrong order", joinLines({cHeader[0], cHeader[1], cHeader[3], cHeader[2], cHeader[4], cHeader[5],
                                   cHeader[6], cHeader[7]})},
        {"key in another case", headerWith(2, "Class=26119")},
        {"blank before the equals sign", headerWith(3, "versionH =2")},
        {"not a number", headerWith(5, "platform=twelve")},
        {"blank inside the number", headerWith(6, "print=3 0")},
        {"hexadecimal number", headerWith(2, "class=0x6607")},
        {"beyond 32 bits", headerWith(2, "class=4294967296")},
        {"huge number", headerWith(2, "class=" + std::string(1 << 20, '7'))},
        {"huge key", headerWith(1, std::string(1 << 20, 'k') + "=0")},
        {"NUL in a number", headerWith(4, std::string("versionL=6\0", 11))},
        {"binary garbage", garbage(4096, 1)},
        {"records without header", e2e::dataLine(0x0128) + "\n:00000001FF\n"},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.sName);
        const TTempPath file("korvex-rel-fw");
        writeBytes(file.path(), tc.sBytes);
        gnFirmwareIndex = 3;
        EXPECT_FALSE(loadFWFile(file.str()));
        EXPECT_EQ(gnFirmwareIndex, -1);
        EXPECT_TRUE(gFileLines.empty());
    }
    EXPECT_FALSE(loadFWFile(fs::temp_directory_path().string())) << "a folder";
    EXPECT_FALSE(loadFWFile((fs::temp_directory_path() / "korvex-no-such-file.fw").string()));
}

// A file that loads but whose lines are unusable: the run refuses it before it writes
// what it cannot send whole, and the logger never runs a half-written image.
TEST_F(BadInput, FirmwareFilesWithBadLinesEndTheRun) {
    std::string sLower = e2e::dataLine(0x0129);
    for (char& c : sLower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string sBadSum = e2e::dataLine(0x0129);
    sBadSum.back() = sBadSum.back() == '0' ? '1' : '0';
    const std::string sLine0 = e2e::dataLine(0x0128);
    const std::string sVector = e2e::dataLine(0x03DF, {0x66, 0x07, 0x02, 0x06});
    struct TCase {
        const char* sName;
        std::vector<std::string> body;
        TNotes tail;
    };
    // Programming had begun: the logger is left in its bootloader, to be updated again.
    const TNotes c43 = {
        {cNtfLineDecode, 1}, {cNtfLoggerState, cLoggerFirmwareIncomplete}, {cNtfError, cErrConversion}};
    const TCase cases[] = {
        {"no end record", {sLine0, sVector}, {{cNtfError, cErrLastLine}}},
        {"only the end record", {":00000001FF"}, {{cNtfError, cErrLastLine}}},
        {"blank line after the end record",
         {sLine0, sVector, ":00000001FF", ""},
         {{cNtfError, cErrLastLine}}},
        {"end record in lower case", {sLine0, sVector, ":00000001ff"}, {{cNtfError, cErrLastLine}}},
        {"lower-case digits", {sLine0, sLower, sVector, ":00000001FF"}, c43},
        {"wrong checksum", {sLine0, sBadSum, sVector, ":00000001FF"}, c43},
        {"huge line (half the file limit)",
         {sLine0, ":" + std::string(cFWFileMaxBytes / 2, '0'), sVector, ":00000001FF"},
         c43},
        {"binary garbage line", {sLine0, ":" + garbageLine(138, 2), sVector, ":00000001FF"}, c43},
        {"count above 64", {sLine0, ":41" + sLine0.substr(3), sVector, ":00000001FF"}, c43},
        {"blank after the digits", {sLine0, e2e::dataLine(0x0129) + " ", sVector, ":00000001FF"}, c43},
        {"no colon", {sLine0, "4" + e2e::dataLine(0x0129).substr(1), sVector, ":00000001FF"}, c43},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.sName);
        const TTempPath file("korvex-rel-fw");
        writeImage(file, tc.body);
        ASSERT_TRUE(loadFWFile(file.str()));
        sim::TSimLogger logger(e2e::loggerFor(cImage));
        const TNotes notes = runChecked(logger);
        ASSERT_GE(notes.size(), tc.tail.size());
        EXPECT_EQ(TNotes(notes.end() - static_cast<long>(tc.tail.size()), notes.end()), tc.tail)
            << describe(notes);
        EXPECT_TRUE(logger.inBootloader() || logger.writeOrder().empty());
        EXPECT_FALSE(logger.stats().bVectorWrittenLast);
        if (tc.tail.back().second == cErrLastLine) {
            EXPECT_TRUE(logger.writeOrder().empty()) << "nothing is programmed";
        }
        logger.powerOn();
        EXPECT_TRUE(logger.inBootloader() || logger.writeOrder().empty())
            << "after a restart it runs its bootloader or its old firmware";
    }
}

// korvex-cli refuses a file it cannot read, and ends with the run's error for bad lines.
TEST_F(BadInput, CommandLineRefusesBadFiles) {
    const TTempPath broken("korvex-rel-fw");
    writeBytes(broken.path(), headerWith(2, "class=abc"));
    TCliResult r = runCliInternal({"--port", "/dev/null", "--file", broken.str()});
    EXPECT_EQ(r.nStatus, cExitUsage);
    EXPECT_NE(r.sOut.find("Aborted because the file \"" + broken.str() + "\" cannot be read!"),
              std::string::npos)
        << r.sOut;

    const TTempPath noEnd("korvex-rel-fw");
    writeBytes(noEnd.path(),
               joinLines(cHeader) + e2e::dataLine(0x0128) + "\n" + e2e::dataLine(0x0129) + "\n");
    sim::TSimLogger logger(e2e::loggerFor(cImage));
    r = runCliInternal({"--port", logger.slavePath(), "--file", noEnd.str()});
    EXPECT_EQ(r.nStatus, cExitUsage);
    EXPECT_NE(r.sOut.find("Aborted because the file \"" + noEnd.str() +
                          "\" is no firmware image that can be sent: record 2: the last line must be the "
                          "end-of-file record"),
              std::string::npos)
        << r.sOut;
    EXPECT_EQ(logger.stats().nBytesIn, 0u) << "the logger heard nothing";
    EXPECT_TRUE(logger.receivedLines().empty());
}

// Images that the engine would send with a hole, or with the vector block before other
// records, are refused before the port is opened: the logger sees no frame at all.
TEST_F(BadInput, CommandLineRefusesImagesThatFailTheChecksBeforeAnyFrame) {
    const std::string sVector = e2e::dataLine(0x03DF, {0x66, 0x07, 0x02, 0x06});
    struct TCase {
        const char* sWhat;
        std::vector<std::string> body;
        const char* sFault;
    };
    const TCase cases[] = {
        {"vector block elsewhere",
         {e2e::dataLine(0x0128), e2e::dataLine(0xF7C0), ":00000001FF"},
         "record 2: address F7C0 lies outside the application memory of platform 12"},
        {"records in another order",
         {e2e::dataLine(0x0129), e2e::dataLine(0x0128), sVector, ":00000001FF"},
         "record 2: address 0128 does not follow 0129"},
        {"a hole", {e2e::dataLine(0x0128), "", sVector, ":00000001FF"}, "record 2: not an Intel HEX record"},
        {"no vector block", {e2e::dataLine(0x0128), ":00000001FF"}, "the image has no vector block"},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.sWhat);
        const TTempPath file("korvex-rel-fw");
        writeImage(file, tc.body);
        sim::TSimLogger logger(e2e::loggerFor(cImage));
        const TCliResult r = runCliInternal({"--port", logger.slavePath(), "--file", file.str()});
        EXPECT_EQ(r.nStatus, cExitUsage);
        EXPECT_NE(r.sOut.find(tc.sFault), std::string::npos) << r.sOut;
        EXPECT_EQ(logger.stats().nBytesIn, 0u) << "the logger heard nothing";
        EXPECT_TRUE(logger.receivedLines().empty());
        EXPECT_TRUE(logger.writeOrder().empty());
    }
}

// Names that lead to anything but a serial line: error 10 and not one byte written.
TEST_F(BadInput, HostilePortNamesEndWithTenAndWriteNothing) {
    const TTempPath dir("korvex-rel-dir");
    fs::create_directories(dir.path());
    const fs::path regular = dir.path() / "file";
    const std::string sContent = "not a serial line\n";
    writeBytes(regular, sContent);
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader on the FIFO, so that an open for writing would succeed and be seen.
    const int nFifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(nFifoReader, 0);
    // From /dev, the folder of relative port names, up to the regular file.
    std::string sUp = "..";
    for (const auto& part : regular.relative_path())
        sUp += "/" + part.string();

    // What exists is refused as no serial port, with that reason before the final 10.
    const std::pair<std::string, bool> cases[] = {{regular.string(), true},
                                                  {dir.str(), true},
                                                  {"/dev/null", true},
                                                  {sUp, true},
                                                  {"", true}, // /dev/ itself
                                                  {std::string(5000, 'x'), false},
                                                  {"/dev/" + std::string(300, 'y'), false},
                                                  {fifo.string(), true},
                                                  {"pts/../null", true}};
    const TNotes notSerial = {
        {cNtfPortRefused, portRefusalValue(static_cast<int32_t>(TPortRefusal::NotSerial), -1)},
        {cNtfError, cErrPortNotOpen}};
    for (const auto& [sPort, bExists] : cases) {
        SCOPED_TRACE("port \"" + sPort.substr(0, 80) + "\"");
        const TResources before;
        TRecorder rec;
        TKorvexCommThread::Create(&rec, TCmd::tCMD0, sPort);
        ASSERT_TRUE(rec.waitFinal(std::chrono::seconds(30)));
        EXPECT_TRUE(waitWorkersGone());
        EXPECT_EQ(rec.notes(), (bExists ? notSerial : TNotes{{cNtfError, cErrPortNotOpen}}));
        before.expectReleased();
    }
    EXPECT_EQ(readBytes(regular), sContent);
    char ch = 0;
    EXPECT_LE(::read(nFifoReader, &ch, 1), 0) << "nothing reached the FIFO";
    ::close(nFifoReader);
    EXPECT_EQ(fs::file_size(regular), sContent.size());
}

// The far side of the line goes away in the middle of programming: the command-line run
// ends with the port error's text and status, without repeating and without hanging.
TEST_F(BadInput, PortThatDisappearsEndsWithElevenThroughTheRunLoop) {
    gCommThreadClass = &TKorvexCommThread::Create;
    sim::TSimConfig c = e2e::loggerFor(cImage);
    c.faults = {faultRule(sim::TFaultKind::PortVanishes, sim::TStage::DataLine, 200)};
    sim::TSimLogger logger(c);
    TCliOptions options;
    options.sPort = logger.slavePath();
    std::ostringstream out, err;
    EXPECT_EQ(runUpdate(options, out, err), cErrPortCall);
    EXPECT_NE(out.str().find(errorText(cErrPortCall, options.sPort).sText), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find(cRepeatCommText), std::string::npos);
    EXPECT_FALSE(logger.portOpen());
    EXPECT_TRUE(logger.inBootloader()) << "half programmed: it stays in its bootloader";
    gCommThreadClass = &TCommThread::Create;
}
