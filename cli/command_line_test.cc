// The command line: options, repeated ones, and the values the options take.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace velmoran_host::cli {
namespace {

// Each row must parse into the listed fields. Leading zeros are read as decimal, so "006.03" gives
// 6 and 3. A missing service pack reads as zero. The last row sits at the full width of each
// field: 32 bits for major and minor, 16 for the service pack.
TEST(WindowsVersionTest, ReadsMajorMinorAndServicePack) {
  const struct {
    const char* text;
    uint32_t major;
    uint32_t minor;
    uint16_t service_pack;
  } kCases[] = {
      {"10.0", 10, 0, 0},
      {"6.1.1", 6, 1, 1},
      {"0.0.0", 0, 0, 0},
      {"006.03", 6, 3, 0},
      {"4294967295.4294967295.65535", 4294967295u, 4294967295u, 65535},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.text);
    WindowsVersion version;
    std::string error;
    // ASSERT stops the row on a refusal, so its fields are never compared, and the reason is
    // streamed into the failure message.
    ASSERT_TRUE(ParseWindowsVersion(row.text, &version, &error)) << error;
    EXPECT_EQ(version.major, row.major);
    EXPECT_EQ(version.minor, row.minor);
    EXPECT_EQ(version.service_pack_major, row.service_pack);
  }
}

// Refused here: the wrong number of parts, empty parts, letters, signs, surrounding spaces, a hex
// prefix, and a value one past each field's width (4294967296 for major or minor, 65536 for the
// service pack).
TEST(WindowsVersionTest, RefusesAnythingElse) {
  for (const char* text : {"", "6", "6.", ".1", "6.1.", "6.1.1.1", "a.b", "6.-1", "+6.1", " 6.1",
                           "6.1 ", "4294967296.0", "6.4294967296", "6.1.65536", "0x6.1"}) {
    SCOPED_TRACE(text);
    WindowsVersion version;
    std::string error;
    EXPECT_FALSE(ParseWindowsVersion(text, &version, &error));
    // A refusal must always come with a reason to report.
    EXPECT_FALSE(error.empty());
  }
}

// Only the options a command lets repeat may come more than once.
TEST(CommandLineTest, RepeatableOptionsKeepEveryValueInOrder) {
  // The rows cover both --name VALUE and --name=VALUE, and an operand ("x") between options that
  // does not stop option reading. They also cover a non-repeatable option given twice, "--"
  // turning a later "--plugin" into an operand, and a repeatable option left without its value.
  const struct {
    std::vector<std::string> arguments;
    bool ok;
    std::vector<std::string> plugins;
    const char* error;
  } kCases[] = {
      {{"call", "--plugin", "a", "--plugin=b", "x", "--plugin", "c"}, true, {"a", "b", "c"}, ""},
      {{"call", "--channel", "a", "--channel", "b"}, false, {}, "--channel is given twice"},
      {{"call", "--plugin", "a", "--", "--plugin", "b"}, true, {"a"}, ""},
      {{"call", "--plugin", "a", "--plugin"}, false, {}, "--plugin needs a value"},
  };
  for (const auto& row : kCases) {
    std::string joined;
    // The joined arguments, with a trailing space, serve only to name the row in failures.
    for (const std::string& argument : row.arguments) joined += argument + " ";
    SCOPED_TRACE(joined);
    CommandLine command_line;
    std::string error;
    // Both options are known, but only --plugin may repeat, so a second --channel is refused.
    const bool ok = ParseCommandLine(row.arguments, {"--plugin", "--channel"}, {"--plugin"},
                                     &command_line, &error);
    EXPECT_EQ(ok, row.ok);
    // On success the error must stay empty, since every row that passes expects "".
    EXPECT_EQ(error, row.error);
    if (ok) {
      EXPECT_EQ(command_line.Values("--plugin"), row.plugins);
    }
  }
}

// The limit is inclusive. Hex needs its 0x or 0X prefix, so "ff" is refused, and "0x" alone is
// refused too. Leading zeros do not count against the width: 32 hex digits still read as
// UINT64_MAX. One past UINT64_MAX is refused in both bases rather than wrapping.
TEST(CommandLineTest, ParseNumberReadsDecimalAndHexUpToTheLimit) {
  const struct {
    const char* text;
    uint64_t limit;
    bool ok;
    uint64_t number;
  } kCases[] = {
      {"0", 0, true, 0},
      {"007", 7, true, 7},
      {"8", 7, false, 0},
      {"0x0", 0, true, 0},
      {"0xff", 255, true, 255},
      {"0XFF", 255, true, 255},
      {"0x100", 255, false, 0},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX, true, UINT64_MAX},
      {"0x0000000000000000FFFFFFFFFFFFFFFF", UINT64_MAX, true, UINT64_MAX},
      {"0x10000000000000000", UINT64_MAX, false, 0},
      {"4294967295", 4294967295u, true, 4294967295u},
      {"4294967296", 4294967295u, false, 0},
      {"ff", 255, false, 0},
      {"0x", 255, false, 0},
      {"x1", 255, false, 0},
      {"-1", UINT64_MAX, false, 0},
      {"1 ", 255, false, 0},
      {"", 255, false, 0},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.text);
    // The sentinel 12345 checks that a refused text leaves *number as it was.
    uint64_t number = 12345;
    EXPECT_EQ(ParseNumber(row.text, row.limit, &number), row.ok);
    EXPECT_EQ(number, row.ok ? row.number : 12345u);
  }
}

// A session's wait takes a duration with its unit, milliseconds or seconds.
TEST(CommandLineTest, ParseDurationTakesMillisecondsOrSecondsWithTheirUnit) {
  // The unit is required, so "500" is refused. Milliseconds take no decimals. Seconds need a digit
  // before the point, so ".5s" is refused. No space may come before the unit, and no other unit is
  // read. "4294967295.999s" gives 4294967295999 ms, which needs more than 32 bits.
  const struct {
    const char* text;
    bool ok;
    int64_t milliseconds;
  } kCases[] = {
      {"500ms", true, 500},       {"0ms", true, 0},     {"4294967295ms", true, 4294967295},
      {"2s", true, 2000},         {"0.25s", true, 250}, {"4294967295.999s", true, 4294967295999},
      {"4294967296ms", false, 0}, {"1.5ms", false, 0},  {"500", false, 0},
      {"ms", false, 0},           {"s", false, 0},      {"-1s", false, 0},
      {".5s", false, 0},          {"2 s", false, 0},    {"2m", false, 0},
      {"2min", false, 0},         {"", false, 0},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.text);
    // No result can be negative, so -7 shows whether a refusal left the duration untouched.
    std::chrono::milliseconds duration(-7);
    EXPECT_EQ(ParseDuration(row.text, &duration), row.ok);
    EXPECT_EQ(duration.count(), row.ok ? row.milliseconds : -7);
  }
}

}  // namespace
}  // namespace velmoran_host::cli
