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
    if (sValue == sDefault)
        return 0;
    // Otherwise it is the cut tail of an argument behind the prefix.
    check(sValue.size() <= 1000);
    bool bFound = false;
    for (const std::string& sArg : args)
        bFound = bFound ||
                 (sArg.size() > sPrefix.size() && sArg.compare(sPrefix.size(), sValue.size(), sValue) == 0);
    check(bFound);
    return 0;
}
