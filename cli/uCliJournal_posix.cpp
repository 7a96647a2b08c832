// The journal's native protocol: one datagram per entry to the journal's AF_UNIX socket.
#include "uCliJournal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char cJournalSocket[] = "/run/systemd/journal/socket";

// A test build may name a stand-in socket (KORVEX_JOURNAL_SOCKET).
std::string journalSocket() {
#ifdef KORVEX_TEST_HOOKS
    if (const char* p = std::getenv("KORVEX_JOURNAL_SOCKET"); p != nullptr && *p != '\0')
        return p;
#endif
    return cJournalSocket;
}

} // namespace

bool isStdoutJournal() {
    // The variable is inherited, so it may still be set when stdout was redirected elsewhere. Its
    // numbers are therefore compared with what descriptor 1 really is.
    const char* pStream = std::getenv("JOURNAL_STREAM");
    if (pStream == nullptr)
        return false;
    char* pEnd = nullptr;
    // strtoull tells an overflow through errno but does not clear it on success, so an old error
    // would look like a bad number here.
    errno = 0;
    const unsigned long long nDevice = std::strtoull(pStream, &pEnd, 10);
    // For "8:12345" the first number is 8 and must stop at the colon; the second, 12345, must
    // reach the end of the text.
    if (errno != 0 || pEnd == pStream || *pEnd != ':')
        return false;
    const char* pInode = pEnd + 1;
    const unsigned long long nInode = std::strtoull(pInode, &pEnd, 10);
    if (errno != 0 || pEnd == pInode || *pEnd != '\0')
        return false;
    struct stat st {};
    return ::fstat(1, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == nDevice &&
           static_cast<unsigned long long>(st.st_ino) == nInode;
}

bool sendToJournal(const TJournalFields& fields, std::string& sWhy) {
    const std::string sPath = journalSocket();
    sockaddr_un address{};
    // Equal is already too long: the copy below includes the terminating null byte.
    if (sPath.size() >= sizeof address.sun_path) {
        sWhy = "the journal's socket name is too long";
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, sPath.c_str(), sPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        sWhy = std::strerror(errno);
        return false;
    }
    const std::string sEntry = journalEntry(fields);
    ssize_t n;
    // A signal only repeats the send. A full queue comes back at once as EAGAIN because of
    // MSG_DONTWAIT, and MSG_NOSIGNAL keeps SIGPIPE from ending the program.
    do
        n = ::sendto(fd, sEntry.data(), sEntry.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (n < 0 && errno == EINTR);
    // Saved first, since close may change errno.
    const int nError = errno;
    ::close(fd);
    if (n == static_cast<ssize_t>(sEntry.size()))
        return true;
    if (n < 0 && (nError == EAGAIN || nError == EWOULDBLOCK))
        sWhy = "its queue is full";
    else
        sWhy = n < 0 ? std::strerror(nError) : "the entry was cut";
    return false;
}
