// Display names and checks of class, platform and print codes; flash layouts by platform.
#include "uFWIdentity.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Pins down the lookups that turn 16-bit class, platform and print codes into display names, the
// checks of those codes, and the flash regions of a platform. A known code passes its check
// unchanged; an unknown one comes back as 0xFFFF and has the name "?". The name tests compare
// against tables and sweep the 16-bit range, so a code accepted by mistake is noticed too. The
// layout tests parse one table of region texts and compare the result with what getFlashLayout
// writes, in most cases over a layout filled with marker values beforehand.
bool isNamed(const std::string& sName) {
    return !sName.empty() && sName != "?";
}

// The codes of the device family whose names the maker left open.
std::set<uint16_t> familyClassCodes() {
    // The range holds 47 codes, and the three left out leave 44. Of those three, 26119 and 26122
    // have fixed names and 26125 has none, so they are tested by exact value elsewhere.
    std::set<uint16_t> codes;
    for (uint16_t n = 26113; n <= 26159; ++n) {
        if (n != 26119 && n != 26122 && n != 26125) {
            codes.insert(n);
        }
    }
    return codes;
}

} // namespace

// Runs the name lookup and the check on the same codes, so that the two cannot drift apart.
// Several rows are direct neighbours of known codes: 25999 and 26001 around 26000, 26112 and 26160
// around the family, 51199 and 51203 around the bootloaders.
TEST(ClassNames, FixedNamesAndUnknownCodes) {
    struct TCase {
        uint16_t nClass;
        uint16_t nPrint;
        const char* pName; // nullptr: an implementer's text
        uint16_t nChecked;
    };
    // 26119 comes with prints 44 and 38 as well, because its name must not depend on the print,
    // unlike the names of the radio module classes below.
    const TCase cases[] = {
        {26119, 0xFFFF, "Korvex", 26119},    {26119, 44, "Korvex", 26119},      {26119, 38, "Korvex", 26119},
        {26000, 0xFFFF, "Prototype", 26000}, {26122, 0xFFFF, "SD CARD", 26122}, {51200, 0xFFFF, "BL", 51200},
        {51201, 0xFFFF, "BL2", 51201},       {51202, 0xFFFF, "BL3", 51202},     {51203, 0xFFFF, "?", 0xFFFF},
        {26125, 0xFFFF, "?", 0xFFFF},        {26125, 38, "?", 0xFFFF},          {26112, 0xFFFF, "?", 0xFFFF},
        {26160, 0xFFFF, "?", 0xFFFF},        {0, 0xFFFF, "?", 0xFFFF},          {0xFFFF, 0xFFFF, "?", 0xFFFF},
        {25999, 0xFFFF, "?", 0xFFFF},        {26001, 0xFFFF, "?", 0xFFFF},      {51199, 0xFFFF, "?", 0xFFFF},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(getClassName(c.nClass, c.nPrint), c.pName) << c.nClass << " print " << c.nPrint;
        // For the code 0xFFFF the check returns its own input, which looks like a pass; only the
        // name "?" in that row shows that the code is unknown.
        EXPECT_EQ(checkClass(c.nClass), c.nChecked) << c.nClass;
    }
}

TEST(ClassNames, EveryFamilyMemberHasAName) {
    const std::set<uint16_t> family = familyClassCodes();
    for (uint16_t nClass : family) {
        EXPECT_TRUE(isNamed(getClassName(nClass, 0xFFFF))) << nClass;
        EXPECT_EQ(checkClass(nClass), nClass);
    }
    // Nothing else between the family and the bootloaders has a name.
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        const uint16_t nClass = static_cast<uint16_t>(n);
        // Leaves 26125 in, so the hole in the family must give 0xFFFF. The codes skipped here are
        // the ones that have names. The ASSERT ends the sweep at the first wrong code instead of
        // printing thousands of failures.
        if (!family.count(nClass) && nClass != 26119 && nClass != 26122 && nClass != 26000 &&
            (nClass < 51200 || nClass > 51202)) {
            ASSERT_EQ(checkClass(nClass), 0xFFFF) << nClass;
        }
    }
}

// The exact texts are open, so the names are compared with each other: prints 38 and 47 must give
// one variant, 39 and 48 the other, and the further prints tried here the general name.
TEST(ClassNames, PrintChoosesTheVariantOfTheRadioModuleClasses) {
    for (uint16_t nClass : {uint16_t{26135}, uint16_t{26145}}) {
        const std::string sWlan = getClassName(nClass, 38);
        const std::string sBle = getClassName(nClass, 39);
        const std::string sGeneral = getClassName(nClass, 0xFFFF);
        EXPECT_TRUE(isNamed(sWlan) && isNamed(sBle) && isNamed(sGeneral)) << nClass;
        EXPECT_NE(sWlan, sBle);
        EXPECT_NE(sWlan, sGeneral);
        EXPECT_NE(sBle, sGeneral);
        EXPECT_EQ(getClassName(nClass, 47), sWlan);
        EXPECT_EQ(getClassName(nClass, 48), sBle);
        // 37, 40, 46 and 49 lie directly beside the pairs 38/39 and 47/48, so a range test that
        // reaches one print too far fails here.
        for (uint16_t nPrint :
             {uint16_t{44}, uint16_t{0}, uint16_t{37}, uint16_t{40}, uint16_t{46}, uint16_t{49}}) {
            EXPECT_EQ(getClassName(nClass, nPrint), sGeneral) << nClass << " print " << nPrint;
        }
        EXPECT_EQ(checkClass(nClass), nClass);
    }
    EXPECT_NE(getClassName(26135, 0xFFFF), getClassName(26145, 0xFFFF));
}

TEST(PlatformNames, TableAndChecks) {
    const std::map<uint16_t, std::string> fixed = {
        {0, "F1612 A"},    {1, "F1612 B"},   {2, "F2617 B"},        {3, "F1611 SD"}, {4, "F1611 B"},
        {5, "F1610 B"},    {6, "F1611 C"},   {7, "F2617 C"},        {8, "F5528 A"},  {9, "F1611 D"},
        {10, "F2274 A"},   {11, "F5340 SD"}, {12, "F5328 A"},       {13, "F5419 A"}, {14, "F5438 A"},
        {15, "F5438 WD"},  {16, "F5328 B"},  {17, "F5328 C"},       {18, "NINA"},    {19, "BlueGiga"},
        {21, "F5438 WD2"}, {22, "F5340 SM"}, {65534, "F1611 C-SP"},
    };
    // The counter has 32 bits because a uint16_t would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        const uint16_t nPlatform = static_cast<uint16_t>(n);
        // 65534 is in the table and must pass its check, although it lies just below 0xFFFF, the
        // answer for unknown codes.
        const auto it = fixed.find(nPlatform);
        if (it != fixed.end()) {
            ASSERT_EQ(getPlatformName(nPlatform), it->second);
            ASSERT_EQ(checkPlatform(nPlatform), nPlatform);
        } else if (nPlatform != 20) {
            ASSERT_EQ(getPlatformName(nPlatform), "?") << nPlatform;
            ASSERT_EQ(checkPlatform(nPlatform), 0xFFFF) << nPlatform;
        }
    }
    // "F5438", a blank and the model in parentheses.
    const std::string s20 = getPlatformName(20);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the name begins with this text.
    EXPECT_EQ(s20.rfind("F5438 (", 0), 0u) << s20;
    // The empty form has 8 characters, so a longer name has at least one character between the
    // parentheses.
    EXPECT_GT(s20.size(), std::string("F5438 ()").size());
    EXPECT_EQ(s20.back(), ')');
    EXPECT_EQ(checkPlatform(20), 20);
}

TEST(PrintNames, TableAndChecks) {
    const std::map<uint16_t, std::string> fixed = {
        {0, "A0"},
        {1, "A1"},
        {2, "A2"},
        {3, "B3"},
        {4, "C1"},
        {5, "A3"},
        {6, "A5"},
        {7, "C2"},
        {8, "D1"},
        {9, "C3"},
        {10, "A6/A7/A8"},
        {11, "N1/2 Display"},
        {13, "PM0"},
        {14, "N1/2 DAC"},
        {15, "PB0"},
        {16, "E3"},
        {17, "B5"},
        {18, "A9b"},
        {19, "A10"},
        {20, "C5"},
        {21, "C6"},
        {22, "AR9"},
        {23, "PM3"},
        {30, "A9d"},
        {31, "NINA W1 UART"},
        {32, "NINA W1 SPI"},
        {33, "A10 WLAN UART"},
        {34, "A10 WLAN SPI"},
        {35, "NINA B3 UART"},
        {36, "BlueGiga UART"},
        {37, "A10e"},
        {38, "A10e WLAN UART"},
        {39, "A10e BLE UART"},
        {44, "A9e"},
        {45, "TGT1a"},
        {46, "A10g"},
        {47, "A10g WLAN UART"},
        {48, "A10g BLE UART"},
    };
    // A text, a blank and a model designation in parentheses, each print its own.
    const std::map<uint16_t, std::string> designated = {
        {12, "A7/A8"}, {24, "A9"}, {25, "A9"}, {26, "A10"}, {27, "A10"},
        {28, "A10"},   {29, "A9"}, {40, "A9"}, {43, "A11"},
    };
    // Gathers the model part of each designated name; a set drops duplicates, so its size later
    // tells whether two prints share a model.
    std::set<std::string> designations;
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        const uint16_t nPrint = static_cast<uint16_t>(n);
        const std::string sName = getPrintName(nPrint);
        // The two tables have no code in common, so each print falls into exactly one branch:
        // exact text, prefix with a model, or unknown.
        if (const auto it = fixed.find(nPrint); it != fixed.end()) {
            ASSERT_EQ(sName, it->second);
            ASSERT_EQ(checkPrint(nPrint), nPrint);
        } else if (const auto jt = designated.find(nPrint); jt != designated.end()) {
            const std::string sPrefix = jt->second + " (";
            EXPECT_EQ(sName.rfind(sPrefix, 0), 0u) << nPrint << ": " << sName;
            // With the prefix "A9 (" of 4 characters the name needs at least 6: one for the model
            // and one for the closing parenthesis.
            EXPECT_GT(sName.size(), sPrefix.size() + 1) << sName;
            EXPECT_EQ(sName.back(), ')') << sName;
            // The cut drops the prefix but keeps the closing parenthesis, which is the same for
            // each name and does not disturb the comparison.
            designations.insert(sName.substr(sPrefix.size()));
            EXPECT_EQ(checkPrint(nPrint), nPrint);
        } else {
            ASSERT_EQ(sName, "?") << nPrint;
            ASSERT_EQ(checkPrint(nPrint), 0xFFFF) << nPrint;
        }
    }
    // Prints 24, 25, 29 and 40 share the text "A9", so only the model tells them apart. Nine
    // prints must leave nine different entries; one repeated model would leave eight.
    EXPECT_EQ(designations.size(), designated.size()) << "each print names its own model";
    // Names the gap at 41 and 42 and its two known neighbours outright, so that it stays tested
    // even if the tables above change.
    EXPECT_EQ(checkPrint(41), 0xFFFF);
    EXPECT_EQ(checkPrint(42), 0xFFFF);
    EXPECT_EQ(checkPrint(40), 40);
    EXPECT_EQ(checkPrint(43), 43);
}

// ---- flash layouts -------------------------------------------------------------------

namespace {

// One row of the table below. The position in regions is the region number, and the seven entries
// match the loops that run to 7.
struct TLayoutCase {
    uint16_t nPlatform;
    const char* regions[7]; // "start-end" in hexadecimal, or "off"
};

// The layout table as the maker documents it.
const TLayoutCase cLayouts[] = {
    {0, {"off", "0x1000-0x107F", "0x1080-0x10FF", "off", "off", "0x2500-0xF7FF", "off"}},
    {1, {"0x1000-0x107F", "0x1080-0x10FF", "0x2600-0x27FF", "off", "off", "0x2800-0xF7FF", "off"}},
    {2, {"0x1000-0x103F", "0x1040-0x10BF", "0x3200-0x33FF", "0x3100-0x31FF", "off", "0x3400-0xF7FF", "off"}},
    {3, {"off", "0x1000-0x107F", "0x1080-0x10FF", "off", "off", "0x8000-0xF7FF", "off"}},
    {4, {"0x1000-0x107F", "0x1080-0x10FF", "0x4200-0x43FF", "off", "off", "0x4400-0xF7FF", "off"}},
    {5, {"0x1000-0x107F", "0x1080-0x10FF", "0x8200-0x83FF", "off", "off", "0x8400-0xF7FF", "off"}},
    {6,
     {"0x1000-0x107F", "0x1080-0x10FF", "0x4200-0x43FF", "0x4000-0x41FF", "0x4400-0x45FF", "0x4600-0xF7FF",
      "off"}},
    {7,
     {"0x1000-0x103F", "0x1040-0x10BF", "0x3200-0x33FF", "0x3100-0x31FF", "off", "0x3A00-0xF7FF",
      "0x10000-0x19FFF"}},
    {8,
     {"0x1900-0x197F", "0x1880-0x18FF", "0x1800-0x187F", "off", "off", "0x4400-0xF7FF", "0x10000-0x243FF"}},
    {9,
     {"0x1000-0x10FF", "0x4000-0x41FF", "0x4200-0x43FF", "0x4400-0x45FF", "0x4600-0x49FF", "0x4A00-0xF7FF",
      "off"}},
    {10, {"0x1000-0x103F", "off", "0x1040-0x107F", "0x1080-0x10BF", "off", "0x8000-0xF7FF", "off"}},
    {11,
     {"0x1900-0x197F", "0x1880-0x18FF", "0x1800-0x187F", "off", "off", "0x4400-0xF7FF", "0x10000-0x143FF"}},
    {12,
     {"0x1800-0x187F", "0x4400-0x45FF", "0x4600-0x47FF", "off", "off", "0x4A00-0xF7FF", "0x10000-0x243FF"}},
    {13, {"0x1800-0x187F", "off", "0x5C00-0x83FF", "off", "off", "0x5C00-0xF7FF", "0x10000-0x25BFF"}},
    {14, {"0x1800-0x187F", "off", "0x5C00-0x7FFF", "off", "off", "0x5C00-0xF7FF", "0x10000-0x45BFF"}},
    {15, {"0x1800-0x187F", "0x5C00-0x63FF", "off", "off", "off", "0x8000-0xF7FF", "0x10000-0x42BFF"}},
    {16,
     {"0x1800-0x187F", "0x4400-0x49FF", "0x4A00-0x51FF", "off", "off", "0x5200-0xF7FF", "0x10000-0x243FF"}},
    {17,
     {"0x1800-0x187F", "0x4400-0x45FF", "0x4600-0x49FF", "off", "off", "0x6000-0xF7FF", "0x10000-0x243FF"}},
    {20,
     {"0x1800-0x187F", "0x5C00-0x61FFF", "0x1880-0x18FF", "0x6200-0x69FF", "off", "0x8000-0xF7FF",
      "0x10000-0x3FFFF"}},
    {21, {"0x1800-0x187F", "0x5C00-0x63FF", "off", "off", "off", "0x8000-0xF7FF", "0x10000-0x42BFF"}},
    {22,
     {"0x1800-0x187F", "0x1880-0x18FF", "0x1900-0x197F", "off", "off", "0x4400-0xF7FF", "0x10000-0x143FF"}},
    {0xFFFE,
     {"0x1000-0x107F", "0x1080-0x10FF", "0x4200-0x43FF", "0x4000-0x41FF", "0x4400-0x45FF", "0x4000-0xF7FF",
      "off"}},
};

// Reads a table entry: "off" gives a default region, and "0x1000-0x107F" is split at the dash into
// an enabled region from 4096 to 4223. Base 16 accepts the 0x prefix. The addresses need more than
// 16 bits, since region 6 starts at 0x10000.
TFlashRegion parseRegion(const std::string& sText) {
    if (sText == "off") {
        return TFlashRegion();
    }
    const size_t nDash = sText.find('-');
    return TFlashRegion{true, static_cast<int32_t>(std::stol(sText.substr(0, nDash), nullptr, 16)),
                        static_cast<int32_t>(std::stol(sText.substr(nDash + 1), nullptr, 16))};
}

TFlashLayout expectedLayout(const TLayoutCase& c) {
    TFlashLayout layout;
    for (int i = 0; i < 7; ++i) {
        layout.regions[i] = parseRegion(c.regions[i]);
    }
    return layout;
}

// Enables each region with addresses that occur nowhere in the table, so a region that
// getFlashLayout forgets to write, above all one that should be off, shows up as a difference.
TFlashLayout filledLayout() {
    TFlashLayout layout;
    for (TFlashRegion& region : layout.regions) {
        region = TFlashRegion{true, 0x7777, 0x8888};
    }
    return layout;
}

} // namespace

// Compares region by region rather than whole layouts, so a failure names the platform and the
// region.
TEST(FlashLayout, EveryRowOfTheTable) {
    for (const TLayoutCase& c : cLayouts) {
        TFlashLayout layout = filledLayout();
        getFlashLayout(c.nPlatform, layout);
        const TFlashLayout expected = expectedLayout(c);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(layout.regions[i], expected.regions[i])
                << "platform " << c.nPlatform << " region " << i;
        }
    }
}

// Having a name does not imply a layout: platforms 18 and 19 are named but have no row, so they
// must come out all off like the unknown codes.
TEST(FlashLayout, CodesWithoutLayoutHaveEveryRegionOff) {
    std::set<uint16_t> withLayout;
    for (const TLayoutCase& c : cLayouts) {
        withLayout.insert(c.nPlatform);
    }
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        if (withLayout.count(static_cast<uint16_t>(n)) == 0) {
            TFlashLayout layout = filledLayout();
            getFlashLayout(static_cast<uint16_t>(n), layout);
            ASSERT_EQ(layout, TFlashLayout()) << n;
        }
    }
}

TEST(FlashLayout, RulesThatTheUpdateReliesOn) {
    TFlashLayout layout;
    // 0xFFFE is 65534 in the name table. Its row differs from that of platform 6 only in region 5,
    // which starts at 0x4000 instead of 0x4600, so the two must not be merged.
    getFlashLayout(0xFFFE, layout);
    EXPECT_TRUE(layout.regions[0].bEnabled) << "0xFFFE is a platform of its own";
    EXPECT_EQ(layout.regions[5].nStart, 0x4000);
    getFlashLayout(0, layout);
    // A region that is off must also have its start reset to 0, not just its flag cleared.
    EXPECT_FALSE(layout.regions[0].bEnabled);
    EXPECT_EQ(layout.regions[0].nStart, 0);
    getFlashLayout(12, layout);
    EXPECT_EQ(layout.regions[0].nStart, 0x1800);
    for (const TLayoutCase& c : cLayouts) {
        getFlashLayout(c.nPlatform, layout);
        if (layout.regions[5].bEnabled) {
            EXPECT_EQ(layout.regions[5].nEnd, 0xF7FF) << c.nPlatform;
        }
        // Region 5 ends at 0xF7FF and region 6 starts at 0x10000, so these two regions leave
        // 0xF800 to 0xFFFF out. Platforms without region 6 are passed over.
        if (layout.regions[6].bEnabled) {
            EXPECT_EQ(layout.regions[6].nStart, 0x10000) << c.nPlatform;
        }
    }
}

TEST(FlashLayout, SecondFillLeavesNothingOfTheFirst) {
    TFlashLayout layout;
    getFlashLayout(20, layout);
    // Platform 18 has no layout, so this call must still clear the regions that platform 20
    // switched on; returning early would leave them in place.
    getFlashLayout(18, layout);
    EXPECT_EQ(layout, TFlashLayout());

    getFlashLayout(9, layout); // five regions on
    getFlashLayout(0, layout); // region 0 off
    // Relies on platform 0 being the first row of the table. Regions 0, 3 and 4 are on for
    // platform 9 and must be off again here.
    EXPECT_EQ(layout, expectedLayout(cLayouts[0]));
    EXPECT_EQ(layout.regions[0], TFlashRegion());
    EXPECT_EQ(layout.regions[3], TFlashRegion());
}
