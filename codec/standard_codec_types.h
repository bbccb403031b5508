#ifndef VELMORAN_CODEC_STANDARD_CODEC_TYPES_H_
#define VELMORAN_CODEC_STANDARD_CODEC_TYPES_H_

#include <cstdint>

namespace velmoran {

// The type bytes of the standard codec's wire format: every value starts with one. Part of the
// format shared with the application; the serializer and the typed readers use these alone.
enum class StandardType : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kReadOnlyString = 5,  // a second type byte for strings: read as one, never written
  kDouble = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kDoubleList = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};
inline constexpr uint8_t kLastStandardType = static_cast<uint8_t>(StandardType::kFloat32List);

}  // namespace velmoran

#endif  // VELMORAN_CODEC_STANDARD_CODEC_TYPES_H_
