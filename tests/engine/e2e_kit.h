// Shared pieces of the end-to-end tests: a logger made for an image, running the real
// worker against the simulated logger, and comparing its flash with the image.
#pragma once

#include "common/recorder.h"
#include "common/run_settings.h"
#include "uCommThread.h"
#include "uFWVersions.h"
#include "uKorvexCommThread.h"
#include "uRunSettings.h"
#include "uSimLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace e2e {

// A logger whose bootloader, platform and print fit built-in image nIndex.
inline sim::TSimConfig loggerFor(int32_t nIndex) {
    const TBl3FileHeader h = getFWHeader(nIndex);
    sim::TSimConfig c;
    c.nBlClass = h.zel_bl == 2 ? 0xC801 : 0xC802;
    c.nBlVersion = h.zel_bl_ver;
    c.nPlatform = h.zel_platform;
    c.nPrint = h.zel_print;
    c.nUpdateClass = h.zel_class;
    return c;
}

inline uint8_t hexByte(const std::string& s, size_t nPos) {
    return static_cast<uint8_t>(std::stoi(s.substr(nPos, 2), nullptr, 16));
}

// Every data record of the selected image is in the simulator's flash.
inline void expectFlashEqualsImage(const sim::TSimLogger& logger, int32_t nIndex, bool bBlockAddresses) {
    const int32_t nLast = getFWLastLine(nIndex);
    TBl3FileHeader h;
    int32_t nDummy = 0;
    int nChecked = 0;
    for (int32_t j = 0; j < nLast; ++j) {
        std::u16string sWide;
        getFWData(nIndex, cFWDataLine, j, h, nDummy, sWide);
        const std::string s = toAnsi(sWide);
        if (s.size() != 139 || s.substr(7, 2) != "00")
            continue;
        const uint32_t nAddr = (hexByte(s, 3) << 8) | hexByte(s, 5);
        const uint32_t nByteAddr = bBlockAddresses ? nAddr * 64 : nAddr;
        const std::vector<uint8_t> flash = logger.flashBytes(nByteAddr, 64);
        ASSERT_EQ(flash.size(), 64u);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(flash[k], hexByte(s, 9 + 2 * k)) << "line " << j << " byte " << k;
        ++nChecked;
    }
    EXPECT_GT(nChecked, 0);
}

// Runs one worker against the logger and returns its notifications.
inline std::vector<TRecorder::TNote> runOnce(const sim::TSimLogger& logger, TCmd cmd = TCmd::tCMD0) {
    TRecorder rec;
    TKorvexCommThread::Create(&rec, cmd, logger.slavePath());
    EXPECT_TRUE(rec.waitFinal(std::chrono::seconds(120)));
    EXPECT_TRUE(waitWorkersGone());
    EXPECT_EQ(rec.finals(), 1);
    return rec.notes();
}

// Writes a small firmware file: header values, then the given lines.
inline std::string writeImageFile(const std::string& sName, const std::vector<std::string>& lines) {
    const auto path = std::filesystem::temp_directory_path() / sName;
    std::ofstream f(path, std::ios::binary);
    for (const std::string& s : lines)
        f << s << "\n";
    return path.string();
}

// A data record of 64 bytes at nAddr whose first bytes are given; the rest is a pattern.
inline std::string dataLine(uint16_t nAddr, std::vector<uint8_t> head = {}) {
    static const char* cHex = "0123456789ABCDEF";
    std::vector<uint8_t> b = {64, static_cast<uint8_t>(nAddr >> 8), static_cast<uint8_t>(nAddr & 0xFF), 0};
    for (int i = 0; i < 64; ++i)
        b.push_back(i < static_cast<int>(head.size()) ? head[i] : static_cast<uint8_t>(nAddr + i * 3));
    uint8_t sum = 0;
    for (uint8_t x : b)
        sum = static_cast<uint8_t>(sum + x);
    b.push_back(static_cast<uint8_t>(0 - sum));
    std::string s = ":";
    for (uint8_t x : b) {
        s += cHex[x >> 4];
        s += cHex[x & 15];
    }
    return s;
}

class E2ETest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_TRUE(waitWorkersGone()); }
    // The fixed pauses (wake, end of programming, restart) run 20 times faster here; the
    // test with real timings sets the divisor back to 1.
    TRunSettingsScope FSettings{20};
};

} // namespace e2e
