/*
 * Writes each diagnostic as one prebuilt string, the text plus a newline, in a single std::cerr
 * write followed by a flush, and words counts in singular or plural.
 */
#include "codec/diagnostic.h"

#include <iostream>
#include <string>

namespace flutter {

void WriteDiagnosticLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

}  // namespace flutter

namespace velmoran {

std::string Counted(uint64_t count, std::string_view one, std::string_view many) {
  std::string text = std::to_string(count);
  text += ' ';
  // Only a count of exactly 1 takes the singular; 0 takes the plural.
  text += count == 1 ? one : many;
  return text;
}

}  // namespace velmoran
