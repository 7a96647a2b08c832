// Temporary firmware files for the catalogue tests, and a reset of the loaded-file slot.
#pragma once

#include "uFWVersions.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fwtest {

// A file in the system's temporary folder, written byte for byte (line ends as given),
// removed again at the end of the test. The name is unique across parallel test processes.
class TTempFile {
  public:
    explicit TTempFile(const std::string& sBytes) {
        static std::atomic<unsigned> nCounter{0};
        std::random_device random;
        FPath = std::filesystem::temp_directory_path() /
                ("korvex_fw_" + std::to_string(random()) + "_" + std::to_string(nCounter++) + ".fw");
        std::ofstream f(FPath, std::ios::binary | std::ios::trunc);
        f << sBytes;
    }
    ~TTempFile() {
        std::error_code ec;
        std::filesystem::remove(FPath, ec);
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    const std::filesystem::path& path() const { return FPath; }
    // The name as the catalogue takes it (UTF-8).
    std::string name() const {
        const std::u8string s = FPath.u8string();
        return std::string(s.begin(), s.end());
    }

  private:
    std::filesystem::path FPath;
};

// The name of a file that does not exist.
inline std::string missingFileName() {
    const TTempFile file("");
    const std::string sName = file.name();
    return sName; // removed when file goes out of scope
}

// Eight header lines with LF ends.
inline std::string headerText(int nBl, int nBlVer, int nClass, int nVerH, int nVerL, int nPlatform,
                              int nPrint, const std::string& sDate) {
    return "bootloader=" + std::to_string(nBl) + "\nbootloader version=" + std::to_string(nBlVer) +
           "\nclass=" + std::to_string(nClass) + "\nversionH=" + std::to_string(nVerH) +
           "\nversionL=" + std::to_string(nVerL) + "\nplatform=" + std::to_string(nPlatform) +
           "\nprint=" + std::to_string(nPrint) + "\ndate=" + sDate + "\n";
}

inline std::string korvex206Header() {
    return headerText(3, 0, 26119, 2, 6, 12, 44, "19.11.2021 17:45:36");
}

// The slot as at program start.
inline void resetSlot() {
    gFileHeader = TBl3FileHeader();
    gFileLines.clear();
    gnFirmwareIndex = -1;
}

} // namespace fwtest
