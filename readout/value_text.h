#ifndef VELMORAN_INSPECT_VALUE_TEXT_H_
#define VELMORAN_INSPECT_VALUE_TEXT_H_

#include <string>
#include <string_view>

#include "codec/encodable_value.h"

// Values as text, one printer for velmoran-host's output and the test fixture's messages. Plain
// functions of their arguments; any thread.

namespace velmoran {

// How FormatValue writes integers.
enum class ValueNotation {
  // Both integer widths as plain numbers, so that what has a JSON form prints as JSON.
  kJson,
  // The 64-bit integers as int64 7, so that a test's message tells them from 32-bit ones.
  kTyped,
};

// Writes a value for people and scripts: valid JSON wherever the value has a JSON form, so a
// string prints as "10" and an empty one as "". Integers of both widths print as plain numbers,
// doubles always with a fraction or exponent (1.0). What JSON cannot say is written in a
// readable form that no JSON parser accepts, so it cannot be mistaken for JSON:
//   NaN, Infinity, -Infinity                         non-finite doubles
//   uint8[1, 2] int32[..] int64[..] float32[..] float64[..]   typed lists
//   {1: true}                                        maps with keys that are not strings
//   "\xff"                                           bytes of a string that are not UTF-8
//   <custom>                                         a custom value
//
// With ValueNotation::kTyped a 64-bit integer is written int64 7 instead, anywhere in the value.
std::string FormatValue(const flutter::EncodableValue& value,
                        ValueNotation notation = ValueNotation::kJson);

// A double or float in the shortest form that reads back as the same number.
std::string FormatDouble(double number);
std::string FormatFloat(float number);

// A string as a JSON string literal; bytes that are not UTF-8 become \xNN.
std::string QuoteString(std::string_view text);

// The length of the multi-byte UTF-8 sequence that starts at text[i]: 2 to 4, or 0 when the
// bytes there are none (an ASCII byte included), are cut short, or spell an overlong form, a
// surrogate or a code point past U+10FFFF. i must be less than text.size().
size_t Utf8SequenceLength(std::string_view text, size_t i);

}  // namespace velmoran

#endif  // VELMORAN_INSPECT_VALUE_TEXT_H_
