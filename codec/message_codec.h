#ifndef VELMORAN_CODEC_MESSAGE_CODEC_H_
#define VELMORAN_CODEC_MESSAGE_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/encodable_value.h"

namespace flutter {

// Turns one plain value into the bytes of a message and back: what basic message channels hold
// to speak the wire format. A codec has no state of its own that its operations change, so one
// codec serves any number of channels at once, from any thread.
//
// The public operations are not virtual; each passes its arguments unchanged to the protected
// On... hook of the same name and returns what the hook returns, so that implementations
// override only the hooks.
template <typename T = EncodableValue>
class MessageCodec {
 public:
  MessageCodec() = default;
  virtual ~MessageCodec() = default;

  MessageCodec(const MessageCodec&) = delete;
  MessageCodec& operator=(const MessageCodec&) = delete;

  // Reads the value of a message from a caller's bytes (binary_message may be null when
  // message_size is 0). Returns a new value owned by the caller, or null when the bytes hold no
  // message this codec can read.
  std::unique_ptr<T> DecodeMessage(const uint8_t* binary_message, size_t message_size) const {
    return OnDecodeMessage(binary_message, message_size);
  }

  // Writes message into a new byte vector owned by the caller.
  std::unique_ptr<std::vector<uint8_t>> EncodeMessage(const T& message) const {
    return OnEncodeMessage(message);
  }

 protected:
  virtual std::unique_ptr<T> OnDecodeMessage(const uint8_t* binary_message,
                                             size_t message_size) const = 0;
  virtual std::unique_ptr<std::vector<uint8_t>> OnEncodeMessage(const T& message) const = 0;
};

}  // namespace flutter

#endif  // VELMORAN_CODEC_MESSAGE_CODEC_H_
