// The simulated logger behind the master side of a pseudo-terminal. One thread serves the
// line: it sleeps in poll() until bytes, a stop request or a due restart arrive, so an idle
// or paced simulator costs no CPU.
#include "uSimAdapter.h"
#include "uSimDevice.h"
#include "uSimLogger.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

using TClock = std::chrono::steady_clock;

// 10 bits a byte at 9600 baud.
constexpr std::chrono::nanoseconds cByteTime{1041667};
// Replies are paced in chunks of this many bytes, each written when its last byte would
// have left the logger's UART.
constexpr size_t cPaceChunk = 8;
// A request that stays incomplete this long is dropped: the updater waits at least a
// read time-out and a retry pause before it sends again.
constexpr std::chrono::milliseconds cStaleAfter{100};
// A reply that nobody reads for this long (the slave's input queue is full) is dropped.
constexpr int cWriteStallMs = 1000;

int msUntil(TClock::time_point when, TClock::time_point now) {
    if (when <= now) {
        return 0;
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(ms, 60000));
}

int minTimeout(int a, int b) {
    if (a < 0) {
        return b;
    }
    if (b < 0) {
        return a;
    }
    return std::min(a, b);
}

void setCloseOnExec(int fd) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

std::runtime_error systemError(const std::string& sWhat) {
    return std::runtime_error(sWhat + ": " + std::strerror(errno));
}

// Collects the bytes of one request: a command frame (8 bytes) or a hex line (":" and
// count, then 2*count+11 characters in all).
class TAssembler {
  public:
    struct TRequest {
        std::string sBytes;
        TClock::time_point first;
        bool bLine = false;
    };

    // True when sBytes holds a whole request (or the start of a line that cannot be one).
    bool feed(char ch, TClock::time_point now) {
        FLast = now;
        if (FbDiscard) {
            return false;
        }
        if (FsBuffer.empty()) {
            FFirst = now;
            FnWant = ch == ':' ? 0 : 8;
        }
        FsBuffer += ch;
        if (FsBuffer[0] != ':') {
            return FsBuffer.size() == FnWant;
        }
        if (FsBuffer.size() == 3) {
            FnWant = lineLength();
        }
        return FnWant != 0 && FsBuffer.size() == FnWant;
    }

    TRequest take() {
        TRequest request{FsBuffer, FFirst, FsBuffer[0] == ':'};
        // A line whose count field is not a count: the rest of it cannot be framed, so
        // everything up to the next pause is dropped.
        FbDiscard = request.bLine && FnWant == 3;
        FsBuffer.clear();
        return request;
    }

    bool pending() const { return !FsBuffer.empty() || FbDiscard; }
    TClock::time_point staleAt() const { return FLast + cStaleAfter; }
    void clear() {
        FsBuffer.clear();
        FbDiscard = false;
    }

  private:
    // 2*count+11 from the count field; 3 (just what is there) when it is not a count.
    size_t lineLength() const {
        unsigned nCount = 0;
        for (char ch : FsBuffer.substr(1, 2)) {
            unsigned n = 0;
            if (ch >= '0' && ch <= '9') {
                n = unsigned(ch - '0');
            } else if (ch >= 'A' && ch <= 'F') {
                n = unsigned(ch - 'A' + 10);
            } else {
                return 3;
            }
            nCount = nCount * 16 + n;
        }
        return nCount > 64 ? 3 : 2 * nCount + 11;
    }

    std::string FsBuffer;
    size_t FnWant = 0;
    bool FbDiscard = false;
    TClock::time_point FFirst, FLast;
};

} // namespace

struct TSimLogger::TImpl {
    explicit TImpl(const TSimConfig& config);
    ~TImpl();

    void openPseudoTerminal();
    void closeAll();
    void serve();
    void readAndServe(TAssembler& assembler);
    void serveRequest(const TAssembler::TRequest& request);
    void noteTimes(const TAssembler::TRequest& request, bool bAnswered);
    void writeReply(const std::string& sBytes, TClock::time_point start);
    void writeThroughAdapter(const std::string& sBytes, TClock::time_point start);
    void writeAll(const char* pData, size_t nCount);
    void noteLateReply(TClock::time_point due);
    bool waitUntil(TClock::time_point when);
    bool stopRequested();
    void vanish();

    const TSimConfig FConfig;
    mutable std::mutex FMutex;
    TSimDevice FDevice;                  // guarded by FMutex
    std::deque<TTimedRequest> FTimeline; // guarded by FMutex
    std::string FsSlavePath;

    // Owned by the serving thread once it runs.
    int FnMaster = -1;
    int FnSlave = -1; // kept open so that the master never sees a hang-up between runs
    int FStopPipe[2] = {-1, -1};
    TClock::time_point FInputFreeAt{};
    std::optional<TClock::time_point> FRestartAt;
    TClock::time_point FRestartFrom{};
    TClock::time_point FAdapterLastPacket = TClock::now();

    std::mutex FStopMutex;
    std::condition_variable FStopCv;
    bool FbStop = false;
    std::thread FThread;
};

TSimLogger::TImpl::TImpl(const TSimConfig& config) : FConfig(config), FDevice(config) {
    try {
        openPseudoTerminal();
        if (pipe(FStopPipe) != 0) {
            throw systemError("pipe");
        }
        setCloseOnExec(FStopPipe[0]);
        setCloseOnExec(FStopPipe[1]);
        FThread = std::thread([this] { serve(); });
    } catch (...) {
        closeAll();
        throw;
    }
}

TSimLogger::TImpl::~TImpl() {
    {
        std::lock_guard<std::mutex> lock(FStopMutex);
        FbStop = true;
    }
    FStopCv.notify_all();
    char ch = 0;
    while (write(FStopPipe[1], &ch, 1) < 0 && errno == EINTR) {
    }
    if (FThread.joinable()) {
        FThread.join();
    }
    closeAll();
}

// The line is raw from the start, before the updater opens it, so that nothing written
// to it is echoed or translated.
void TSimLogger::TImpl::openPseudoTerminal() {
    FnMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (FnMaster < 0) {
        throw systemError("posix_openpt");
    }
    setCloseOnExec(FnMaster);
    if (grantpt(FnMaster) != 0 || unlockpt(FnMaster) != 0) {
        throw systemError("grantpt/unlockpt");
    }
    char sName[128] = {};
#ifdef __linux__
    if (ptsname_r(FnMaster, sName, sizeof(sName)) != 0) {
        throw systemError("ptsname_r");
    }
#else
    const char* pName = ptsname(FnMaster);
    if (pName == nullptr) {
        throw systemError("ptsname");
    }
    std::strncpy(sName, pName, sizeof(sName) - 1);
#endif
    FsSlavePath = sName;
    FnSlave = open(sName, O_RDWR | O_NOCTTY);
    if (FnSlave < 0) {
        throw systemError("open " + FsSlavePath);
    }
    setCloseOnExec(FnSlave);
    termios tio{};
    if (tcgetattr(FnSlave, &tio) != 0) {
        throw systemError("tcgetattr");
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    if (tcsetattr(FnSlave, TCSANOW, &tio) != 0) {
        throw systemError("tcsetattr");
    }
    if (fcntl(FnMaster, F_SETFL, fcntl(FnMaster, F_GETFL) | O_NONBLOCK) != 0) {
        throw systemError("fcntl");
    }
}

void TSimLogger::TImpl::closeAll() {
    for (int* p : {&FnMaster, &FnSlave, &FStopPipe[0], &FStopPipe[1]}) {
        if (*p >= 0) {
            close(*p);
            *p = -1;
        }
    }
}

bool TSimLogger::TImpl::stopRequested() {
    std::lock_guard<std::mutex> lock(FStopMutex);
    return FbStop;
}

// Sleeps until `when` unless a stop is requested; false on a stop.
bool TSimLogger::TImpl::waitUntil(TClock::time_point when) {
    std::unique_lock<std::mutex> lock(FStopMutex);
    return !FStopCv.wait_until(lock, when, [this] { return FbStop; });
}

void TSimLogger::TImpl::serve() {
    TAssembler assembler;
    while (!stopRequested()) {
        TClock::time_point now = TClock::now();
        int nTimeout = -1;
        if (FRestartAt) {
            nTimeout = msUntil(*FRestartAt, now);
        }
        if (assembler.pending()) {
            nTimeout = minTimeout(nTimeout, msUntil(assembler.staleAt(), now));
        }
        pollfd fds[2] = {{FStopPipe[0], POLLIN, 0}, {FnMaster, POLLIN, 0}};
        nfds_t nFds = FnMaster >= 0 ? 2 : 1;
        int rc = poll(fds, nFds, nTimeout);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            waitUntil(TClock::now() + std::chrono::milliseconds(10));
            continue;
        }
        if (fds[0].revents != 0) {
            break;
        }
        now = TClock::now();
        if (FRestartAt && now >= *FRestartAt) {
            std::lock_guard<std::mutex> lock(FMutex);
            FDevice.finishRestart(std::chrono::duration<double>(now - FRestartFrom).count());
            FRestartAt.reset();
        }
        if (assembler.pending() && now >= assembler.staleAt()) {
            assembler.clear();
            std::lock_guard<std::mutex> lock(FMutex);
            FDevice.noteStale();
        }
        if (nFds == 2 && fds[1].revents != 0) {
            readAndServe(assembler);
        }
    }
}

void TSimLogger::TImpl::readAndServe(TAssembler& assembler) {
    char buffer[4096];
    ssize_t n = read(FnMaster, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (n <= 0) {
        // Should not happen while our own slave descriptor is open; do not spin on it.
        waitUntil(TClock::now() + std::chrono::milliseconds(10));
        return;
    }
    TClock::time_point now = TClock::now();
    bool bListening = false;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FDevice.stats().nBytesIn += uint64_t(n);
        bListening = FDevice.listening();
    }
    for (ssize_t i = 0; i < n && bListening; ++i) {
        if (!assembler.feed(buffer[i], now)) {
            continue;
        }
        serveRequest(assembler.take());
        if (stopRequested()) {
            return;
        }
        std::lock_guard<std::mutex> lock(FMutex);
        bListening = FDevice.listening();
    }
    // A logger that is off or restarting hears nothing.
    if (!bListening) {
        assembler.clear();
    }
}

// A paced logger keeps its own line clock: the request is whole when its last byte has
// crossed the line, the write starts then, and the reply leaves when the write is done.
// When this thread wakes up late, the reply still leaves on that clock, so the lateness of
// the simulator is not added to the updater's time on the line.
void TSimLogger::TImpl::serveRequest(const TAssembler::TRequest& request) {
    TClock::time_point ready{};
    if (FConfig.bPace9600) {
        TClock::time_point start = std::max(request.first, FInputFreeAt);
        FInputFreeAt = start + cByteTime * request.sBytes.size();
        if (!waitUntil(FInputFreeAt)) {
            return;
        }
        ready = FInputFreeAt;
    }
    TReply reply;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (request.bLine) {
            reply = FDevice.handleLine(request.sBytes);
        } else {
            std::array<uint8_t, 8> frame{};
            std::copy(request.sBytes.begin(), request.sBytes.end(), frame.begin());
            reply = FDevice.handleFrame(frame);
        }
    }
    if (!FConfig.bPace9600) {
        ready = TClock::now();
    }
    if (reply.bProgrammedLine && FConfig.nLineWriteUs > 0) {
        const TClock::time_point written = ready + std::chrono::microseconds(FConfig.nLineWriteUs);
        if (!waitUntil(written)) {
            return;
        }
        // Unpaced, the reply leaves when this thread is back: that is the write time.
        const TClock::time_point done = FConfig.bPace9600 ? written : TClock::now();
        std::lock_guard<std::mutex> lock(FMutex);
        FDevice.stats().dWriteSeconds += std::chrono::duration<double>(done - ready).count();
        ready = written;
    }
    if (reply.nHoldMs > 0) {
        // Held: the logger hears nothing meanwhile; what the updater sends waits in the
        // line and is answered afterwards, in turn.
        const TClock::time_point released = ready + std::chrono::milliseconds(reply.nHoldMs);
        if (!waitUntil(released)) {
            return;
        }
        ready = released;
    }
    noteTimes(request, !reply.sBytes.empty());
    writeReply(reply.sBytes, ready);
    if (reply.bRestart) {
        FRestartFrom = FConfig.bPace9600 ? ready : TClock::now();
        FRestartAt = FRestartFrom + std::chrono::milliseconds(FConfig.nRestartMs);
    }
    if (reply.bPortVanishes) {
        vanish();
    }
}

// Taken before the reply is written, so the updater cannot have had it earlier.
void TSimLogger::TImpl::noteTimes(const TAssembler::TRequest& request, bool bAnswered) {
    TTimedRequest timed{request.sBytes, request.first, std::nullopt};
    if (bAnswered) {
        timed.answered = TClock::now();
    }
    std::lock_guard<std::mutex> lock(FMutex);
    FTimeline.push_back(std::move(timed));
    if (FTimeline.size() > cMaxFrameHistory) {
        FTimeline.pop_front();
    }
}

// Paced: each chunk is written when its last byte would have left the logger's UART, the
// first byte leaving at `start`.
void TSimLogger::TImpl::writeReply(const std::string& sBytes, TClock::time_point start) {
    if (FConfig.nAdapterLatencyMs > 0) {
        writeThroughAdapter(sBytes, start);
        return;
    }
    if (!FConfig.bPace9600) {
        writeAll(sBytes.data(), sBytes.size());
        return;
    }
    for (size_t i = 0; i < sBytes.size(); i += cPaceChunk) {
        size_t nChunk = std::min(cPaceChunk, sBytes.size() - i);
        const TClock::time_point due = start + cByteTime * (i + nChunk);
        if (!waitUntil(due)) {
            return;
        }
        if (i + nChunk == sBytes.size()) {
            noteLateReply(due);
        }
        writeAll(sBytes.data() + i, nChunk);
    }
}

// A thread wakes up late now and then (on a virtual machine by milliseconds); a reply whose
// last bytes leave late reaches the updater late by as much. A logger's UART is never late,
// so the time is counted apart from the updater's.
void TSimLogger::TImpl::noteLateReply(TClock::time_point due) {
    const TClock::time_point now = TClock::now();
    if (!FConfig.bPace9600 || now <= due) {
        return;
    }
    std::lock_guard<std::mutex> lock(FMutex);
    FDevice.stats().dReplyLateSeconds += std::chrono::duration<double>(now - due).count();
}

// The reply's bytes reach the adapter as they leave the logger's UART (paced) or all at
// once, and the port sees them packet by packet.
void TSimLogger::TImpl::writeThroughAdapter(const std::string& sBytes, TClock::time_point start) {
    std::vector<TClock::time_point> arrivals(sBytes.size(), start);
    if (FConfig.bPace9600) {
        for (size_t i = 0; i < arrivals.size(); ++i) {
            arrivals[i] = start + cByteTime * (i + 1);
        }
    }
    const std::vector<TUsbPacket> packets =
        usbPackets(arrivals, FAdapterLastPacket, std::chrono::milliseconds(FConfig.nAdapterLatencyMs));
    size_t nDone = 0;
    for (const TUsbPacket& packet : packets) {
        if (!waitUntil(packet.sent)) {
            return;
        }
        if (nDone + packet.nBytes == sBytes.size()) {
            noteLateReply(packet.sent);
        }
        writeAll(sBytes.data() + nDone, packet.nBytes);
        nDone += packet.nBytes;
    }
}

// Bytes that cannot be written (nobody reads the slave and its queue is full) are lost,
// as on a real line.
void TSimLogger::TImpl::writeAll(const char* pData, size_t nCount) {
    size_t nDone = 0;
    while (nDone < nCount && FnMaster >= 0) {
        ssize_t n = write(FnMaster, pData + nDone, nCount - nDone);
        if (n > 0) {
            nDone += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd fds[2] = {{FStopPipe[0], POLLIN, 0}, {FnMaster, POLLOUT, 0}};
            int rc = poll(fds, 2, cWriteStallMs);
            if (rc < 0 && errno == EINTR) {
                continue;
            }
            if (rc > 0 && fds[0].revents == 0 && (fds[1].revents & POLLOUT) != 0) {
                continue;
            }
        }
        break;
    }
    std::lock_guard<std::mutex> lock(FMutex);
    FDevice.stats().nBytesOut += nDone;
}

// The updater's reads on the slave fail from now on.
void TSimLogger::TImpl::vanish() {
    for (int* p : {&FnMaster, &FnSlave}) {
        if (*p >= 0) {
            close(*p);
            *p = -1;
        }
    }
}

// ---- TSimLogger --------------------------------------------------------------------

TSimLogger::TSimLogger(const TSimConfig& config) : FImpl(std::make_unique<TImpl>(config)) {}

TSimLogger::~TSimLogger() = default;

const std::string& TSimLogger::slavePath() const {
    return FImpl->FsSlavePath;
}

bool TSimLogger::inBootloader() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return FImpl->FDevice.inBootloader();
}

uint16_t TSimLogger::runningClass() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return FImpl->FDevice.runningClass();
}

uint16_t TSimLogger::runningVersion() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return FImpl->FDevice.runningVersion();
}

bool TSimLogger::poweredOn() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return FImpl->FDevice.poweredOn();
}

bool TSimLogger::portOpen() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return FImpl->FDevice.portOpen();
}

std::vector<uint8_t> TSimLogger::flashBytes(uint32_t nByteAddress, uint32_t nCount) const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return FImpl->FDevice.flashBytes(nByteAddress, nCount);
}

std::vector<std::array<uint8_t, 8>> TSimLogger::receivedFrames() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return FImpl->FDevice.receivedFrames();
}

std::vector<std::string> TSimLogger::receivedLines() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return FImpl->FDevice.receivedLines();
}

std::vector<TTimedRequest> TSimLogger::timedRequests() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return {FImpl->FTimeline.begin(), FImpl->FTimeline.end()};
}

std::optional<std::chrono::steady_clock::time_point> TSimLogger::firstRequestHeard() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    if (FImpl->FTimeline.empty()) {
        return std::nullopt;
    }
    return FImpl->FTimeline.front().heard;
}

std::vector<uint32_t> TSimLogger::writeOrder() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return FImpl->FDevice.writeOrder();
}

TSimStats TSimLogger::stats() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return FImpl->FDevice.stats();
}

std::vector<uint16_t> TSimLogger::erasedBlocks() const {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    return FImpl->FDevice.erasedBlocks();
}

void TSimLogger::clearHistory() {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    FImpl->FDevice.clearHistory();
    FImpl->FTimeline.clear();
}

void TSimLogger::powerOn() {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    FImpl->FDevice.powerOn();
}

void TSimLogger::setFaults(const std::vector<TFaultRule>& faults) {
    std::lock_guard<std::mutex> lock(FImpl->FMutex);
    FImpl->FDevice.setFaults(faults);
}

} // namespace sim
