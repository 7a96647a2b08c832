// The simulated logger's tests: the updater's side of the line and small builders,
// shared by the tests of the logger, its adapter, its options and its program.
#pragma once
#include "uFlash.h"
#include "uSimAdapter.h"
#include "uSimDevice.h"
#include "uSimLogger.h"
#include "uSimOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim_kit {

using namespace std::chrono_literals;
using sim::TFaultKind;
using sim::TStage;

using TMs = std::chrono::milliseconds;

// The updater's side of the line, as plainly as possible.
class TPort {
  public:
    explicit TPort(const std::string& sPath) {
        FnFd = open(sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        if (FnFd >= 0 && tcgetattr(FnFd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(FnFd, TCSANOW, &tio);
        }
    }
    ~TPort() {
        if (FnFd >= 0) {
            close(FnFd);
        }
    }
    bool isOpen() const { return FnFd >= 0; }

    void send(const std::string& s) const { ASSERT_EQ(write(FnFd, s.data(), s.size()), ssize_t(s.size())); }

    // Up to nCount bytes, waiting at most nTimeout for them.
    std::string receive(size_t nCount, TMs nTimeout = 1000ms) const {
        std::string s;
        auto deadline = std::chrono::steady_clock::now() + nTimeout;
        while (s.size() < nCount) {
            auto left = std::chrono::duration_cast<TMs>(deadline - std::chrono::steady_clock::now()).count();
            pollfd p{FnFd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, int(left)) <= 0 || (p.revents & POLLIN) == 0) {
                break;
            }
            char buf[256];
            ssize_t n = read(FnFd, buf, std::min(sizeof(buf), nCount - s.size()));
            if (n <= 0) {
                break;
            }
            s.append(buf, size_t(n));
        }
        return s;
    }

    std::string exchange(const std::string& s, size_t nCount, TMs nTimeout = 1000ms) const {
        tcflush(FnFd, TCIFLUSH);
        send(s);
        return receive(nCount, nTimeout);
    }

    int fd() const { return FnFd; }

  private:
    int FnFd = -1;
};

inline std::string frame(uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t b4 = 0,
                         uint8_t b5 = 0, uint8_t b6 = 0) {
    uint8_t f[8] = {b0, b1, b2, b3, b4, b5, b6, 0};
    f[7] = crc8(f, 7);
    return std::string(reinterpret_cast<char*>(f), 8);
}

inline uint8_t byteAt(const std::string& s, size_t i) {
    return static_cast<uint8_t>(s.at(i));
}
inline bool crcGood(const std::string& s) {
    return s.size() == 8 && crc8(reinterpret_cast<const uint8_t*>(s.data()), 7) == byteAt(s, 7);
}
inline bool errorBit(const std::string& s) {
    return crcGood(s) && (byteAt(s, 0) & 0x20) != 0;
}

const std::string cIdentify = frame(0x81);
const std::string cSwitch = frame(0x85, 3, sim::cGuardA, sim::cGuardB);
const std::string cStartProgramming = ":0100000531C9";
const std::string cEndProgramming = ":0100000533C7";

inline std::string request(uint8_t nCode, uint16_t nAddress = 0) {
    sim::TSimRecord r;
    r.address = nAddress;
    r.recType = 5;
    r.data = {nCode};
    return sim::formatHexLine(r);
}

inline std::vector<uint8_t> pattern(uint8_t nSeed) {
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(nSeed + 7 * i);
    }
    return data;
}

inline std::string dataLine(uint16_t nAddress, const std::vector<uint8_t>& data) {
    sim::TSimRecord r;
    r.address = nAddress;
    r.data = data;
    return sim::formatHexLine(r);
}

// The sum of all bytes of a hex line, checksum included (0 for a consistent line).
inline uint8_t lineSum(const std::string& s) {
    uint8_t sum = 0;
    for (size_t i = 1; i + 1 < s.size(); i += 2) {
        sum = static_cast<uint8_t>(sum + std::stoi(s.substr(i, 2), nullptr, 16));
    }
    return sum;
}

// A refused line: the 11-character record of type 0x0E carrying the reason.
inline bool refusedFor(const std::string& s, sim::TRefusal reason) {
    sim::TSimRecord r;
    return sim::parseHexLine(s, r) && r.recType == 0x0E && r.address == static_cast<uint16_t>(reason);
}

// Sends a request that takes no reply, waits until the logger has dealt with it (a logger
// without power just drops it) and checks that nothing comes back.
inline bool silentAfter(const TPort& port, const sim::TSimLogger& logger, const std::string& s) {
    const sim::TSimStats before = logger.stats();
    port.exchange(s, 0);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        const sim::TSimStats st = logger.stats();
        if (st.nFrames + st.nLines > before.nFrames + before.nLines ||
            (!logger.poweredOn() && st.nBytesIn >= before.nBytesIn + s.size())) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    return port.receive(1, 100ms).empty();
}

inline sim::TSimConfig inBootloader(uint16_t nBlClass = 0xC802, uint16_t nPlatform = 12) {
    sim::TSimConfig c;
    c.nBlClass = nBlClass;
    c.nPlatform = nPlatform;
    c.bStartInBootloader = true;
    return c;
}

using sim::faultRule;

} // namespace sim_kit
