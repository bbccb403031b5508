/*
 * Turns a message into one value and back by pairing the codec's serializer with a byte buffer
 * stream. Decoding reads a single value starting at the message's first byte. Encoding writes the
 * value into a newly made byte vector that the caller receives.
 */
#include "codec/standard_message_codec.h"

#include "codec/byte_streams.h"

namespace flutter {

StandardMessageCodec::StandardMessageCodec(const StandardCodecSerializer* serializer)
    : serializer_(serializer) {}

StandardMessageCodec::~StandardMessageCodec() = default;

const StandardMessageCodec& StandardMessageCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  return internal::SerializerCodecRegistry<StandardMessageCodec>::Get(serializer);
}

std::unique_ptr<EncodableValue> StandardMessageCodec::OnDecodeMessage(const uint8_t* binary_message,
                                                                      size_t message_size) const {
  // Not a failed read: zero bytes are how the other side sends null.
  if (message_size == 0) return std::make_unique<EncodableValue>();
  ByteBufferStreamReader reader(binary_message, message_size);
  // Only one value is read; any bytes the reader has not reached are dropped along with it.
  return std::make_unique<EncodableValue>(serializer_->ReadValue(&reader));
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::OnEncodeMessage(
    const EncodableValue& message) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(bytes.get());
  serializer_->WriteValue(message, &writer);
  return bytes;
}

}  // namespace flutter
