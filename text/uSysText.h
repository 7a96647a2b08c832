// Names and paths are UTF-8 inside the program. Where they meet the system they are
// converted here, in one place: Windows takes them as UTF-16 (its narrow calls, the C
// runtime's and std::filesystem's narrow paths read bytes in the ANSI code page, which
// cannot hold every name); elsewhere the bytes are the name.
#pragma once

#include <filesystem>
#include <string>

// A file's path for std::filesystem and the file streams.
std::filesystem::path pathOfUtf8(const std::string& sUtf8);

#ifdef _WIN32
std::wstring utf8ToWide(const std::string& sUtf8);
std::string wideToUtf8(const std::wstring& sWide);
#endif
