// The worker processes of a run on several ports: korvex-cli started again for one port.
// Its standard output and error come back through one pipe; its standard input is a
// pipe too, and closing it tells the worker to cancel its run (a worker also cancels when
// its parent ends, since that closes the pipe as well).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// How a worker process ended.
struct TProcessEnd {
    bool bExited = false; // it returned or called exit; otherwise it was ended from outside or crashed
    int nStatus = 0;      // its exit status; otherwise the signal (POSIX) or the exception code (Windows)
};

// "exit status 3", "signal 11 (Segmentation fault)", "exception 0xC0000005".
std::string describeProcessEnd(const TProcessEnd& end);

class TChildProcess {
  public:
    // Starts sProgram (as thisProgram() gives it) with args (without the program's name,
    // as main received them). nullptr and sError when it cannot be started.
    static std::unique_ptr<TChildProcess> start(const std::string& sProgram,
                                                const std::vector<std::string>& args, std::string& sError);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // What the worker wrote, blocking until there is some; 0 once it closed its output.
    // Only one thread reads, and the same thread calls wait().
    size_t read(char* pBuffer, size_t nSize);
    // Waits until the process has ended.
    TProcessEnd wait();
    // Closes its standard input: the worker cancels its run. Any thread.
    void cancel();
    // Ends it at once (a worker that does not react to cancel). Any thread, also after
    // it has ended.
    void kill();

  private:
    struct TImpl;
    explicit TChildProcess(std::unique_ptr<TImpl> impl);
    std::unique_ptr<TImpl> FImpl;
};

// The image file of a run on several ports is read and checked once, by the parent; each
// worker gets those bytes handed down instead of reading the file by its name again, which
// may by then name other bytes. POSIX: a sealed memory file that every worker started
// afterwards inherits under the same descriptor (handedDownImageArgs names it).
// Windows: nothing is handed down (false). Call before the first worker starts.
bool handDownImage(const std::string& sBytes);
// What a worker is told of the handed-down image ("--image-fd", "5"); empty without one.
std::vector<std::string> handedDownImageArgs();
// In a worker: the image's bytes from the inherited descriptor nFd, which must be a sealed
// memory file of at most nMaxBytes; false otherwise.
bool readHandedDownImage(int nFd, size_t nMaxBytes, std::string& sBytes);

// The running program's own image, to start it again as a worker; empty when unknown.
// Linux: a descriptor of /proc/self/exe opened at the first call (/proc/self/fd/N), so
// that a package upgrade during a run never starts the new version in it. Windows: its
// path: a running image cannot be overwritten or deleted there (an installer that
// renames it away asks to close the program first).
std::string thisProgram();
// The name the workers are started under (their argv[0]): the program's path.
std::string thisProgramName();
