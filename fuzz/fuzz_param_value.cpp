// Fuzz target: the command-line reader. The input is split at NUL bytes into the prefix,
// the default value and the arguments.
#include "uWinTools1V4.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool bCondition) {
    if (!bCondition)
        std::abort();
}

// Only the letters A to Z compare without regard to case; every other byte as it is.
bool sameLetter(char a, char b) {
    const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(a) == fold(b);
}

bool startsWithPrefix(const std::string& sArg, const std::string& sPrefix) {
    if (sArg.size() <= sPrefix.size())
        return false;
    for (size_t i = 0; i < sPrefix.size(); ++i)
        if (!sameLetter(sArg[i], sPrefix[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < nSize; ++i) {
        if (pData[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(pData[i]);
    }
    const std::string sPrefix = parts[0];
    const std::string sDefault = parts.size() > 1 ? parts[1] : std::string();
    const std::vector<std::string> args(parts.begin() + std::min<size_t>(2, parts.size()), parts.end());
    setParamArgs(args);
    const std::string sValue = getParamValue(sPrefix, sDefault);
    // The first argument longer than the prefix that starts with it gives its tail, cut
    // after 1000 characters; without one, the default.
    std::string sExpected = sDefault;
    for (const std::string& sArg : args) {
        if (startsWithPrefix(sArg, sPrefix)) {
            sExpected = sArg.substr(sPrefix.size(), 1000);
            break;
        }
    }
    check(sValue == sExpected);
    return 0;
}
