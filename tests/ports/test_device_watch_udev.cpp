// The udev source of the device watch, where no udev daemon runs: a child process gets a
// mount namespace of its own with a /run/udev/control of its own (so that libudev takes
// udev for running, and the watch chooses it), and this test sends the watch what udev's
// daemon would send after a device appeared or went: a libudev message on the netlink
// group of udev. Needs root (the namespace, the mount); skipped otherwise.
#include "uDeviceWatch.h"
#include "watch_recorder.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// How the child ends: 0 when every check held.
enum TChildEnd : int {
    cAllHeld = 0,
    cNoNamespace = 77, // no root, or no mount namespace here: the test is skipped
    cNoUdevSource = 10,
    cNoSocket = 11,
    cNotSent = 12,
    cWrongEvent = 13,
};

// MurmurHash2 with seed 0, as libudev hashes the subsystem for its socket filter.
uint32_t murmurHash2(const std::string& s) {
    const uint32_t m = 0x5bd1e995;
    uint32_t h = static_cast<uint32_t>(s.size());
    size_t n = s.size();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    for (; n >= 4; n -= 4, p += 4) {
        uint32_t k = 0;
        std::memcpy(&k, p, 4);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
    }
    switch (n) {
    case 3:
        h ^= static_cast<uint32_t>(p[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<uint32_t>(p[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= p[0];
        h *= m;
        break;
    default:
        break;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// The message udev's daemon multicasts to its netlink group (2) for a device event.
std::string udevMessage(const std::string& sAction, const std::string& sSubsystem, const std::string& sName,
                        int nSeqnum) {
    const std::string sProperties = "ACTION=" + sAction + '\0' + "DEVPATH=/devices/virtual/" + sSubsystem +
                                    "/" + sName + '\0' + "SUBSYSTEM=" + sSubsystem + '\0' + "DEVNAME=/dev/" +
                                    sName + '\0' + "SEQNUM=" + std::to_string(nSeqnum) + '\0';
    struct {
        char prefix[8];
        uint32_t magic;
        uint32_t headerSize;
        uint32_t propertiesOff;
        uint32_t propertiesLen;
        uint32_t subsystemHash;
        uint32_t devtypeHash;
        uint32_t tagBloomHi;
        uint32_t tagBloomLo;
    } header{};
    std::memcpy(header.prefix, "libudev", 8);
    header.magic = htonl(0xfeedcafe);
    header.headerSize = sizeof header;
    header.propertiesOff = sizeof header;
    header.propertiesLen = static_cast<uint32_t>(sProperties.size());
    header.subsystemHash = htonl(murmurHash2(sSubsystem));
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + sProperties;
}

// A /run of this process's own, with udev's control socket file in it; and a network
// namespace of its own, so that no other udev listener of the machine hears the made-up
// events.
bool pretendUdevRuns() {
    return ::geteuid() == 0 && ::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("korvex-run", "/run", "tmpfs", 0, nullptr) == 0 && ::mkdir("/run/udev", 0755) == 0 &&
           ::close(::open("/run/udev/control", O_CREAT | O_WRONLY | O_CLOEXEC, 0600)) == 0;
}

int watchUdevEvents() {
    if (!pretendUdevRuns())
        return cNoNamespace;
    TWatchRecorder recorder;
    TDeviceWatch watch(recorder.callback());
    if (!watch.start() || watch.source() != TDeviceWatch::TSource::Udev)
        return cNoUdevSource;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return cNoSocket;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_groups = 2; // udev's group
    auto send = [&](const std::string& sMessage) {
        return ::sendto(fd, sMessage.data(), sMessage.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        sizeof to) == static_cast<ssize_t>(sMessage.size());
    };
    // Another subsystem first: the watch follows ttys only, so the first event it reports
    // must be the tty's.
    if (!send(udevMessage("add", "block", "sdz", 1)) || !send(udevMessage("add", "tty", "ttyUSB9", 2)) ||
        !send(udevMessage("change", "tty", "ttyUSB9", 3)) ||
        !send(udevMessage("remove", "tty", "ttyUSB9", 4)))
        return cNotSent;
    const auto added = recorder.next();
    const auto removed = recorder.next();
    ::close(fd);
    watch.stop();
    const bool bHeld = added == std::make_pair(std::string("ttyUSB9"), true) &&
                       removed == std::make_pair(std::string("ttyUSB9"), false);
    return bHeld ? cAllHeld : cWrongEvent;
}

} // namespace

TEST(UdevDeviceWatch, ReportsTtysAddedAndRemovedAsUdevAnnouncesThem) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        ::_exit(watchUdevEvents());
    int nStatus = 0;
    ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus)) << "the child died";
    if (WEXITSTATUS(nStatus) == cNoNamespace)
        GTEST_SKIP() << "needs root, and mount and network namespaces of its own (to pretend that udev runs)";
    EXPECT_EQ(WEXITSTATUS(nStatus), cAllHeld) << "10 the watch did not choose udev, 11 no netlink socket, 12 "
                                                 "not sent, 13 not the tty's add and remove";
}
#endif
