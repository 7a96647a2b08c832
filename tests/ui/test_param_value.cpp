/*
 * Runs a table of command lines through getParamValue: each row stores its arguments with
 * setParamArgs, looks one prefix up and compares the answer with the expected text. The stored
 * list outlives the lookup, so it is set first and emptied after each row.
 */
#include "uWinTools1V4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TParamCase {
    const char* pWhat;
    std::vector<std::string> args;
    std::string sPrefix;
    // Expected back when no argument both starts with the prefix and goes on after it: "mf:" alone
    // gives "d".
    std::string sDefault;
    std::string sExpected;
};

class ParamValue : public ::testing::TestWithParam<TParamCase> {
  protected:
    // Without this, one row's arguments would still be there for the next test in the program.
    void TearDown() override { setParamArgs({}); }
};

TEST_P(ParamValue, FirstMatchingArgument) {
    const TParamCase& c = GetParam();
    setParamArgs(c.args);
    EXPECT_EQ(getParamValue(c.sPrefix, c.sDefault), c.sExpected) << c.pWhat;
}

// With "v:" before it the argument has 1502 characters; the limit of 1000 counts the value alone.
const std::string cLongValue(1500, 'x');

// The pairs [ and {, @ and `, \xC4 and \xE4 differ by 0x20, as A and a do, so folding by that bit
// alone would fail these rows.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParamValue,
    ::testing::Values(
        TParamCase{"no arguments", {}, "mf:", "", ""},
        TParamCase{"no arguments, default", {}, "f:", "-", "-"},
        TParamCase{"plain match", {"mf:+"}, "mf:", "", "+"},
        TParamCase{"prefix upper case in the argument", {"MF:+"}, "mf:", "", "+"},
        TParamCase{"prefix upper case in the call", {"f:+"}, "F:", "-", "+"},
        TParamCase{"mixed case", {"Cc:-"}, "cC:", "", "-"},
        TParamCase{"value compared exactly, kept as typed", {"mf:X"}, "mf:", "", "X"},
        TParamCase{"argument exactly as long as the prefix", {"mf:"}, "mf:", "d", "d"},
        TParamCase{"shorter argument", {"mf"}, "mf:", "d", "d"},
        TParamCase{"longer value", {"mf:++"}, "mf:", "", "++"},
        TParamCase{"blank in the value", {"mf: +"}, "mf:", "", " +"},
        TParamCase{"first match wins", {"cp:+", "cp:-"}, "cp:", "", "+"},
        TParamCase{"first match wins over an upper-case second", {"mf:+", "MF:-"}, "mf:", "", "+"},
        TParamCase{"exact-length argument skipped, later one counts", {"cc:", "cc:-"}, "cc:", "", "-"},
        TParamCase{"other options before", {"cc:-", "x", "f:+"}, "f:", "-", "+"},
        TParamCase{"prefix not at the start", {"xmf:+"}, "mf:", "", ""},
        TParamCase{"f: is not found inside mf:", {"mf:+"}, "f:", "-", "-"},
        TParamCase{"only A-Z fold: [ is not {", {"[:+"}, "{:", "d", "d"},
        TParamCase{"only A-Z fold: @ is not `", {"@:+"}, "`:", "d", "d"},
        TParamCase{"8-bit letters do not fold", {"\xC4:+"}, "\xE4:", "d", "d"},
        TParamCase{"8-bit letters match themselves", {"\xC4:+"}, "\xC4:", "d", "+"},
        TParamCase{"empty prefix takes the first non-empty argument", {"", "a:b"}, "", "d", "a:b"},
        TParamCase{
            "value cut after 1000 characters", {"v:" + cLongValue}, "v:", "", std::string(1000, 'x')}));

} // namespace
