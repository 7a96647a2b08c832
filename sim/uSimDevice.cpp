/*
 * Simulates the logger's side of a firmware update: its flash, its application and bootloader
 * modes and its answers to 8-byte frames and hex lines. handleFrame and handleLine record the
 * input, find its stage, let pickFault choose a fault, carry the request out and then spoil or
 * delay the reply. Flash and mode flags are shared by both, so an update has to switch to the
 * bootloader, start programming, send data lines and end programming, in that order. The restart
 * that follows happens at once or when finishRestart is called. One seeded generator drives the
 * random faults, so equal seeds and equal input repeat a run.
 */
#include "uSimDevice.h"

#include "uFWIdentity.h"
#include "uFlash.h"
#include "uHexDigits.h"

#include <algorithm>
#include <functional>

namespace sim {

namespace {

constexpr uint8_t cStatusOk = 0x01;
constexpr uint8_t cErrorBit = 0x20;
constexpr uint8_t cErasedBit = 0x80;

constexpr uint8_t cIdentifyCommand = 0x81;
constexpr uint8_t cSwitchCommand = 0x85;
constexpr uint8_t cEraseCommand = 0x8A;
constexpr uint8_t cSwitchToBootloader = 3;
constexpr uint8_t cCloseErase = 2;
constexpr uint8_t cEraseBegin = 1;
constexpr uint8_t cEraseBlock = 6;
constexpr uint8_t cEraseStatus = 3;
constexpr uint8_t cEraseEnd = 2;

constexpr uint8_t cDataType = 0;
constexpr uint8_t cRequestType = 5;
constexpr uint8_t cRefusedType = 0x0E;
constexpr uint8_t cReadIdentity = 0x20;
constexpr uint8_t cReadInfoBlock = 0x30;
constexpr uint8_t cStartProgramming = 0x31;
constexpr uint8_t cEndProgramming = 0x33;
// Class C800 has its own codes for start and end. executeRequest accepts only the pair of the
// configured class, while lineStage recognizes both pairs.
constexpr uint8_t cStartProgrammingC800 = 0x11;
constexpr uint8_t cEndProgrammingC800 = 0x13;

// Two bootloader classes that differ from the rest here: C800 in its request codes and in having
// no read requests, C802 in line addresses that count blocks.
constexpr uint16_t cClassC800 = 0xC800;
constexpr uint16_t cClassC802 = 0xC802;
constexpr uint32_t cInfoBlockSize = 64;
constexpr int cRegionInfo = 0;
constexpr int cRegionApp = 5;
constexpr int cRegionAppHigh = 6;

// Byte i of a hex line (0 = count, 1-2 = address, 3 = type, 4... = data, then checksum).
bool lineByte(const std::string& sLine, size_t i, uint8_t& nByte) {
    // Each byte takes two characters after the colon, so byte 4, the first data byte, stands at
    // characters 9 and 10. Both must exist, or the read fails.
    const size_t pos = 1 + 2 * i;
    return pos + 1 < sLine.size() && readHexByte(sLine.data() + pos, nByte);
}

void setLineByte(std::string& sLine, size_t i, uint8_t nByte) {
    size_t pos = 1 + 2 * i;
    if (pos + 1 < sLine.size()) {
        sLine[pos] = upperHexChar(nByte >> 4);
        sLine[pos + 1] = upperHexChar(nByte);
    }
}

// Adds modulo 256, so 0xFF plus 1 becomes 0x00. A byte that cannot be read leaves the line as it
// was.
void addToLineByte(std::string& sLine, size_t i, int nDelta) {
    uint8_t n = 0;
    if (lineByte(sLine, i, n)) {
        setLineByte(sLine, i, static_cast<uint8_t>(n + nDelta));
    }
}

std::string frameText(std::array<uint8_t, 8> f) {
    // The CRC covers the first seven bytes, so it is set last; whoever changes a byte afterwards
    // and wants a valid frame must come through here again.
    f[7] = crc8(f.data(), 7);
    return std::string(f.begin(), f.end());
}

std::array<uint8_t, 8> makeFrame(uint8_t b0, uint8_t b1, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t b4 = 0,
                                 uint8_t b5 = 0, uint8_t b6 = 0) {
    return {b0, b1, b2, b3, b4, b5, b6, 0};
}

template <typename T> void remember(std::deque<T>& history, const T& item, size_t nMax) {
    history.push_back(item);
    // One item is added per call, so dropping one is enough to keep the history at nMax.
    if (history.size() > nMax) {
        history.pop_front();
    }
}

// The kinds that show only in the reply. strikesBefore uses this to decide what such a fault means
// for a request that gets no reply.
bool isReplyFault(TFaultKind kind) {
    switch (kind) {
    case TFaultKind::Silence:
    case TFaultKind::ShortReply:
    case TFaultKind::BadCrc:
    case TFaultKind::ChangedDigit:
    case TFaultKind::EchoSumsToZero:
    case TFaultKind::ErrorBit:
        return true;
    default:
        return false;
    }
}

// The stage a kind strikes when its rule names no stage.
TStage naturalStage(TFaultKind kind) {
    switch (kind) {
    case TFaultKind::StayInApp:
        return TStage::SwitchToBl;
    case TFaultKind::OtherClassAfterRestart:
        return TStage::EndProgramming;
    case TFaultKind::BlockNeverErased:
        return TStage::EraseBlock;
    default:
        return TStage::Any;
    }
}

} // namespace

// Reads one complete line without its line end. The record is written only after every check has
// passed, so a false result leaves it unchanged.
bool parseHexLine(const std::string& sLine, TSimRecord& record) {
    if (sLine.size() < 11 || sLine[0] != ':') {
        return false;
    }
    uint8_t count = 0;
    // A colon and count + 5 bytes of two digits make 2 * count + 11 characters: 13 for one data
    // byte. Longer and shorter lines are both refused.
    if (!lineByte(sLine, 0, count) || count > 64 || sLine.size() != 2u * count + 11) {
        return false;
    }
    uint8_t sum = 0;
    std::vector<uint8_t> bytes(count + 5u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!lineByte(sLine, i, bytes[i])) {
            return false;
        }
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    // The checksum makes all bytes add up to zero modulo 256: in ":0100000531C9" the bytes 01, 05
    // and 31 add up to 0x37, and C9 brings that to 0x100.
    if (sum != 0) {
        return false;
    }
    record.count = count;
    record.address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    record.recType = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.begin() + 4 + count);
    return true;
}

std::string formatHexLine(const TSimRecord& record) {
    // The count comes from the data itself and record.count is not looked at, so the replies built
    // in this file never set it. One byte holds it, so the data must not exceed 255 bytes.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(record.data.size()),
                                  static_cast<uint8_t>(record.address >> 8),
                                  static_cast<uint8_t>(record.address), record.recType};
    bytes.insert(bytes.end(), record.data.begin(), record.data.end());
    uint8_t sum = 0;
    std::string sLine = ":";
    for (uint8_t b : bytes) {
        sum = static_cast<uint8_t>(sum + b);
        appendHexByte(sLine, b);
    }
    appendHexByte(sLine, static_cast<uint8_t>(0 - sum));
    return sLine;
}

// Tells whether a kind can have an effect at a stage. Any is accepted for every real kind, because
// ruleMatches later replaces it with the kind's natural stage where there is one.
bool faultCanAct(TFaultKind kind, TStage stage) {
    if (kind == TFaultKind::None) {
        return false;
    }
    if (stage == TStage::Any) {
        return true;
    }
    switch (kind) {
    case TFaultKind::StayInApp:
        return stage == TStage::SwitchToBl;
    case TFaultKind::OtherClassAfterRestart:
        return stage == TStage::EndProgramming || stage == TStage::Identify;
    case TFaultKind::BlockNeverErased:
        return stage == TStage::EraseBlock || stage == TStage::EraseStatus;
    case TFaultKind::TwiceReply:
    case TFaultKind::StalePiece:
        return TSimDevice::takesReply(stage);
    default:
        return true;
    }
}

TSimDevice::TSimDevice(const TSimConfig& config)
    : FConfig(config), FRandom(config.nSeed), FBlockErased(cMeasurementBlocks, false) {
    // The layout has to come first: writeInitialFlash takes both the address of the information
    // block and the application area from it.
    getFlashLayout(FConfig.nPlatform, FLayout);
    setFaults(FConfig.faults);
    writeInitialFlash();
}

// The information block, and either an old application (pseudo-random bytes from the
// seed, its identity in the vector block) or a blank application area.
void TSimDevice::writeInitialFlash() {
    FFlash.assign(cFlashSize, 0xFF);
    uint32_t nInfo = infoBlockAddress();
    // Stored low byte first, so 0x1234 lies as 34 12. The class and version in the vector block
    // below are stored high byte first.
    FFlash[nInfo] = static_cast<uint8_t>(FConfig.nUpdateClass);
    FFlash[nInfo + 1] = static_cast<uint8_t>(FConfig.nUpdateClass >> 8);
    FbBootloader = FConfig.bStartInBootloader;
    // The application area stays at 0xFF, and with a blank vector block a later power-on ends in
    // the bootloader again.
    if (FConfig.bStartInBootloader) {
        return;
    }
    // A generator of its own, so that filling the flash takes no numbers from FRandom; otherwise
    // the size of the area would shift the sequence of random faults.
    std::mt19937 contents(FConfig.nSeed);
    fillApplicationArea([&contents] { return static_cast<uint8_t>(contents()); });
    FFlash[cVectorAddress] = static_cast<uint8_t>(FConfig.nAppClass >> 8);
    FFlash[cVectorAddress + 1] = static_cast<uint8_t>(FConfig.nAppClass);
    FFlash[cVectorAddress + 2] = static_cast<uint8_t>(FConfig.nAppVersion >> 8);
    FFlash[cVectorAddress + 3] = static_cast<uint8_t>(FConfig.nAppVersion);
}

uint32_t TSimDevice::infoBlockAddress() const {
    return static_cast<uint32_t>(FLayout.regions[cRegionInfo].nStart);
}

bool TSimDevice::hasLayout() const {
    return std::any_of(std::begin(FLayout.regions), std::end(FLayout.regions),
                       [](const TFlashRegion& r) { return r.bEnabled; });
}

// Regions 5 and 6 of the platform's layout; without a layout all but the information
// block. Each range is [first, end).
std::vector<std::pair<uint32_t, uint32_t>> TSimDevice::applicationArea() const {
    if (!hasLayout()) {
        uint32_t nInfo = infoBlockAddress();
        return {{0, nInfo}, {nInfo + cInfoBlockSize, cFlashSize}};
    }
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (int i : {cRegionApp, cRegionAppHigh}) {
        const TFlashRegion& r = FLayout.regions[i];
        if (r.bEnabled) {
            // nEnd is the last byte of the region, so one is added to get the open end: 0x1FFF
            // becomes 0x2000. The limit keeps the range inside FFlash.
            ranges.emplace_back(uint32_t(r.nStart), std::min(uint32_t(r.nEnd) + 1, cFlashSize));
        }
    }
    return ranges;
}

// A range must lie inside one region of the application area.
bool TSimDevice::inApplicationArea(uint32_t nStart, uint32_t nCount) const {
    // Added in 64 bits so that a large start and count cannot wrap round to a small end. An empty
    // range is refused, and so is one that runs from one region into the next, even if they touch.
    uint64_t nEnd = uint64_t(nStart) + nCount;
    for (const auto& [nFirst, nLast] : applicationArea()) {
        if (nCount > 0 && nStart >= nFirst && nEnd <= nLast) {
            return true;
        }
    }
    return false;
}

void TSimDevice::fillApplicationArea(const std::function<uint8_t()>& nextByte) {
    for (const auto& [nFirst, nLast] : applicationArea()) {
        for (uint32_t a = nFirst; a < nLast; ++a) {
            FFlash[a] = nextByte();
        }
    }
}

uint32_t TSimDevice::byteAddress(uint16_t nAddress) const {
    // For class C802 a line address counts blocks, so address 3 means byte 3 * cBlockSize; for
    // other classes it is the byte address itself.
    return FConfig.nBlClass == cClassC802 ? uint32_t(nAddress) * cBlockSize : nAddress;
}

bool TSimDevice::vectorBlockBlank() const {
    auto first = FFlash.begin() + cVectorAddress;
    return std::all_of(first, first + cBlockSize, [](uint8_t b) { return b == 0xFF; });
}

uint16_t TSimDevice::runningClass() const {
    if (FbBootloader) {
        return FConfig.nBlClass;
    }
    // Read from flash on every call, so a newly programmed application reports its own class after
    // the restart. With FbOtherClass set, 0x1234 in flash is reported as 0x1235.
    uint16_t nClass = static_cast<uint16_t>(FFlash[cVectorAddress] << 8 | FFlash[cVectorAddress + 1]);
    return FbOtherClass ? static_cast<uint16_t>(nClass + 1) : nClass;
}

uint16_t TSimDevice::runningVersion() const {
    if (FbBootloader) {
        return FConfig.nBlVersion;
    }
    return static_cast<uint16_t>(FFlash[cVectorAddress + 2] << 8 | FFlash[cVectorAddress + 3]);
}

std::vector<uint8_t> TSimDevice::flashBytes(uint32_t nByteAddress, uint32_t nCount) const {
    if (nByteAddress >= cFlashSize) {
        return {};
    }
    // The end is cut at the end of the flash, so the result may be shorter than nCount; a start
    // beyond it gives an empty result.
    uint32_t nEnd = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(nByteAddress) + nCount, cFlashSize));
    return std::vector<uint8_t>(FFlash.begin() + nByteAddress, FFlash.begin() + nEnd);
}

std::vector<std::array<uint8_t, 8>> TSimDevice::receivedFrames() const {
    return {FFrames.begin(), FFrames.end()};
}

std::vector<std::string> TSimDevice::receivedLines() const {
    return {FLines.begin(), FLines.end()};
}

void TSimDevice::clearHistory() {
    FFrames.clear();
    FLines.clear();
}

void TSimDevice::setFaults(const std::vector<TFaultRule>& faults) {
    FRules.clear();
    for (const TFaultRule& rule : faults) {
        // The count of requests seen starts at zero again, so a rule's nOccurrence is counted from
        // this call. FRandom goes on from where it is.
        FRules.push_back({rule, 0});
    }
}

// ---- Restart and power -------------------------------------------------------------

// The bootloader starts the application only when its vector block holds something, so
// an interrupted update never runs half a firmware.
void TSimDevice::restartFromFlash() {
    FbBootloader = vectorBlockBlank();
    // The wrong class applies only if an application starts, and for that one run: clearing
    // FbOtherClassNext lets the next restart report the true class again.
    FbOtherClass = !FbBootloader && FbOtherClassNext;
    FbOtherClassNext = false;
    FbProgramming = false;
    FbErasing = false;
    FnPendingBlock = -1;
}

void TSimDevice::finishRestart(double dSeconds) {
    // Completes a restart that executeRequest began. When none is pending, for instance because
    // powerOn came in between, the call changes nothing and counts nothing.
    if (!FbRestarting) {
        return;
    }
    FbRestarting = false;
    restartFromFlash();
    FStats.nRestarts++;
    FStats.dRestartSeconds += dSeconds;
}

void TSimDevice::powerOn() {
    FbPowered = true;
    // Power-on takes the place of a pending restart, which is then not counted in nRestarts.
    FbRestarting = false;
    restartFromFlash();
}

// ---- Faults ------------------------------------------------------------------------

bool TSimDevice::takesReply(TStage stage) {
    // These three requests get no answer when they are carried out, so a fault in the reply would
    // have nothing to act on.
    return stage != TStage::SwitchToBl && stage != TStage::EraseClose && stage != TStage::EndProgramming;
}

bool TSimDevice::ruleMatches(const TFaultRule& rule, TStage stage) {
    TStage ruleStage = rule.stage == TStage::Any ? naturalStage(rule.kind) : rule.stage;
    if (ruleStage != TStage::Any && ruleStage != stage) {
        return false;
    }
    if (!faultCanAct(rule.kind, stage)) {
        return false;
    }
    // A rule with a probability strikes only requests that take a reply; a rule that counts
    // occurrences can strike the others too.
    return rule.dProbability <= 0 || takesReply(stage);
}

bool TSimDevice::chance(double dProbability) {
    // The draw lies in [0, 1), so a probability of 1 always strikes. Each call advances FRandom,
    // so an added or removed draw changes all later random faults of a seed.
    return std::uniform_real_distribution<double>(0.0, 1.0)(FRandom) < dProbability;
}

TFaultKind TSimDevice::pickFault(TStage stage) {
    TFaultKind picked = TFaultKind::None;
    for (TRuleState& state : FRules) {
        const TFaultRule& rule = state.rule;
        if (!ruleMatches(rule, stage)) {
            continue;
        }
        state.nSeen++; // every rule counts, even when another one strikes
        // The first rule that strikes wins. Those behind it still count the request but draw no
        // random number for it.
        if (picked != TFaultKind::None) {
            continue;
        }
        // A probability replaces the counting. Otherwise nOccurrence 3 with nTimes 2 strikes the
        // third and fourth matching request, and a negative nTimes strikes from the third on
        // without end.
        bool bStrike = rule.dProbability > 0
                           ? chance(rule.dProbability)
                           : state.nSeen >= rule.nOccurrence &&
                                 (rule.nTimes < 0 || state.nSeen < rule.nOccurrence + rule.nTimes);
        if (bStrike) {
            picked = rule.kind;
        }
    }
    // The general fault rate comes into play only when no rule has struck, and only where a reply
    // is due.
    if (picked == TFaultKind::None && FConfig.dFaultRate > 0 && takesReply(stage) &&
        chance(FConfig.dFaultRate)) {
        static constexpr TFaultKind cRecoverable[] = {TFaultKind::Silence, TFaultKind::ShortReply,
                                                      TFaultKind::BadCrc, TFaultKind::ChangedDigit};
        // The bounds 0 and 3 are the first and last index of cRecoverable and must follow any
        // change to that array.
        picked = cRecoverable[std::uniform_int_distribution<int>(0, 3)(FRandom)];
    }
    if (picked != TFaultKind::None) {
        FStats.nFaults++;
        FStats.nFaultsByKind[static_cast<size_t>(picked)]++;
    }
    return picked;
}

// Faults that keep a request from being carried out at all. True when the request is done
// with; reply then holds what the port side must do.
bool TSimDevice::strikesBefore(TFaultKind fault, TStage stage, TReply& reply) {
    switch (fault) {
    case TFaultKind::PowerCut:
        // The flash keeps what was written so far. The mode is not settled here: powerOn derives
        // it from the vector block.
        FbPowered = false;
        FbProgramming = false;
        FbErasing = false;
        FStats.nPowerCuts++;
        return true;
    case TFaultKind::PortVanishes:
        FbPortOpen = false;
        reply.bPortVanishes = true;
        return true;
    default:
        // With no reply to spoil, the fault swallows the request itself: a Silence rule on the
        // switch command leaves the application running.
        return isReplyFault(fault) && !takesReply(stage);
    }
}

void TSimDevice::applyReplyFault(TReply& reply, TFaultKind fault) const {
    std::string& s = reply.sBytes;
    if (s.empty()) {
        return;
    }
    // The first byte tells the two formats apart: a line begins with a colon (0x3A), a frame with
    // status 0x01 or 0x21.
    bool bLine = s[0] == ':';
    uint8_t count = 0;
    if (bLine) {
        lineByte(s, 0, count);
    }
    // Four bytes of count, address and type come before the data, so the checksum is byte 4 +
    // count.
    size_t nChecksum = 4 + size_t(count);
    switch (fault) {
    case TFaultKind::Silence:
        s.clear();
        break;
    case TFaultKind::ShortReply:
        s.resize(s.size() / 2);
        break;
    case TFaultKind::BadCrc:
        if (bLine) {
            addToLineByte(s, nChecksum, 1);
        } else {
            s[7] = static_cast<char>(s[7] ^ 0xFF);
        }
        break;
    case TFaultKind::ChangedDigit:
        if (bLine) {
            size_t pos = count > 0 ? 9 : 7; // first data digit, else the type's high digit
            uint8_t n = 0;
            upperHexDigit(s[pos], n);
            s[pos] = upperHexChar(static_cast<uint8_t>(n + 1));
        } else {
            s[2] = static_cast<char>(s[2] ^ 0x10); // the old CRC no longer fits
        }
        break;
    // Changes the content but keeps the check valid, so that only a comparison of the content can
    // notice it. In a line, one byte goes up and another down: data 10 20 becomes 11 1F under the
    // same checksum. With fewer than two data bytes the checksum takes the opposite step, and a
    // frame gets a new CRC.
    case TFaultKind::EchoSumsToZero:
        if (!bLine) {
            std::array<uint8_t, 8> f;
            std::copy(s.begin(), s.begin() + 8, f.begin());
            f[3]++;
            s = frameText(f);
        } else if (count >= 2) {
            addToLineByte(s, 4, 1);
            addToLineByte(s, 5, -1);
        } else if (count == 1) {
            addToLineByte(s, 4, 1);
            addToLineByte(s, nChecksum, -1);
        } else {
            addToLineByte(s, 2, 1);
            addToLineByte(s, nChecksum, -1);
        }
        break;
    default:
        break;
    }
}

// A logger that answers late: held, its reply leaves after the hold (and what arrived
// meanwhile is answered after it, in turn); doubled; or preceded by a piece of the reply
// before it, as an adapter delivers the rest of an earlier reply late. The logger's own
// state is as without the fault.
void TSimDevice::answerLate(TReply& reply, TFaultKind fault) {
    const std::string sOwn = reply.sBytes;
    switch (fault) {
    case TFaultKind::Held:
        reply.nHoldMs = FConfig.nHoldMs;
        break;
    case TFaultKind::TwiceReply:
        reply.sBytes += sOwn;
        break;
    case TFaultKind::StalePiece:
        // At most eight characters of the earlier reply: a whole frame or the beginning of a line.
        // Before the first reply FsLastReply is empty, and nothing is put in front.
        reply.sBytes = FsLastReply.substr(0, 8) + sOwn;
        break;
    default:
        break;
    }
    // Only the request's own reply is kept, without the doubling or the stale piece. A request
    // without a reply leaves the earlier one in place.
    if (!sOwn.empty())
        FsLastReply = sOwn;
}

// ---- Error replies -----------------------------------------------------------------

std::string TSimDevice::refuseFrame(uint8_t nCommand, uint8_t nSub, TRefusal reason) {
    FStats.nErrorReplies++;
    // The error bit turns status 0x01 into 0x21; the command and its subcommand are sent back
    // ahead of the reason.
    return frameText(makeFrame(cStatusOk | cErrorBit, nCommand, nSub, static_cast<uint8_t>(reason)));
}

std::string TSimDevice::refuseLine(TRefusal reason) {
    FStats.nErrorReplies++;
    TSimRecord record;
    // The reason travels in the address field of a line without data: reason 2 gives
    // ":0000020EF0".
    record.address = static_cast<uint8_t>(reason);
    record.recType = cRefusedType;
    return formatHexLine(record);
}

// ---- Command frames ----------------------------------------------------------------

std::optional<TStage> TSimDevice::frameStage(const std::array<uint8_t, 8>& f) {
    // The stage depends on the bytes alone and not on the mode, so an erase frame sent to the
    // bootloader still counts for the fault rules. A frame without a stage meets no fault, and
    // executeFrame refuses it.
    switch (f[0]) {
    case cIdentifyCommand:
        return TStage::Identify;
    case cSwitchCommand:
        if (f[1] == cSwitchToBootloader) {
            return TStage::SwitchToBl;
        }
        if (f[1] == cCloseErase) {
            return TStage::EraseClose;
        }
        return std::nullopt;
    case cEraseCommand:
        switch (f[1]) {
        case cEraseBegin:
            return TStage::EraseBegin;
        case cEraseBlock:
            return TStage::EraseBlock;
        case cEraseStatus:
            return TStage::EraseStatus;
        case cEraseEnd:
            return TStage::EraseEnd;
        default:
            return std::nullopt;
        }
    default:
        return std::nullopt;
    }
}

TReply TSimDevice::handleFrame(const std::array<uint8_t, 8>& f) {
    TFaultKind fault = TFaultKind::None;
    // answerFrame returns from several places; handing the fault out lets answerLate run after
    // each of them. Where no fault was picked, it only remembers the reply.
    TReply reply = answerFrame(f, fault);
    answerLate(reply, fault);
    return reply;
}

TReply TSimDevice::answerFrame(const std::array<uint8_t, 8>& f, TFaultKind& fault) {
    FStats.nFrames++;
    remember(FFrames, f, cMaxFrameHistory);
    // Tested ahead of the CRC, so that wake frames are never counted as ignored.
    if (std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0; })) {
        return {}; // wake frame
    }
    if (crc8(f.data(), 7) != f[7]) {
        FStats.nIgnored++; // a frame garbled on the line is not a command
        return {};
    }
    std::optional<TStage> stage = frameStage(f);
    fault = stage ? pickFault(*stage) : TFaultKind::None;
    TReply reply;
    // This has to precede the ErrorBit case: for a request that takes no reply the fault drops the
    // request, and no error reply is made up for it.
    if (stage && strikesBefore(fault, *stage, reply)) {
        return reply;
    }
    if (fault == TFaultKind::ErrorBit) {
        reply.sBytes = refuseFrame(f[0], f[1], TRefusal::Fault);
        return reply;
    }
    reply = executeFrame(f, fault);
    applyReplyFault(reply, fault);
    return reply;
}

TReply TSimDevice::executeFrame(const std::array<uint8_t, 8>& f, TFaultKind fault) {
    TReply reply;
    switch (f[0]) {
    case cIdentifyCommand:
        reply.sBytes = identifyReply(fault);
        return reply;
    case cSwitchCommand:
        if (f[1] == cSwitchToBootloader) {
            executeSwitch(f, fault);
            return reply;
        }
        if (f[1] == cCloseErase) {
            if (FbBootloader) {
                reply.sBytes = refuseFrame(f[0], f[1], TRefusal::WrongMode);
            } else {
                executeClose(f);
            }
            return reply;
        }
        break;
    case cEraseCommand:
        reply.sBytes = FbBootloader ? refuseFrame(f[0], f[1], TRefusal::WrongMode) : executeErase(f, fault);
        return reply;
    default:
        break;
    }
    reply.sBytes = refuseFrame(f[0], f[1], TRefusal::Unknown);
    return reply;
}

std::string TSimDevice::identifyReply(TFaultKind fault) const {
    uint16_t nClass = runningClass();
    if (fault == TFaultKind::OtherClassAfterRestart) {
        // Falsifies this one reply only, whereas FbOtherClass changes the class for a whole run of
        // the application.
        nClass++;
    }
    uint16_t nVersion = runningVersion();
    return frameText(makeFrame(cStatusOk, 0, static_cast<uint8_t>(nClass >> 8), static_cast<uint8_t>(nClass),
                               static_cast<uint8_t>(nVersion >> 8), static_cast<uint8_t>(nVersion)));
}

// 85 03 A B: the application restarts into its bootloader. No reply in any case.
void TSimDevice::executeSwitch(const std::array<uint8_t, 8>& f, TFaultKind fault) {
    if (f[2] != cGuardA || f[3] != cGuardB) {
        FStats.nGuardViolations++;
        return;
    }
    if (FbBootloader || fault == TFaultKind::StayInApp) {
        return;
    }
    // The flash is untouched, so the old application starts again after a power cycle as long as
    // programming has not begun.
    FbBootloader = true;
    FbOtherClass = false;
    FbErasing = false;
    FnPendingBlock = -1;
}

// 85 02 00 A B: the erase is over; the application resumes measuring. No reply.
void TSimDevice::executeClose(const std::array<uint8_t, 8>& f) {
    if (f[2] != 0 || f[3] != cGuardA || f[4] != cGuardB) {
        FStats.nGuardViolations++;
        return;
    }
    FStats.nEraseCloses++;
    FbErasing = false;
    FnPendingBlock = -1;
}

std::string TSimDevice::executeErase(const std::array<uint8_t, 8>& f, TFaultKind fault) {
    switch (f[1]) {
    case cEraseBegin:
        FbErasing = true;
        FnPendingBlock = -1;
        return frameText(makeFrame(cStatusOk, cEraseBegin));
    case cEraseBlock: {
        // The guards stand in reverse order here, B before A, unlike in the switch and close
        // commands.
        if (f[5] != cGuardB || f[6] != cGuardA) {
            FStats.nGuardViolations++;
            return refuseFrame(f[0], f[1], TRefusal::Guards);
        }
        if (!FbErasing) {
            return refuseFrame(f[0], f[1], TRefusal::Order);
        }
        int nBlock = f[3] | f[4] << 8; // the one field sent low byte first
        if (nBlock >= cMeasurementBlocks) {
            return refuseFrame(f[0], f[1], TRefusal::Range);
        }
        // The request only names the block; pollBlock marks it erased. A second request before
        // that replaces the first and starts the polls again.
        FnPendingBlock = nBlock;
        FnPolls = 0;
        FbBlockStuck = fault == TFaultKind::BlockNeverErased;
        return frameText(makeFrame(cStatusOk, cEraseBlock, 0, f[3], f[4]));
    }
    case cEraseStatus: {
        if (!FbErasing) {
            return refuseFrame(f[0], f[1], TRefusal::Order);
        }
        // Taken before pollBlock, which sets FnPendingBlock to -1 once the block is erased, so
        // that the reply can still name it. With nothing pending the reply carries FF FF.
        int nBlock = FnPendingBlock;
        if (fault == TFaultKind::BlockNeverErased && nBlock >= 0) {
            FbBlockStuck = true;
        }
        bool bErased = pollBlock();
        return frameText(makeFrame(cStatusOk, bErased ? cErasedBit : 0, 0, static_cast<uint8_t>(nBlock),
                                   static_cast<uint8_t>(nBlock >> 8)));
    }
    case cEraseEnd:
        if (!FbErasing) {
            return refuseFrame(f[0], f[1], TRefusal::Order);
        }
        FbErasing = false;
        return frameText(makeFrame(cStatusOk, cEraseEnd));
    default:
        return refuseFrame(f[0], f[1], TRefusal::Unknown);
    }
}

// A block takes nErasePollsNeeded status polls; with nothing pending the memory is idle,
// which reads as erased.
bool TSimDevice::pollBlock() {
    if (FnPendingBlock < 0) {
        return true;
    }
    FnPolls++;
    // With nErasePollsNeeded 3 the first two polls report a block in progress and the third
    // reports it erased. Zero or less counts as 1, and a stuck block never finishes.
    if (FbBlockStuck || FnPolls < std::max(1, FConfig.nErasePollsNeeded)) {
        return false;
    }
    // A block erased again is not listed twice, so FErasedBlocks holds each number once, in the
    // order of the first erase.
    if (!FBlockErased[size_t(FnPendingBlock)]) {
        FBlockErased[size_t(FnPendingBlock)] = true;
        FErasedBlocks.push_back(static_cast<uint16_t>(FnPendingBlock));
    }
    FnPendingBlock = -1;
    return true;
}

// ---- Hex lines ---------------------------------------------------------------------

std::optional<TStage> TSimDevice::lineStage(const TSimRecord& record) const {
    if (record.recType == cDataType && record.count > 0) {
        // The address is converted before the comparison because a C802 line counts blocks. Only a
        // line that starts exactly at cVectorAddress is a vector line.
        return byteAddress(record.address) == cVectorAddress ? TStage::VectorLine : TStage::DataLine;
    }
    if (record.recType != cRequestType || record.count != 1) {
        return std::nullopt;
    }
    switch (record.data[0]) {
    case cReadIdentity:
        return TStage::ReadIdentity;
    case cReadInfoBlock:
        return TStage::ReadInfoBlock;
    case cStartProgramming:
    case cStartProgrammingC800:
        return TStage::StartProgramming;
    case cEndProgramming:
    case cEndProgrammingC800:
        return TStage::EndProgramming;
    default:
        return std::nullopt;
    }
}

TReply TSimDevice::handleLine(const std::string& sLine) {
    TFaultKind fault = TFaultKind::None;
    TReply reply = answerLine(sLine, fault);
    answerLate(reply, fault);
    return reply;
}

TReply TSimDevice::answerLine(const std::string& sLine, TFaultKind& fault) {
    FStats.nLines++;
    remember(FLines, sLine, cMaxLineHistory);
    TReply reply;
    TSimRecord record;
    if (!parseHexLine(sLine, record)) {
        // The refusal takes the format of the running mode: a hex line from the bootloader, a
        // frame with the colon in place of the command from the application. No fault rule counts
        // a malformed line.
        reply.sBytes = FbBootloader ? refuseLine(TRefusal::Malformed)
                                    : refuseFrame(uint8_t(':'), 0, TRefusal::Malformed);
        return reply;
    }
    std::optional<TStage> stage = lineStage(record);
    fault = stage ? pickFault(*stage) : TFaultKind::None;
    if (stage && strikesBefore(fault, *stage, reply)) {
        return reply;
    }
    if (fault == TFaultKind::ErrorBit) {
        reply.sBytes =
            FbBootloader ? refuseLine(TRefusal::Fault) : refuseFrame(uint8_t(':'), 0, TRefusal::Fault);
        return reply;
    }
    reply = executeLine(record, fault);
    applyReplyFault(reply, fault);
    return reply;
}

TReply TSimDevice::executeLine(const TSimRecord& record, TFaultKind fault) {
    TReply reply;
    if (!FbBootloader) {
        // The application speaks command frames only.
        reply.sBytes = refuseFrame(uint8_t(':'), 0, TRefusal::WrongMode);
        return reply;
    }
    if (record.recType == cRequestType && record.count == 1) {
        return executeRequest(record, fault);
    }
    if (record.recType == cDataType && record.count > 0) {
        return executeDataLine(record);
    }
    reply.sBytes = refuseLine(TRefusal::Unknown);
    return reply;
}

TReply TSimDevice::executeRequest(const TSimRecord& record, TFaultKind fault) {
    TReply reply;
    bool bC800 = FConfig.nBlClass == cClassC800;
    uint8_t nCode = record.data[0];
    TSimRecord answer;
    answer.address = record.address;
    answer.recType = cRequestType;
    if (nCode == (bC800 ? cStartProgrammingC800 : cStartProgramming)) {
        // The answer has address 0 and one zero byte whatever address was sent: ":0100000500FA".
        startProgramming();
        answer.address = 0;
        answer.data = {0};
        reply.sBytes = formatHexLine(answer);
    } else if (nCode == (bC800 ? cEndProgrammingC800 : cEndProgramming)) {
        FbProgramming = false;
        // Must be set before finishRestart, which does nothing without it. With a restart time
        // set, the device stays in the bootloader mode until the caller, told by bRestart, calls
        // finishRestart. Neither way sends a reply.
        FbRestarting = true;
        FbOtherClassNext = fault == TFaultKind::OtherClassAfterRestart;
        if (FConfig.nRestartMs == 0) {
            finishRestart(0);
        } else {
            reply.bRestart = true;
        }
    } else if (!bC800 && nCode == cReadIdentity) {
        answer.data = {static_cast<uint8_t>(FConfig.nPlatform >> 8), static_cast<uint8_t>(FConfig.nPlatform),
                       static_cast<uint8_t>(FConfig.nPrint >> 8),    static_cast<uint8_t>(FConfig.nPrint),
                       static_cast<uint8_t>(FConfig.nInfoWord >> 8), static_cast<uint8_t>(FConfig.nInfoWord)};
        reply.sBytes = formatHexLine(answer);
    } else if (!bC800 && nCode == cReadInfoBlock) {
        uint32_t nAddress = byteAddress(record.address);
        if (uint64_t(nAddress) + cInfoBlockSize > cFlashSize) {
            reply.sBytes = refuseLine(TRefusal::Range);
        } else {
            answer.data = flashBytes(nAddress, cInfoBlockSize);
            reply.sBytes = formatHexLine(answer);
        }
    } else {
        reply.sBytes = refuseLine(TRefusal::Unknown);
    }
    return reply;
}

// Erases the application area, so that the vector block is blank until it is written.
void TSimDevice::startProgramming() {
    // Bytes outside the application area keep their values. Starting again in the middle of an
    // update erases what was written and clears the write order.
    fillApplicationArea([] { return uint8_t(0xFF); });
    FbProgramming = true;
    FWriteOrder.clear();
    FStats.bVectorWrittenLast = false;
}

// Flash only clears bits: a line written over something not erased reads back
// differently, and the echo is what was read back.
TReply TSimDevice::executeDataLine(const TSimRecord& record) {
    TReply reply;
    if (!FbProgramming) {
        reply.sBytes = refuseLine(TRefusal::Order);
        return reply;
    }
    uint32_t nAddress = byteAddress(record.address);
    if (!inApplicationArea(nAddress, record.count)) {
        reply.sBytes = refuseLine(TRefusal::Range);
        return reply;
    }
    for (size_t i = 0; i < record.count; ++i) {
        // For example, F0 written over 3C leaves 30, and the echo then differs from the line sent.
        // Over erased FF the data is stored as it is.
        FFlash[nAddress + i] &= record.data[i];
    }
    FWriteOrder.push_back(nAddress);
    FStats.nProgrammedLines++;
    // Set anew by every line, so a data line after the vector line turns it back to false.
    FStats.bVectorWrittenLast = nAddress == cVectorAddress;
    TSimRecord echo;
    echo.address = record.address;
    echo.recType = cDataType;
    echo.data = flashBytes(nAddress, record.count);
    reply.sBytes = formatHexLine(echo);
    // A reply fault changes only sBytes, so this mark stays, and the line is in flash even when
    // its echo is lost.
    reply.bProgrammedLine = true;
    return reply;
}

} // namespace sim
