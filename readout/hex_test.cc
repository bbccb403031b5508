/*
 * Checks which texts ParseHex accepts and how it refuses the rest, and that FormatHex output
 * parses back to the same bytes.
 */
#include "readout/hex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmoran {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Blank text, whitespace alone and a bare prefix each give zero bytes; whitespace may lead, trail
// or sit between pairs, and the two digit cases may be mixed.
TEST(ParseHexTest, ReadsPairsWithOptionalPrefixAndWhitespaceBetweenPairs) {
  const struct {
    const char* text;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {"", {}},
      {"  \n", {}},
      {"0x", {}},
      {"00", {0x00}},
      {"0d01", {0x0d, 0x01}},
      {"0D 01 ff FF", {0x0d, 0x01, 0xff, 0xff}},
      {"0x0a0B", {0x0a, 0x0b}},
      {"  0X 7f\t80\r\n", {0x7f, 0x80}},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.text);
    ParsedHex parsed = ParseHex(row.text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.bytes, row.bytes);
  }
}

// Each refusal is matched by its reason, which names the 1-based column of the character at fault.
// A digit followed by whitespace counts as lacking its second digit, so "0 d" fails at column 1. A
// prefix is accepted only in front of the first pair, so the x in "0d 0x01" is refused.
TEST(ParseHexTest, RefusesOddDigitsAndOtherCharacters) {
  const struct {
    const char* text;
    const char* reason;
  } kCases[] = {
      {"0", "column 1 has no second digit"},
      {"0d1", "column 3 has no second digit"},
      {"0 d", "column 1 has no second digit"},
      {"0g", "'g' at column 2 is not a hex digit"},
      {"zz", "'z' at column 1 is not a hex digit"},
      {"0d,01", "',' at column 3 is not a hex digit"},
      {"0d 0x01", "'x' at column 5 is not a hex digit"},
      {"x0d", "'x' at column 1 is not a hex digit"},
      {"0d\x01", "byte 0x01 at column 3 is not a hex digit"},
      // What reading two characters at a time with strtoul took for bytes: 0, 1 and 6.
      {"06 0", "column 4 has no second digit"},
      {"1g", "'g' at column 2 is not a hex digit"},
      {"-6", "'-' at column 1 is not a hex digit"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.text);
    ParsedHex parsed = ParseHex(row.text);
    EXPECT_FALSE(parsed.ok);
    EXPECT_THAT(parsed.error, StartsWith("malformed hex: "));
    EXPECT_THAT(parsed.error, HasSubstr(row.reason));
  }
}

// Round-trips all 256 byte values, so every pair of digits that FormatHex writes is read back by
// ParseHex as the same byte.
TEST(FormatHexTest, WritesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(FormatHex({}), "");
  EXPECT_EQ(FormatHex({0x00, 0xab, 0x0F}), "00 ab 0f");
  std::vector<uint8_t> every_byte;
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<uint8_t>(i));
  ParsedHex back = ParseHex(FormatHex(every_byte));
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.bytes, every_byte);
}

}  // namespace
}  // namespace velmoran
