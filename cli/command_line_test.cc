// The values the options take.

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
    ASSERT_TRUE(ParseWindowsVersion(row.text, &version, &error)) << error;
    EXPECT_EQ(version.major, row.major);
    EXPECT_EQ(version.minor, row.minor);
    EXPECT_EQ(version.service_pack_major, row.service_pack);
  }
}

TEST(WindowsVersionTest, RefusesAnythingElse) {
  for (const char* text : {"", "6", "6.", ".1", "6.1.", "6.1.1.1", "a.b", "6.-1", "+6.1", " 6.1",
                           "6.1 ", "4294967296.0", "6.4294967296", "6.1.65536", "0x6.1"}) {
    SCOPED_TRACE(text);
    WindowsVersion version;
    std::string error;
    EXPECT_FALSE(ParseWindowsVersion(text, &version, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace velmoran_host::cli
