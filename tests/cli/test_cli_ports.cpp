// The ports that --all and --watch take: the same list as the window's, over a fake sysfs
// tree, and the test-only variables that point the list at such a tree.
#include "common/fake_sysfs.h"
#include "uCliPorts.h"
#include "uUsbIdentity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

// A sysfs tree with one USB device and its serial adapters, each ttyUSB<n> on interface n,
// served by the given driver; ttyACM<n> below its interface, served by cdc_acm.
class TAdapterTree : public TFakeSysfs {
  public:
    TPortPlaces places() const { return {sys().string(), dev().string()}; }

    void add(const std::string& sName, int nInterface, const std::string& sDriver) {
        if (sName.rfind("ttyUSB", 0) == 0)
            addUsbSerial(sName, nInterface, sDriver);
        else
            addAcm(sName, nInterface);
        addNode(sName, "/dev/null");
    }
    std::string port(const std::string& sName) const { return (dev() / sName).string(); }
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

// Each adapter with its identity; --all and --watch take those of the build's identity
// only. An identity that cannot be read is no logger's.
TEST(CliPorts, AdaptersWithTheirIdentity) {
    TAdapterTree tree;
    tree.add("ttyUSB0", 0, "ftdi_sio"); // on the device of the build's identity
    tree.addUsbSerialOn(tree.addUsbDevice("1-2", "051d", "0002", "Back-UPS ES 700"), "ttyUSB1", 0);
    tree.addUsbSerialOn(tree.addUsbDevice("1-3", "0403", "6015"), "ttyUSB2", 0);
    tree.addUsbSerialOn(tree.addUsbDevice("1-4", "0403", "not an ID"), "ttyUSB3", 0);
    for (const char* pName : {"ttyUSB1", "ttyUSB2", "ttyUSB3"})
        tree.addNode(pName, "/dev/null");
    const std::vector<TAdapter> adapters = listAdapters(tree.places());
    ASSERT_EQ(adapters.size(), 4u);
    const std::string sLoggers = usbIdentityText(loggerUsbIdentity());
    const struct {
        const char* pName;
        bool bLoggers;
        std::string sIdentity;
    } expected[] = {{"ttyUSB0", true, sLoggers},
                    {"ttyUSB1", false, "051d:0002 \"Back-UPS ES 700\""},
                    {"ttyUSB2", false, "0403:6015"},
                    {"ttyUSB3", false, ""}};
    for (size_t i = 0; i < adapters.size(); ++i) {
        SCOPED_TRACE(expected[i].pName);
        EXPECT_EQ(adapters[i].sPort, tree.port(expected[i].pName));
        EXPECT_EQ(adapters[i].bLoggers, expected[i].bLoggers);
        EXPECT_EQ(adapters[i].sIdentity, expected[i].sIdentity);
    }
    EXPECT_EQ(listAdapterPorts(tree.places()), (std::vector<std::string>{tree.port("ttyUSB0")}));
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
