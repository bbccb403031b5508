/*
 * Passes over one encoded value without building it, and decodes the value at a position the
 * general way. Skip reads the type byte, then sizes, padding or nested values, checking each
 * against the bytes left and the nesting bound, and gives up with false. DecodeAt reads through
 * the standard codec's serializer.
 */
#include "channel/typed_bytes.h"

#include "codec/byte_streams.h"

namespace velmoran {
namespace internal {

bool BytesIn::Skip() {
  StandardType type{};
  if (!Type(type)) return false;
  uint64_t count = 0;
  size_t width = 0;
  switch (type) {
    case StandardType::kNull:
    case StandardType::kTrue:
    case StandardType::kFalse:
      return true;
    case StandardType::kInt32:
      width = 4;
      break;
    case StandardType::kInt64:
      width = 8;
      break;
    case StandardType::kDouble:
      // Doubles sit at 8-byte alignment counted from the message's start, so any padding is passed
      // first.
      if (!Align(8)) return false;
      width = 8;
      break;
    case StandardType::kReadOnlyString:
    case StandardType::kString:
    case StandardType::kUint8List: {
      std::string_view bytes;
      return Text(bytes);
    }
    case StandardType::kInt32List:
    case StandardType::kFloat32List:
    case StandardType::kInt64List:
    case StandardType::kDoubleList: {
      const size_t element =
          type == StandardType::kInt32List || type == StandardType::kFloat32List ? 4 : 8;
      // Dividing remaining() before multiplying keeps count * element from overflowing; three
      // doubles need 24 bytes left.
      if (!Size(count) || !Align(element) || count > remaining() / element) return false;
      width = static_cast<size_t>(count) * element;
      break;
    }
    case StandardType::kList:
    case StandardType::kMap: {
      if (!OpenContainerOfType(count)) return false;
      // A map counts entries, so 2 entries are 4 values, keys and values alike.
      const uint64_t values = type == StandardType::kMap ? 2 * count : count;
      for (uint64_t i = 0; i < values; ++i) {
        if (!Skip()) return false;
      }
      CloseContainer();
      return true;
    }
    default:
      return false;  // an unknown type, which the decoder reports
  }
  if (width > remaining()) return false;
  position_ += width;
  return true;
}

flutter::EncodableValue DecodeAt(const uint8_t* message, size_t size, size_t position) {
  flutter::ByteBufferStreamReader reader(message, size);
  // Passing position bytes first lets the serializer start at the value.
  if (position > 0) reader.ReadSpan(position);
  return flutter::StandardCodecSerializer::GetInstance().ReadValue(&reader);
}

}  // namespace internal
}  // namespace velmoran
