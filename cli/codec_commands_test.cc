// encode and decode: standard-codec bytes from JSON and annotated back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace velmoran_host::cli {
namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using velmoran::FormatHex;

// --- encode -------------------------------------------------------------------------------

TEST(EncodeCommandTest, PrintsTheCodecBytesOfTheValue) {
  // -1 fits 32 bits, while -2147483649 is one below the smallest 32-bit value and so needs the
  // 64-bit type.
  const struct {
    const char* json;
    EncodableValue value;
  } kCases[] = {
      {"null", EncodableValue()},
      {"-1", EncodableValue(int32_t{-1})},
      {"-2147483649", EncodableValue(int64_t{-2147483649})},
      {"0.5", EncodableValue(0.5)},
      {"\"getPlatformVersion\"", EncodableValue("getPlatformVersion")},
      {R"([1, [2.5], {"k": false}])",
       List({EncodableValue(int32_t{1}), List({EncodableValue(2.5)}),
             EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(false)}})})},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.json);
    ToolRun run = RunTool({"encode", row.json});
    EXPECT_EQ(run.exit_code, kExitOk);
    // The expected text comes from the same codec, so these rows check only that the JSON is read
    // into the right value.
    EXPECT_EQ(run.out, FormatHex(Encode(row.value)) + "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(EncodeCommandTest, MatchesTheWireFormatByteForByte) {
  // The 0xFE form is followed by the size as two bytes, fe 00, which is 254 little-endian, and
  // then the 254 bytes of x.
  std::string x254_hex = "07 fe fe 00";
  for (int i = 0; i < 254; ++i) x254_hex += " 78";
  const struct {
    std::string json;
    std::string hex;
  } kCases[] = {
      {R"({"a": 1})", "0d 01 07 01 61 03 01 00 00 00"},
      {"[1.0]", "0c 01 06 00 00 00 00 00 00 00 00 00 00 00 f0 3f"},
      {"4294967296", "04 00 00 00 00 01 00 00 00"},
      {"\"\"", "07 00"},
      // 254 bytes take the 0xFE size form.
      {"\"" + std::string(254, 'x') + "\"", x254_hex},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.json.substr(0, 20));
    ToolRun run = RunTool({"encode", row.json});
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, row.hex + "\n");
  }
}

TEST(EncodeCommandTest, ReadsJsonFromStandardInputOrSplitOverArguments) {
  // Standard input may hold newlines inside the JSON.
  EXPECT_EQ(RunTool({"encode", "-"}, "{\"a\":\n 1}\n").out, "0d 01 07 01 61 03 01 00 00 00\n");
  // As the shell splits [1, 2] without quotes.
  EXPECT_EQ(RunTool({"encode", "[1,", "2]"}).out, RunTool({"encode", "[1, 2]"}).out);
}

TEST(DecodeCommandTest, ReadsHexFromArgumentsOrStandardInput) {
  // The decoded double sits at offset 8, after 5 bytes of padding that start at offset 3.
  const std::string kExpected =
      "0  type 12 list, size 1 (1-byte form)\n"
      "2    [0] type 6 double, padding 5 at 3: 1.0\n";
  const std::string kHex = "0c 01 06 00 00 00 00 00 00 00 00 00 00 00 f0 3f";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
  } kCases[] = {
      {"one argument", {"decode", kHex}, ""},
      {"split by the shell", {"decode", "0x0c01", "06000000000000", "00", "00000000f03f"}, ""},
      {"standard input", {"decode", "-"}, "0c01 06000000000000\n0000000000 f03f\n"},
      {"--as value", {"decode", "--as", "value", kHex}, ""},
      {"--as=value", {"decode", "--as=value", kHex}, ""},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    ToolRun run = RunTool(row.arguments, row.input);
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, kExpected);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace velmoran_host::cli
