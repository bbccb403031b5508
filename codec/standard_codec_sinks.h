#ifndef VELMORAN_CODEC_STANDARD_CODEC_SINKS_H_
#define VELMORAN_CODEC_STANDARD_CODEC_SINKS_H_

// The pieces of the standard codec's bytes as they are written, for every writer of them: the
// serializer (standard_codec_serializer.cc) and the typed writes (channel/typed_value.h), so
// that the two write each piece the same way.
//
// A sink is where the pieces go. StreamBytes sends each through the stream's virtual
// operations, as a derived stream expects to see them; BatchBytes appends them through an open
// ByteBufferStreamWriter::Batch, with no dispatch per piece, where nobody can be listening.

#include <cstdint>
#include <string_view>

#include "codec/byte_streams.h"
#include "codec/encodable_value.h"
#include "codec/standard_codec_types.h"

namespace velmoran {

// The pieces through a stream's virtual operations. A type byte and a size below 254 go out as
// two WriteByte calls, as the format prescribes them.
struct StreamBytes {
  flutter::ByteStreamWriter* stream;
  void Byte(uint8_t byte) { stream->WriteByte(byte); }
  void TypeAndShortSize(uint8_t type, uint8_t size) {
    stream->WriteByte(type);
    stream->WriteByte(size);
  }
  void Bytes(const uint8_t* source, uint64_t length) { stream->WriteBytes(source, length); }
  void Pad(uint8_t alignment) { stream->PadToAlignment(alignment); }
};

// The pieces through an open batch of a byte buffer stream, a type byte and a short size as one
// piece, which nobody can tell apart there.
struct BatchBytes {
  flutter::ByteBufferStreamWriter::Batch& batch;
  void Byte(uint8_t byte) { batch.Byte(byte); }
  void TypeAndShortSize(uint8_t type, uint8_t size) {
    const uint8_t header[2] = {type, size};
    batch.Bytes(header, sizeof header);
  }
  void Bytes(const uint8_t* source, uint64_t length) { batch.Bytes(source, length); }
  void Pad(uint8_t alignment) { batch.Pad(alignment); }
};

// The largest size the size form can carry (flutter::StandardCodecSerializer::kMaxSize).
inline constexpr uint64_t kMaxStandardSize = 0xFFFFFFFFu;

// Reports a size beyond kMaxStandardSize, which is never written.
void ReportOversize(uint64_t size);

template <typename Sink>
void WriteTypeTo(StandardType type, Sink& sink) {
  sink.Byte(static_cast<uint8_t>(type));
}

// A number as the format holds it: its bytes in the machine's order (little-endian on every
// target of the engine).
template <typename T, typename Sink>
void WriteNumberTo(T number, Sink& sink) {
  sink.Bytes(reinterpret_cast<const uint8_t*>(&number), sizeof number);
}

// Sizes past the one-byte form, apart so that the common case inlines.
template <typename Sink>
void WriteLongSizeTo(uint64_t size, Sink& sink) {
  if (size <= 0xFFFF) {
    sink.Byte(254);
    WriteNumberTo(static_cast<uint16_t>(size), sink);
  } else if (size <= kMaxStandardSize) {
    sink.Byte(255);
    WriteNumberTo(static_cast<uint32_t>(size), sink);
  } else {
    ReportOversize(size);
  }
}

// The size form: one byte below 254; 254 and 16 bits up to 65,535; 255 and 32 bits beyond.
template <typename Sink>
void WriteSizeTo(uint64_t size, Sink& sink) {
  if (size < 254) {
    sink.Byte(static_cast<uint8_t>(size));
  } else {
    WriteLongSizeTo(size, sink);
  }
}

// Writes type and then a size, unless that size is more than the size form can carry: it would
// be written truncated and desynchronise everything after it, so a null is written instead,
// which keeps the message well formed. Returns whether the size's elements are to follow.
template <typename Sink>
bool WriteTypeAndSizeTo(StandardType type, uint64_t size, Sink& sink) {
  if (size > kMaxStandardSize) {
    ReportOversize(size);
    WriteTypeTo(StandardType::kNull, sink);
    return false;
  }
  if (size < 254) {
    sink.TypeAndShortSize(static_cast<uint8_t>(type), static_cast<uint8_t>(size));
  } else {
    WriteTypeTo(type, sink);
    WriteLongSizeTo(size, sink);
  }
  return true;
}

// A string value holding text.
template <typename Sink>
void WriteStringTo(std::string_view text, Sink& sink) {
  if (WriteTypeAndSizeTo(StandardType::kString, text.size(), sink) && !text.empty()) {
    sink.Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

// A double value: its type byte, padding to 8 from the start of the message, and its bytes.
template <typename Sink>
void WriteDoubleTo(double number, Sink& sink) {
  WriteTypeTo(StandardType::kDouble, sink);
  sink.Pad(8);
  WriteNumberTo(number, sink);
}

// Any value, exactly as the standard serializer (GetInstance()) writes it.
void WriteValueTo(const flutter::EncodableValue& value, StreamBytes& sink);
void WriteValueTo(const flutter::EncodableValue& value, BatchBytes& sink);

}  // namespace velmoran

#endif  // VELMORAN_CODEC_STANDARD_CODEC_SINKS_H_
