/*
 * Converts text with two system calls, one to measure and one to fill; a failed measurement gives
 * an empty string, as empty input does.
 */
#include "uSysText.h"

#include <windows.h>

std::wstring utf8ToWide(const std::string& sUtf8) {
    // The system call rejects a length of zero.
    if (sUtf8.empty())
        return {};
    const int nSize = static_cast<int>(sUtf8.size());
    // With an explicit length, n counts no terminating null; flags of 0 let malformed bytes be
    // replaced instead of failing the call.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, sUtf8.data(), nSize, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, sUtf8.data(), nSize, w.data(), n);
    return w;
}

std::string wideToUtf8(const std::wstring& sWide) {
    if (sWide.empty())
        return {};
    const int nSize = static_cast<int>(sWide.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, sWide.data(), nSize, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, sWide.data(), nSize, s.data(), n, nullptr, nullptr);
    return s;
}

std::filesystem::path pathOfUtf8(const std::string& sUtf8) {
    return std::filesystem::path(utf8ToWide(sUtf8));
}
