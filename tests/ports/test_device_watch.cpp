/*
 * Tests when TDeviceWatch starts, stops and reports ttys as a name plus true for arrived or false
 * for gone. On Windows it must refuse to start; elsewhere a fixture points it at a temporary
 * directory, where plain files stand for device nodes. The tests create, rename and remove such
 * files and take the reports from a recorder in order. That a stopped watch stays silent is judged
 * against a second, live watch on the same directory. The last two tests depend on the machine's
 * udev.
 */
#include "uDeviceWatch.h"
#include "watch_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#ifndef _WIN32
#include "common/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#endif

namespace {

#ifdef _WIN32

TEST(DeviceWatch, NothingToWatchOnWindows) {
    // The main window gets WM_DEVICECHANGE; the watch has no thread to start.
    TWatchRecorder recorder;
    TDeviceWatch watch(recorder.callback());
    EXPECT_FALSE(watch.start());
    EXPECT_FALSE(watch.isRunning());
    // Stopping a watch that never started must be harmless.
    watch.stop();
}

#else

namespace fs = std::filesystem;

class DeviceDirectoryWatch : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(FDir.made()); }
    void create(const std::string& sName) { std::ofstream(FDir / sName).put('\0'); }

    // Creates a tty and waits until a live watch of the same directory has reported it,
    // and as long again: a watch that still ran would have reported it by then as well.
    void createSeenByALiveWatch(const std::string& sName) {
        TWatchRecorder live;
        // Started before the file is made, so that the file counts as an arrival; declared after
        // its recorder, so that it is destroyed first.
        TDeviceWatch control(live.callback(), TDeviceWatch::TSource::DeviceDirectory, FDir.str());
        ASSERT_TRUE(control.start());
        const auto t0 = std::chrono::steady_clock::now();
        create(sName);
        ASSERT_EQ(live.next(), std::make_pair(sName, true));
        const auto latency = std::chrono::steady_clock::now() - t0;
        // The wait is the measured latency but at least 50 ms: after 3 ms it sleeps 50, after 200
        // ms it sleeps 200.
        std::this_thread::sleep_for(
            std::max<std::chrono::steady_clock::duration>(latency, std::chrono::milliseconds(50)));
    }

    TTempDir FDir{"korvex-dev"};
    TWatchRecorder FRecorder;
};

TEST_F(DeviceDirectoryWatch, TtysAppearingAndDisappearing) {
    TDeviceWatch watch(FRecorder.callback(), TDeviceWatch::TSource::DeviceDirectory, FDir.str());
    ASSERT_TRUE(watch.start());
    EXPECT_TRUE(watch.isRunning());
    EXPECT_EQ(watch.source(), TDeviceWatch::TSource::DeviceDirectory);

    create("sda1"); // not a tty: no report
    create("ttyUSB7");
    EXPECT_EQ(FRecorder.next(), std::make_pair(std::string("ttyUSB7"), true));
    // One rename must give two reports, the old name going before the new one arrives.
    fs::rename(FDir / "ttyUSB7", FDir / "ttyACM3");
    EXPECT_EQ(FRecorder.next(), std::make_pair(std::string("ttyUSB7"), false));
    EXPECT_EQ(FRecorder.next(), std::make_pair(std::string("ttyACM3"), true));
    fs::remove(FDir / "ttyACM3");
    EXPECT_EQ(FRecorder.next(), std::make_pair(std::string("ttyACM3"), false));
    // A report of this removal would stay in the recorder and fail the count at the end.
    fs::remove(FDir / "sda1");

    watch.stop();
    EXPECT_FALSE(watch.isRunning());
    createSeenByALiveWatch("ttyUSB8");
    EXPECT_EQ(FRecorder.count(), 0u) << "reports after stop";
}

TEST_F(DeviceDirectoryWatch, RestartsAfterStop) {
    TDeviceWatch watch(FRecorder.callback(), TDeviceWatch::TSource::DeviceDirectory, FDir.str());
    ASSERT_TRUE(watch.start());
    EXPECT_TRUE(watch.start()) << "a second start keeps the running watch";
    watch.stop();
    // A repeated stop must do no harm and still allow a new start.
    watch.stop();
    ASSERT_TRUE(watch.start());
    create("ttyUSB0");
    EXPECT_EQ(FRecorder.next(), std::make_pair(std::string("ttyUSB0"), true));
}

TEST_F(DeviceDirectoryWatch, DestructorStopsARunningWatch) {
    {
        // The inner scope ends with the watch still running, so only its destructor can stop it.
        TDeviceWatch watch(FRecorder.callback(), TDeviceWatch::TSource::DeviceDirectory, FDir.str());
        ASSERT_TRUE(watch.start());
    }
    createSeenByALiveWatch("ttyUSB1");
    EXPECT_EQ(FRecorder.count(), 0u) << "reports after the destructor";
}

TEST_F(DeviceDirectoryWatch, ThrowingCallbackDoesNotEndTheWatch) {
    int nCalls = 0;
    TDeviceWatch watch(
        [&](const std::string& sName, bool bArrived) {
            // The first report, ttyUSB0, throws before it is recorded, so the first one the
            // recorder holds must be ttyUSB1.
            if (++nCalls == 1)
                throw std::runtime_error("receiver failed");
            FRecorder.callback()(sName, bArrived);
        },
        TDeviceWatch::TSource::DeviceDirectory, FDir.str());
    ASSERT_TRUE(watch.start());
    create("ttyUSB0");
    create("ttyUSB1");
    EXPECT_EQ(FRecorder.next(), std::make_pair(std::string("ttyUSB1"), true));
}

TEST(DeviceWatch, MissingDeviceDirectoryCannotStart) {
    TWatchRecorder recorder;
    TDeviceWatch watch(recorder.callback(), TDeviceWatch::TSource::DeviceDirectory, "/nonexistent/dev");
    EXPECT_FALSE(watch.start());
    EXPECT_FALSE(watch.isRunning());
}

TEST(DeviceWatch, UdevMonitorStartsAndStops) {
    TWatchRecorder recorder;
    TDeviceWatch watch(recorder.callback(), TDeviceWatch::TSource::Udev);
    if (!watch.start())
        GTEST_SKIP() << "no udev monitor here (built without libudev, or netlink refused)";
    EXPECT_EQ(watch.source(), TDeviceWatch::TSource::Udev);
    watch.stop();
    EXPECT_FALSE(watch.isRunning());
}

TEST(DeviceWatch, AutomaticChoosesASource) {
    TWatchRecorder recorder;
    TDeviceWatch watch(recorder.callback());
    ASSERT_TRUE(watch.start());
    // The expected source follows from this file: udev if it exists, else the device directory.
    const bool bUdev = fs::exists("/run/udev/control");
    EXPECT_EQ(watch.source(), bUdev ? TDeviceWatch::TSource::Udev : TDeviceWatch::TSource::DeviceDirectory);
}

#endif

} // namespace
