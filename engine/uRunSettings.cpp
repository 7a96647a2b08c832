/*
 * Defines the process-wide run settings with their start values, which resetRunSettings restores
 * except for the sleep divisor, and scales the fixed pauses by that divisor.
 */
#include "uRunSettings.h"

#include <chrono>
#include <thread>

std::atomic<bool> gbCancel{false};
std::atomic<bool> gbEraseMemory{false};
std::atomic<bool> gbCheckClass{true};
std::atomic<bool> gbCheckPlatform{true};
std::atomic<bool> gbCheckDeviceType{true};
std::atomic<bool> gbReadInfoOnly{false};
std::atomic<int32_t> gnAccessLevel{0};
std::atomic<uint32_t> gnSleepDivisor{1};

void resetRunSettings() {
    gbCancel = false;
    gbEraseMemory = false;
    gbCheckClass = true;
    gbCheckPlatform = true;
    gbCheckDeviceType = true;
    gbReadInfoOnly = false;
    gnAccessLevel = 0;
    gnFirmwareIndex = -1;
}

uint64_t zelPauseMicroseconds(uint32_t nMilliseconds) {
    uint32_t nDivisor = gnSleepDivisor.load();
    if (nDivisor == 0)
        nDivisor = 1;
    // Widened to 64 bits before multiplying, since 32 bits overflow from 4294968 ms; 500 ms with
    // divisor 4 gives 125000.
    return uint64_t{nMilliseconds} * 1000 / nDivisor;
}

void zelSleep(uint32_t nMilliseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(zelPauseMicroseconds(nMilliseconds)));
}
