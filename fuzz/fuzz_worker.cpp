// Fuzz target: the worker against a logger that answers every request with bytes chosen by
// the input. Whatever it hears, the run ends within a bounded time with exactly one final
// notification, after it has released the port.
//
// Input: byte 0 chooses the run settings (bit 0 erase the memory, bit 1 a small image file
// instead of the built-in images, bit 2 no device-type check, bit 3 no class check, bit 4
// no platform check, bit 5 read info only). Then, for every request that awaits a reply,
// one control byte c:
//   c & 3 == 0  raw: the next bytes of the input, as many as the awaited reply has
//   c & 3 == 1  well framed: 7 input bytes and their CRC-8, or a hex line of the awaited
//               length (address, type and data from the input) with its checksum
//   c & 3 == 2  the request itself sent back (the echo of a programmed line)
//   c & 3 == 3  a short reply of (c >> 2) input bytes, shorter than the awaited one
// When the input is used up, or after 3 replies shorter than awaited (each costs the
// worker a read time-out), the logger's side of the line closes: the port vanishes.
#include "uCommThread.h"
#include "uFWVersions.h"
#include "uFlash.h"
#include "uKorvexCommThread.h"
#include "uRS232.h"
#include "uRunSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// No run may take longer than this, whatever the logger answers (the pauses run a thousand
// times faster here; five silent attempts cost about 1.5 s).
constexpr auto cRunLimit = std::chrono::seconds(60);
constexpr int cMaxShortReplies = 3;

void check(bool bCondition) {
    if (!bCondition)
        std::abort();
}

const char cHex[] = "0123456789ABCDEF";

std::string hexLine(const std::vector<uint8_t>& bytes) {
    uint8_t sum = 0;
    std::string s = ":";
    for (uint8_t b : bytes) {
        sum = static_cast<uint8_t>(sum + b);
        s += cHex[b >> 4];
        s += cHex[b & 15];
    }
    const uint8_t checksum = static_cast<uint8_t>(0 - sum);
    s += cHex[checksum >> 4];
    s += cHex[checksum & 15];
    return s;
}

std::string dataLine(uint16_t nBlock, std::vector<uint8_t> head) {
    std::vector<uint8_t> b = {64, static_cast<uint8_t>(nBlock >> 8), static_cast<uint8_t>(nBlock), 0};
    for (int i = 0; i < 64; ++i)
        b.push_back(i < static_cast<int>(head.size()) ? head[i] : static_cast<uint8_t>(nBlock * 7 + i));
    return hexLine(b);
}

// A small image for a logger of class 0xC802, platform 12, print 30: two lines and the
// vector line.
const std::string& imageFile() {
    static const std::string sName = [] {
        const std::string s = "/tmp/korvex-fuzz-worker-" + std::to_string(::getpid()) + ".fw";
        std::ofstream f(s, std::ios::binary | std::ios::trunc);
        f << "bootloader=3\nbootloader version=0\nclass=26119\nversionH=2\nversionL=6\nplatform=12\n"
             "print=30\ndate=fuzz\n"
          << dataLine(0x0128, {}) << "\n"
          << dataLine(0x0129, {}) << "\n"
          << dataLine(0x03DF, {0x66, 0x07, 0x02, 0x06}) << "\n:00000001FF\n";
        return s;
    }();
    // Registered after the name exists, so it runs before the name goes.
    static const int nRemoveAtExit = std::atexit([] { std::remove(imageFile().c_str()); });
    (void)nRemoveAtExit;
    return sName;
}

int hexValue(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

int hexByteAt(const std::string& s, size_t nPos) {
    if (nPos + 1 >= s.size() || hexValue(s[nPos]) < 0 || hexValue(s[nPos + 1]) < 0)
        return -1;
    return hexValue(s[nPos]) * 16 + hexValue(s[nPos + 1]);
}

// The logger's side of a pseudo-terminal, answering from the input.
class TFuzzLogger {
  public:
    TFuzzLogger(const uint8_t* pData, size_t nSize) : FpData(pData), FnSize(nSize) {
        FnMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(FnMaster >= 0 && ::grantpt(FnMaster) == 0 && ::unlockpt(FnMaster) == 0);
        char name[128] = {};
        check(::ptsname_r(FnMaster, name, sizeof(name)) == 0);
        FsSlave = name;
        // Our own slave descriptor keeps the line up until the worker opens it, raw so that
        // nothing is echoed.
        FnSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(FnSlave >= 0);
        termios tio{};
        ::tcgetattr(FnSlave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(FnSlave, TCSANOW, &tio);
        ::fcntl(FnMaster, F_SETFL, ::fcntl(FnMaster, F_GETFL) | O_NONBLOCK);
        check(::pipe(FnStop) == 0);
        FThread = std::thread([this] { serve(); });
    }

    ~TFuzzLogger() {
        char ch = 0;
        (void)!::write(FnStop[1], &ch, 1);
        FThread.join();
        vanish();
        ::close(FnStop[0]);
        ::close(FnStop[1]);
    }

    const std::string& slavePath() const { return FsSlave; }
    bool vanished() const { return FbVanished; }

  private:
    void serve() {
        std::string sPending;
        while (FnMaster >= 0) {
            pollfd p[2] = {{FnMaster, POLLIN, 0}, {FnStop[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0)
                continue;
            if (p[1].revents != 0)
                return;
            char buf[512];
            const ssize_t n = ::read(FnMaster, buf, sizeof(buf));
            if (n <= 0) {
                // The worker has closed its side: nothing more will come.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            sPending.append(buf, static_cast<size_t>(n));
            while (FnMaster >= 0 && takeRequest(sPending)) {
            }
        }
    }

    // Answers the first whole request in sPending; false when none is whole.
    bool takeRequest(std::string& sPending) {
        if (sPending.empty())
            return false;
        size_t nLength = 8;
        if (sPending[0] == ':') {
            const int nCount = hexByteAt(sPending, 1);
            if (sPending.size() < 3)
                return false;
            nLength = nCount < 0 ? 3 : 2 * static_cast<size_t>(nCount) + 11;
        }
        if (sPending.size() < nLength)
            return false;
        const std::string sRequest = sPending.substr(0, nLength);
        sPending.erase(0, nLength);
        const int nReply = awaitedLength(sRequest);
        if (nReply > 0)
            answer(sRequest, static_cast<size_t>(nReply));
        return true;
    }

    // Characters of the reply the worker waits for; 0 when it waits for none.
    static int awaitedLength(const std::string& s) {
        if (s[0] != ':') {
            const bool bWake = s.find_first_not_of('\0') == std::string::npos;
            const bool bNoReply = static_cast<uint8_t>(s[0]) == 0x85; // switch, closing frame
            return bWake || bNoReply ? 0 : 8;
        }
        const int nCount = hexByteAt(s, 1);
        if (hexByteAt(s, 7) != 5 || nCount != 1)
            return nCount < 0 ? 0 : 2 * nCount + 11; // a data line is echoed
        switch (hexByteAt(s, 9)) {
        case 0x20:
            return 2 * 6 + 11;
        case 0x30:
            return 2 * 64 + 11;
        case 0x11:
        case 0x31:
            return 2 * 1 + 11;
        default:
            return 0; // end programming
        }
    }

    bool next(uint8_t& b) {
        if (FnPos >= FnSize)
            return false;
        b = FpData[FnPos++];
        return true;
    }

    uint8_t nextOrZero() {
        uint8_t b = 0;
        next(b);
        return b;
    }

    void answer(const std::string& sRequest, size_t nReply) {
        uint8_t c = 0;
        if (!next(c) || FnShort >= cMaxShortReplies) {
            vanish();
            return;
        }
        std::string sOut;
        switch (c & 3) {
        case 0:
            for (uint8_t b = 0; sOut.size() < nReply && next(b);)
                sOut += static_cast<char>(b);
            break;
        case 1:
            sOut = framed(sRequest[0] == ':', nReply);
            break;
        case 2:
            sOut = sRequest;
            break;
        default:
            for (uint8_t b = 0; sOut.size() < std::min<size_t>(c >> 2, nReply - 1) && next(b);)
                sOut += static_cast<char>(b);
            break;
        }
        if (sOut.size() < nReply)
            ++FnShort;
        if (!sOut.empty())
            (void)!::write(FnMaster, sOut.data(), sOut.size());
    }

    std::string framed(bool bLine, size_t nReply) {
        if (!bLine) {
            uint8_t f[8];
            for (int i = 0; i < 7; ++i)
                f[i] = nextOrZero();
            f[7] = crc8(f, 7);
            return std::string(reinterpret_cast<const char*>(f), 8);
        }
        const size_t nCount = (nReply - 11) / 2;
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(nCount)};
        for (size_t i = 0; i < 3 + nCount; ++i)
            bytes.push_back(nextOrZero());
        return hexLine(bytes);
    }

    void vanish() {
        FbVanished = true;
        for (int* p : {&FnMaster, &FnSlave})
            if (*p >= 0) {
                ::close(*p);
                *p = -1;
            }
    }

    const uint8_t* FpData;
    size_t FnSize;
    size_t FnPos = 0;
    int FnShort = 0;
    int FnMaster = -1;
    int FnSlave = -1;
    int FnStop[2] = {-1, -1};
    std::string FsSlave;
    std::atomic<bool> FbVanished{false};
    std::thread FThread;
};

// Counts the final notifications; at the final one the port must open again (unless the
// logger's side has gone).
class TFinalCheck : public TNotifyTarget {
  public:
    explicit TFinalCheck(const TFuzzLogger& logger) : FLogger(logger) {}

    void postNotification(int32_t nCode, int32_t nValue) override {
        std::lock_guard<std::mutex> lock(FMutex);
        check(FnFinals == 0); // nothing after the final notification
        const bool bFinal = nCode == cNtfDone || nCode == cNtfError || nCode == cNtfRepeat;
        // For sorting a corpus and for the seeds' replay: how far an input gets, and which
        // outcome it reaches (progress left out).
        if (nCode != cNtfProgress && std::getenv("KORVEX_FUZZ_VERBOSE") != nullptr)
            std::fprintf(stderr, "%snotification %d, %d\n", bFinal ? "final " : "", nCode, nValue);
        if (!bFinal)
            return;
        if (!FLogger.vanished()) {
            const TPortHandle h = openComPort(FLogger.slavePath(), cBaudRate);
            check(h != cInvalidPort);
            closeComPort(h);
        }
        ++FnFinals;
        FCond.notify_all();
    }

    bool waitFinal() {
        std::unique_lock<std::mutex> lock(FMutex);
        return FCond.wait_for(lock, cRunLimit, [this] { return FnFinals > 0; });
    }

  private:
    const TFuzzLogger& FLogger;
    std::mutex FMutex;
    std::condition_variable FCond;
    int FnFinals = 0;
};

void applySettings(uint8_t nFlags) {
    resetRunSettings();
    gbEraseMemory = (nFlags & 0x01) != 0;
    if (nFlags & 0x02)
        check(loadFWFile(imageFile()));
    gbCheckDeviceType = (nFlags & 0x04) == 0;
    gbCheckClass = (nFlags & 0x08) == 0;
    gbCheckPlatform = (nFlags & 0x10) == 0;
    gbReadInfoOnly = (nFlags & 0x20) != 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize == 0)
        return 0;
    gnSleepDivisor = 1000;
    applySettings(pData[0]);
    {
        TFuzzLogger logger(pData + 1, nSize - 1);
        TFinalCheck target(logger);
        TKorvexCommThread::Create(&target, TCmd::tCMD0, logger.slavePath());
        check(target.waitFinal()); // no hang
        const auto deadline = TClock::now() + std::chrono::seconds(10);
        while (gnWorkersAlive.load() != 0) {
            check(TClock::now() < deadline);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return 0;
}
