// korvex-soak: many updates in a row against simulated loggers with line noise, through
// the run loop of korvex-cli; prints the figures. scripts/soak.sh builds and runs it.
#include "uSoak.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Printed to standard error, with exit status 2, for an argument main does not accept. The
// defaults named here are not derived from the code: a change to the values main sets needs the
// same change in this text.
const char cUsage[] = "Usage: korvex-soak [UPDATES] [--rate R] [--seed S] [--divisor D] [--quiet]\n"
                      "  UPDATES      number of updates (default 200)\n"
                      "  --rate R     chance of a recoverable fault per request (default 0.02)\n"
                      "  --seed S     seed of the faults and of the loggers (default 1)\n"
                      "  --divisor D  run the fixed pauses D times faster (default 20)\n"
                      "  --quiet      no line per update\n"
                      "Exit status: 0 when every update succeeded with the image in the flash, else 1.\n";

// The whole string must be a number of zero or more: "20x", "-1" and "" are refused. d is written
// even when the result is false.
bool parseNumber(const std::string& s, double& d) {
    char* pEnd = nullptr;
    d = std::strtod(s.c_str(), &pEnd);
    return !s.empty() && *pEnd == '\0' && d >= 0;
}

} // namespace

int main(int argc, char** argv) {
    TSoakOptions options;
    options.nUpdates = 200;
    options.dFaultRate = 0.02;
    options.pProgress = &std::cout;
    for (int i = 1; i < argc; ++i) {
        const std::string sArg = argv[i];
        double d = 0;
        // Only looks ahead; an option that accepts the value skips it with its own ++i. "--rate
        // 1.5" matches no branch and so ends in the usage text.
        const bool bValue = i + 1 < argc && parseNumber(argv[i + 1], d);
        if (sArg == "--rate" && bValue && d <= 1) {
            options.dFaultRate = d;
            ++i;
        } else if (sArg == "--seed" && bValue) {
            options.nSeed = static_cast<uint32_t>(d);
            ++i;
        } else if (sArg == "--divisor" && bValue && d >= 1) {
            // The cast drops the fraction, so 2.5 becomes 2; the check for d >= 1 keeps the
            // divisor from becoming 0.
            options.nSleepDivisor = static_cast<uint32_t>(d);
            ++i;
        } else if (sArg == "--quiet") {
            options.pProgress = nullptr;
        } else if (parseNumber(sArg, d) && d >= 1) {
            options.nUpdates = static_cast<int>(d);
        } else {
            std::cerr << cUsage;
            return 2;
        }
    }
    const TSoakFigures f = runSoak(options);
    std::cout << "\nsoak: fault rate " << options.dFaultRate << " per request, seed " << options.nSeed
              << "\n";
    printFigures(f, std::cout);
    // The success count must also match the request, so a run that ended short without a counted
    // failure still returns 1.
    return f.nFailures == 0 && f.nSucceeded == options.nUpdates ? 0 : 1;
}
