// Shared pieces of the end-to-end tests: a logger made for an image, running the real
// worker against the simulated logger, and comparing its flash with the image.
#pragma once

#include "common/hex_record.h"
#include "common/image_logger.h"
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

using kit::loggerFor;

// Every data record of the selected image is in the simulator's flash.
inline void expectFlashEqualsImage(const sim::TSimLogger& logger, int32_t nIndex, bool bBlockAddresses) {
    int nChecked = 0;
    for (const kit::TDataRecord& r : kit::dataRecords(nIndex)) {
        const std::vector<uint8_t> flash = logger.flashBytes(r.byteAddress(bBlockAddresses), 64);
        ASSERT_EQ(flash.size(), 64u);
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(flash[k], r.bytes[k]) << "line " << r.nLine << " byte " << k;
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
    std::vector<uint8_t> b;
    for (int i = 0; i < 64; ++i)
        b.push_back(i < static_cast<int>(head.size()) ? head[i] : static_cast<uint8_t>(nAddr + i * 3));
    return hexRecord(nAddr, 0, b);
}

class E2ETest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_TRUE(waitWorkersGone()); }
    // The fixed pauses (wake, end of programming, restart) run 20 times faster here; the
    // test with real timings sets the divisor back to 1.
    TRunSettingsScope FSettings{20};
};

} // namespace e2e
