#include "uKorvexCommThread.h"

#include "uExceptions1V0.h"
#include "uFWVersions.h"
#include "uFlash.h"
#include "uRunSettings.h"

bool isBootloaderClass(uint16_t nClass) {
    return static_cast<uint16_t>(nClass - cBootloaderBase) < 3;
}

TCommThread* TKorvexCommThread::Create(TNotifyTarget* hWindow, TCmd cmd, const std::string& sPort) {
    return (new TKorvexCommThread(hWindow, cmd, sPort))->start();
}

void TKorvexCommThread::doCommand() {
    TDeviceIdentity id;
    enterBootloader(id);
    readBootloaderInfo(id);
    const TBl3FileHeader header = selectImage(id);
    const int32_t nLastLine = checkLastLine();
    post(cNtfProgramming, static_cast<int32_t>(FCmd));
    // From the start request on, the logger's application may be erased: a run that ends
    // before the restart leaves it in its bootloader, waiting for an update to complete.
    FnLoggerState = cLoggerFirmwareIncomplete;
    request(0, id.nClass == cBootloaderBase ? cReqStartC800 : cReqStart, 1, true);
    programLines(nLastLine);
    // Every line is written, the vector line last: from here the logger restarts into the
    // new firmware whatever happens, so a cancel no longer ends the run early with 20 while
    // the logger runs it. The restart pause is kept, the restart checked, and the outcome
    // says what the logger runs. The erase after it can be cancelled again.
    FbCancelIgnored = true;
    endProgramming(id);
    checkRestart(header);
    FbCancelIgnored = false;
    if (gbEraseMemory)
        eraseMemory();
}

void TKorvexCommThread::identify(TDeviceIdentity& id, bool bPostVersion) {
    sendCommand(true, cCmdIdentify);
    id.nClass = makeWord(FRxBuffer[2], FRxBuffer[3]);
    id.nVersion = makeWord(FRxBuffer[4], FRxBuffer[5]);
    // Once told to switch, the logger is taken to be in its application again only when it
    // says so twice (enterBootloader): one answer of the application's may be a late one.
    if (isBootloaderClass(id.nClass))
        FnLoggerState = cLoggerInBootloader;
    else if (FnLoggerState != cLoggerMaybeInBootloader)
        FnLoggerState = 0;
    post(cNtfClass, id.nClass);
    if (bPostVersion)
        post(cNtfVersion, id.nVersion);
}

// A logger that runs its application is told to enter its bootloader and asked again;
// the attempts of the identify frame cover its restart.
void TKorvexCommThread::enterBootloader(TDeviceIdentity& id) {
    identify(id, true);
    if (isBootloaderClass(id.nClass))
        return;
    if (gbCheckDeviceType && id.nClass != cKorvexClass)
        throw EZel::Create(cErrNoUpdate);
    // From the moment the switch frame goes out the logger may be in its bootloader,
    // whatever the run meets next.
    FnLoggerState = cLoggerMaybeInBootloader;
    sendCommand(false, cCmdSwitch, 3, cGuardA, cGuardB);
    drainInput(cSwitchPauseMs);
    const uint16_t nApplicationClass = id.nClass;
    identify(id, true);
    // The application's identity here may be its late answer to the identify before the
    // switch, come in front of the bootloader's own: a logger that stays in its
    // application says so again when asked once more.
    if (id.nClass == nApplicationClass)
        identify(id, true);
    if (isBootloaderClass(id.nClass))
        return;
    if (id.nClass == nApplicationClass)
        FnLoggerState = 0;
    throw EZel::Create(cErrNoUpdate);
}

bool TKorvexCommThread::request(uint16_t nAddress, uint8_t nCode, uint8_t nReplyCount, bool bRaise) {
    gHexRecord.count = 1;
    gHexRecord.addrHi = static_cast<uint8_t>(nAddress >> 8);
    gHexRecord.addrLo = static_cast<uint8_t>(nAddress & 0xFF);
    gHexRecord.recType = 5;
    gHexRecord.data[0] = nCode;
    encodeHexRecord();
    return sendLine(gsHexLine, nReplyCount, bRaise);
}

// A read request that the logger leaves unanswered is repeated like any silence (error 30:
// a new run); one answered with another line, or with an answer that does not decode, is
// an invalid answer.
void TKorvexCommThread::readRequest(uint16_t nAddress, uint8_t nCode, uint8_t nReplyCount) {
    if (!request(nAddress, nCode, nReplyCount, false))
        throw EZel::Create(FbOtherAnswer ? cErrInvalidAnswer : cErrNoAnswer);
    getReply(gsHexLine);
    if (!decodeHexRecord())
        throw EZel::Create(cErrInvalidAnswer);
}

void TKorvexCommThread::readBootloaderInfo(TDeviceIdentity& id) {
    id.nUpdateClass = cNoCode;
    id.nInfo = 0;
    if (id.nClass == cBootloaderBase) {
        id.nPlatform = 0;
        id.nPrint = 0;
        id.nUpdateClass = cC800UpdateClass;
    } else {
        readRequest(0, cReqReadIdentity, 6);
        id.nPlatform = checkPlatform(makeWord(gHexRecord.data[0], gHexRecord.data[1]));
        id.nPrint = checkPrint(makeWord(gHexRecord.data[2], gHexRecord.data[3]));
        id.nInfo = makeWord(gHexRecord.data[4], gHexRecord.data[5]);
        if (id.nPlatform != cNoCode) {
            TFlashLayout layout;
            getFlashLayout(id.nPlatform, layout);
            int32_t nAddress = layout.regions[0].nStart;
            if (id.nClass == cBootloaderBlocks)
                nAddress /= cBlockSize;
            readRequest(static_cast<uint16_t>(nAddress & 0xFFFF), cReqInfoBlock, 64);
            // The information block stores the update class low byte first.
            id.nUpdateClass = checkClass(makeWord(gHexRecord.data[1], gHexRecord.data[0]));
        }
    }
    post(cNtfPlatform, id.nPlatform);
    post(cNtfPrint, id.nPrint);
    post(cNtfInfo, id.nInfo);
    post(cNtfUpdateClass, id.nUpdateClass);
}

namespace {
bool imageMatches(const TBl3FileHeader& header, const TDeviceIdentity& id) {
    return (!gbCheckClass || id.nUpdateClass == header.zel_class) &&
           (!gbCheckPlatform || id.nPlatform == header.zel_platform) && id.nPrint == header.zel_print &&
           id.nVersion == header.zel_bl_ver && (header.zel_bl == 2 || header.zel_bl == 3);
}
} // namespace

TBl3FileHeader TKorvexCommThread::selectImage(const TDeviceIdentity& id) {
    const bool bFile = gnFirmwareIndex == 0;
    const int32_t nFirst = bFile ? 0 : 1;
    const int32_t nLast = bFile ? 0 : getFWCount();
    gnFirmwareIndex = -1;
    TBl3FileHeader selected;
    for (int32_t i = nFirst; i <= nLast; ++i) {
        post(cNtfCheckImage, i);
        TBl3FileHeader header = getFWHeader(i);
        if (imageMatches(header, id)) {
            gnFirmwareIndex = i;
            selected = header;
            break;
        }
    }
    if (gnFirmwareIndex == -1)
        throw EZel::Create(cErrNoImage);
    if (gbReadInfoOnly)
        throw EZel::Create(cErrReadInfoOnly);
    return selected;
}

int32_t TKorvexCommThread::checkLastLine() {
    const int32_t nLastLine = getSelFWLastLine();
    if (nLastLine < 1)
        throw EZel::Create(cErrLastLine);
    std::u16string sLine;
    getSelFWLine(nLastLine, sLine);
    if (toAnsi(sLine) != cEndOfFileLine)
        throw EZel::Create(cErrLastLine);
    return nLastLine;
}

// Sends one 64-byte data line and compares the logger's read-back with it.
void TKorvexCommThread::sendImageLine(const std::string& sLine, int32_t nIndex) {
    sendLine(sLine, 64, true);
    std::string sReply;
    getReply(sReply);
    if (sReply != sLine) {
        post(cNtfLineMismatch, nIndex);
        throw EZel::Create(cErrReadBack);
    }
}

// Every data line in image order, with the vector line held back and written last, so
// that a logger interrupted on the way never starts a half-written firmware.
void TKorvexCommThread::programLines(int32_t nLastLine) {
    std::string sHeldBack;
    int32_t nHeldBackIndex = -1;
    const int32_t nTotal = gbEraseMemory ? nLastLine * 2 : nLastLine;
    std::u16string sWide;
    for (int32_t j = 0; j < nLastLine; ++j) {
        getSelFWLine(j, sWide);
        gsHexLine = toAnsi(sWide);
        const std::string sLine = gsHexLine;
        if (!decodeHexRecord()) {
            post(cNtfLineDecode, j);
            throw EZel::Create(cErrConversion);
        }
        const bool bData = gHexRecord.count == 64 && gHexRecord.recType == 0;
        if (bData && gHexRecord.addrHi == cVectorAddrHi && gHexRecord.addrLo == cVectorAddrLo) {
            sHeldBack = sLine;
            nHeldBackIndex = j;
            post(cNtfVector, 0);
            continue;
        }
        if (bData)
            sendImageLine(sLine, j);
        setProgress(j, nTotal);
    }
    if (!sHeldBack.empty()) {
        post(cNtfVector, 1);
        sendImageLine(sHeldBack, nHeldBackIndex);
    }
}

void TKorvexCommThread::endProgramming(const TDeviceIdentity& id) {
    zelSleep(cBeforeEndPauseMs);
    request(0, id.nClass == cBootloaderBase ? cReqEndC800 : cReqEnd, 0, true);
    // The logger restarts into what it has; the identify after the restart tells which.
    FnLoggerState = 0;
    zelSleep(cRestartPauseMs);
}

void TKorvexCommThread::checkRestart(const TBl3FileHeader& header) {
    sendCommand(true, cCmdIdentify);
    const uint16_t nClass = makeWord(FRxBuffer[2], FRxBuffer[3]);
    if (isBootloaderClass(nClass))
        FnLoggerState = cLoggerFirmwareIncomplete;
    post(cNtfClass, nClass);
    if (nClass != header.zel_class)
        throw EZel::Create(cErrWrongClass);
}

void TKorvexCommThread::waitBlockErased() {
    for (int nPoll = 0; nPoll < cMaxStatusPolls; ++nPoll) {
        sendCommand(true, cCmdErase, 3);
        if (FRxBuffer[1] & 0x80)
            return;
        zelSleep(cStatusPollPauseMs);
    }
    throw EZel::Create(cErrFormat);
}

// The measurement memory is erased block by block from the top; a block number
// travels low byte first. A logger whose reply to the begin frame names its sub-command
// (byte 1) names it in its block and end replies too, and the block in the block reply:
// from then on a late reply to another frame is told apart by them. A logger that answers
// the begin frame otherwise keeps the plain rule, any valid reply. A status reply carries
// its erased mark in place of the sub-command and is taken as it comes: one of another
// frame reads as "not erased yet", and the poll is made again.
void TKorvexCommThread::eraseMemory() {
    post(cNtfFormat, 0);
    sendCommand(true, cCmdErase, 1);
    const bool bTied = FRxBuffer[1] == 1;
    zelSleep(cEraseFramePauseMs);
    for (int i = 0; i < cEraseBlocks; ++i) {
        const int nBlock = cEraseBlocks - 1 - i;
        if (bTied)
            FReplyTie = TReplyTie{6, nBlock};
        sendCommand(true, cCmdErase, 6, 0, static_cast<uint8_t>(nBlock & 0xFF),
                    static_cast<uint8_t>(nBlock >> 8), cGuardB, cGuardA);
        setProgress(i + cEraseBlocks - 1, 2 * cEraseBlocks - 2);
        waitBlockErased();
    }
    if (bTied)
        FReplyTie.nSubCommand = 2;
    sendCommand(true, cCmdErase, 2);
    zelSleep(cEraseFramePauseMs);
    sendCommand(false, cCmdSwitch, 2, 0, cGuardA, cGuardB);
    zelSleep(cEraseClosePauseMs);
}
