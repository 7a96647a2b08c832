// The settings file in a settings home of a test's own (XDG_CONFIG_HOME), where the
// program reads the internal-mode code.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

// intern=pValue in the settings file of home; pValue nullptr: no settings file at all.
inline void writeInternSetting(const std::filesystem::path& home, const char* pValue) {
    std::filesystem::remove_all(home / "Halvent");
    if (pValue == nullptr)
        return;
    std::filesystem::create_directories(home / "Halvent");
    std::ofstream(home / "Halvent" / "Zel.conf") << "[General]\nintern=" << pValue << "\n";
}

// The code that switches the internal mode on.
inline void writeInternSetting(const std::filesystem::path& home, int nCode) {
    writeInternSetting(home, std::to_string(nCode).c_str());
}
