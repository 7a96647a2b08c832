// The logger itself, without any port: it takes one complete request (a command frame or
// a hex line) and gives the bytes of its reply. TSimLogger puts it behind a
// pseudo-terminal and guards it with a mutex; nothing here is thread-safe.
//
// Replies (frames: 8 bytes, byte 7 = CRC-8 of bytes 0-6; hex lines without line end):
//   identify 81        -> 01 00 classHi classLo verHi verLo 00 crc (application or bootloader)
//   erase begin/end    -> 01 sub 00 00 00 00 00 crc
//   erase one block    -> 01 06 00 lo hi 00 00 crc
//   erase status       -> 01 st 00 lo hi 00 00 crc, st bit 7 set when the block is erased
//                         (also when no block is pending)
//   frame refused      -> 21 cmd sub reason 00 00 00 crc (bit 5 of byte 0: the error bit)
//   read identity 20   -> :06 <addr of the request> 05 platHi platLo printHi printLo infoHi infoLo cs
//   read info block 30 -> :40 <addr of the request> 05 <64 bytes of flash> cs
//   start programming  -> :0100000500FA (one data byte, 0 = started)
//   data line          -> :40 <addr of the line> 00 <64 bytes read back from flash> cs
//   line refused       -> :0000rr0Ecs, an 11-character record of type 0x0E whose address low
//                         byte rr is the reason: shorter than every reply the updater awaits
// No reply: wake (8 zero bytes), the switch 85 03 A B, the closing frame 85 02 00 A B, end
// programming, frames with a bad CRC. The switch and the closing frame with wrong or swapped
// guard values are ignored and counted as guard violations; an erase-block frame with wrong
// guards is refused.
//
// Faults (TFaultRule): a rule counts the requests of its stage that it can strike (stage
// Any: every request) and strikes the nOccurrence-th and the nTimes-1 after it; with a
// probability it strikes at random, but only requests that take a reply (a lost switch or
// end-programming request is no line noise that an updater could repeat). One fault per
// request: the first rule that strikes.
//   Silence        request carried out, reply lost
//   ShortReply     first half of the reply (4 bytes of a frame, half the characters of a line)
//   BadCrc         frame: CRC byte inverted; line: checksum byte + 1
//   ChangedDigit   line: first data digit (the type digit when there is no data) replaced;
//                  frame: byte 2 changed with the old CRC kept, so the CRC fails
//   EchoSumsToZero line: data[0] + 1 and data[1] - 1 (or the checksum - 1), still sums to 0;
//                  frame: byte 3 + 1 with a CRC computed anew
//   ErrorBit       request refused: frame error reply, or the refused-line record
//   On a request that takes no reply (switch, closing frame, end programming) the six kinds
//   above lose the request: it is not carried out.
//   StayInApp      switch frame only: ignored, the application keeps running
//   OtherClassAfterRestart  end programming: the firmware started by that restart reports
//                  its class + 1; identify: this one reply carries class + 1
//   BlockNeverErased  erase block: that block never reports erased; erase status: the
//                  pending block never does
//   PowerCut       the request is lost (a line is not written), then silence until powerOn()
//   PortVanishes   the request is lost and the simulator closes its side of the port
//   Held           the request is carried out, then the logger stops for nHoldMs before its
//                  reply (if any) leaves; what arrives meanwhile is answered after it
//   TwiceReply     the reply leaves twice
//   StalePiece     the first 8 bytes of the previous reply leave before this reply
// Rules with a kind that cannot act at their stage never strike.
#pragma once

#include "uFWIdentity.h"
#include "uSimLogger.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// The logger's firmware defines these; the updater sends them in the switch, erase-block
// and closing frames. The build setting of the maker's values (KORVEX_GUARD_A,
// KORVEX_GUARD_B) holds for the simulated logger as well.
inline constexpr uint8_t cGuardA = KORVEX_GUARD_A;
inline constexpr uint8_t cGuardB = KORVEX_GUARD_B;

inline constexpr uint32_t cFlashSize = 0x80000;
inline constexpr uint32_t cBlockSize = 64;
inline constexpr uint32_t cVectorAddress = 0xF7C0;
inline constexpr int cMeasurementBlocks = 1024;
inline constexpr size_t cMaxFrameHistory = 100000;
inline constexpr size_t cMaxLineHistory = 20000;

// Reasons carried by error replies.
enum class TRefusal : uint8_t {
    Unknown = 1,   // unknown command or request code
    WrongMode = 2, // application command in the bootloader or the reverse
    Guards = 3,    // wrong or swapped guard values
    Order = 4,     // out of order (data before start programming, erase block before begin)
    Range = 5,     // address outside the flash or outside the application area
    Malformed = 6, // a line that is no valid hex line
    Fault = 7,     // ErrorBit fault
};

// What the port side does after a request.
struct TReply {
    std::string sBytes;           // written to the updater (frame bytes or line characters)
    bool bProgrammedLine = false; // the flash write time passes before the reply
    bool bRestart = false;        // the logger is restarting: finishRestart() when its time is up
    bool bPortVanishes = false;
    uint32_t nHoldMs = 0; // the logger is held this long before the reply leaves
};

// One hex record, the simulator's own (the updater's codec is process-wide state).
struct TSimRecord {
    uint8_t count = 0;
    uint16_t address = 0;
    uint8_t recType = 0;
    std::vector<uint8_t> data;
};

// Upper-case digits, exact length 2*count+11, count at most 64, checksum 0.
bool parseHexLine(const std::string& sLine, TSimRecord& record);
std::string formatHexLine(const TSimRecord& record);

class TSimDevice {
  public:
    explicit TSimDevice(const TSimConfig& config);

    TReply handleFrame(const std::array<uint8_t, 8>& frame);
    TReply handleLine(const std::string& sLine);
    void noteStale() { FStats.nIgnored++; }

    // Restart after end programming; does nothing unless one is pending.
    void finishRestart(double dSeconds);
    bool restartPending() const { return FbRestarting; }
    void powerOn();
    bool listening() const { return FbPowered && !FbRestarting && FbPortOpen; }

    bool inBootloader() const { return FbBootloader; }
    uint16_t runningClass() const;
    uint16_t runningVersion() const;
    bool poweredOn() const { return FbPowered; }
    bool portOpen() const { return FbPortOpen; }
    std::vector<uint8_t> flashBytes(uint32_t nByteAddress, uint32_t nCount) const;
    std::vector<std::array<uint8_t, 8>> receivedFrames() const;
    std::vector<std::string> receivedLines() const;
    const std::vector<uint32_t>& writeOrder() const { return FWriteOrder; }
    const std::vector<uint16_t>& erasedBlocks() const { return FErasedBlocks; }
    void clearHistory();
    void setFaults(const std::vector<TFaultRule>& faults);

    // Whether a request of this stage is answered (the switch, the closing frame and end
    // programming are not).
    static bool takesReply(TStage stage);

    TSimStats& stats() { return FStats; }
    const TSimStats& stats() const { return FStats; }

  private:
    struct TRuleState {
        TFaultRule rule;
        int nSeen = 0;
    };

    TReply answerFrame(const std::array<uint8_t, 8>& f, TFaultKind& fault);
    TReply answerLine(const std::string& sLine, TFaultKind& fault);
    void answerLate(TReply& reply, TFaultKind fault);
    // Frames
    TReply executeFrame(const std::array<uint8_t, 8>& f, TFaultKind fault);
    std::string identifyReply(TFaultKind fault) const;
    void executeSwitch(const std::array<uint8_t, 8>& f, TFaultKind fault);
    void executeClose(const std::array<uint8_t, 8>& f);
    std::string executeErase(const std::array<uint8_t, 8>& f, TFaultKind fault);
    bool pollBlock();
    // Lines
    TReply executeLine(const TSimRecord& record, TFaultKind fault);
    TReply executeRequest(const TSimRecord& record, TFaultKind fault);
    TReply executeDataLine(const TSimRecord& record);
    void startProgramming();
    // Faults
    static std::optional<TStage> frameStage(const std::array<uint8_t, 8>& f);
    std::optional<TStage> lineStage(const TSimRecord& record) const;
    static bool ruleMatches(const TFaultRule& rule, TStage stage);
    bool chance(double dProbability);
    TFaultKind pickFault(TStage stage);
    bool strikesBefore(TFaultKind fault, TStage stage, TReply& reply);
    void applyReplyFault(TReply& reply, TFaultKind fault) const;
    // Replies and flash
    std::string refuseFrame(uint8_t nCommand, uint8_t nSub, TRefusal reason);
    std::string refuseLine(TRefusal reason);
    uint32_t byteAddress(uint16_t nAddress) const;
    uint32_t infoBlockAddress() const;
    bool hasLayout() const;
    std::vector<std::pair<uint32_t, uint32_t>> applicationArea() const;
    bool inApplicationArea(uint32_t nStart, uint32_t nCount) const;
    void fillApplicationArea(const std::function<uint8_t()>& nextByte);
    bool vectorBlockBlank() const;
    void restartFromFlash();
    void writeInitialFlash();

    TSimConfig FConfig;
    TFlashLayout FLayout;
    std::vector<uint8_t> FFlash;
    std::vector<TRuleState> FRules;
    std::mt19937 FRandom;
    bool FbBootloader = false;
    bool FbPowered = true;
    bool FbPortOpen = true;
    bool FbRestarting = false;
    bool FbOtherClassNext = false; // the next restart starts a firmware reporting another class
    bool FbOtherClass = false;     // the running firmware reports another class
    bool FbProgramming = false;    // between start and end programming
    bool FbErasing = false;        // between erase begin and erase end
    int FnPendingBlock = -1;       // measurement block being erased
    int FnPolls = 0;
    bool FbBlockStuck = false;
    std::vector<bool> FBlockErased;
    std::vector<uint16_t> FErasedBlocks;
    std::vector<uint32_t> FWriteOrder;
    std::string FsLastReply; // the reply that left last, without a fault's additions
    std::deque<std::array<uint8_t, 8>> FFrames;
    std::deque<std::string> FLines;
    TSimStats FStats;
};

} // namespace sim
