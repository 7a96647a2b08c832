// The UUCP lock files that terminal programs and this program keep for a port in use
// (POSIX only): where they are, and their usual form.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <unistd.h>

// The lock directory the tests may write to; empty when there is none.
inline std::string uucpLockDir() {
    for (const char* pDir : {"/run/lock", "/var/lock"})
        if (::access(pDir, W_OK) == 0)
            return pDir;
    return std::string();
}

// The lock file of a device below /dev: LCK.. and its name with "/" as "_".
inline std::string uucpLockFileOf(const std::string& sDevice) {
    std::string sName = sDevice.substr(std::string("/dev/").size());
    std::replace(sName.begin(), sName.end(), '/', '_');
    return uucpLockDir() + "/LCK.." + sName;
}

// Ten digits and a line end.
inline std::string uucpLockText(pid_t nPid) {
    char sText[16];
    std::snprintf(sText, sizeof(sText), "%10d\n", static_cast<int>(nPid));
    return sText;
}

// The whole file; empty when it does not exist.
inline std::string readWholeFile(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
