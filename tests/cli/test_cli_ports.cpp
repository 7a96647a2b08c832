// The ports that --all and --watch take: the same list as the window's, over a fake sysfs
// tree, and the test-only variables that point the list at such a tree.
#include "uCliPorts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

// A sysfs tree with one USB device and its serial adapters, each ttyUSB<n> on interface n,
// served by the given driver; ttyACM<n> below its interface, served by cdc_acm.
class TAdapterTree {
  public:
    TAdapterTree() {
        char sTemplate[] = "/tmp/korvex-cli-ports-XXXXXX";
        FRoot = ::mkdtemp(sTemplate) != nullptr ? fs::path(sTemplate) : fs::path();
        fs::create_directories(sys() / "class" / "tty");
        fs::create_directories(dev());
        FUsb = sys() / "devices/pci0000:00/0000:00:14.0/usb1/1-1";
        fs::create_directories(FUsb);
        link(FUsb / "subsystem", sys() / "bus/usb");
    }
    ~TAdapterTree() {
        std::error_code ec;
        fs::remove_all(FRoot, ec);
    }
    TPortPlaces places() const { return {sys().string(), dev().string()}; }

    void add(const std::string& sName, int nInterface, const std::string& sDriver) {
        const fs::path interface = FUsb / ("1-1:1." + std::to_string(nInterface));
        fs::create_directories(interface);
        link(interface / "subsystem", sys() / "bus/usb");
        fs::path device = interface;
        if (sName.rfind("ttyUSB", 0) == 0) {
            device = interface / sName;
            fs::create_directories(device);
            link(device / "subsystem", sys() / "bus/usb-serial");
            link(device / "driver", sys() / "bus/usb-serial/drivers" / sDriver);
        } else {
            link(device / "driver", sys() / "bus/usb/drivers" / sDriver);
        }
        const fs::path tty = device / "tty" / sName;
        fs::create_directories(tty);
        fs::create_directory_symlink(device, tty / "device");
        fs::create_directory_symlink(tty, sys() / "class" / "tty" / sName);
        fs::create_symlink("/dev/null", dev() / sName);
    }
    std::string port(const std::string& sName) const { return (dev() / sName).string(); }

  private:
    fs::path sys() const { return FRoot / "sys"; }
    fs::path dev() const { return FRoot / "dev"; }
    static void link(const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        if (!fs::exists(from))
            fs::create_directory_symlink(to, from);
    }
    fs::path FRoot;
    fs::path FUsb;
};

} // namespace

TEST(CliPorts, AllAndWatchTakeOnlyTheLoggersAdapters) {
    TAdapterTree tree;
    tree.add("ttyACM0", 0, "cdc_acm");
    tree.add("ttyUSB1", 1, "cp210x");
    tree.add("ttyUSB2", 2, "ftdi_sio");
    tree.add("ttyUSB3", 3, "pl2303");
    EXPECT_EQ(listAdapterPorts(tree.places()), (std::vector<std::string>{tree.port("ttyUSB2")}));
}

// The variables reach the list only in a build with the test hooks (this one, built with
// the tests); test_cli_hooks_off builds the same code without them.
TEST(CliPorts, TestVariablesAreHonouredOnlyWithTheTestHooks) {
    ::setenv("KORVEX_SYSFS_ROOT", "/tmp/korvex-fake-sysfs", 1);
    ::setenv("KORVEX_DEV_DIR", "/tmp/korvex-fake-dev", 1);
    const TPortPlaces places = portPlacesFromEnvironment();
    ::unsetenv("KORVEX_SYSFS_ROOT");
    ::unsetenv("KORVEX_DEV_DIR");
#ifdef KORVEX_TEST_HOOKS
    EXPECT_EQ(places.sSysfsRoot, "/tmp/korvex-fake-sysfs");
    EXPECT_EQ(places.sDevDir, "/tmp/korvex-fake-dev");
#else
    EXPECT_EQ(places.sSysfsRoot, "") << "an installed program looks at the system's own sysfs";
    EXPECT_EQ(places.sDevDir, "") << "an installed program looks at the system's own /dev";
#endif
}
