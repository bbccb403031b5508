#ifndef VELMORAN_TESTS_STRING_RECORDING_SERIALIZER_H_
#define VELMORAN_TESTS_STRING_RECORDING_SERIALIZER_H_

#include <string>
#include <vector>

#include "codec/standard_codec_serializer.h"

namespace velmoran_testing {

// Writes what the standard serializer writes, and keeps a copy of every string value it is asked
// to write: a codec extension that looks at strings sees them all.
class StringRecordingSerializer : public flutter::StandardCodecSerializer {
 public:
  void WriteValue(const flutter::EncodableValue& value,
                  flutter::ByteStreamWriter* stream) const override {
    if (const auto* text = value.GetIf<std::string>()) strings.push_back(*text);
    StandardCodecSerializer::WriteValue(value, stream);
  }

  mutable std::vector<std::string> strings;
};

}  // namespace velmoran_testing

#endif  // VELMORAN_TESTS_STRING_RECORDING_SERIALIZER_H_
