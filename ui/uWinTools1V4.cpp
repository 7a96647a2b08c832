#include "uWinTools1V4.h"

#include <cstddef>

namespace {

// A value longer than this is cut: an option value is a word, never a document.
constexpr std::size_t cMaxParamValue = 1000;

std::vector<std::string> gParamArgs;

// Only the letters A to Z fold: the arguments are 8-bit text in whatever code page,
// and a byte outside ASCII must compare as it stands.
char foldAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isSameIgnoringCase(const std::string& sA, const std::string& sB) {
    if (sA.size() != sB.size())
        return false;
    for (std::size_t i = 0; i < sA.size(); ++i)
        if (foldAsciiLetter(sA[i]) != foldAsciiLetter(sB[i]))
            return false;
    return true;
}

} // namespace

void setParamArgs(const std::vector<std::string>& args) {
    gParamArgs = args;
}

std::string getParamValue(const std::string& sPrefix, const std::string& sDefault) {
    const std::size_t n = sPrefix.size();
    for (const std::string& sArg : gParamArgs) {
        if (sArg.size() <= n)
            continue;
        if (isSameIgnoringCase(sArg.substr(0, n), sPrefix))
            return sArg.substr(n, cMaxParamValue);
    }
    return sDefault;
}
