// Command line of korvex-sim, and the names of fault kinds and stages that it and the
// tests use.
#pragma once

#include "uSimLogger.h"

#include <string>
#include <vector>

namespace sim {

struct TSimOptions {
    TSimConfig config;
    std::string sLink; // --link PATH: a symbolic link to the slave path, removed at exit
    int nCount = 1;    // --count N: N loggers alike, each on its own pseudo-terminal
};

// The most loggers one korvex-sim serves.
inline constexpr int cMaxSimCount = 64;

enum class TSimParse { Run, Help, Version, Error };

// args without the program name. On Error, sError says what is wrong.
TSimParse parseSimOptions(const std::vector<std::string>& args, TSimOptions& options, std::string& sError);

// Decimal or 0x hexadecimal, at most nMax.
bool parseNumber(const std::string& sText, uint64_t nMax, uint64_t& nValue);

// KIND@STAGE[:OCCURRENCE[xTIMES]], TIMES a number or "*" (forever); "@STAGE" may be left
// out (any). Kinds and stages by their names below.
bool parseFaultRule(const std::string& sText, TFaultRule& rule, std::string& sError);

const char* faultKindName(TFaultKind kind); // "silence", "short-reply", ...
const char* stageName(TStage stage);        // "any", "identify", ...

std::string simUsage();
std::string formatStats(const TSimStats& stats);

} // namespace sim
