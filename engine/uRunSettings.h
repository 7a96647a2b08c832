// Process-wide run settings: the window thread sets them, the worker reads them.
// Atomic so that the two threads need no lock.
#pragma once

#include "uFWVersions.h" // gnFirmwareIndex lives with the catalogue

#include <atomic>
#include <cstdint>

extern std::atomic<bool> gbCancel;
extern std::atomic<bool> gbEraseMemory;
extern std::atomic<bool> gbCheckClass;
extern std::atomic<bool> gbCheckPlatform;
extern std::atomic<bool> gbCheckDeviceType;
extern std::atomic<bool> gbReadInfoOnly;
extern std::atomic<int32_t> gnAccessLevel;

// Puts every setting back to its value at program start (tests, repeated CLI runs).
void resetRunSettings();

// Every fixed pause of the system goes through here. Tests may divide the pauses
// (gnSleepDivisor > 1) to run faster; the real timings are the default.
extern std::atomic<uint32_t> gnSleepDivisor;
void zelSleep(uint32_t nMilliseconds);
// The length of such a pause, for a wait that does something meanwhile (a drain).
uint64_t zelPauseMicroseconds(uint32_t nMilliseconds);
