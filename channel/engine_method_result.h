#ifndef VELMORAN_CHANNEL_ENGINE_METHOD_RESULT_H_
#define VELMORAN_CHANNEL_ENGINE_METHOD_RESULT_H_

#include <memory>
#include <string>
#include <vector>

#include "channel/method_call.h"
#include "channel/method_codec.h"
#include "channel/method_result.h"
#include "codec/diagnostic.h"
#include "codec/encodable_value.h"
#include "engine/binary_messenger.h"

namespace flutter {

namespace internal {

// Holds the reply of one message until the first answer goes out, and makes sure no second
// answer follows it: a later one is reported and dropped. Destroyed unanswered, it warns,
// since the other side then waits for a response forever.
class ReplyManager {
 public:
  explicit ReplyManager(BinaryReply reply);
  ~ReplyManager();
  ReplyManager(const ReplyManager&) = delete;
  ReplyManager& operator=(const ReplyManager&) = delete;

  // Sends data (null: an empty response), or reports a duplicate when already answered.
  void SendResponseData(const std::vector<uint8_t>* data);

 private:
  BinaryReply reply_;
};

}  // namespace internal

// The result of a method call that arrived through the engine: encodes the answer with the
// channel's codec and sends it back through the message's reply, exactly once. It owns that
// reply; the codec is borrowed and outlives every result (codecs are never destroyed).
// It may be answered and destroyed on any thread: the answer is encoded there and sent through
// the reply, which holds the engine messenger until it answers (see BinaryReply).
template <typename T = EncodableValue>
class EngineMethodResult : public MethodResult<T> {
 public:
  EngineMethodResult(BinaryReply reply, const MethodCodec<T>* codec)
      : reply_manager_(std::make_unique<internal::ReplyManager>(std::move(reply))), codec_(codec) {}
  ~EngineMethodResult() override = default;

 protected:
  void OnSuccess(const T* result) override {
    std::unique_ptr<std::vector<uint8_t>> data = codec_->EncodeSuccessEnvelope(result);
    reply_manager_->SendResponseData(data.get());
  }

  void OnError(const std::string& error_code, const std::string& error_message,
               const T* error_details) override {
    std::unique_ptr<std::vector<uint8_t>> data =
        codec_->EncodeErrorEnvelope(error_code, error_message, error_details);
    reply_manager_->SendResponseData(data.get());
  }

  // Not implemented is answered with an empty response.
  void OnNotImplemented() override { reply_manager_->SendResponseData(nullptr); }

 private:
  std::unique_ptr<internal::ReplyManager> reply_manager_;
  const MethodCodec<T>* codec_;
};

namespace internal {

// Reads the method call of a message that arrived on channel_name. When the message holds none,
// reports it, answers result as not implemented and returns null, so that no handler sees it.
template <typename T>
std::unique_ptr<MethodCall<T>> DecodeIncomingMethodCall(const MethodCodec<T>& codec,
                                                        const uint8_t* message, size_t message_size,
                                                        const std::string& channel_name,
                                                        MethodResult<T>* result) {
  std::unique_ptr<MethodCall<T>> call = codec.DecodeMethodCall(message, message_size);
  if (!call) {
    WriteDiagnosticLine("Unable to construct method call from message on channel " + channel_name);
    result->NotImplemented();
  }
  return call;
}

}  // namespace internal

}  // namespace flutter

#endif  // VELMORAN_CHANNEL_ENGINE_METHOD_RESULT_H_
