#ifndef VELMORAN_CODEC_STANDARD_MESSAGE_CODEC_H_
#define VELMORAN_CODEC_STANDARD_MESSAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/encodable_value.h"
#include "codec/message_codec.h"
#include "codec/serializer_codec_registry.h"
#include "codec/standard_codec_serializer.h"

namespace flutter {

// The message codec of plain values: a message is one value written by one
// StandardCodecSerializer from the message's first byte.
//
//   message: value (null is the one byte 0x00)
//
// The application side sends zero bytes for a null message, so an empty message reads as null,
// quietly. Bytes after the one value are ignored, as the application side ignores them.
//
// Codecs exist only through GetInstance, one per serializer for the life of the process, so the
// plain pointers that channels keep to a codec never dangle.
class StandardMessageCodec : public MessageCodec<EncodableValue> {
 public:
  // The codec for serializer, or for the default serializer when it is null. Made on the first
  // request for a serializer and never destroyed; safe to call from several threads at once.
  // The serializer is not owned and must stay valid for as long as the codec is used.
  static const StandardMessageCodec& GetInstance(
      const StandardCodecSerializer* serializer = nullptr);

  // Releases nothing: the serializer is not owned.
  ~StandardMessageCodec() override;

 protected:
  // Always gives a value: a malformed message is reported by the serializer and reads as what
  // it could make of it (null at worst).
  std::unique_ptr<EncodableValue> OnDecodeMessage(const uint8_t* binary_message,
                                                  size_t message_size) const override;
  std::unique_ptr<std::vector<uint8_t>> OnEncodeMessage(
      const EncodableValue& message) const override;

 private:
  friend class internal::SerializerCodecRegistry<StandardMessageCodec>;
  explicit StandardMessageCodec(const StandardCodecSerializer* serializer);

  const StandardCodecSerializer* serializer_;  // never null; not owned
};

}  // namespace flutter

#endif  // VELMORAN_CODEC_STANDARD_MESSAGE_CODEC_H_
