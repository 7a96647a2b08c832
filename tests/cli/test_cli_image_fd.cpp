// The image that a worker reads from the descriptor its parent handed down (--image-fd):
// only the parent's sealed memory file is taken, never a file that can still change.
#include "uCliProcess.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const std::string cImage = ":0100000520DA\n:00000001FF\n";

int memoryFile(unsigned nFlags, int nSeals) {
    const int fd = ::memfd_create("korvex-test-image", MFD_CLOEXEC | nFlags);
    if (fd < 0 || ::write(fd, cImage.data(), cImage.size()) != static_cast<ssize_t>(cImage.size()) ||
        (nSeals != 0 && ::fcntl(fd, F_ADD_SEALS, nSeals) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// A file on disk answers F_GET_SEALS with -1, all bits set: that is no seal at all.
TEST(CliImageFd, OnlyASealedMemoryFileIsRead) {
    constexpr int cAllSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    TTempDir dir("korvex-image-fd");
    ASSERT_TRUE(dir.made());
    const std::string sDiskFile = (dir / "image.hex").string();
    int fdDisk = ::open(sDiskFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::write(fdDisk, cImage.data(), cImage.size()), static_cast<ssize_t>(cImage.size()));
    struct TCase {
        const char* sWhat;
        int fd;
        bool bRead;
    };
    const TCase cases[] = {
        {"sealed memory file", memoryFile(MFD_ALLOW_SEALING, cAllSeals), true},
        {"memory file that may still be sealed, unsealed", memoryFile(MFD_ALLOW_SEALING, 0), false},
        {"memory file without sealing", memoryFile(0, 0), false},
        {"memory file sealed against writes only", memoryFile(MFD_ALLOW_SEALING, F_SEAL_WRITE), false},
        {"file on disk", fdDisk, false},
    };
    for (const TCase& c : cases) {
        ASSERT_GE(c.fd, 0) << c.sWhat;
        std::string sBytes;
        EXPECT_EQ(readHandedDownImage(c.fd, 1 << 20, sBytes), c.bRead) << c.sWhat;
        if (c.bRead) {
            EXPECT_EQ(sBytes, cImage) << c.sWhat;
        }
        ::close(c.fd);
    }
}
