/*
 * Checks FormatValue against exact strings row by row, first for every kind of value in the
 * default notation, then for the difference that the typed notation makes.
 */
#include "readout/value_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "codec/encodable_value.h"

namespace velmoran {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Builds a list value from a braced list, so that rows with nested lists stay short.
EncodableValue List(std::initializer_list<EncodableValue> elements) {
  return EncodableValue(EncodableList(elements));
}

// The rows cover the edges: the smallest int64, negative zero, NaN and the infinities, escaped
// quotes and control characters, valid multi-byte UTF-8 passed through, non-UTF-8 escaped byte by
// byte, an embedded NUL, empty and non-empty typed lists, nested lists, and maps with string and
// non-string keys.
TEST(FormatValueTest, WritesJsonWhereThereIsJsonAndAReadableFormElsewhere) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    EncodableValue value;
    const char* text;
  } kCases[] = {
      {EncodableValue(), "null"},
      {EncodableValue(true), "true"},
      {EncodableValue(false), "false"},
      {EncodableValue(int32_t{-5}), "-5"},
      {EncodableValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {EncodableValue(1.0), "1.0"},
      {EncodableValue(-0.0), "-0.0"},
      {EncodableValue(0.1), "0.1"},
      {EncodableValue(1.0 / 3), "0.3333333333333333"},
      {EncodableValue(1e300), "1e+300"},
      {EncodableValue(kNaN), "NaN"},
      {EncodableValue(kInfinity), "Infinity"},
      {EncodableValue(-kInfinity), "-Infinity"},
      {EncodableValue(""), "\"\""},
      {EncodableValue("10"), "\"10\""},
      {EncodableValue("a\"b\\c\n\t\x01\x7f"), R"("a\"b\\c\n\t\u0001\u007f")"},
      {EncodableValue("caf\xc3\xa9 \xf0\x9f\x98\x80"), "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      // Not UTF-8: a stray continuation byte, a cut sequence, an overlong form, a surrogate.
      {EncodableValue("\x80x\xc3"), R"("\x80x\xc3")"},
      {EncodableValue("\xc0\xaf\xed\xa0\x80"), R"("\xc0\xaf\xed\xa0\x80")"},
      {EncodableValue(std::string("a\0b", 3)), R"("a\u0000b")"},
      {EncodableValue(std::vector<uint8_t>{1, 255}), "uint8[1, 255]"},
      {EncodableValue(std::vector<int32_t>{}), "int32[]"},
      {EncodableValue(std::vector<int32_t>{-1, 2}), "int32[-1, 2]"},
      {EncodableValue(std::vector<int64_t>{int64_t{1} << 40}), "int64[1099511627776]"},
      {EncodableValue(std::vector<float>{0.1f, 2.0f}), "float32[0.1, 2.0]"},
      {EncodableValue(std::vector<double>{0.1, kNaN}), "float64[0.1, NaN]"},
      {List({EncodableValue(int32_t{1}), List({}), EncodableValue("x")}), "[1, [], \"x\"]"},
      {EncodableValue(EncodableMap{{EncodableValue("b"), EncodableValue()},
                                   {EncodableValue("a"), List({EncodableValue(true)})}}),
       R"({"a": [true], "b": null})"},
      {EncodableValue(EncodableMap{{EncodableValue(int32_t{1}), EncodableValue(true)}}),
       "{1: true}"},
      {EncodableValue(flutter::CustomEncodableValue(5)), "<custom>"},
  };
  // Only the default notation is used here, so int64 values print as bare numbers.
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(FormatValue(row.value), row.text);
  }
}

// The typed notation differs only in the 64-bit integers, wherever they are.
TEST(FormatValueTest, TheTypedNotationMarksTheSixtyFourBitIntegers) {
  // Each row gives the default and the typed text; int64 keys and values of a map are marked too,
  // while an int64 typed list reads the same in both notations.
  const struct {
    EncodableValue value;
    const char* json;
    const char* typed;
  } kCases[] = {
      {EncodableValue(int32_t{7}), "7", "7"},
      {EncodableValue(int64_t{7}), "7", "int64 7"},
      {List({EncodableValue(int64_t{-1}), EncodableValue(int32_t{-1})}), "[-1, -1]",
       "[int64 -1, -1]"},
      {EncodableValue(EncodableMap{{EncodableValue(int64_t{2}), EncodableValue(int64_t{3})}}),
       "{2: 3}", "{int64 2: int64 3}"},
      {EncodableValue(std::vector<int64_t>{5}), "int64[5]", "int64[5]"},
  };
  for (const auto& row : kCases) {
    // The typed text labels a failure because it is the form that shows which integers are 64-bit.
    SCOPED_TRACE(row.typed);
    EXPECT_EQ(FormatValue(row.value), row.json);
    EXPECT_EQ(FormatValue(row.value, ValueNotation::kTyped), row.typed);
  }
}

}  // namespace
}  // namespace velmoran
