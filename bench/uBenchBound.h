// The bound of a run: what the line and the logger make unavoidable.
#pragma once

#include "uBenchOptions.h"

#include "uSimLogger.h"

#include <algorithm>
#include <string>

namespace bench {

// ---- The bound of a run ------------------------------------------------------------

// What the simulated logger heard, by kind.
struct TRequestCounts {
    int nWake = 0, nSwitch = 0, nEndProgramming = 0;
    int nEraseBegin = 0, nEraseEnd = 0, nEraseBlock = 0, nEraseStatus = 0, nEraseClose = 0;
};

inline TRequestCounts countRequests(const sim::TSimLogger& logger) {
    TRequestCounts c;
    for (const std::array<uint8_t, 8>& f : logger.receivedFrames()) {
        if (std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0; }))
            c.nWake++;
        else if (f[0] == 0x85 && f[1] == 3)
            c.nSwitch++;
        else if (f[0] == 0x85 && f[1] == 2)
            c.nEraseClose++;
        else if (f[0] == 0x8A && f[1] == 1)
            c.nEraseBegin++;
        else if (f[0] == 0x8A && f[1] == 2)
            c.nEraseEnd++;
        else if (f[0] == 0x8A && f[1] == 3)
            c.nEraseStatus++;
        else if (f[0] == 0x8A && f[1] == 6)
            c.nEraseBlock++;
    }
    for (const std::string& s : logger.receivedLines())
        if (s == ":0100000533C7" || s == ":0100000513E7")
            c.nEndProgramming++;
    return c;
}

struct TBound {
    uint64_t nBytes = 0;
    double dWire = 0, dPauses = 0, dWrite = 0, dRestart = 0;
    double dRestartBeyond = 0; // the part of the restart that the pause after end programming does not cover
    double dOverlap = 0;       // requests without reply on the line during the pause after them
    double dSimulatorLate = 0; // replies that the simulated logger wrote late: the machine's delay
    int nUnsuccessfulPolls = 0;

    double total() const { return dWire + dPauses + dWrite + dRestartBeyond - dOverlap + dSimulatorLate; }
};

inline TBound computeBound(const sim::TSimLogger& logger) {
    const sim::TSimStats stats = logger.stats();
    const TRequestCounts c = countRequests(logger);
    TBound b;
    b.nBytes = stats.nBytesIn + stats.nBytesOut;
    b.dWire = double(b.nBytes) / cLineBytesPerSecond;
    b.nUnsuccessfulPolls = std::max(0, c.nEraseStatus - c.nEraseBlock);
    b.dPauses = c.nWake * cWakePause + c.nSwitch * cSwitchPause +
                c.nEndProgramming * (cBeforeEndPause + cRestartPause) +
                (c.nEraseBegin + c.nEraseEnd) * cEraseFramePause + b.nUnsuccessfulPolls * cStatusPollPause +
                c.nEraseClose * cEraseClosePause;
    b.dWrite = stats.dWriteSeconds;
    b.dRestart = stats.dRestartSeconds;
    b.dSimulatorLate = stats.dReplyLateSeconds;
    const double dFrame = cFrameBytes / cLineBytesPerSecond;
    const double dEnd = cEndRequestBytes / cLineBytesPerSecond;
    b.dOverlap = c.nWake * std::min(dFrame, cWakePause) + c.nSwitch * std::min(dFrame, cSwitchPause) +
                 c.nEndProgramming * std::min(dEnd, cRestartPause) +
                 c.nEraseClose * std::min(dFrame, cEraseClosePause);
    b.dRestartBeyond = std::max(0.0, c.nEndProgramming * (dEnd - cRestartPause) + b.dRestart);
    return b;
}

// The default logger fits image 5: application 26119 over a 0xC802 bootloader, platform
// 12, print 30.
inline sim::TSimConfig loggerConfig(const TBenchOptions& o, bool bPaced) {
    bPaced = bPaced && !o.bSmoke;
    sim::TSimConfig c;
    c.bPace9600 = bPaced;
    c.nLineWriteUs = bPaced ? o.nWriteUs : 0;
    c.nRestartMs = bPaced ? o.nRestartMs : 0;
    c.nAdapterLatencyMs = o.nAdapterLatencyMs;
    return c;
}

} // namespace bench
