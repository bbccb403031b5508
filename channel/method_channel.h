#ifndef VELMORAN_CHANNEL_METHOD_CHANNEL_H_
#define VELMORAN_CHANNEL_METHOD_CHANNEL_H_

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "channel/channel_send.h"
#include "channel/engine_method_result.h"
#include "channel/method_call.h"
#include "channel/method_call_handler.h"
#include "channel/method_codec.h"
#include "channel/method_result.h"
#include "channel/outcome.h"
#include "channel/standard_method_codec.h"
#include "codec/encodable_value.h"
#include "engine/binary_messenger.h"
#include "engine/platform_task_runner.h"

namespace flutter {

namespace internal {

// Whether an InvokeMethod callback takes the answer's value: an Outcome<EncodableValue>. One
// that takes an Outcome<void> is told only success or the error.
template <typename OnAnswer>
inline constexpr bool kTakesAnswerValue =
    std::is_invocable<OnAnswer&, velmoran::Outcome<EncodableValue>>::value;
// (std::disjunction asks about Outcome<void> only when the value is not taken: a generic lambda
// is then not instantiated with an Outcome it was not written for.)
template <typename OnAnswer>
inline constexpr bool kTakesAnswer =
    std::disjunction<std::is_invocable<OnAnswer&, velmoran::Outcome<EncodableValue>>,
                     std::is_invocable<OnAnswer&, velmoran::Outcome<void>>>::value;

// The result of an InvokeMethod made with one callback: hands the answer on as an Outcome.
template <typename OnAnswer>
class OutcomeResult : public MethodResult<EncodableValue> {
 public:
  OutcomeResult(OnAnswer on_answer, std::string method)
      : on_answer_(std::move(on_answer)), method_(std::move(method)) {}

 protected:
  void OnSuccess(const EncodableValue* result) override {
    if constexpr (kTakesAnswerValue<OnAnswer>) {
      on_answer_(velmoran::Outcome<EncodableValue>(result ? *result : EncodableValue()));
    } else {
      on_answer_(velmoran::Outcome<void>());
    }
  }
  void OnError(const std::string& error_code, const std::string& error_message,
               const EncodableValue* error_details) override {
    velmoran::Error error{error_code, error_message, std::nullopt};
    if (error_details) error.details = *error_details;
    Fail(std::move(error));
  }
  void OnNotImplemented() override {
    Fail(velmoran::Error{velmoran::kNotImplemented,
                         method_ + " is not implemented by the application", std::nullopt});
  }

 private:
  void Fail(velmoran::Error error) {
    if constexpr (kTakesAnswerValue<OnAnswer>) {
      on_answer_(velmoran::Outcome<EncodableValue>(std::move(error)));
    } else {
      on_answer_(velmoran::Outcome<void>(std::move(error)));
    }
  }

  OnAnswer on_answer_;
  const std::string method_;
};

}  // namespace internal

// A named channel of method calls over a binary messenger. The channel object is only a way to
// install a handler: the handler it installs keeps its own copies of what it needs and stays in
// the messenger, working, after the channel object is gone, until it is replaced or removed.
// The messenger and the codec are borrowed; the codec must outlive every installed handler
// (codecs from StandardMethodCodec::GetInstance, the default for EncodableValue, live until the
// process ends).
//
// The channel is made and its handlers installed on the platform thread; their results may
// answer from any thread. InvokeMethod may be called from any thread when the messenger has a
// task runner (see BinaryMessenger::GetTaskRunner): a call from another thread is encoded there
// and handed to the platform thread through the runner, which the channel shares, without
// touching the messenger; its result runs on the platform thread with the answer. Once the
// registrar is gone such a call is dropped, its result unanswered. A call on the platform
// thread needs the messenger.
template <typename T = EncodableValue>
class MethodChannel {
 public:
  MethodChannel(BinaryMessenger* messenger, const std::string& name,
                const MethodCodec<T>* codec = &StandardMethodCodec::GetInstance())
      : messenger_(messenger),
        task_runner_(messenger->GetTaskRunner()),
        name_(name),
        codec_(codec) {}
  ~MethodChannel() = default;
  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  // Installs handler for this channel's name, replacing any earlier handler of any channel of
  // that name; an empty handler removes it. Each message is decoded into a call and handed to
  // the handler with a result that answers through the engine exactly once. A message that is
  // no method call is answered as not implemented without reaching the handler.
  void SetMethodCallHandler(MethodCallHandler<T> handler) const {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    messenger_->SetMessageHandler(
        name_, [handler = std::move(handler), codec = codec_, channel_name = name_](
                   const uint8_t* message, size_t message_size, BinaryReply reply) {
          auto result = std::make_unique<EngineMethodResult<T>>(std::move(reply), codec);
          std::unique_ptr<MethodCall<T>> call = internal::DecodeIncomingMethodCall(
              *codec, message, message_size, channel_name, result.get());
          if (!call) return;
          handler(*call, std::move(result));
        });
  }

  // Calls method on the other side of the channel. A non-null result receives the answer (or
  // not implemented, for an empty response) when it arrives; it is dropped unanswered if the
  // engine refuses the message.
  void InvokeMethod(const std::string& method, std::unique_ptr<T> arguments,
                    std::unique_ptr<MethodResult<T>> result = nullptr) const {
    MethodCall<T> call(method, std::move(arguments));
    std::unique_ptr<std::vector<uint8_t>> message = codec_->EncodeMethodCall(call);
    if (!result) {
      internal::SendFromAnyThread(messenger_, task_runner_, name_, message->data(), message->size(),
                                  nullptr);
      return;
    }
    // std::function needs a copyable target: the result travels in a shared holder, and the
    // engine calls the reply once.
    std::shared_ptr<MethodResult<T>> shared_result(std::move(result));
    internal::SendFromAnyThread(
        messenger_, task_runner_, name_, message->data(), message->size(),
        [shared_result, codec = codec_](const uint8_t* reply, size_t reply_size) {
          if (reply_size == 0) {
            shared_result->NotImplemented();
            return;
          }
          codec->DecodeAndProcessResponseEnvelope(reply, reply_size, shared_result.get());
        });
  }

  // Calls method with arguments; on_answer (any function object callable with a
  // velmoran::Outcome<EncodableValue>) gets the answer once, on the platform thread: the
  // success value (null for a success without one), or the error, or the error
  // velmoran::kNotImplemented when the other side does not implement the method. One callable
  // with a velmoran::Outcome<void> instead is told success without the value. Dropped uncalled
  // when the engine refuses the message. Threads as for the form above.
  template <typename OnAnswer, typename U = T,
            typename = std::enable_if_t<std::is_same<U, EncodableValue>::value &&
                                        internal::kTakesAnswer<OnAnswer>>>
  void InvokeMethod(const std::string& method, T arguments, OnAnswer on_answer) const {
    InvokeMethod(method, std::make_unique<T>(std::move(arguments)),
                 std::make_unique<internal::OutcomeResult<OnAnswer>>(std::move(on_answer), method));
  }

 private:
  BinaryMessenger* messenger_;
  // Shared, so that a call from another thread finds it closed, not freed, once the registrar
  // has gone.
  std::shared_ptr<PlatformTaskRunner> task_runner_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter

#endif  // VELMORAN_CHANNEL_METHOD_CHANNEL_H_
