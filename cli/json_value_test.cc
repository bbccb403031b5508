// JSON read as values, and what velmoran::FormatValue prints read back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/json_value.h"
#include "readout/value_text.h"
#include "tests/tool_run.h"

namespace velmoran_host::cli {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using velmoran::FormatValue;

// --- JSON to values -----------------------------------------------------------------------

TEST(ParseJsonValueTest, MapsEachKindOfJsonToItsAlternative) {
  // The 32-bit bounds are widened to int64_t so that kInt32Max + 1 and kInt32Min - 1 build the
  // 64-bit alternative just outside the 32-bit range.
  const int64_t kInt32Max = std::numeric_limits<int32_t>::max();
  const int64_t kInt32Min = std::numeric_limits<int32_t>::min();
  const struct {
    const char* json;
    EncodableValue expected;
  } kCases[] = {
      {"0", EncodableValue(int32_t{0})},
      {"-0", EncodableValue(int32_t{0})},
      {"2147483647", EncodableValue(static_cast<int32_t>(kInt32Max))},
      {"2147483648", EncodableValue(kInt32Max + 1)},
      {"-2147483648", EncodableValue(static_cast<int32_t>(kInt32Min))},
      {"-2147483649", EncodableValue(kInt32Min - 1)},
      {"9223372036854775807", EncodableValue(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808", EncodableValue(std::numeric_limits<int64_t>::min())},
      {"1.0", EncodableValue(1.0)},
      {"-0.5", EncodableValue(-0.5)},
      {"1e2", EncodableValue(100.0)},
      {"2147483648.0", EncodableValue(2147483648.0)},
      {"\"\"", EncodableValue(std::string())},
      {"\"10\"", EncodableValue("10")},
      {"\"caf\\u00e9 \\\"q\\\"\"", EncodableValue("caf\xc3\xa9 \"q\"")},
      {"true", EncodableValue(true)},
      {"false", EncodableValue(false)},
      {"null", EncodableValue()},
      {"[]", EncodableValue(EncodableList())},
      {"{}", EncodableValue(EncodableMap())},
      {" [1, 4294967296, 0.25, \"x\", null] ",
       List({EncodableValue(int32_t{1}), EncodableValue(int64_t{4294967296}), EncodableValue(0.25),
             EncodableValue("x"), EncodableValue()})},
      {R"({"b": [true, {"c": []}], "a": 2})",
       EncodableValue(EncodableMap{
           {EncodableValue("a"), EncodableValue(int32_t{2})},
           {EncodableValue("b"),
            List({EncodableValue(true),
                  EncodableValue(
                      EncodableMap{{EncodableValue("c"), EncodableValue(EncodableList())}})})}})},
      // The last of duplicate keys wins, as JSON readers generally do.
      {R"({"k": 1, "k": 2})",
       EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(int32_t{2})}})},
  };
  // Rows are checked in order and stop at the first one that fails to parse; the error is shown
  // with the failure.
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.json);
    ParsedValue parsed = ParseJsonValue(row.json);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // The alternative index is compared on its own so that a failure plainly shows a wrong kind,
    // e.g. int64_t where int32_t was expected for "2147483647", or int32_t where double was
    // expected for "2147483648.0".
    EXPECT_EQ(parsed.value.index(), row.expected.index());
    EXPECT_EQ(parsed.value, row.expected);
  }
}

// 9223372036854775808 is one above the int64 maximum and 123456789012345678901234567890 is beyond
// 64 bits; both are refused as integers, even inside an array. "1e400", empty or blank text,
// trailing commas, single quotes, two values and invalid UTF-8 are all malformed. Nested("...",
// 129, ...) is expected to be refused as deeper than 128.
TEST(ParseJsonValueTest, RefusesWhatTheWireCannotCarryAndMalformedText) {
  const struct {
    std::string json;
    const char* reason;
  } kCases[] = {
      {"9223372036854775808", "outside the signed 64-bit range"},
      {"18446744073709551615", "outside the signed 64-bit range"},
      {"-9223372036854775809", "outside the signed 64-bit range"},
      {"123456789012345678901234567890", "outside the signed 64-bit range"},
      {"[1, 18446744073709551616]", "outside the signed 64-bit range"},
      {"1e400", "malformed JSON"},
      {"", "malformed JSON"},
      {"   ", "malformed JSON"},
      {"[1,", "malformed JSON"},
      {"[1,]", "malformed JSON"},
      {"{\"a\" 1}", "malformed JSON"},
      {"{1: 2}", "malformed JSON"},
      {"nul", "malformed JSON"},
      {"'x'", "malformed JSON"},
      {"1 2", "malformed JSON"},
      {"\"\xff\"", "malformed JSON"},
      {Nested("[", 129, "", "]"), "nested deeper than 128"},
      {Nested("{\"a\": ", 129, "1", "}"), "nested deeper than 128"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.json.substr(0, 40));
    ParsedValue parsed = ParseJsonValue(row.json);
    EXPECT_FALSE(parsed.ok);
    EXPECT_THAT(parsed.error, HasSubstr(row.reason));
    // Each refusal must be a single line, since the tool prints it as one report line on err.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

// Nesting at exactly the accepted limit must parse, and its encoding must decode with no
// diagnostics and compare equal. This shows that the parser's limit is not stricter than what the
// decoder reads back.
TEST(ParseJsonValueTest, TheDeepestAcceptedValueReadsBackWhole) {
  ParsedValue parsed = ParseJsonValue(Nested("[", 128, "7", "]"));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  std::vector<std::string> diagnostics;
  EncodableValue decoded;
  // Collects what the library writes to standard error while the round trip runs; any line there
  // means the decoder complained.
  diagnostics = velmoran_testing::StderrLinesOf([&] { decoded = Decode(Encode(parsed.value)); });
  EXPECT_THAT(diagnostics, IsEmpty());
  EXPECT_EQ(decoded, parsed.value);
}

// --- values to text and back -------------------------------------------------------------

// What prints as JSON reads back as the same value, so printed answers can be fed back in.
TEST(FormatValueTest, JsonFormsReadBackAsTheSameValue) {
  // Each value probes how it prints. 1 << 33 must stay int64_t, and 2.0 must print in a form that
  // reads back as a double, not an int32_t. The double maximum, the smallest denormal and
  // 123456789.125 need every digit. The string holds quotes, a newline, the control byte 0x1f and
  // UTF-8, all of which must be escaped and restored.
  const EncodableValue kValues[] = {
      EncodableValue(int32_t{-7}),
      EncodableValue(int64_t{1} << 33),
      EncodableValue(2.0),
      EncodableValue(-1.5e-7),
      EncodableValue(123456789.125),
      EncodableValue(std::numeric_limits<double>::max()),
      EncodableValue(std::numeric_limits<double>::denorm_min()),
      EncodableValue("\"quoted\"\n\x1f caf\xc3\xa9"),
      List({EncodableValue(), EncodableValue(false), List({EncodableValue(0.5)})}),
      EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(EncodableMap{})}}),
  };
  // The printed text is traced, so a failure shows exactly what FormatValue wrote.
  for (const EncodableValue& value : kValues) {
    std::string text = FormatValue(value);
    SCOPED_TRACE(text);
    ParsedValue parsed = ParseJsonValue(text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // Equality compares kind as well as contents, so a number that read back in a different
    // alternative fails here.
    EXPECT_EQ(parsed.value, value);
  }
}

}  // namespace
}  // namespace velmoran_host::cli
