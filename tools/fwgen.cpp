// Writes the six synthetic firmware images into a folder (firmware/images by default):
// the catalogue's headers, line counts, address runs and record form, filled with
// pseudo-random bytes from a fixed seed, so that every run writes the same files.
//
// The record that covers byte address 0xF7C0 begins with class high, class low, major and
// minor version: a logger that restarts into the image reports that identity.
//
// Usage: fwgen [output folder]
// Kept for reproducibility; the build does not run it.
#include "uFWImageCheck.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

// splitmix64: small, fully defined, the same on every compiler and platform.
class TSplitMix64 {
  public:
    explicit TSplitMix64(uint64_t nSeed) : FnState(nSeed) {}
    uint64_t next() {
        uint64_t z = (FnState += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

  private:
    uint64_t FnState;
};

constexpr uint64_t cSeed = 0x4B6F7276657800ULL; // "Korvex"

std::vector<std::string> makeImageLines(const TImagePlan& plan, uint64_t nSeed) {
    TSplitMix64 random(nSeed);
    std::vector<std::string> lines;
    for (int32_t nLine = 0; nLine < plan.nLastLine; ++nLine) {
        uint8_t data[cDataBytesPerLine];
        for (uint8_t& nByte : data) {
            nByte = static_cast<uint8_t>(random.next() >> 56);
        }
        const uint16_t nAddress = expectedAddress(plan, nLine);
        if (nAddress == identityRecordAddress(plan)) {
            data[0] = static_cast<uint8_t>(plan.zel_class >> 8);
            data[1] = static_cast<uint8_t>(plan.zel_class & 0xFF);
            data[2] = static_cast<uint8_t>(plan.zel_verH);
            data[3] = static_cast<uint8_t>(plan.zel_verL);
        }
        lines.push_back(makeDataRecord(nAddress, data));
    }
    lines.push_back(cEndOfFileLine);
    return lines;
}

void writeImageFile(const std::filesystem::path& file, const TImagePlan& plan,
                    const std::vector<std::string>& lines) {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << "bootloader=" << plan.zel_bl << '\n'
      << "bootloader version=" << plan.zel_bl_ver << '\n'
      << "class=" << plan.zel_class << '\n'
      << "versionH=" << plan.zel_verH << '\n'
      << "versionL=" << plan.zel_verL << '\n'
      << "platform=" << plan.zel_platform << '\n'
      << "print=" << plan.zel_print << '\n'
      << "date=" << plan.zel_date << '\n';
    for (const std::string& sLine : lines) {
        f << sLine << '\n';
    }
    f.close();
    if (!f) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "firmware/images";
    try {
        std::vector<std::string> previous;
        const TImagePlan* pPrevious = nullptr;
        for (int i = 0; i < cImageCount; ++i) {
            const TImagePlan& plan = cImagePlans[i];
            // The maker built the two newest images from the same program for two prints:
            // same version and addresses, the same records line for line.
            const bool bSameAsPrevious = pPrevious != nullptr && pPrevious->zel_verH == plan.zel_verH &&
                                         pPrevious->zel_verL == plan.zel_verL &&
                                         pPrevious->runs.back().nLastLine == plan.runs.back().nLastLine;
            const std::vector<std::string> lines =
                bSameAsPrevious ? previous : makeImageLines(plan, cSeed + static_cast<uint64_t>(i));
            const std::filesystem::path file = folder / plan.pFileName;
            writeImageFile(file, plan, lines);
            checkImageFile(file, plan);
            std::cout << file.string() << ": " << lines.size() << " image lines\n";
            previous = lines;
            pPrevious = &plan;
        }
    } catch (const EImageFile& e) {
        std::cerr << "fwgen: line " << e.line() << ": " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "fwgen: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
