#include "tests/hex.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using velmoran_testing::Hex;

TEST(HexFixtureTest, ReadsTheBytesAsWritten) {
  EXPECT_EQ(Hex("06 00 F0 3F"), (std::vector<uint8_t>{0x06, 0x00, 0xF0, 0x3F}));
  EXPECT_EQ(Hex(""), std::vector<uint8_t>{});
}

// A fixture that is not hex fails the test that uses it instead of becoming other bytes.
TEST(HexFixtureTest, AFixtureThatIsNotHexFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(Hex("06 0"), "column 4 has no second digit");
  EXPECT_NONFATAL_FAILURE(Hex("1G"), "'G' at column 2 is not a hex digit");
  EXPECT_NONFATAL_FAILURE(Hex("06,00"), "',' at column 3 is not a hex digit");
}

}  // namespace
