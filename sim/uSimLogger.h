// A simulated Korvex logger behind a real pseudo-terminal: application firmware,
// bootloader, flash, information block, measurement memory, and faults on request.
// The updater opens slavePath() through the same code that opens a real port.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// What a fault does. Where a kind has no natural meaning for a request, the logger does
// the nearest thing (uSimDevice.h lists what each kind does at each request).
enum class TFaultKind : uint8_t {
    None,
    Silence,                // no reply at all
    ShortReply,             // only the first half of the reply
    BadCrc,                 // frame reply with a wrong CRC (hex reply: a wrong checksum byte)
    ChangedDigit,           // hex reply with one digit replaced (checksum fails)
    EchoSumsToZero,         // hex echo that differs from the line but still sums to 0
    ErrorBit,               // frame reply with bit 5 of byte 0 set (good CRC); the request is refused
    StayInApp,              // the switch frame is ignored: stays in the application
    OtherClassAfterRestart, // the restarted firmware reports another class
    BlockNeverErased,       // a block never reports erased
    PowerCut,               // power fails: silent, flash kept as it is, until powerOn()
    PortVanishes,           // the simulator closes its side of the pseudo-terminal
    // A logger that answers late, as a slow USB adapter or a logger that wakes slowly does:
    Held,       // the logger stops for nHoldMs after the request, then answers; what the
                // updater sent meanwhile waits, and is answered in turn afterwards
    TwiceReply, // the reply is sent twice
    StalePiece, // the first 8 bytes of the previous reply go out before this reply
};
inline constexpr int cFaultKindCount = 15;

// The kind of request at which a scheduled fault fires.
enum class TStage : uint8_t {
    Any,
    Identify,      // identify frame (first pass or after the restart)
    SwitchToBl,    // switch-to-bootloader frame
    ReadIdentity,  // type-5 request 0x20
    ReadInfoBlock, // type-5 request 0x30
    StartProgramming,
    DataLine,   // a data line other than the vector line
    VectorLine, // the data line of block 0x03DF / byte address 0xF7C0
    EndProgramming,
    EraseBegin,
    EraseBlock,
    EraseStatus,
    EraseEnd,
    EraseClose,
};
inline constexpr int cStageCount = 14;

// Whether a kind can act at a stage (Any: always). Rules that cannot never strike.
bool faultCanAct(TFaultKind kind, TStage stage);

struct TFaultRule {
    TFaultKind kind = TFaultKind::None;
    TStage stage = TStage::Any;
    int nOccurrence = 1;     // strike at the n-th request of that stage (1 = first)
    int nTimes = 1;          // how many consecutive requests of that stage it strikes; -1 forever
    double dProbability = 0; // > 0: strike at random with this probability per request instead
};

// A rule that strikes the n-th request of a stage, nTimes in a row.
inline TFaultRule faultRule(TFaultKind kind, TStage stage, int nOccurrence = 1, int nTimes = 1) {
    return TFaultRule{kind, stage, nOccurrence, nTimes};
}

struct TSimConfig {
    uint16_t nAppClass = 26119;      // class of the application in flash at the start
    uint16_t nAppVersion = 0x0205;   // its version word (major, minor)
    bool bStartInBootloader = false; // start in the bootloader with a blank application area
    uint16_t nBlClass = 0xC802;      // 0xC800, 0xC801 or 0xC802
    uint16_t nBlVersion = 0;
    uint16_t nPlatform = 12;
    uint16_t nPrint = 30;
    uint16_t nInfoWord = 0x0101;
    uint16_t nUpdateClass = 26119; // stored in the information block, low byte first
    int nErasePollsNeeded = 1;     // status polls until a block reports erased (1 = first poll)
    bool bPace9600 = false;        // about 1.04 ms a byte, both ways
    uint32_t nLineWriteUs = 0;     // flash write time per programmed line
    uint32_t nRestartMs = 0;       // time the logger needs to restart after end programming
    // > 0: replies reach the port through an FTDI-type USB adapter with this latency timer
    // (uSimAdapter.h); 0: each reply as it leaves the logger.
    uint32_t nAdapterLatencyMs = 0;
    uint32_t nHoldMs = 600; // how long a Held fault stops the logger
    uint32_t nSeed = 1;     // flash contents of the old application and chance faults
    // > 0: every request that takes a reply suffers, with this probability, one recoverable
    // fault (silence, short reply, bad CRC or changed digit, chosen at random).
    double dFaultRate = 0;
    std::vector<TFaultRule> faults;
};

struct TSimStats {
    uint64_t nBytesIn = 0, nBytesOut = 0;
    uint64_t nFrames = 0, nLines = 0, nFaults = 0;
    uint64_t nProgrammedLines = 0;
    uint64_t nGuardViolations = 0; // frames with wrong or swapped guard values
    uint64_t nErrorReplies = 0;    // requests answered with an error
    uint64_t nIgnored = 0;         // frames with a bad CRC, partial requests dropped as stale
    uint64_t nEraseCloses = 0;     // accepted closing frames of the erase
    std::array<uint64_t, cFaultKindCount> nFaultsByKind{};
    double dWriteSeconds = 0, dRestartSeconds = 0; // time actually spent
    double dReplyLateSeconds = 0;    // paced: how much later than due the replies' last bytes left
    bool bVectorWrittenLast = false; // in the last programming session
    int nRestarts = 0;               // restarts after end programming
    int nPowerCuts = 0;
};

// One request as the logger heard it: when its first byte arrived, and when its reply
// began to leave (none when it had no reply). The updater can have had the reply only
// after that moment, so the time from it to the next request heard is never shorter
// than the updater's pause in between.
struct TTimedRequest {
    std::string sBytes;
    std::chrono::steady_clock::time_point heard;
    std::optional<std::chrono::steady_clock::time_point> answered;
};

class TSimLogger {
  public:
    // Opens the pseudo-terminal and starts serving. Throws std::runtime_error when no
    // pseudo-terminal can be had.
    explicit TSimLogger(const TSimConfig& config = TSimConfig());
    ~TSimLogger(); // stops serving and closes the pseudo-terminal
    TSimLogger(const TSimLogger&) = delete;
    TSimLogger& operator=(const TSimLogger&) = delete;

    // Path of the slave side, e.g. /dev/pts/7.
    const std::string& slavePath() const;

    // Inspection, safe from any thread.
    bool inBootloader() const;
    uint16_t runningClass() const; // what identify would report now
    uint16_t runningVersion() const;
    bool poweredOn() const;
    bool portOpen() const; // false once the port vanished
    std::vector<uint8_t> flashBytes(uint32_t nByteAddress, uint32_t nCount) const;
    std::vector<std::array<uint8_t, 8>> receivedFrames() const; // the newest 100000
    std::vector<std::string> receivedLines() const;             // the newest 20000
    std::vector<TTimedRequest> timedRequests() const;           // the newest 100000, in order
    // When the oldest of timedRequests was heard, without copying them; none when empty.
    std::optional<std::chrono::steady_clock::time_point> firstRequestHeard() const;
    // Byte addresses of the lines programmed in the last programming session, in order.
    std::vector<uint32_t> writeOrder() const;
    TSimStats stats() const;
    std::vector<uint16_t> erasedBlocks() const; // in erase order
    void clearHistory();                        // received frames, lines and timed requests

    void powerOn();                                        // after a power cut: restart from flash
    void setFaults(const std::vector<TFaultRule>& faults); // restarts the occurrence counts

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace sim
