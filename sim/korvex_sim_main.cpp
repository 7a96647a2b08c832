// korvex-sim: a simulated Korvex logger on a pseudo-terminal, for demos, tests and
// benchmarks without hardware.
#include "korvex_version.h"
#include "uSimLogger.h"
#include "uSimOptions.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A stale link from an earlier run is replaced; anything else at that path is left alone.
bool makeLink(const std::string& sLink, const std::string& sTarget, std::string& sError) {
    struct stat st {};
    // lstat looks at the link itself, so a link whose pseudo-terminal is gone is still found and
    // replaced.
    if (lstat(sLink.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            sError = sLink + " exists and is not a symbolic link";
            return false;
        }
        // symlink fails on a path that exists, so the old link has to go first.
        unlink(sLink.c_str());
    }
    if (symlink(sTarget.c_str(), sLink.c_str()) != 0) {
        sError = "cannot make the link " + sLink + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Only our own link: another run may have taken the path meanwhile.
void removeLink(const std::string& sLink, const std::string& sTarget) {
    char sBuffer[4096];
    // readlink writes no terminator, so the text is built from the returned length. On failure n
    // is -1 and nothing is removed.
    ssize_t n = readlink(sLink.c_str(), sBuffer, sizeof(sBuffer) - 1);
    if (n > 0 && std::string(sBuffer, size_t(n)) == sTarget) {
        unlink(sLink.c_str());
    }
}

std::string describe(const sim::TSimConfig& c) {
    char sText[256];
    std::snprintf(sText, sizeof(sText),
                  "%s; bootloader 0x%04X version 0x%04X, platform %u, print %u, update class %u%s",
                  c.bStartInBootloader ? "in its bootloader" : "application running", c.nBlClass,
                  c.nBlVersion, c.nPlatform, c.nPrint, c.nUpdateClass,
                  c.bPace9600 ? ", paced at 9600 baud" : "");
    return sText;
}

} // namespace

// Sets up the loggers, publishes their paths and then sleeps until a signal comes. The exit code
// is 0 after help, version or a stop by signal, 1 when the setup fails and 2 for bad options.
int main(int argc, char** argv) {
    sim::TSimOptions options;
    std::string sError;
    switch (sim::parseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, sError)) {
    case sim::TSimParse::Help:
        std::cout << sim::simUsage();
        return 0;
    case sim::TSimParse::Version:
        std::cout << "korvex-sim " KORVEX_VERSION "\n";
        return 0;
    case sim::TSimParse::Error:
        std::cerr << "korvex-sim: " << sError << "\nTry korvex-sim --help\n";
        return 2;
    case sim::TSimParse::Run:
        break;
    }

    // Blocked before the serving thread starts, so that only sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // A new thread inherits this mask, so the call has to stay ahead of the construction of the
    // loggers.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        // Each logger serves its own pseudo-terminal on its own thread.
        std::vector<std::unique_ptr<sim::TSimLogger>> loggers;
        for (int i = 0; i < options.nCount; ++i)
            loggers.push_back(std::make_unique<sim::TSimLogger>(options.config));
        // front() needs at least one logger, so nCount must be 1 or more here. The link leads to
        // this first one only, however many are served.
        const std::string& sFirst = loggers.front()->slavePath();
        if (!options.sLink.empty() && !makeLink(options.sLink, sFirst, sError)) {
            std::cerr << "korvex-sim: " << sError << '\n';
            return 1;
        }
        for (const auto& logger : loggers)
            std::cout << logger->slavePath() << '\n';
        // Standard output into a pipe is buffered, and the program sleeps from here on; without
        // the flush a script would wait for the paths in vain. The descriptions go to standard
        // error, so that standard output holds paths alone.
        std::cout << std::flush;
        for (const auto& logger : loggers)
            std::cerr << "korvex-sim: serving " << logger->slavePath() << " (" << describe(options.config)
                      << ")\n";
        int nSignal = 0;
        // sigwait returns nonzero on an error and leaves no signal to report, so the wait is
        // repeated.
        while (sigwait(&signals, &nSignal) != 0) {
        }
        if (!options.sLink.empty()) {
            removeLink(options.sLink, sFirst);
        }
        std::cerr << "korvex-sim: stopped by signal " << nSignal << "\n";
        for (const auto& logger : loggers)
            std::cerr << (loggers.size() > 1 ? logger->slavePath() + ":\n" : std::string())
                      << sim::formatStats(logger->stats());
    } catch (const std::exception& e) {
        std::cerr << "korvex-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
