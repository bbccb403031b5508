#ifndef VELMORAN_CLI_JSON_VALUE_H_
#define VELMORAN_CLI_JSON_VALUE_H_

#include <string>
#include <string_view>

#include "codec/encodable_value.h"

namespace velmoran_host::cli {

// A value read from JSON text, or why the text is no value.
struct ParsedValue {
  bool ok = false;
  flutter::EncodableValue value;
  std::string error;  // one line, set when !ok
};

// Reads one JSON value as the application's side of a channel would send it:
//   integers -> the 32-bit alternative when they fit, the 64-bit one otherwise;
//   other numbers -> double; strings -> string; true/false -> bool; null -> null;
//   arrays -> EncodableList; objects -> EncodableMap with string keys (the last of duplicate
//   keys wins, as in JSON generally).
// Refused: malformed JSON, integers outside the signed 64-bit range (the wire has no unsigned
// integers, and a double would silently lose digits), and containers nested deeper than the
// standard codec reads. What velmoran::FormatValue prints as JSON reads back as the same value.
ParsedValue ParseJsonValue(std::string_view text);

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_JSON_VALUE_H_
