// The floor of the simulated line: a minimal client's time above the bound.
#pragma once

#include "uBenchBound.h"
#include "uBenchChild.h"
#include "uBenchOptions.h"

#include "uFWVersions.h"
#include "uSimLogger.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace bench {

// ---- The floor of the simulated line -----------------------------------------------

// A client as small as one can be: a raw descriptor, one write, then poll and read until
// the reply is whole. Whatever it needs above the bound belongs to the simulated logger,
// the pseudo-terminal and the machine, not to the updater.
class TRawPort {
  public:
    explicit TRawPort(const std::string& sPath) {
        Ffd = ::open(sPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        if (Ffd < 0 || ::tcgetattr(Ffd, &tio) != 0)
            throw std::runtime_error("cannot open " + sPath);
        ::cfmakeraw(&tio);
        ::tcsetattr(Ffd, TCSANOW, &tio);
    }
    ~TRawPort() { ::close(Ffd); }
    TRawPort(const TRawPort&) = delete;
    TRawPort& operator=(const TRawPort&) = delete;

    bool exchange(const std::string& sRequest, size_t nReply) {
        if (::write(Ffd, sRequest.data(), sRequest.size()) != ssize_t(sRequest.size()))
            return false;
        char buffer[256];
        size_t nGot = 0;
        while (nGot < nReply) {
            pollfd p{Ffd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return false;
            const ssize_t n = ::read(Ffd, buffer, std::min(sizeof(buffer), nReply - nGot));
            if (n > 0)
                nGot += size_t(n);
        }
        return true;
    }

  private:
    int Ffd = -1;
};

struct TFloorPart {
    int nExchanges = 0;
    double dSeconds = 0, dBound = 0, dCpuSeconds = 0;
    double overheadUs() const { return (dSeconds - dBound) / nExchanges * 1e6; }
    double cpuUs() const { return dCpuSeconds / nExchanges * 1e6; }
};

// One exchange for each request; the bound from what the simulated logger saw (without
// pacing the line costs nothing).
inline TFloorPart floorExchanges(const sim::TSimLogger& logger, TRawPort& port, bool bPaced,
                                 const std::vector<std::string>& requests, size_t nReply) {
    const sim::TSimStats before = logger.stats();
    TFloorPart part;
    const double dStart = monotonicSeconds();
    const double dCpuStart = threadCpuSeconds();
    for (const std::string& s : requests) {
        if (!port.exchange(s, nReply))
            throw std::runtime_error("the simulated logger did not answer the floor client");
        ++part.nExchanges;
    }
    part.dCpuSeconds = threadCpuSeconds() - dCpuStart;
    part.dSeconds = monotonicSeconds() - dStart;
    const sim::TSimStats after = logger.stats();
    const uint64_t nBytes = after.nBytesIn + after.nBytesOut - before.nBytesIn - before.nBytesOut;
    const double dWire = bPaced ? double(nBytes) / cLineBytesPerSecond : 0;
    part.dBound = dWire + after.dWriteSeconds - before.dWriteSeconds + after.dReplyLateSeconds -
                  before.dReplyLateSeconds;
    return part;
}

inline std::vector<std::string> imageLines(int nCount) {
    std::vector<std::string> lines;
    TBl3FileHeader unused;
    int32_t nUnused = 0;
    std::u16string sWide;
    for (int32_t j = 0; j < nCount; ++j) {
        getFWData(cFullImage, cFWDataLine, j, unused, nUnused, sWide);
        lines.push_back(toAnsi(sWide));
    }
    return lines;
}

struct TFloor {
    double dFrameUs = 0, dLineUs = 0;
    double dFrameCpuUs = 0; // CPU time of the client per frame exchange
};

const std::string cIdentifyFrame("\x81\0\0\0\0\0\0\xAA", 8);

// Paced: 100 frames and 20 lines (about 8 seconds); unpaced: 500 frames and 600 lines.
inline TFloor reportFloor(const TBenchOptions& o, bool bPaced) {
    const int nFrames = bPaced ? 100 : 500;
    const int nLines = bPaced ? 20 : 600;
    sim::TSimConfig c = loggerConfig(o, bPaced);
    c.bStartInBootloader = true;
    sim::TSimLogger logger(c);
    TRawPort port(logger.slavePath());
    const TFloorPart frames =
        floorExchanges(logger, port, bPaced, std::vector<std::string>(nFrames, cIdentifyFrame), 8);
    floorExchanges(logger, port, bPaced, {":0100000531C9"}, 13); // start programming
    std::vector<std::string> lines = imageLines(getFWLastLine(cFullImage));
    lines.resize(size_t(nLines), lines.front()); // a line written again reads back the same
    const TFloorPart lineExchanges = floorExchanges(logger, port, bPaced, lines, 139);
    std::printf("\nfloor of the %s simulated line (a minimal client, no updater):\n",
                bPaced ? "paced" : "unpaced");
    std::printf("  command frame        %9.1f us per exchange above its bound, %.1f us CPU (%d exchanges of "
                "16 bytes)\n",
                frames.overheadUs(), frames.cpuUs(), frames.nExchanges);
    std::printf("  data line            %9.1f us per exchange above its bound, %.1f us CPU (%d exchanges of "
                "278 bytes)\n",
                lineExchanges.overheadUs(), lineExchanges.cpuUs(), lineExchanges.nExchanges);
    return {frames.overheadUs(), lineExchanges.overheadUs(), frames.cpuUs()};
}

// The CPU time that the minimal client needs for a paced frame exchange now. The kernel of
// a virtual machine charges its work to whichever process runs, so when the host is busy
// this grows, and with it every CPU figure taken at the same time.
inline double clientCpuPerFrameUs(const TBenchOptions& o) {
    constexpr int cFrames = 50;
    sim::TSimConfig c = loggerConfig(o, true);
    c.bStartInBootloader = true;
    sim::TSimLogger logger(c);
    TRawPort port(logger.slavePath());
    return floorExchanges(logger, port, true, std::vector<std::string>(cFrames, cIdentifyFrame), 8).cpuUs();
}

} // namespace bench
