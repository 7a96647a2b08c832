// Programs a test starts (korvex-cli, korvex-sim) and processes it only needs alive or
// gone, for lock files (POSIX only).
#pragma once

#include <fcntl.h>
#include <initializer_list>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// How a program is started: its arguments (the first is the program's path) and where
// its output goes.
struct TSpawn {
    std::vector<std::string> args;
    std::vector<std::string> env;  // empty: this process's environment
    int nOut = -1;                 // the descriptor that becomes its standard output; -1 keeps ours
    int nErr = -1;                 // likewise its standard error
    bool bErrToNull = false;       // its standard error is dropped
    std::vector<int> closeInChild; // descriptors the program must not inherit (a pipe's own end)
    bool bOwnGroup = false;        // a process group of its own
};

// Starts the program; returns posix_spawn's result (0 when it started) and sets pid.
inline int spawnProgram(const TSpawn& s, pid_t& pid) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (s.bOwnGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (s.nOut >= 0)
        posix_spawn_file_actions_adddup2(&actions, s.nOut, 1);
    if (s.nErr >= 0)
        posix_spawn_file_actions_adddup2(&actions, s.nErr, 2);
    else if (s.bErrToNull)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int fd : s.closeInChild)
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> argStore = s.args, envStore = s.env;
    std::vector<char*> argv, envp;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc =
        posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), s.env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// This process's environment without the variables whose "NAME=" starts with a prefix.
inline std::vector<std::string> environmentWithout(std::initializer_list<const char*> prefixes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        bool bDropped = false;
        for (const char* p : prefixes)
            bDropped = bDropped || s.rfind(p, 0) == 0;
        if (!bDropped)
            env.push_back(s);
    }
    return env;
}

// A process that lives until it is killed, and one that has already ended.
inline pid_t livingProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;)
            ::pause();
    }
    return pid;
}

inline pid_t deadProcess() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}
