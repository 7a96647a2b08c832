// The simulated logger through its pseudo-terminal, driven with plain reads and writes:
// what it answers in each mode, how it programs its flash, restarts, erases, and fails on
// request.
#include "sim_kit.h"

using namespace sim_kit;
using namespace std::chrono_literals;
using sim::TFaultKind;
using sim::TStage;

// Each test builds its own simulated logger, opens its terminal through a TPort and compares the
// bytes that come back with the expected ones; what gets no reply is checked on the logger object
// instead, by its mode, flash and counters. The number given to exchange is the expected reply
// length, 0 for none. Requests depend on earlier ones: the switch leads to the bootloader, start
// programming comes before data lines, and an erase is begun before a block is named. A hex line
// has 11 characters plus two per data byte, so 64 bytes make 139.
TEST(SimLogger, IdentifyInTheApplicationAndAfterTheSwitchInTheBootloader) {
    sim::TSimLogger logger;
    TPort port(logger.slavePath());
    ASSERT_TRUE(port.isOpen());
    EXPECT_TRUE(silentAfter(port, logger, std::string(8, '\0'))) << "the wake frame gets no reply";
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0x66, 0x07, 0x02, 0x05));
    EXPECT_TRUE(silentAfter(port, logger, cSwitch));
    EXPECT_TRUE(logger.inBootloader());
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0xC8, 0x02, 0, 0));
    EXPECT_EQ(logger.stats().nGuardViolations, 0u);
}

TEST(SimLogger, TheSwitchNeedsBothGuardsInTheirOrder) {
    sim::TSimLogger logger;
    TPort port(logger.slavePath());
    const uint8_t a = sim::cGuardA, b = sim::cGuardB;
    // The right order here is A, then B. The pairs are swapped, A twice, both zero, and a second
    // guard that is off by a single bit, so a check of one guard alone or of their set would let
    // some through.
    const std::pair<uint8_t, uint8_t> wrong[] = {{b, a}, {a, a}, {0, 0}, {a, uint8_t(b ^ 1)}};
    for (auto [g1, g2] : wrong) {
        EXPECT_TRUE(silentAfter(port, logger, frame(0x85, 3, g1, g2)));
        EXPECT_FALSE(logger.inBootloader());
    }
    // One violation per refused switch, not one per wrong guard byte: {0, 0} has two wrong bytes
    // and still adds 1.
    EXPECT_EQ(logger.stats().nGuardViolations, 4u);
    EXPECT_FALSE(errorBit(port.exchange(cIdentify, 8))) << "still the application, answering";
    EXPECT_TRUE(silentAfter(port, logger, cSwitch));
    EXPECT_TRUE(logger.inBootloader());
}

TEST(SimLogger, UnknownAndOutOfModeCommandsAreRefused) {
    sim::TSimLogger logger;
    TPort port(logger.slavePath());
    EXPECT_TRUE(errorBit(port.exchange(frame(0x99, 1), 8))) << "unknown command";
    EXPECT_TRUE(errorBit(port.exchange(request(0x20), 8))) << "the application speaks no hex";
    // The first seven bytes stay and only the last is replaced, so the frame has its full length
    // and fails by its CRC alone. Silence sets this apart from the two requests above, which are
    // well formed and get an error reply.
    EXPECT_TRUE(silentAfter(port, logger, frame(0x81, 0, 0, 0, 0, 0, 1).substr(0, 7) + "\x55"))
        << "bad CRC: ignored";
    port.exchange(cSwitch, 0);
    EXPECT_TRUE(errorBit(port.exchange(frame(0x8A, 1), 8))) << "erase in the bootloader";
    // The bootloader refuses a hex request with a line of 11 characters, a record without data,
    // and the reason tells an unknown request from a malformed one.
    EXPECT_TRUE(refusedFor(port.exchange(request(0x77), 11), sim::TRefusal::Unknown));
    std::string sBadSum = request(0x20);
    // The last checksum digit must really change: a '0' becomes '1' and any other digit becomes
    // '0'.
    sBadSum.back() = sBadSum.back() == '0' ? '1' : '0';
    EXPECT_TRUE(refusedFor(port.exchange(sBadSum, 11), sim::TRefusal::Malformed));
}

// Read identity and the information block: addresses in bytes (0xC801) or 64-byte blocks
// (0xC802), update class low byte first, at region 0 of the platform (0 without a layout).
TEST(SimLogger, BootloaderRequestsReadIdentityAndInformationBlock) {
    struct TCase {
        uint16_t nBlClass, nPlatform, nRequestAddress;
    };
    // The second address counts blocks: 0x0060 * 64 = byte 0x1800. The first is a byte address and
    // is used as it stands.
    const TCase cases[] = {{0xC801, 4, 0x1000}, {0xC802, 12, 0x0060}, {0xC802, 23, 0x0000}};
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.nPlatform);
        sim::TSimConfig c = inBootloader(tc.nBlClass, tc.nPlatform);
        c.nPrint = 30;
        c.nInfoWord = 0x0101;
        c.nUpdateClass = 0x1234;
        sim::TSimLogger logger(c);
        TPort port(logger.slavePath());
        std::string sIdentity = port.exchange(":0100000520DA", 23);
        sim::TSimRecord r;
        ASSERT_TRUE(sim::parseHexLine(sIdentity, r)) << sIdentity;
        // Platform and print take two bytes each, high byte first, and the information word
        // follows. The update class checked below comes the other way round: 0x1234 is read as
        // 0x34, 0x12.
        EXPECT_EQ(r.data, (std::vector<uint8_t>{0, uint8_t(tc.nPlatform), 0, 30, 1, 1}));
        std::string sInfo = port.exchange(request(0x30, tc.nRequestAddress), 139);
        ASSERT_TRUE(sim::parseHexLine(sInfo, r)) << sInfo;
        ASSERT_EQ(r.data.size(), 64u);
        EXPECT_EQ(r.data[0], 0x34);
        EXPECT_EQ(r.data[1], 0x12);
    }
    sim::TSimLogger logger(inBootloader(0xC802, 12));
    TPort port(logger.slavePath());
    // The whole line once, with its checksum: 06 + 05 + 0C + 1E + 01 + 01 = 0x37, and 0x100 - 0x37
    // = 0xC9. Print 30 is the 001E.
    EXPECT_EQ(port.exchange(":0100000520DA", 23), ":06000005000C001E0101C9");
}

// Class 0xC800 refuses both the identity request and the start line that the later classes take.
// Its own start carries the data byte 0x11, yet the answer is the same line as theirs.
TEST(SimLogger, OldestBootloaderTakesOnlyItsOwnStartAndEnd) {
    sim::TSimLogger logger(inBootloader(0xC800, 1));
    TPort port(logger.slavePath());
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0xC8, 0x00, 0, 0));
    EXPECT_TRUE(refusedFor(port.exchange(":0100000520DA", 11), sim::TRefusal::Unknown));
    EXPECT_TRUE(refusedFor(port.exchange(cStartProgramming, 11), sim::TRefusal::Unknown));
    EXPECT_EQ(port.exchange(":0100000511E9", 13), ":0100000500FA");
    const std::string sLine = dataLine(0x2800, pattern(1)); // byte address
    EXPECT_EQ(port.exchange(sLine, 139), sLine);
    // The line address is the flash address here; taken as a block number, 0x2800 would be
    // multiplied by 64.
    EXPECT_EQ(logger.flashBytes(0x2800, 64), pattern(1));
}

// The echo is what the flash holds afterwards; the new firmware runs only once its vector
// block was written, with the class and version found there.
TEST(SimLogger, ProgrammingEchoesTheFlashAndRestartsOnlyWithAVectorBlock) {
    sim::TSimLogger logger(inBootloader());
    TPort port(logger.slavePath());
    const std::string sLine = dataLine(0x0400, pattern(1));
    // The same line is accepted after the start below, so only the missing start can be the reason
    // for this refusal.
    EXPECT_TRUE(refusedFor(port.exchange(sLine, 11), sim::TRefusal::Order)) << "before start programming";

    EXPECT_EQ(port.exchange(cStartProgramming, 13), ":0100000500FA");
    EXPECT_EQ(port.exchange(sLine, 139), sLine);
    // Block 0x0400 * 64 = 0x10000.
    EXPECT_EQ(logger.flashBytes(0x10000, 64), pattern(1));
    // Flash only clears bits: a second write of other data reads back as the AND of both.
    std::string sEcho = port.exchange(dataLine(0x0400, pattern(2)), 139);
    std::vector<uint8_t> both(64);
    for (size_t i = 0; i < 64; ++i) {
        // A bit stays 1 only if both patterns have it set. The echo therefore differs from the
        // line sent, which is how a sender notices that the block was not erased first.
        both[i] = pattern(1)[i] & pattern(2)[i];
    }
    EXPECT_EQ(sEcho, dataLine(0x0400, both));
    EXPECT_TRUE(refusedFor(port.exchange(dataLine(0x0060, pattern(3)), 11), sim::TRefusal::Range))
        << "the information block is not the application's";

    EXPECT_TRUE(silentAfter(port, logger, cEndProgramming));
    EXPECT_TRUE(logger.inBootloader()) << "no vector block, no application";
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0xC8, 0x02, 0, 0));

    EXPECT_EQ(port.exchange(cStartProgramming, 13), ":0100000500FA");
    // The AND of the two patterns was still here before this start, so blank bytes prove the erase
    // and let the next line read back unchanged.
    EXPECT_EQ(logger.flashBytes(0x10000, 64), std::vector<uint8_t>(64, 0xFF)) << "start erases";
    port.exchange(sLine, 139);
    std::vector<uint8_t> vector = pattern(4);
    // These four bytes come back in the identify reply after the restart. The last is 0x06, where
    // the application the logger first comes with reports 0x05, so the reply shows which firmware
    // is running.
    vector[0] = 0x66, vector[1] = 0x07, vector[2] = 0x02, vector[3] = 0x06;
    // Block 0x03DF * 64 = 0xF7C0, the vector block. It is sent last, as bVectorWrittenLast expects
    // below.
    const std::string sVector = dataLine(0x03DF, vector);
    EXPECT_EQ(port.exchange(sVector, 139), sVector);
    EXPECT_TRUE(silentAfter(port, logger, cEndProgramming));
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0x66, 0x07, 0x02, 0x06));
    EXPECT_EQ(logger.writeOrder(), (std::vector<uint32_t>{0x10000, 0xF7C0}));
    sim::TSimStats st = logger.stats();
    EXPECT_TRUE(st.bVectorWrittenLast);
    // Both end requests count as restarts, also the first one, which came back to the bootloader.
    EXPECT_EQ(st.nRestarts, 2);
    // Three lines at 0x10000 and the vector block; the two refused lines are not counted, and the
    // second start does not reset the count.
    EXPECT_EQ(st.nProgrammedLines, 4u);
}

// Class 0xC801 reaches the vector block by its byte address 0xF7C0, the same place that 0x03DF
// names for a block-addressing bootloader. As the only line written, it is also the last.
TEST(SimLogger, ByteAddressingBootloaderWritesWhereTheLineSays) {
    sim::TSimLogger logger(inBootloader(0xC801, 4));
    TPort port(logger.slavePath());
    port.exchange(cStartProgramming, 13);
    const std::string sLine = dataLine(0xF7C0, pattern(5));
    EXPECT_EQ(port.exchange(sLine, 139), sLine);
    EXPECT_EQ(logger.flashBytes(0xF7C0, 64), pattern(5));
    EXPECT_TRUE(logger.stats().bVectorWrittenLast);
}

TEST(SimLogger, EraseFramesInOrderWithPolls) {
    sim::TSimConfig c;
    // The first two status polls must report the block as unfinished and the third as erased.
    c.nErasePollsNeeded = 3;
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    const uint8_t a = sim::cGuardA, b = sim::cGuardB;
    const std::string sStatus = frame(0x8A, 3);
    EXPECT_TRUE(errorBit(port.exchange(sStatus, 8))) << "status before begin";
    // The block number goes low byte first: 0xFF, 0x03 is 1023. The guards are in the right order
    // for this frame, B then A, so the refusal is due to the missing begin.
    EXPECT_TRUE(errorBit(port.exchange(frame(0x8A, 6, 0, 0xFF, 0x03, b, a), 8))) << "block before begin";

    std::string sReply = port.exchange(frame(0x8A, 1), 8);
    EXPECT_TRUE(crcGood(sReply) && !errorBit(sReply));
    EXPECT_TRUE(errorBit(port.exchange(frame(0x8A, 6, 0, 0xFF, 0x03, a, b), 8))) << "guards swapped";
    // Still 1: requests out of order are refused without counting as guard violations.
    EXPECT_EQ(logger.stats().nGuardViolations, 1u);
    // 0x00, 0x04 is 0x0400 = 1024, one past the last block that is accepted.
    EXPECT_TRUE(errorBit(port.exchange(frame(0x8A, 6, 0, 0x00, 0x04, b, a), 8))) << "block 1024";
    sReply = port.exchange(frame(0x8A, 6, 0, 0xFF, 0x03, b, a), 8);
    EXPECT_TRUE(crcGood(sReply) && !errorBit(sReply));
    for (int nPoll = 1; nPoll <= 3; ++nPoll) {
        sReply = port.exchange(sStatus, 8);
        ASSERT_TRUE(crcGood(sReply) && !errorBit(sReply));
        // Bit 0x80 of the second reply byte reports the block as erased.
        EXPECT_EQ((byteAt(sReply, 1) & 0x80) != 0, nPoll == 3) << "poll " << nPoll;
    }
    EXPECT_EQ(logger.erasedBlocks(), (std::vector<uint16_t>{1023}));
    sReply = port.exchange(frame(0x8A, 2), 8);
    EXPECT_TRUE(crcGood(sReply) && !errorBit(sReply));
    // The closing frame wants A before B, the reverse of the block frame. It gets no reply whether
    // accepted or not, so the close counter is what tells the two cases apart.
    EXPECT_TRUE(silentAfter(port, logger, frame(0x85, 2, 0, b, a)));
    EXPECT_EQ(logger.stats().nEraseCloses, 0u) << "closing frame with swapped guards";
    EXPECT_TRUE(silentAfter(port, logger, frame(0x85, 2, 0, a, b)));
    EXPECT_EQ(logger.stats().nEraseCloses, 1u);
}

// Frame faults at the first identify; the second identify is answered normally.
TEST(SimLogger, FrameFaults) {
    struct TCase {
        TFaultKind kind;
        bool (*check)(const std::string& sReply);
    };
    // A bad CRC and a changed digit look alike from outside: eight bytes whose CRC does not fit.
    const TCase cases[] = {
        {TFaultKind::Silence, [](const std::string& s) { return s.empty(); }},
        {TFaultKind::ShortReply, [](const std::string& s) { return s.size() == 4; }},
        {TFaultKind::BadCrc, [](const std::string& s) { return s.size() == 8 && !crcGood(s); }},
        {TFaultKind::ChangedDigit, [](const std::string& s) { return s.size() == 8 && !crcGood(s); }},
        {TFaultKind::ErrorBit, [](const std::string& s) { return errorBit(s); }},
        {TFaultKind::OtherClassAfterRestart,
         [](const std::string& s) { return s == frame(0x01, 0, 0x66, 0x08, 0x02, 0x05); }},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(sim::faultKindName(tc.kind));
        sim::TSimConfig c;
        c.faults = {faultRule(tc.kind, TStage::Identify)};
        sim::TSimLogger logger(c);
        TPort port(logger.slavePath());
        // The shorter timeout bounds the wait for silent and short replies, which never reach
        // eight bytes.
        EXPECT_TRUE(tc.check(port.exchange(cIdentify, 8, 300ms)));
        EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0x66, 0x07, 0x02, 0x05));
        EXPECT_EQ(logger.stats().nFaults, 1u);
    }
}

// Line faults at the second data line; the line is programmed all the same.
TEST(SimLogger, EchoFaults) {
    const std::string sLine = dataLine(0x0401, pattern(6));
    struct TCase {
        TFaultKind kind;
        size_t nLength;
        bool bSumsToZero;
    };
    // A short reply is half the line, rounded down: 139 / 2 = 69. The last kind is the treacherous
    // one: its checksum is right although the data differ, so only a comparison with the line sent
    // reveals it.
    const TCase cases[] = {{TFaultKind::Silence, 0, false},
                           {TFaultKind::ShortReply, 69, false},
                           {TFaultKind::BadCrc, 139, false},
                           {TFaultKind::ChangedDigit, 139, false},
                           {TFaultKind::EchoSumsToZero, 139, true}};
    for (const TCase& tc : cases) {
        SCOPED_TRACE(sim::faultKindName(tc.kind));
        sim::TSimConfig c = inBootloader();
        // The line at 0x0400 is the first data line and passes untouched; the one at 0x0401 is
        // struck.
        c.faults = {faultRule(tc.kind, TStage::DataLine, 2)};
        sim::TSimLogger logger(c);
        TPort port(logger.slavePath());
        port.exchange(cStartProgramming, 13);
        port.exchange(dataLine(0x0400, pattern(1)), 139);
        std::string sEcho = port.exchange(sLine, 139, 300ms);
        ASSERT_EQ(sEcho.size(), tc.nLength);
        if (tc.nLength == 139) {
            EXPECT_NE(sEcho, sLine);
            EXPECT_EQ(lineSum(sEcho) == 0, tc.bSumsToZero) << sEcho;
        }
        EXPECT_EQ(logger.flashBytes(0x10040, 64), pattern(6));
        // Writing the same data again leaves the flash as it is, since x & x = x, so repeating a
        // line after a bad echo is harmless.
        EXPECT_EQ(port.exchange(sLine, 139), sLine) << "the repeat is echoed faithfully";
    }
}

TEST(SimLogger, LoggerThatStaysInItsApplication) {
    sim::TSimConfig c;
    c.faults = {faultRule(TFaultKind::StayInApp, TStage::Any)};
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    EXPECT_TRUE(silentAfter(port, logger, cSwitch));
    EXPECT_FALSE(logger.inBootloader());
    // The guards were right; the switch was ignored because of the fault.
    EXPECT_EQ(logger.stats().nGuardViolations, 0u);
    EXPECT_TRUE(silentAfter(port, logger, cSwitch));
    EXPECT_TRUE(logger.inBootloader()) << "only the first switch was struck";
}

TEST(SimLogger, BlockThatNeverReportsErased) {
    sim::TSimConfig c;
    // The rule strikes the second block frame: block 5 is erased normally and block 4 never
    // reports it.
    c.faults = {faultRule(TFaultKind::BlockNeverErased, TStage::EraseBlock, 2)};
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    const uint8_t a = sim::cGuardA, b = sim::cGuardB;
    port.exchange(frame(0x8A, 1), 8);
    for (uint8_t nBlock : {5, 4}) {
        port.exchange(frame(0x8A, 6, 0, nBlock, 0, b, a), 8);
        bool bErased = false;
        // Five polls are the limit, as block 4 would otherwise keep the loop running forever.
        for (int i = 0; i < 5 && !bErased; ++i) {
            bErased = (byteAt(port.exchange(frame(0x8A, 3), 8), 1) & 0x80) != 0;
        }
        EXPECT_EQ(bErased, nBlock == 5);
    }
    EXPECT_EQ(logger.erasedBlocks(), (std::vector<uint16_t>{5}));
}

// A power cut loses the line it strikes and silences the logger; powered on again, the
// bootloader starts the application only if the vector block holds one.
TEST(SimLogger, PowerCutThenPowerOn) {
    sim::TSimConfig c;
    // Each rule strikes once. The vector line sent after the first power-on is a later data line
    // and passes.
    c.faults = {faultRule(TFaultKind::PowerCut, TStage::DataLine, 2),
                faultRule(TFaultKind::PowerCut, TStage::EndProgramming)};
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    port.exchange(cSwitch, 0);
    port.exchange(cStartProgramming, 13);
    EXPECT_EQ(port.exchange(dataLine(0x0400, pattern(1)), 139).size(), 139u);
    EXPECT_TRUE(silentAfter(port, logger, dataLine(0x0401, pattern(2))));
    EXPECT_EQ(logger.flashBytes(0x10040, 64), std::vector<uint8_t>(64, 0xFF)) << "the struck line is lost";
    EXPECT_FALSE(logger.poweredOn());
    EXPECT_TRUE(silentAfter(port, logger, cIdentify));

    logger.powerOn();
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0xC8, 0x02, 0, 0))
        << "the old vector block was erased";
    EXPECT_EQ(logger.flashBytes(0x10000, 64), pattern(1)) << "flash kept as it was";

    port.exchange(cStartProgramming, 13);
    std::vector<uint8_t> vector = pattern(3);
    vector[0] = 0x66, vector[1] = 0x07, vector[2] = 0x02, vector[3] = 0x06;
    port.exchange(dataLine(0x03DF, vector), 139);
    EXPECT_TRUE(silentAfter(port, logger, cEndProgramming)); // the power fails instead of the restart
    EXPECT_TRUE(silentAfter(port, logger, cIdentify));
    logger.powerOn();
    // The vector block was complete before the power failed, so power-on alone starts the new
    // application, without the restart that was cut off.
    EXPECT_EQ(port.exchange(cIdentify, 8), frame(0x01, 0, 0x66, 0x07, 0x02, 0x06));
    EXPECT_EQ(logger.stats().nPowerCuts, 2);
}

TEST(SimLogger, PortVanishes) {
    sim::TSimConfig c;
    c.faults = {faultRule(TFaultKind::PortVanishes, TStage::Identify, 2)};
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    EXPECT_EQ(port.exchange(cIdentify, 8).size(), 8u);
    port.send(cIdentify);
    // poll reports a hang-up or an error even though only POLLIN is asked for.
    pollfd p{port.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0) << "the line hangs up";
    char ch = 0;
    // A closed line may read as end of file (0) or as an error (-1); both are accepted.
    EXPECT_LE(read(port.fd(), &ch, 1), 0);
    EXPECT_FALSE(logger.portOpen());
}

// The same seed strikes the same requests with the same recoverable kinds.
TEST(SimLogger, ChanceFaultsFollowTheSeed) {
    auto run = [](uint32_t nSeed) {
        sim::TSimConfig c;
        c.nSeed = nSeed;
        c.dFaultRate = 0.5;
        sim::TSimLogger logger(c);
        TPort port(logger.slavePath());
        std::string sSeen;
        for (int i = 0; i < 12; ++i) {
            std::string s = port.exchange(cIdentify, 8, 300ms);
            // Each request leaves one mark, 'o' for the exact normal reply and 'x' for anything
            // else, so two runs can be compared as strings.
            sSeen += s == frame(0x01, 0, 0x66, 0x07, 0x02, 0x05) ? 'o' : 'x';
        }
        sim::TSimStats st = logger.stats();
        EXPECT_EQ(st.nFaults, uint64_t(std::count(sSeen.begin(), sSeen.end(), 'x')));
        // The four kinds add up to the total, so chance picks no other kind, such as a power cut,
        // which would silence all later requests.
        EXPECT_EQ(st.nFaults, st.nFaultsByKind[size_t(TFaultKind::Silence)] +
                                  st.nFaultsByKind[size_t(TFaultKind::ShortReply)] +
                                  st.nFaultsByKind[size_t(TFaultKind::BadCrc)] +
                                  st.nFaultsByKind[size_t(TFaultKind::ChangedDigit)]);
        return sSeen;
    };
    std::string sFirst = run(7);
    EXPECT_EQ(run(7), sFirst);
    EXPECT_NE(sFirst.find('x'), std::string::npos);
    EXPECT_NE(sFirst.find('o'), std::string::npos);
}

// Pacing makes every byte take its 9600-baud time; only lower bounds are checked.
TEST(SimLogger, PacedLineTakesItsTimeOnTheWire) {
    sim::TSimConfig c = inBootloader();
    c.bPace9600 = true;
    c.nLineWriteUs = 5000;
    c.nRestartMs = 800;
    sim::TSimLogger logger(c);
    TPort port(logger.slavePath());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.exchange(cIdentify, 8).size(), 8u);
    // A byte takes 10 bits, about 1.04 ms, so 16 bytes need about 16.7 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 16ms) << "8 bytes each way";
    port.exchange(cStartProgramming, 13);
    const std::string sLine = dataLine(0x0400, pattern(1));
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.exchange(sLine, 139), sLine);
    // 278 bytes take about 289.6 ms and the write adds 5 ms, which makes about 294.6 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms) << "139 bytes each way and the write";
    EXPECT_GE(logger.stats().dWriteSeconds, 0.005);

    port.send(cEndProgramming);
    EXPECT_TRUE(port.exchange(cIdentify, 8, 200ms).empty()) << "still restarting";
    // Together with the 200 ms spent waiting above, this goes well past the 800 ms restart.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(port.exchange(cIdentify, 8).size(), 8u);
    sim::TSimStats st = logger.stats();
    EXPECT_GE(st.dRestartSeconds, 0.79);
    // The end request and the identify sent during the restart add no bytes.
    EXPECT_EQ(st.nBytesOut, 8u + 13u + 139u + 8u);
}
