// CRC-8 and the Intel HEX codec.
#include "uFlash.h"
#include "uHexDigits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Checks the CRC-8 over frame bytes and the codec that turns records into Intel HEX lines and
// back. The codec works on two globals: encodeHexRecord reads gHexRecord and writes gsHexLine,
// decodeHexRecord goes the other way. Each test therefore sets the global it feeds in before the
// call, and must not count on what an earlier test left there. Both report success by their return
// value, and a failed call can still have changed its output.
TEST(Crc8, PublishedTableAndCheckValue) {
    const uint8_t one[] = {1}, two[] = {2}, three[] = {3}, four[] = {4};
    EXPECT_EQ(crc8(one, 1), 0x5E);
    EXPECT_EQ(crc8(two, 1), 0xBC);
    EXPECT_EQ(crc8(three, 1), 0xE2);
    EXPECT_EQ(crc8(four, 1), 0x61);
    const char* digits = "123456789";
    EXPECT_EQ(crc8(reinterpret_cast<const uint8_t*>(digits), 9), 0xA1);
    // With no bytes the result is the start value 0, and the null pointer must not be read.
    EXPECT_EQ(crc8(nullptr, 0), 0);
    const uint8_t zeros[7] = {};
    EXPECT_EQ(crc8(zeros, 7), 0) << "a wake frame is consistent by itself";
}

// The CRC covers the first seven bytes of a frame. The three 0x8A frames differ only in their
// second byte, yet each gets a CRC of its own.
TEST(Crc8, IdentifyAndEraseFramesOnTheWire) {
    const uint8_t identify[7] = {0x81, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(crc8(identify, 7), 0xAA);
    const uint8_t begin[7] = {0x8A, 1, 0, 0, 0, 0, 0};
    const uint8_t status[7] = {0x8A, 3, 0, 0, 0, 0, 0};
    const uint8_t end[7] = {0x8A, 2, 0, 0, 0, 0, 0};
    EXPECT_EQ(crc8(begin, 7), 0x2B);
    EXPECT_EQ(crc8(status, 7), 0x45);
    EXPECT_EQ(crc8(end, 7), 0x72);
}

TEST(HexDigit, OnlyUpperCaseDigits) {
    struct TCase {
        char ch;
        bool bOk;
        uint8_t nValue;
    };
    const TCase cases[] = {{'0', true, 0},  {'9', true, 9},  {'A', true, 10}, {'F', true, 15},
                           {'a', false, 0}, {'f', false, 0}, {'G', false, 0}, {':', false, 0},
                           {' ', false, 0}, {'\0', false, 0}};
    for (const TCase& c : cases) {
        // No hex digit has the value 0x77, so it reveals whether a failed call wrote to its
        // output.
        uint8_t n = 0x77;
        EXPECT_EQ(upperHexDigit(c.ch, n), c.bOk) << c.ch;
        EXPECT_EQ(n, c.bOk ? c.nValue : 0x77) << "a failed digit leaves the value unchanged: " << c.ch;
    }
    EXPECT_EQ(upperHexChar(0x0A), 'A');
    // Only the low four bits count: 0xF3 gives the digit for 3.
    EXPECT_EQ(upperHexChar(0xF3), '3');
}

TEST(EncodeHexRecord, RequestsAndLimits) {
    gHexRecord = THexRecord{};
    gHexRecord.count = 1;
    gHexRecord.recType = 5;
    gHexRecord.data[0] = 0x20;
    ASSERT_TRUE(encodeHexRecord());
    // The checksum brings the byte sum to 0 modulo 256: 01+00+00+05+20 is 0x26, and 0x100 - 0x26
    // is 0xDA.
    EXPECT_EQ(gsHexLine, ":0100000520DA");

    gHexRecord.addrHi = 0x00;
    gHexRecord.addrLo = 0x60;
    gHexRecord.data[0] = 0x30;
    ASSERT_TRUE(encodeHexRecord());
    EXPECT_EQ(gsHexLine, ":01006005306A");

    gHexRecord = THexRecord{};
    gHexRecord.recType = 1;
    ASSERT_TRUE(encodeHexRecord());
    EXPECT_EQ(gsHexLine, ":00000001FF");

    gHexRecord.count = 64;
    ASSERT_TRUE(encodeHexRecord());
    // 64 is the largest count accepted: one colon plus two digits for each of 4 header bytes, 64
    // data bytes and the checksum makes 1 + 2 * 69 = 139.
    EXPECT_EQ(gsHexLine.size(), 139u);

    gHexRecord.count = 65;
    EXPECT_FALSE(encodeHexRecord());
    // A refused record does not keep the previous line; only the colon is left.
    EXPECT_EQ(gsHexLine, ":");
}

TEST(DecodeHexRecord, Table) {
    struct TCase {
        const char* sLine;
        bool bOk;
        const char* sWhy;
    };
    const std::string s64 = ":40" + std::string("03DF00") + std::string(128, '1');
    const TCase cases[] = {
        {":00000001FF", true, "end-of-file record"},
        {":0100000520DA", true, "a request"},
        {":0100000520da", false, "lower-case digits"},
        {":00000001FF\r", false, "one extra character"},
        {":00000001FF\n", false, "a line end"},
        {":00000001FE", false, "wrong checksum"},
        {"00000001FF00", false, "no colon"},
        {":0000001FF", false, "too short"},
        {":0100000520DA00", false, "length does not match the count"},
        {":01000005G0DA", false, "not a hex digit"},
        {"", false, "empty"},
    };
    for (const TCase& c : cases) {
        gsHexLine = c.sLine;
        EXPECT_EQ(decodeHexRecord(), c.bOk) << c.sWhy;
    }
}

TEST(DecodeHexRecord, FieldsAndChecksumPosition) {
    gsHexLine = ":00000001FF";
    ASSERT_TRUE(decodeHexRecord());
    EXPECT_EQ(gHexRecord.count, 0);
    EXPECT_EQ(gHexRecord.addrHi, 0);
    EXPECT_EQ(gHexRecord.addrLo, 0);
    EXPECT_EQ(gHexRecord.recType, 1);
    // The checksum is stored at data[count], here data[0] as the count is 0; the one-byte record
    // in the next test puts it in data[1].
    EXPECT_EQ(gHexRecord.data[0], 0xFF) << "the checksum follows the data";

    // Round trip of a full line.
    gHexRecord = THexRecord{};
    gHexRecord.count = 64;
    gHexRecord.addrHi = 0x03;
    gHexRecord.addrLo = 0xDF;
    // The cast keeps the low byte: 63 * 7 = 441 becomes 185. The 64 values all differ, so
    // misplaced bytes are noticeable.
    for (int i = 0; i < 64; ++i)
        gHexRecord.data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(encodeHexRecord());
    const std::string sLine = gsHexLine;
    // Cleared so that the values checked below can only come from decoding the line.
    gHexRecord = THexRecord{};
    ASSERT_TRUE(decodeHexRecord());
    EXPECT_EQ(gHexRecord.addrLo, 0xDF);
    EXPECT_EQ(gHexRecord.data[63], static_cast<uint8_t>(63 * 7));
    EXPECT_EQ(gsHexLine, sLine);
}

TEST(DecodeHexRecord, CountAbove64AndBadChecksumLeaveTheirFields) {
    // The 141 characters are just what a count of 65 calls for, so the length is not what is wrong
    // with this line.
    gsHexLine = ":41" + std::string(2 * 65 + 8, '0');
    EXPECT_FALSE(decodeHexRecord());
    EXPECT_EQ(gHexRecord.count, 65) << "the count is stored before it is tested";

    gsHexLine = ":0100000520DB";
    // The fields are filled before the checksum decides, so a caller must look at the return value
    // before using gHexRecord.
    EXPECT_FALSE(decodeHexRecord());
    EXPECT_EQ(gHexRecord.recType, 5);
    EXPECT_EQ(gHexRecord.data[0], 0x20);
    EXPECT_EQ(gHexRecord.data[1], 0xDB);
}

TEST(HexChecksum, SumsPairs) {
    EXPECT_EQ(hexChecksum("0100000520DA", 6), 0);
    // The second argument counts pairs, not characters. The result is the negated sum: 01+00+00+05
    // is 6, and 0x100 - 6 is 0xFA.
    EXPECT_EQ(hexChecksum("01000005", 4), 0xFA);
    EXPECT_EQ(hexChecksum("", 0), 0);
    EXPECT_NE(hexChecksum("0100000521DA", 6), 0) << "one digit changed";
    // A different line whose bytes still sum to 0 passes: the caller's comparison
    // catches it.
    EXPECT_EQ(hexChecksum("0100000521D9", 6), 0);
}
