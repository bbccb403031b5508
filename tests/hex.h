#ifndef VELMORAN_TESTS_HEX_H_
#define VELMORAN_TESTS_HEX_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "readout/hex.h"

namespace velmoran_testing {

// "06 00 F0 3F" -> the bytes, for byte fixtures written as they appear on the wire. A fixture
// that is not hex (an odd digit, a stray character) fails the test, with the reason, rather
// than turning into bytes nobody wrote.
inline std::vector<uint8_t> Hex(const std::string& text) {
  velmoran::ParsedHex parsed = velmoran::ParseHex(text);
  if (!parsed.ok) ADD_FAILURE() << "the byte fixture \"" << text << "\": " << parsed.error;
  return parsed.bytes;
}

}  // namespace velmoran_testing

#endif  // VELMORAN_TESTS_HEX_H_
