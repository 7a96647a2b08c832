/*
 * Turns the simulator's command-line arguments into a TSimOptions, and writes the help and
 * statistics texts. parseSimOptions splits each argument into name and value, applyOption deals
 * with the options that take no value, and valueOptions finds the function that checks any other
 * and stores it. The result Run means that parsing goes on; Help, Version and Error end it at
 * once, the last with its reason in sError. The tables of kind and stage names serve both ways: to
 * read --fault rules, and to name kinds and stages in messages and help. Nothing but constant
 * tables outlives a call.
 */
#include "uSimOptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace sim {

namespace {

struct TKindName {
    TFaultKind kind;
    const char* pName;
};

// Lookups compare values, not positions, so the order here only sets the order in the help text. A
// kind without a row still compiles, but --fault refuses it, the help omits it and faultKindName
// gives "?".
constexpr TKindName cKindNames[] = {
    {TFaultKind::None, "none"},
    {TFaultKind::Silence, "silence"},
    {TFaultKind::ShortReply, "short-reply"},
    {TFaultKind::BadCrc, "bad-crc"},
    {TFaultKind::ChangedDigit, "changed-digit"},
    {TFaultKind::EchoSumsToZero, "echo-sums-to-zero"},
    {TFaultKind::ErrorBit, "error-bit"},
    {TFaultKind::StayInApp, "stay-in-app"},
    {TFaultKind::OtherClassAfterRestart, "other-class-after-restart"},
    {TFaultKind::BlockNeverErased, "block-never-erased"},
    {TFaultKind::PowerCut, "power-cut"},
    {TFaultKind::PortVanishes, "port-vanishes"},
    {TFaultKind::Held, "held"},
    {TFaultKind::TwiceReply, "twice"},
    {TFaultKind::StalePiece, "stale-piece"},
};

struct TStageName {
    TStage stage;
    const char* pName;
};

// Unlike "none" among the kinds, "any" is a name that a rule may use; it means the same as leaving
// the stage out.
constexpr TStageName cStageNames[] = {
    {TStage::Any, "any"},
    {TStage::Identify, "identify"},
    {TStage::SwitchToBl, "switch-to-bl"},
    {TStage::ReadIdentity, "read-identity"},
    {TStage::ReadInfoBlock, "read-info-block"},
    {TStage::StartProgramming, "start-programming"},
    {TStage::DataLine, "data-line"},
    {TStage::VectorLine, "vector-line"},
    {TStage::EndProgramming, "end-programming"},
    {TStage::EraseBegin, "erase-begin"},
    {TStage::EraseBlock, "erase-block"},
    {TStage::EraseStatus, "erase-status"},
    {TStage::EraseEnd, "erase-end"},
    {TStage::EraseClose, "erase-close"},
};

// "none" has a row so that faultKindName can print it, but a rule that does nothing is refused
// here like an unknown name. The output is written only on a match.
bool findKind(const std::string& sName, TFaultKind& kind) {
    for (const TKindName& k : cKindNames) {
        if (sName == k.pName && k.kind != TFaultKind::None) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

// The spelling must match exactly, case included; on false the caller's stage keeps its value.
bool findStage(const std::string& sName, TStage& stage) {
    for (const TStageName& s : cStageNames) {
        if (sName == s.pName) {
            stage = s.stage;
            return true;
        }
    }
    return false;
}

// The limit of 1000000000 lies below the largest 32-bit int, 2147483647, so the cast keeps the
// value. Zero is refused because occurrences and repeats count from 1. On false n is left as it
// was.
bool parseCount(const std::string& sText, int& n) {
    uint64_t nValue = 0;
    if (!parseNumber(sText, 1000000000, nValue) || nValue == 0) {
        return false;
    }
    n = static_cast<int>(nValue);
    return true;
}

// Options that take a 16-bit number, and where it goes.
using TWordField = uint16_t TSimConfig::*;
// Pointers to members let applyWord store every plain 16-bit option with the same code.
// valueOptions takes its names from this map, so a new row is enough to have an option parsed; the
// help text needs its own line.
const std::map<std::string, TWordField>& wordOptions() {
    static const std::map<std::string, TWordField> cOptions = {
        {"--bl-class", &TSimConfig::nBlClass},   {"--bl-version", &TSimConfig::nBlVersion},
        {"--platform", &TSimConfig::nPlatform},  {"--print", &TSimConfig::nPrint},
        {"--info", &TSimConfig::nInfoWord},      {"--update-class", &TSimConfig::nUpdateClass},
        {"--app-class", &TSimConfig::nAppClass}, {"--app-version", &TSimConfig::nAppVersion},
    };
    return cOptions;
}

using TLongField = uint32_t TSimConfig::*;
// Only options that may use the full 32-bit range belong here. --adapter-latency also fills a
// 32-bit field, but has a function of its own because its limit is 255.
const std::map<std::string, TLongField>& longOptions() {
    static const std::map<std::string, TLongField> cOptions = {
        {"--write-us", &TSimConfig::nLineWriteUs},
        {"--restart-ms", &TSimConfig::nRestartMs},
        {"--hold-ms", &TSimConfig::nHoldMs},
        {"--seed", &TSimConfig::nSeed},
    };
    return cOptions;
}

// On false, d may already hold a number outside the range, so it counts only after true.
bool parseProbability(const std::string& sText, double& d) {
    // From an empty text strtod reads nothing and leaves pEnd on the terminating zero, which the
    // test at the end would accept as the number 0.
    if (sText.empty()) {
        return false;
    }
    char* pEnd = nullptr;
    // strtod sets errno when a number is out of range but does not clear it, so an error left by
    // an earlier call would refuse a good number.
    errno = 0;
    d = std::strtod(sText.c_str(), &pEnd);
    // Trailing text, as in "0.5x", leaves pEnd short of the end. "nan" is read by strtod but fails
    // the comparisons, so it is refused too.
    return errno == 0 && *pEnd == '\0' && d >= 0 && d <= 1;
}

// "2.06" (major.minor) as a version word, or a plain number.
bool parseVersionWord(const std::string& sText, uint16_t& nWord) {
    size_t nDot = sText.find('.');
    uint64_t nMajor = 0, nMinor = 0, nValue = 0;
    if (nDot == std::string::npos) {
        // Without a dot the number is the whole word: "517" gives 0x0205, the same as "2.05".
        if (!parseNumber(sText, 0xFFFF, nValue)) {
            return false;
        }
        nWord = static_cast<uint16_t>(nValue);
        return true;
    }
    // The part after the dot is a whole number, not a decimal fraction, so "2.6" and "2.06" give
    // the same word. "2." and ".5" fail because parseNumber refuses an empty half.
    if (!parseNumber(sText.substr(0, nDot), 255, nMajor) ||
        !parseNumber(sText.substr(nDot + 1), 255, nMinor)) {
        return false;
    }
    // Major goes into the high byte: for "2.06", 2 * 256 + 6 = 518, or 0x0206. The limit of 255 on
    // each half keeps the minor number from spilling into the major one.
    nWord = static_cast<uint16_t>(nMajor << 8 | nMinor);
    return true;
}

// One option: its value (if it takes one) goes into the options, or sError says why not.
using TApply = TSimParse (*)(const std::string& sName, const std::string& sValue, TSimOptions& options,
                             std::string& sError);

// Sets the message and gives back Error, so that a caller can do both in one return statement.
TSimParse refuse(std::string& sError, const std::string& sWhy) {
    sError = sWhy;
    return TSimParse::Error;
}

TSimParse applyVersion(const std::string& sName, const std::string& sValue, TSimOptions& options,
                       std::string& sError) {
    // valueOptions sends only two names here, so a name other than --app-version means the
    // bootloader's version.
    uint16_t& nField = sName == "--app-version" ? options.config.nAppVersion : options.config.nBlVersion;
    if (!parseVersionWord(sValue, nField))
        return refuse(sError, sName + ": not a version (number or MAJOR.MINOR): " + sValue);
    return TSimParse::Run;
}

TSimParse applyWord(const std::string& sName, const std::string& sValue, TSimOptions& options,
                    std::string& sError) {
    uint64_t n = 0;
    if (!parseNumber(sValue, 0xFFFF, n))
        return refuse(sError, sName + ": not a number from 0 to 0xFFFF: " + sValue);
    // at() throws for a name that is not in the map; that cannot happen while valueOptions sends
    // only this map's names here.
    options.config.*(wordOptions().at(sName)) = static_cast<uint16_t>(n);
    // The other words take any 16-bit value; this one alone has a narrower range, which the
    // general limit does not cover.
    if (sName == "--bl-class" && (n < 0xC800 || n > 0xC802))
        return refuse(sError, "--bl-class must be 0xC800, 0xC801 or 0xC802");
    return TSimParse::Run;
}

TSimParse applyLong(const std::string& sName, const std::string& sValue, TSimOptions& options,
                    std::string& sError) {
    uint64_t n = 0;
    if (!parseNumber(sValue, 0xFFFFFFFF, n))
        return refuse(sError, sName + ": not a number: " + sValue);
    options.config.*(longOptions().at(sName)) = static_cast<uint32_t>(n);
    return TSimParse::Run;
}

TSimParse applyAdapterLatency(const std::string&, const std::string& sValue, TSimOptions& options,
                              std::string& sError) {
    // An FTDI latency timer takes 1 to 255 ms.
    uint64_t n = 0;
    // 0 passes as well, although it is below the timer's own range, because it stands for no
    // adapter.
    if (!parseNumber(sValue, 255, n))
        return refuse(sError, "--adapter-latency: not a number of milliseconds from 0 to 255: " + sValue);
    options.config.nAdapterLatencyMs = static_cast<uint32_t>(n);
    return TSimParse::Run;
}

TSimParse applyErasePolls(const std::string&, const std::string& sValue, TSimOptions& options,
                          std::string& sError) {
    uint64_t n = 0;
    // The upper limit keeps the value within an int. 0 is refused because 1 already means that the
    // first poll reports the block erased.
    if (!parseNumber(sValue, 1000000, n) || n == 0)
        return refuse(sError, "--erase-polls: not a number from 1: " + sValue);
    options.config.nErasePollsNeeded = static_cast<int>(n);
    return TSimParse::Run;
}

TSimParse applyFault(const std::string&, const std::string& sValue, TSimOptions& options,
                     std::string& sError) {
    TFaultRule rule;
    if (!parseFaultRule(sValue, rule, sError))
        return TSimParse::Error;
    // Rules add up in the order given, whereas repeating any other option that takes a value
    // overwrites the earlier one.
    options.config.faults.push_back(rule);
    return TSimParse::Run;
}

TSimParse applyFaultRate(const std::string&, const std::string& sValue, TSimOptions& options,
                         std::string& sError) {
    if (!parseProbability(sValue, options.config.dFaultRate))
        return refuse(sError, "--fault-rate: not a probability from 0 to 1: " + sValue);
    return TSimParse::Run;
}

TSimParse applyCount(const std::string&, const std::string& sValue, TSimOptions& options,
                     std::string& sError) {
    uint64_t n = 0;
    if (!parseNumber(sValue, cMaxSimCount, n) || n == 0)
        return refuse(sError,
                      "--count: not a number from 1 to " + std::to_string(cMaxSimCount) + ": " + sValue);
    options.nCount = static_cast<int>(n);
    return TSimParse::Run;
}

TSimParse applyLink(const std::string&, const std::string& sValue, TSimOptions& options,
                    std::string& sError) {
    // "--link=" arrives with an empty value. An empty sLink counts as no link at all, so accepting
    // it would drop the option silently.
    if (sValue.empty())
        return refuse(sError, "--link needs a path");
    options.sLink = sValue;
    return TSimParse::Run;
}

// The options that take a value, each with what it does with it.
const std::map<std::string, TApply>& valueOptions() {
    static const std::map<std::string, TApply> cOptions = [] {
        std::map<std::string, TApply> m = {
            {"--app-version", &applyVersion},
            {"--bl-version", &applyVersion},
            {"--adapter-latency", &applyAdapterLatency},
            {"--erase-polls", &applyErasePolls},
            {"--fault", &applyFault},
            {"--fault-rate", &applyFaultRate},
            {"--count", &applyCount},
            {"--link", &applyLink},
        };
        // emplace leaves an existing key alone. --app-version and --bl-version are in wordOptions
        // too, but their rows above win, so they keep applyVersion. Overwriting them with
        // applyWord would make "2.05" fail as not a number.
        for (const auto& word : wordOptions())
            m.emplace(word.first, &applyWord);
        for (const auto& value : longOptions())
            m.emplace(value.first, &applyLong);
        return m;
    }();
    return cOptions;
}

// A null pValue means that no value was given, which differs from an empty one, as in "--link=".
TSimParse applyOption(const std::string& sName, const std::string* pValue, TSimOptions& options,
                      std::string& sError) {
    if (sName == "--help" || sName == "-h")
        return TSimParse::Help;
    if (sName == "--version")
        return TSimParse::Version;
    if (sName == "--start-in-bootloader" || sName == "--pace") {
        // Only the "--pace=..." form can bring a value here, since takesValue keeps these two from
        // taking the next argument.
        if (pValue != nullptr)
            return refuse(sError, sName + " takes no value");
        (sName == "--pace" ? options.config.bPace9600 : options.config.bStartInBootloader) = true;
        return TSimParse::Run;
    }
    if (pValue == nullptr)
        return refuse(sError, sName + " needs a value");
    const auto it = valueOptions().find(sName);
    if (it == valueOptions().end())
        return refuse(sError, "unknown option: " + sName);
    return it->second(sName, *pValue, options, sError);
}

// Must list the same names that applyOption handles before it asks for a value. A switch missing
// here would swallow the argument after it and then be refused for having a value. Unknown names
// count as taking one.
bool takesValue(const std::string& sName) {
    return sName != "--help" && sName != "-h" && sName != "--version" && sName != "--pace" &&
           sName != "--start-in-bootloader";
}

} // namespace

// The pointer leads to a string literal, so it stays valid and must not be freed.
const char* faultKindName(TFaultKind kind) {
    for (const TKindName& k : cKindNames) {
        if (k.kind == kind) {
            return k.pName;
        }
    }
    return "?";
}

const char* stageName(TStage stage) {
    for (const TStageName& s : cStageNames) {
        if (s.stage == stage) {
            return s.pName;
        }
    }
    return "?";
}

// Accepts plain digits only: no sign, no spaces, and no octal, so "010" is 10. nValue is written
// only on success.
bool parseNumber(const std::string& sText, uint64_t nMax, uint64_t& nValue) {
    // A bare "0x" is too short to count as hexadecimal; it is then read as decimal and refused at
    // the x.
    bool bHex = sText.size() > 2 && sText[0] == '0' && (sText[1] == 'x' || sText[1] == 'X');
    std::string sDigits = bHex ? sText.substr(2) : sText;
    // Sixteen digits, leading zeros included, fit into 64 bits in either base, so the sum below
    // cannot wrap around whatever nMax is.
    if (sDigits.empty() || sDigits.size() > 16) {
        return false;
    }
    uint64_t n = 0;
    for (char ch : sDigits) {
        unsigned d = 0;
        if (ch >= '0' && ch <= '9') {
            d = unsigned(ch - '0');
        } else if (bHex && ch >= 'a' && ch <= 'f') {
            d = unsigned(ch - 'a' + 10);
        } else if (bHex && ch >= 'A' && ch <= 'F') {
            d = unsigned(ch - 'A' + 10);
        } else {
            return false;
        }
        // "0xC802" grows as 12, 200, 3200, 51202. Since n never shrinks from digit to digit, the
        // first value above nMax settles the refusal.
        n = n * (bHex ? 16 : 10) + d;
        if (n > nMax) {
            return false;
        }
    }
    nValue = n;
    return true;
}

// Reads KIND[@STAGE][:OCCURRENCE[xTIMES]]. What is left out keeps the defaults of TFaultRule: any
// stage, first request, once. In "silence@identify:1x3" the @ is at 7 and the colon at 16, so the
// stage is the 8 characters from 8 on, and the rule strikes requests 1 to 3. dProbability stays 0,
// so rules from the command line strike by count, not by chance.
bool parseFaultRule(const std::string& sText, TFaultRule& rule, std::string& sError) {
    TFaultRule parsed;
    size_t nAt = sText.find('@');
    size_t nColon = sText.find(':', nAt == std::string::npos ? 0 : nAt);
    // A separator that is not found is npos, the largest size_t, so min picks whichever exists;
    // with neither, the whole text is the kind.
    std::string sKind = sText.substr(0, std::min(nAt, nColon));
    if (!findKind(sKind, parsed.kind)) {
        sError = "--fault: unknown fault kind \"" + sKind + "\"";
        return false;
    }
    if (nAt != std::string::npos) {
        std::string sStage =
            sText.substr(nAt + 1, nColon == std::string::npos ? std::string::npos : nColon - nAt - 1);
        if (!findStage(sStage, parsed.stage)) {
            sError = "--fault: unknown stage \"" + sStage + "\"";
            return false;
        }
    }
    if (nColon != std::string::npos) {
        std::string sWhen = sText.substr(nColon + 1);
        // The first x ends the occurrence, so that number has to be decimal: "0x10" would be read
        // as occurrence 0 and refused.
        size_t nX = sWhen.find('x');
        if (!parseCount(sWhen.substr(0, nX), parsed.nOccurrence)) {
            sError = "--fault: not an occurrence (1 or more): " + sWhen.substr(0, nX);
            return false;
        }
        if (nX != std::string::npos) {
            std::string sTimes = sWhen.substr(nX + 1);
            if (sTimes == "*") {
                // -1 makes the rule strike forever from its first occurrence on.
                parsed.nTimes = -1;
            } else if (!parseCount(sTimes, parsed.nTimes)) {
                sError = "--fault: not a number of times (1 or more, or *): " + sTimes;
                return false;
            }
        }
    }
    // A kind that cannot act at its stage would never strike, so the user is told now instead of
    // waiting for a fault that does not come.
    if (!faultCanAct(parsed.kind, parsed.stage)) {
        sError = std::string("--fault: ") + faultKindName(parsed.kind) + " cannot strike at " +
                 stageName(parsed.stage);
        return false;
    }
    // Copied only once every part has passed, so a refused text leaves the caller's rule
    // untouched.
    rule = parsed;
    return true;
}

// Arguments are handled from left to right and the first result other than Run wins: --help before
// a bad option gives the help, after it the error. Options already applied stay in the output.
TSimParse parseSimOptions(const std::vector<std::string>& args, TSimOptions& options, std::string& sError) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string sName = args[i];
        std::string sValue;
        const std::string* pValue = nullptr;
        // rfind from position 0 tests only for the leading dashes. The split is at the first '=',
        // so a value may itself contain one.
        if (size_t nEq = sName.find('='); sName.rfind("--", 0) == 0 && nEq != std::string::npos) {
            // The value has to be copied out before resize cuts it off the name.
            sValue = sName.substr(nEq + 1);
            sName.resize(nEq);
            pValue = &sValue;
        } else if (takesValue(sName) && i + 1 < args.size()) {
            // Advancing i keeps the loop from reading the value as an option. It is taken whatever
            // it looks like, even with leading dashes.
            pValue = &args[++i];
        }
        TSimParse result = applyOption(sName, pValue, options, sError);
        if (result != TSimParse::Run) {
            return result;
        }
    }
    // Checked after the loop because the two options may come in either order.
    if (options.nCount > 1 && !options.sLink.empty()) {
        sError = "--link serves one logger; it cannot be used with --count";
        return TSimParse::Error;
    }
    return TSimParse::Run;
}

// The defaults in brackets are typed by hand, not taken from TSimConfig, so a changed default has
// to be changed here as well. Kinds, stages and the largest count come from the code itself.
std::string simUsage() {
    std::ostringstream s;
    s << "Usage: korvex-sim [options]\n"
         "A simulated Korvex logger on a pseudo-terminal. Prints the port path as the first\n"
         "line on standard output and serves it until SIGINT, SIGTERM or SIGHUP; then prints\n"
         "its statistics on standard error. With --count N, N loggers alike, one path a line.\n\n"
         "Identity (numbers in decimal or 0x hexadecimal):\n"
         "  --bl-class N            bootloader class 0xC800, 0xC801 or 0xC802 (0xC802)\n"
         "  --bl-version N          bootloader version word, or MAJOR.MINOR (0)\n"
         "  --platform N            processor platform code (12)\n"
         "  --print N               board print code (30)\n"
         "  --info N                info word (0x0101)\n"
         "  --update-class N        update class in the information block (26119)\n"
         "  --app-class N           class of the application in flash (26119)\n"
         "  --app-version N         its version word, or MAJOR.MINOR (2.05)\n"
         "  --start-in-bootloader   start in the bootloader with a blank application area\n"
         "Behaviour:\n"
         "  --erase-polls N         status polls until a memory block reports erased (1)\n"
         "  --pace                  9600 baud: about 1.04 ms a byte, both ways\n"
         "  --write-us N            flash write time per programmed line, microseconds (0)\n"
         "  --restart-ms N          restart time after end programming, milliseconds (0)\n"
         "  --adapter-latency MS    replies reach the port in USB packets, as through an\n"
         "                          FTDI-type adapter: 62 bytes or this latency timer\n"
         "                          (16 ms by default on such adapters, 1 in low-latency\n"
         "                          mode); 0 (default): no adapter\n"
         "  --seed N                seed of the old application's bytes and chance faults (1)\n"
         "  --hold-ms N             how long the fault held stops the logger (600)\n"
         "Faults:\n"
         "  --fault KIND@STAGE[:OCCURRENCE[xTIMES]]   repeatable; TIMES a number or *\n"
         "      e.g. silence@identify:1x3, power-cut@data-line:100, bad-crc@any:5x*\n"
         "  --fault-rate P          each request that takes a reply suffers a random\n"
         "                          recoverable fault (silence, short reply, bad CRC,\n"
         "                          changed digit) with probability P\n"
         "  kinds:";
    for (const TKindName& k : cKindNames) {
        if (k.kind != TFaultKind::None) {
            s << ' ' << k.pName;
        }
    }
    s << "\n  stages:";
    for (const TStageName& st : cStageNames) {
        s << ' ' << st.pName;
    }
    s << "\nOther:\n"
         "  --count N               serve N loggers alike (1 to "
      << cMaxSimCount
      << "), each on its own\n"
         "                          pseudo-terminal; their paths one a line\n"
         "  --link PATH             make PATH a symbolic link to the port (removed at exit)\n"
         "  --help                  this text\n"
         "  --version               the version\n";
    return s.str();
}

// Leaves out the faults by kind and the lateness of replies; those are to be had from TSimStats
// only.
std::string formatStats(const TSimStats& st) {
    char sText[640];
    // snprintf cuts the text off at the buffer's end rather than overrun it. The casts are needed
    // because uint64_t is unsigned long on some platforms, while %llu demands unsigned long long.
    // The arguments must keep the order of the format.
    std::snprintf(sText, sizeof(sText),
                  "bytes in %llu, bytes out %llu, frames %llu, lines %llu, programmed lines %llu,\n"
                  "faults %llu, guard violations %llu, error replies %llu, ignored %llu,\n"
                  "restarts %d, power cuts %d, erase closes %llu, write time %.3f s, restart time %.3f s,\n"
                  "vector block written last: %s\n",
                  (unsigned long long)st.nBytesIn, (unsigned long long)st.nBytesOut,
                  (unsigned long long)st.nFrames, (unsigned long long)st.nLines,
                  (unsigned long long)st.nProgrammedLines, (unsigned long long)st.nFaults,
                  (unsigned long long)st.nGuardViolations, (unsigned long long)st.nErrorReplies,
                  (unsigned long long)st.nIgnored, st.nRestarts, st.nPowerCuts,
                  (unsigned long long)st.nEraseCloses, st.dWriteSeconds, st.dRestartSeconds,
                  st.bVectorWrittenLast ? "yes" : "no");
    return sText;
}

} // namespace sim
