#ifndef VELMORAN_CODEC_DIAGNOSTIC_H_
#define VELMORAN_CODEC_DIAGNOSTIC_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace flutter {

// Reports misuse or malformed input. The library raises no errors to its callers; instead it
// writes one line to standard error (the text, an end of line, then a flush) and carries on
// with a neutral outcome. Every diagnostic of every layer goes through here, written with a
// single stream operation so that lines from replies on other threads do not interleave.
void WriteDiagnosticLine(std::string_view text);

}  // namespace flutter

namespace velmoran {

// A count and what it counts, for diagnostics and error messages, in the singular for 1 and
// the plural otherwise: "1 value", "0 values", "3 entries". Every such count in the library
// and its tools is worded through here, so that all read alike.
std::string Counted(uint64_t count, std::string_view one, std::string_view many);

}  // namespace velmoran

#endif  // VELMORAN_CODEC_DIAGNOSTIC_H_
