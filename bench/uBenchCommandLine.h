// The benchmark's command line.
#pragma once

#include "uBenchOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

// Goes to stdout for --help and to stderr after a bad argument. The defaults and limits in it are
// plain text, so a change in TBenchOptions or in parseArgs has to be repeated here by hand.
const char cUsage[] =
    "Usage: korvex_bench [--full] [options]\n"
    "Updates the simulated logger with the real korvex-cli at 9600 baud and compares the\n"
    "update time with what the line allows, for one logger and for 1, 8 and 32 at once; then\n"
    "the same without pacing, the start of korvex-update (offscreen) and korvex-cli\n"
    "--list-images.\n"
    "\n"
    "  --full            built-in image 5 on the default logger (about 3.5 and 4 minutes)\n"
    "                    instead of a short image file in the internal mode\n"
    "  --write-us N      flash write time per programmed line (5000)\n"
    "  --restart-ms N    the logger's restart time after end programming (300)\n"
    "  --repeat N        runs of the unpaced and start-up measurements (5)\n"
    "  --adapter-latency MS  the logger's replies reach the port through an FTDI-type USB\n"
    "                    adapter with this latency timer (0: none, the default)\n"
    "  --no-erase        the paced update without the memory erase only\n"
    "  --no-paced        only the unpaced and start-up measurements\n"
    "  --floor           only the floors of the simulated line, paced and unpaced: a minimal\n"
    "                    client's time above the bound (is the machine quiet enough?)\n"
    "  --many [N,N,...]  only N paced loggers updated by one korvex-cli run, for each N\n"
    "                    given (1,8,32)\n"
    "  --cli PATH, --update PATH, --probe PATH   programs to measure (this build's)\n"
    "  --wine-cli PATH   also korvex-cli.exe under Wine (WINEPREFIX: its prefix), 1 and 8\n"
    "                    paced loggers at once with the short image, beside the native figures\n"
    "  --smoke           every measurement once, unpaced, 1 and 4 loggers at once: checks\n"
    "                    that the benchmark runs (exit 0 when every run completed); its\n"
    "                    figures are no measurement\n"
    "  --spread          the simulated loggers and the programs measured run wherever the\n"
    "                    scheduler puts them (by default they share one processor)\n";

// ---- Command line ------------------------------------------------------------------

inline bool parseNumber(const char* pText, uint32_t& nValue) {
    char* pEnd = nullptr;
    // strtoul reports overflow through errno and does not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    const unsigned long n = std::strtoul(pText, &pEnd, 10);
    // pEnd == pText catches text without digits, the empty string included, and *pEnd catches a
    // tail as in "12x". The upper limit also turns away "-1", which strtoul wraps to a huge value,
    // and makes the cast below lossless. nValue is untouched on failure.
    if (errno != 0 || pEnd == pText || *pEnd != '\0' || n > 100000000)
        return false;
    nValue = static_cast<uint32_t>(n);
    return true;
}

// "1,8,32": counts of loggers from 1 to 64.
inline bool parseCounts(const std::string& sText, std::vector<int>& counts) {
    // The list given replaces the default one. After a failure counts holds the numbers read
    // before the bad one, so callers must not use it then.
    counts.clear();
    size_t nStart = 0;
    for (;;) {
        const size_t nEnd = sText.find(',', nStart);
        uint32_t n = 0;
        // For "1,8,32" the second pass has nStart 2 and nEnd 3 and takes "8"; the third finds no
        // comma and passes npos as the length, which takes the rest, "32".
        const std::string sCount = sText.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
        if (!parseNumber(sCount.c_str(), n) || n < 1 || n > 64)
            return false;
        counts.push_back(static_cast<int>(n));
        if (nEnd == std::string::npos)
            return true;
        // After a trailing comma nStart equals the length, where substr still gives an empty
        // string; parseNumber rejects that, so "8," fails, as does "1,,8".
        nStart = nEnd + 1;
    }
}

// -1 when the arguments are fine, else the exit status.
inline int parseArgs(int argc, char** argv, TBenchOptions& o) {
    // Arguments apply from left to right, so a later one overrides an earlier one. A branch that
    // takes a value tests it in its own condition; if the value is missing or bad, the chain runs
    // on to the final else, which names the option.
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        const bool bHasValue = i + 1 < argc;
        uint32_t n = 0;
        if (s == "--full") {
            o.bFull = true;
        } else if (s == "--no-paced") {
            o.bPaced = false;
        } else if (s == "--floor") {
            o.bFloorOnly = true;
        } else if (s == "--many") {
            o.bManyOnly = true;
            // The list is optional: the next argument is taken only if it starts with a digit.
            // "--many --smoke" thus leaves --smoke for the next pass.
            if (bHasValue && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
                if (!parseCounts(argv[i + 1], o.manyLoggers)) {
                    std::fprintf(stderr, "korvex_bench: --many takes counts such as 1,8,32\n");
                    return 2;
                }
                // Skips the list just read; without this it would come round again as a bad
                // argument.
                ++i;
            }
        } else if (s == "--write-us" && bHasValue && parseNumber(argv[i + 1], n)) {
            o.nWriteUs = n;
            ++i;
        } else if (s == "--restart-ms" && bHasValue && parseNumber(argv[i + 1], n)) {
            o.nRestartMs = n;
            ++i;
        } else if (s == "--adapter-latency" && bHasValue && parseNumber(argv[i + 1], n) && n <= 255) {
            o.nAdapterLatencyMs = n;
            ++i;
        } else if (s == "--no-erase") {
            o.bErase = false;
        } else if (s == "--repeat" && bHasValue && parseNumber(argv[i + 1], n) && n > 0) {
            o.nRepeats = int(n);
            ++i;
        } else if (s == "--cli" && bHasValue) {
            // The increment inside the index steps onto the value, and the loop's own increment
            // then steps past it.
            o.sCli = argv[++i];
        } else if (s == "--update" && bHasValue) {
            o.sUpdate = argv[++i];
        } else if (s == "--probe" && bHasValue) {
            o.sProbe = argv[++i];
        } else if (s == "--wine-cli" && bHasValue) {
            o.sWineCli = argv[++i];
        } else if (s == "--smoke") {
            o.bSmoke = true;
            // Overwrites what came before: "--repeat 3 --smoke" runs once, while "--smoke --repeat
            // 3" runs three times. The same holds for the counts of --many.
            o.nRepeats = 1;
            o.manyLoggers = cSmokeLoggers;
            o.wineLoggers = cSmokeLoggers;
        } else if (s == "--spread") {
            o.bSpread = true;
        } else if (s == "--help" || s == "-h") {
            std::fputs(cUsage, stdout);
            // Ends parsing at once, so arguments after --help are not checked, while a bad one
            // before it has already returned 2.
            return 0;
        } else {
            std::fprintf(stderr, "korvex_bench: bad argument '%s'\n%s", s.c_str(), cUsage);
            return 2;
        }
    }
    return -1;
}

// Each exchange wakes the simulated logger and then the updater. A wake-up on another
// processor that is idle takes a moment to arrive, on a virtual machine at times several
// milliseconds (the host runs the idle processor when it gets round to it), and the
// update's time above its bound measures that delay, not the updater. On one processor
// every wake-up finds it running. The programs measured are started from here and inherit
// the choice. The last processor allowed; any one would do. -1 when it cannot be had.
inline int keepToOneProcessor() {
    // On Linux the mask belongs to the calling thread and is inherited by threads and processes it
    // starts later, so this has to run before the simulated loggers and the programs are started.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return -1;
    // Searches downwards because the allowed set may have gaps: with processors 2 and 5 allowed,
    // it picks 5.
    for (int nCpu = CPU_SETSIZE - 1; nCpu >= 0; --nCpu) {
        if (!CPU_ISSET(nCpu, &allowed))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(nCpu, &one);
        // Only this one processor is tried. If the kernel refuses, the earlier mask stays in force
        // and -1 tells the caller that nothing was bound.
        return ::sched_setaffinity(0, sizeof(one), &one) == 0 ? nCpu : -1;
    }
    return -1;
}

inline void printMachine(int nProcessor) {
    // Zero-filled, with the last byte withheld from gethostname, so the name is terminated even
    // when it is cut short.
    char sHost[256] = {};
    ::gethostname(sHost, sizeof(sHost) - 1);
    double loads[3] = {};
    // getloadavg returns how many averages it filled in, or -1 on failure; the line below then
    // prints -1.00 instead of a load that looks real.
    const int nLoads = ::getloadavg(loads, 3);
    std::printf("korvex_bench on %s, %ld processors, load average %.2f\n", sHost,
                ::sysconf(_SC_NPROCESSORS_ONLN), nLoads > 0 ? loads[0] : -1.0);
    // A negative number means no binding, as in the result of keepToOneProcessor, and processor 0
    // is a valid choice, hence >= 0.
    if (nProcessor >= 0)
        std::printf("the simulated loggers and the programs measured share processor %d (--spread: not)\n",
                    nProcessor);
    else
        std::printf("the simulated loggers and the programs measured run on any processor\n");
}

} // namespace bench
