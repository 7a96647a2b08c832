// A simulated Korvex logger behind a real pseudo-terminal: application firmware,
// bootloader, flash, information block, measurement memory, and faults on request.
// The updater opens slavePath() through the same code that opens a real port.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// Where a fault strikes.
enum class TFaultKind : uint8_t {
    None,
    Silence,         // no reply at all
    ShortReply,      // only part of the reply
    BadCrc,          // frame reply with a wrong CRC
    ChangedDigit,    // hex reply with one digit replaced (checksum fails)
    EchoSumsToZero,  // hex echo that differs from the line but still sums to 0
    ErrorBit,        // frame reply with bit 5 of byte 0 set (good CRC)
    StayInApp,       // the switch frame is ignored: stays in the application
    OtherClassAfterRestart, // the restarted firmware reports another class
    BlockNeverErased,       // a block never reports erased
    PowerCut,        // power fails: everything from then on is lost until powerOn()
    PortVanishes,    // the simulator closes its side of the pseudo-terminal
};

// The stage of a run at which a scheduled fault fires.
enum class TStage : uint8_t {
    Any,
    Identify,        // identify frame (first pass or after the restart)
    SwitchToBl,      // switch-to-bootloader frame
    ReadIdentity,    // type-5 request 0x20
    ReadInfoBlock,   // type-5 request 0x30
    StartProgramming,
    DataLine,        // a data line other than the vector line
    VectorLine,      // the data line of block 0x03DF / byte address 0xF7C0
    EndProgramming,
    EraseBegin,
    EraseBlock,
    EraseStatus,
    EraseEnd,
    EraseClose,
};

struct TFaultRule {
    TFaultKind kind = TFaultKind::None;
    TStage stage = TStage::Any;
    int nOccurrence = 1;   // strike at the n-th exchange of that stage (1 = first)
    int nTimes = 1;        // how many consecutive exchanges of that stage it strikes; -1 forever
    double dProbability = 0; // > 0: strike at random with this probability per exchange instead
};

struct TSimConfig {
    uint16_t nAppClass = 26119;     // application class when the flash holds no identity
    uint16_t nAppVersion = 0x0205;  // application version word when the flash holds no identity
    bool bStartInBootloader = false;
    uint16_t nBlClass = 0xC802;
    uint16_t nBlVersion = 0;
    uint16_t nPlatform = 12;
    uint16_t nPrint = 30;
    uint16_t nInfoWord = 0x0101;
    uint16_t nUpdateClass = 26119;  // stored in the information block, low byte first
    int nErasePollsNeeded = 1;      // status polls until a block reports erased (1 = first poll)
    bool bPace9600 = false;         // about 1.04 ms a byte, both ways
    uint32_t nLineWriteUs = 0;      // flash write time per programmed line
    uint32_t nRestartMs = 0;        // time the logger needs to restart after end programming
    uint32_t nSeed = 1;
    std::vector<TFaultRule> faults;
};

struct TSimStats {
    uint64_t nBytesIn = 0, nBytesOut = 0;
    uint64_t nFrames = 0, nLines = 0, nFaults = 0;
    uint64_t nProgrammedLines = 0;
    double dWriteSeconds = 0, dRestartSeconds = 0;
    bool bVectorWrittenLast = false; // in the last programming session
    int nRestarts = 0;
};

class TSimLogger {
  public:
    explicit TSimLogger(const TSimConfig& config = TSimConfig());
    ~TSimLogger(); // stops serving and closes the pseudo-terminal

    // Path of the slave side, e.g. /dev/pts/7.
    const std::string& slavePath() const;

    // Inspection, safe from any thread.
    bool inBootloader() const;
    uint16_t runningClass() const;
    std::vector<uint8_t> flashBytes(uint32_t nByteAddress, uint32_t nCount) const;
    std::vector<std::array<uint8_t, 8>> receivedFrames() const;
    std::vector<std::string> receivedLines() const;
    TSimStats stats() const;
    std::vector<uint16_t> erasedBlocks() const; // in erase order

    void powerOn();   // after a power cut: restart from flash
    void setFaults(const std::vector<TFaultRule>& faults);

  private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace sim
