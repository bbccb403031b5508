/*
 * Turns EncodableValue trees into one-line text: JSON for what JSON can hold, and readable
 * non-JSON forms for the rest. FormatValue dispatches on the held type and recurses into lists and
 * maps, passing the notation down so that kTyped marks 64-bit integers at any depth. Strings go
 * through QuoteString, which uses Utf8SequenceLength to copy well-formed UTF-8 through and escape
 * every other byte. Floating-point numbers come from a search for the shortest text that reads
 * back as the same value.
 */
#include "readout/value_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmoran {

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Shortest of the precisions 1..max_digits that reads back as the same number; always shows
// that it is not an integer.
template <typename Number>
std::string FormatFloatingPoint(Number number, int max_digits) {
  // NaN is handled before the search because back == number never holds for it, and the infinities
  // are given fixed words.
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-Infinity" : "Infinity";
  char buffer[40];
  // Tries 1, 2, … digits until the text reads back as the same number: 0.1 stops at one digit with
  // "0.1", while 1.0 / 3 needs 16 digits, "0.3333333333333333". Seventeen digits for a double and
  // nine for a float suffice for any finite value.
  for (int digits = 1; digits <= max_digits; ++digits) {
    // A float is widened only for printing and is compared back as a float, so the shortest float
    // text is found: 0.1f prints as 0.1, not as the longer digits of its double value.
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, static_cast<double>(number));
    Number back;
    if constexpr (std::is_same_v<Number, float>) {
      back = std::strtof(buffer, nullptr);
    } else {
      back = std::strtod(buffer, nullptr);
    }
    if (back == number) break;
  }
  std::string text = buffer;
  // %g writes a whole number without a point, 1 as "1" and -0 as "-0", so ".0" is appended to mark
  // it as floating point; "1e+300" already has an exponent and is left alone.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Writes name[e1, e2] with format applied to each element; an empty list gives name[].
template <typename Element, typename Format>
std::string FormatTypedList(const char* name, const std::vector<Element>& list, Format format) {
  std::string text = name;
  text += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ", ";
    text += format(list[i]);
  }
  text += ']';
  return text;
}

}  // namespace

// Lead bytes C2..DF, E0..EF and F0..F4 start sequences of 2, 3 and 4 bytes. Every other lead byte
// returns 0, which rules out continuation bytes, the overlong leads C0 and C1, and leads past F4.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(i);
  size_t length;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;  // bounds of the second byte, narrower where overlongs or surrogates lie
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 with a second byte below A0 would be an overlong form and ED above 9F a surrogate; F0
    // below 90 would be overlong and F4 above 8F past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Checked before any following byte is read, so a sequence cut short by the end of the text
  // returns 0 without reading past it. byte(i) itself is read unchecked, which is why i < size is
  // the caller's duty.
  if (text.size() - i < length) return 0;
  // Only the second byte has narrowed bounds; the third and fourth bytes must be plain
  // continuation bytes, 80..BF.
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

std::string FormatDouble(double number) { return FormatFloatingPoint(number, 17); }

std::string FormatFloat(float number) { return FormatFloatingPoint(number, 9); }

std::string QuoteString(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  // Each pass advances by a whole UTF-8 sequence or by one byte; the multi-byte branch continues
  // past the ++i at the end of the loop.
  for (size_t i = 0; i < text.size();) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (c >= 0x80) {
      size_t length = Utf8SequenceLength(text, i);
      // An invalid byte is escaped on its own, so the next byte gets its own chance to start a
      // valid sequence: "\x80x\xc3" becomes \x80, x, \xc3.
      if (length == 0) {
        quoted += "\\x";
        quoted += kHex[c >> 4];
        quoted += kHex[c & 0xF];
        ++i;
      } else {
        quoted.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\b':
        quoted += "\\b";
        break;
      case '\f':
        quoted += "\\f";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          quoted += "\\u00";
          quoted += kHex[c >> 4];
          quoted += kHex[c & 0xF];
        } else {
          quoted += static_cast<char>(c);
        }
    }
    ++i;
  }
  quoted += '"';
  return quoted;
}

// Tests each alternative with GetIf in turn and returns on the first match. A value that matches
// none of them falls through to the custom form.
std::string FormatValue(const EncodableValue& value, ValueNotation notation) {
  // Generic, so that one formatter serves both the int32 and the int64 list elements.
  const auto integer = [](auto number) { return std::to_string(number); };
  if (value.IsNull()) return "null";
  if (const bool* flag = value.GetIf<bool>()) return *flag ? "true" : "false";
  if (const int32_t* small = value.GetIf<int32_t>()) return std::to_string(*small);
  // Only scalar int64 values get the prefix, wherever they are nested; int64 elements of a typed
  // list stay bare because the list name already says int64.
  if (const int64_t* large = value.GetIf<int64_t>()) {
    return (notation == ValueNotation::kTyped ? "int64 " : "") + std::to_string(*large);
  }
  if (const double* number = value.GetIf<double>()) return FormatDouble(*number);
  if (const std::string* text = value.GetIf<std::string>()) return QuoteString(*text);
  if (const auto* bytes = value.GetIf<std::vector<uint8_t>>()) {
    return FormatTypedList("uint8", *bytes, [](uint8_t byte) { return std::to_string(byte); });
  }
  if (const auto* int32s = value.GetIf<std::vector<int32_t>>()) {
    return FormatTypedList("int32", *int32s, integer);
  }
  if (const auto* int64s = value.GetIf<std::vector<int64_t>>()) {
    return FormatTypedList("int64", *int64s, integer);
  }
  if (const auto* floats = value.GetIf<std::vector<float>>()) {
    return FormatTypedList("float32", *floats, FormatFloat);
  }
  if (const auto* doubles = value.GetIf<std::vector<double>>()) {
    return FormatTypedList("float64", *doubles, FormatDouble);
  }
  if (const EncodableList* list = value.GetIf<EncodableList>()) {
    std::string text = "[";
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) text += ", ";
      text += FormatValue((*list)[i], notation);
    }
    return text + "]";
  }
  // Entries come out in the map's own order, and keys are formatted as values, so a non-string key
  // gives a non-JSON form such as {1: true}.
  if (const EncodableMap* map = value.GetIf<EncodableMap>()) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, mapped] : *map) {
      if (!first) text += ", ";
      first = false;
      text += FormatValue(key, notation) + ": " + FormatValue(mapped, notation);
    }
    return text + "}";
  }
  return "<custom>";
}

}  // namespace velmoran
