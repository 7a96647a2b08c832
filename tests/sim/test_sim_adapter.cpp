// The simulated FTDI-type adapter: when its packets leave, and that replies pass whole.
#include "sim_kit.h"

using namespace sim_kit;
using namespace std::chrono_literals;
using sim::TFaultKind;
using sim::TStage;

// An FTDI-type adapter: a packet leaves with 62 bytes or when the latency timer, running
// from the last packet (and ticking on while idle), expires.
TEST(SimAdapter, PacketsLeaveFullOrAtTheLatencyTick) {
    using TTime = std::chrono::steady_clock::time_point;
    const TTime t0{};
    const auto cByte = std::chrono::nanoseconds(1041667);
    auto allAt = [](TTime t, size_t n) { return std::vector<TTime>(n, t); };
    std::vector<TTime> paced139;
    for (size_t i = 0; i < 139; ++i) {
        paced139.push_back(t0 + cByte * (i + 1));
    }
    struct TCase {
        const char* sWhat;
        std::vector<TTime> arrivals;
        TMs latency;
        std::vector<std::pair<std::chrono::nanoseconds, size_t>> packets; // since t0
    };
    const TCase cases[] = {
        {"a frame waits for the tick", allAt(t0 + 5ms, 8), 16ms, {{16ms, 8}}},
        {"the clock ticked on while idle", allAt(t0 + 40ms, 8), 16ms, {{48ms, 8}}},
        {"an arrival on a tick waits a whole period", allAt(t0 + 32ms, 8), 16ms, {{48ms, 8}}},
        {"low latency", allAt(t0 + 5500us, 8), 1ms, {{6ms, 8}}},
        {"full packets leave at once, the rest a period later",
         allAt(t0 + 5ms, 139),
         16ms,
         {{5ms, 62}, {5ms, 62}, {21ms, 15}}},
        // At 9600 baud about 15 bytes come in per 16 ms: the timer always fires first.
        {"paced echo",
         paced139,
         16ms,
         {{16ms, 15},
          {32ms, 15},
          {48ms, 16},
          {64ms, 15},
          {80ms, 15},
          {96ms, 16},
          {112ms, 15},
          {128ms, 15},
          {144ms, 16},
          {160ms, 1}}},
        {"paced echo, a long timer",
         paced139,
         100ms,
         {{cByte * 62, 62}, {cByte * 124, 62}, {cByte * 124 + 100ms, 15}}},
    };
    for (const TCase& c : cases) {
        TTime last = t0;
        std::vector<std::pair<std::chrono::nanoseconds, size_t>> got;
        for (const sim::TUsbPacket& p : sim::usbPackets(c.arrivals, last, c.latency)) {
            got.emplace_back(p.sent - t0, p.nBytes);
        }
        EXPECT_EQ(got, c.packets) << c.sWhat;
        EXPECT_EQ(last - t0, c.packets.back().first)
            << c.sWhat << ": the timer restarts with the last packet";
    }
}

// Through the adapter the replies still arrive whole and unchanged.
TEST(SimLogger, AdapterDeliversWholeReplies) {
    sim::TSimConfig c = inBootloader();
    c.nAdapterLatencyMs = 16;
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    EXPECT_TRUE(crcGood(port.exchange(cIdentify, 8)));
    EXPECT_EQ(port.exchange(cStartProgramming, 13), ":0100000500FA");
    for (uint8_t nSeed : {1, 2}) {
        const std::string sLine = dataLine(static_cast<uint16_t>(0x0400 + nSeed), pattern(nSeed));
        EXPECT_EQ(port.exchange(sLine, 139), sLine);
    }
    // The logger counts a packet once its write has returned, which may be a moment after
    // the reader has it.
    const uint64_t nExpected = 8u + 13u + 139u + 139u;
    const auto deadline = std::chrono::steady_clock::now() + 2000ms;
    while (logger.stats().nBytesOut < nExpected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(logger.stats().nBytesOut, nExpected);
}
