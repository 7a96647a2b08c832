// The benchmark's constants, goals and options.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

// 9600 baud, 10 bits a byte.
constexpr double cLineBytesPerSecond = 960.0;

// Fixed pauses of a run, in seconds, as the updater makes them.
constexpr double cWakePause = 0.100;
constexpr double cSwitchPause = 0.001;
constexpr double cBeforeEndPause = 0.500;
constexpr double cRestartPause = 2.000;
constexpr double cEraseFramePause = 0.010;
constexpr double cStatusPollPause = 0.100;
constexpr double cEraseClosePause = 2.000;

// Bytes of the requests that take no reply.
constexpr double cFrameBytes = 8;
constexpr double cEndRequestBytes = 13;

// Goals of the update.
constexpr double cMaxRatio = 1.02;
constexpr double cMaxCpuShare = 0.01;
constexpr double cMaxShownMs = 300;
constexpr double cMaxRssMb = 10;
// Goals of many loggers at once: every logger within this ratio of its bound, and the CPU
// time of korvex-cli and its workers per logger; the counts of loggers run by default.
constexpr double cMaxManyRatio = 1.01;
constexpr double cMaxManyCpuShare = 0.005;
const std::vector<int> cManyLoggers = {1, 8, 32};
// The updater's own time per exchange, unpaced, above the minimal client's, at which even
// a smoke run on a busy machine fails: a pause of 250 ms grown into the run is about
// 370 us over its 676 exchanges; a quiet machine measures some 10 to 30 us.
constexpr double cSmokeMaxOwnUsPerExchange = 150;
// How often the peak memory of korvex-cli and of each of its workers is read.
constexpr auto cMemorySampling = std::chrono::milliseconds(100);

// Lines of built-in image 5 in the short image file of the quick mode.
constexpr int cShortImageLines = 40;
constexpr int cFullImage = 5;
// The short image is a firmware of its own: image 5's class, platform and print with a
// version that no built-in image has, so that the file's header names no built-in image
// and the checks of a file image apply to it as to any file.
constexpr uint16_t cShortImageVersionH = 2;
constexpr uint16_t cShortImageVersionL = 90;
// The smoke run: each measurement once, unpaced, with few loggers.
const std::vector<int> cSmokeLoggers = {1, 4};

struct TBenchOptions {
    bool bFull = false;
    int nRepeats = 5;
    uint32_t nWriteUs = 5000;
    uint32_t nRestartMs = 300;
    uint32_t nAdapterLatencyMs = 0; // 0: no USB adapter between the logger and the port
    bool bErase = true;             // the paced run with the memory erase too
    bool bPaced = true;
    bool bFloorOnly = false;
    bool bManyOnly = false;
    bool bSmoke = false;  // every program once, unpaced: does the benchmark still run?
    bool bSpread = false; // the runs wherever the scheduler puts them, not on one processor
    std::string sWineCli; // korvex-cli.exe to measure under Wine as well
    std::vector<int> wineLoggers = {1, 8};
    std::vector<int> manyLoggers = cManyLoggers;
    std::string sCli = KORVEX_CLI_PATH;
    std::string sUpdate = KORVEX_UPDATE_PATH;
    std::string sProbe = KORVEX_SHOWN_PROBE_PATH;
};

} // namespace bench
