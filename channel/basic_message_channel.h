#ifndef VELMORAN_CHANNEL_BASIC_MESSAGE_CHANNEL_H_
#define VELMORAN_CHANNEL_BASIC_MESSAGE_CHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel/channel_send.h"
#include "codec/encodable_value.h"
#include "codec/message_codec.h"
#include "codec/standard_message_codec.h"
#include "engine/binary_messenger.h"
#include "engine/platform_task_runner.h"

namespace flutter {

// Answers one message of a basic message channel with a value. One-shot: copies share that
// state, and any answer after the first writes a line and sends nothing. May be called later
// and from any thread.
template <typename T = EncodableValue>
using MessageReply = std::function<void(const T& reply)>;

// Handles the messages of a basic message channel: the decoded message, valid during the call,
// and the reply, which the handler may copy and keep to answer later.
template <typename T = EncodableValue>
using MessageHandler = std::function<void(const T& message, const MessageReply<T>& reply)>;

namespace internal {

// The reply of one incoming message, shared by the copies of its MessageReply, so that only
// the first answer goes out whichever copy gives it.
class OneShotReply {
 public:
  explicit OneShotReply(BinaryReply reply) : reply_(std::move(reply)) {}
  OneShotReply(const OneShotReply&) = delete;
  OneShotReply& operator=(const OneShotReply&) = delete;

  // The reply, for the first caller only; any later caller gets an empty one after a line on
  // standard error.
  BinaryReply Take();

 private:
  std::atomic<bool> taken_{false};
  BinaryReply reply_;
};

}  // namespace internal

// A named channel of plain values over a binary messenger, each message one value written with
// a message codec. The channel object is only a way to send and to install a handler: the
// handler it installs keeps its own copies of what it needs and stays in the messenger after
// the channel object is gone, until it is replaced or removed. The messenger and the codec are
// borrowed; the codec must outlive every installed handler and every reply awaited (codecs from
// StandardMessageCodec::GetInstance, the default for EncodableValue, live until the process
// ends).
//
// The channel is made and its handler changed on the platform thread; replies may answer from
// any thread. Sends may be made from any thread when the messenger has a task runner (see
// BinaryMessenger::GetTaskRunner): one from another thread is encoded there and handed to the
// platform thread through the runner, which the channel shares, without touching the messenger;
// its reply runs on the platform thread too. Once the registrar is gone such a send is dropped.
// Sends on the platform thread need the messenger.
template <typename T = EncodableValue>
class BasicMessageChannel {
 public:
  BasicMessageChannel(BinaryMessenger* messenger, const std::string& name,
                      const MessageCodec<T>* codec = &StandardMessageCodec::GetInstance())
      : messenger_(messenger),
        task_runner_(messenger->GetTaskRunner()),
        name_(name),
        codec_(codec) {}
  ~BasicMessageChannel() = default;
  BasicMessageChannel(const BasicMessageChannel&) = delete;
  BasicMessageChannel& operator=(const BasicMessageChannel&) = delete;

  // Sends message to the other side, expecting no answer.
  void Send(const T& message) const { Send(message, nullptr); }

  // Sends message; a non-empty reply is called once with the decoded answer. An empty answer,
  // as when nobody on the other side handles the channel, and an answer the codec cannot read
  // give T() (null). If the engine refuses the message, reply is dropped without being called.
  void Send(const T& message, MessageReply<T> reply) const {
    std::unique_ptr<std::vector<uint8_t>> bytes = codec_->EncodeMessage(message);
    if (!bytes) return;
    if (!reply) {
      internal::SendFromAnyThread(messenger_, task_runner_, name_, bytes->data(), bytes->size(),
                                  nullptr);
      return;
    }
    internal::SendFromAnyThread(
        messenger_, task_runner_, name_, bytes->data(), bytes->size(),
        [reply = std::move(reply), codec = codec_](const uint8_t* answer, size_t answer_size) {
          std::unique_ptr<T> value;
          if (answer_size != 0) value = codec->DecodeMessage(answer, answer_size);
          // Handed over in place: a conditional expression would copy the decoded answer.
          if (value) {
            reply(*value);
          } else {
            reply(T());
          }
        });
  }

  // Installs handler for this channel's name, replacing any earlier handler of that name; an
  // empty handler removes it. Each message is decoded and handed to the handler with a reply
  // that encodes its answer with the codec. StandardMessageCodec always gives a value: a
  // malformed message reaches the handler as what could be read of it (null at worst), after
  // one diagnostic line. Only a message the codec gives no value for at all is answered with an
  // empty response without reaching the handler.
  void SetMessageHandler(const MessageHandler<T>& handler) const {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    messenger_->SetMessageHandler(
        name_,
        [handler, codec = codec_](const uint8_t* message, size_t message_size, BinaryReply reply) {
          std::unique_ptr<T> value = codec->DecodeMessage(message, message_size);
          if (!value) {
            reply(nullptr, 0);
            return;
          }
          auto one_shot = std::make_shared<internal::OneShotReply>(std::move(reply));
          MessageReply<T> message_reply = [one_shot, codec](const T& answer) {
            BinaryReply first = one_shot->Take();
            if (!first) return;
            std::unique_ptr<std::vector<uint8_t>> bytes = codec->EncodeMessage(answer);
            if (bytes) {
              first(bytes->data(), bytes->size());
            } else {
              first(nullptr, 0);
            }
          };
          handler(*value, message_reply);
        });
  }

 private:
  BinaryMessenger* messenger_;
  // Shared, so that a send from another thread finds it closed, not freed, once the registrar
  // has gone.
  std::shared_ptr<PlatformTaskRunner> task_runner_;
  std::string name_;
  const MessageCodec<T>* codec_;
};

}  // namespace flutter

#endif  // VELMORAN_CHANNEL_BASIC_MESSAGE_CHANNEL_H_
