// Many updates in a row against simulated loggers with line noise, through the same run
// loop as korvex-cli (its automatic repeats included). Used by the short soak test and by
// the korvex-soak program.
#pragma once

#include <cstdint>
#include <ostream>

struct TSoakOptions {
    int nUpdates = 12;
    // Per request that takes a reply: one recoverable fault (silence, short reply, bad CRC or
    // a changed digit), absorbed by the link's attempts.
    double dFaultRate = 0.01;
    int nBurstEvery = 4;    // every n-th update: five silent data lines, the run repeats
    int nMismatchEvery = 5; // every n-th update: one line reads back differently, the run repeats
    int nEraseEvery = 6;    // every n-th update also erases the measurement memory
    int nMaxRepeats = 50;   // a run that repeats more often counts as a failure
    uint32_t nSeed = 1;
    uint32_t nSleepDivisor = 20;       // the fixed pauses run this much faster
    std::ostream* pProgress = nullptr; // one line per update, when given
};

struct TSoakFigures {
    int nUpdates = 0;
    int nSucceeded = 0;
    int nFailures = 0;        // exit status not 0, or the flash differs from the image
    uint64_t nExchanges = 0;  // requests that reached the logger (frames and lines)
    uint64_t nFaults = 0;     // faults the logger injected
    int nRepeatsSilent = 0;   // runs repeated because the logger did not answer
    int nRepeatsReadBack = 0; // runs repeated because a line read back differently
    double dSeconds = 0;
};

TSoakFigures runSoak(const TSoakOptions& options);

void printFigures(const TSoakFigures& f, std::ostream& out);
