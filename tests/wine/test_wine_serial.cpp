// The Windows serial layer and the worker against the simulated logger, which runs as
// a Linux program behind a COM port that Wine maps onto its pseudo-terminal.
// run_with_sim.sh starts the simulator and names the port in KORVEX_SIM_PORT.
#include "common/read_reply.h"
#include "common/recorder.h"
#include "common/run_settings.h"
#include "uCommThread.h"
#include "uExceptions1V0.h"
#include "uFlash.h"
#include "uKorvexCommThread.h"
#include "uRS232.h"
#include "uRunSettings.h"
#include "wine/sim_port.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace std::chrono;

namespace {

TEST(SimPort, IdentifyFrameRoundTrip) {
    REQUIRE_SIM_PORT();
    TPortHandle h = openComPort(simPort(), cBaudRate);
    ASSERT_NE(h, cInvalidPort);
    ASSERT_TRUE(clearCommError(h));
    ASSERT_TRUE(purgeComm(h));
    uint8_t frame[8] = {0x81, 0, 0, 0, 0, 0, 0, 0};
    frame[7] = crc8(frame, 7);
    EXPECT_EQ(frame[7], 0xAA);
    uint32_t nWritten = 0;
    ASSERT_TRUE(writeComm(h, frame, 8, nWritten));
    EXPECT_EQ(nWritten, 8u);
    uint8_t reply[8] = {};
    uint32_t nRead = 0;
    ASSERT_TRUE(readReply(h, reply, 8, nRead));
    ASSERT_EQ(nRead, 8u);
    EXPECT_EQ(crc8(reply, 7), reply[7]);
    EXPECT_EQ(makeWord(reply[2], reply[3]), cKorvexClass) << "the application's class";
    closeComPort(h);
}

TEST(SimPort, SilentPeerReadReturnsEmptyAfterTheTimeOut) {
    REQUIRE_SIM_PORT();
    TPortHandle h = openComPort(simPort(), cBaudRate);
    ASSERT_NE(h, cInvalidPort);
    uint8_t buf[8];
    uint32_t nRead = 99;
    const auto t0 = steady_clock::now();
    ASSERT_TRUE(readReply(h, buf, 8, nRead)); // nothing was asked: the logger stays silent
    const auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_EQ(nRead, 0u);
    // Wide bounds: the time-out is 208 ms; this is not a performance assertion.
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 3000);
    closeComPort(h);
}

TEST(SimPort, ReopenAtOnceAfterClose) {
    REQUIRE_SIM_PORT();
    for (int i = 0; i < 3; ++i) {
        TPortHandle h = openComPort(simPort(), cBaudRate);
        ASSERT_NE(h, cInvalidPort) << "open " << i;
        closeComPort(h);
    }
}

TEST(SimPort, SecondOpenIsRefused) {
    REQUIRE_SIM_PORT();
    TPortHandle h = openComPort(simPort(), cBaudRate);
    ASSERT_NE(h, cInvalidPort);
    TPortHandle h2 = openComPort(simPort(), cBaudRate);
    closeComPort(h);
    if (h2 != cInvalidPort) {
        closeComPort(h2);
        GTEST_SKIP() << "Wine does not enforce the exclusive open of a COM port (a second CreateFileW "
                        "succeeds); Windows does, and the native build tests it on a pseudo-terminal";
    }
}

TEST(SimPort, MissingPortDoesNotOpen) {
    REQUIRE_SIM_PORT();
    EXPECT_EQ(openComPort("COM250", cBaudRate), cInvalidPort);
    EXPECT_EQ(openComPort("", cBaudRate), cInvalidPort);
}

// The real worker through the Win32 serial calls: frames, type-5 request lines and
// every programmed line echoed and compared.
class SimWorker : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_TRUE(waitWorkersGone()); }
    // The Windows build runs with the real pauses: these runs are its timing check.
    TRunSettingsScope FSettings{1};
    TRecorder::TNote runOnce() {
        TRecorder rec;
        TKorvexCommThread::Create(&rec, TCmd::tCMD0, simPort());
        EXPECT_TRUE(rec.waitFinal(std::chrono::seconds(300)));
        EXPECT_TRUE(waitWorkersGone());
        EXPECT_EQ(rec.finals(), 1);
        FNotes = rec.notes();
        return rec.last();
    }
    std::string notesText() const {
        std::string s = "notifications:";
        for (const TRecorder::TNote& n : FNotes)
            if (n.first != cNtfProgress)
                s += " " + std::to_string(n.first) + "/" + std::to_string(n.second);
        return s;
    }
    std::vector<TRecorder::TNote> FNotes;
};

TEST_F(SimWorker, ReadInfoOnlyStopsAfterTheImageSelection) {
    REQUIRE_SIM_PORT();
    gbReadInfoOnly = true;
    EXPECT_EQ(runOnce(), TRecorder::TNote(cNtfError, cErrReadInfoOnly)) << notesText();
    EXPECT_GE(gnFirmwareIndex.load(), 1) << "an image was chosen";
}

TEST_F(SimWorker, UpdateEndsWithSuccess) {
    REQUIRE_SIM_PORT();
    gnFirmwareIndex = -1;
    EXPECT_EQ(runOnce(), TRecorder::TNote(cNtfDone, static_cast<int32_t>(TCmd::tCMD0))) << notesText();
    int nProgress = -1;
    for (const TRecorder::TNote& n : FNotes)
        if (n.first == cNtfProgress)
            nProgress = n.second;
    EXPECT_GT(nProgress, 50) << "the programming progress was reported";
}

} // namespace
