#ifndef VELMORAN_CHANNEL_METHODS_H_
#define VELMORAN_CHANNEL_METHODS_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "channel/engine_method_result.h"
#include "channel/handler_registration.h"
#include "channel/method_call.h"
#include "channel/method_result.h"
#include "channel/outcome.h"
#include "channel/typed_bytes.h"
#include "channel/typed_value.h"
#include "codec/byte_streams.h"
#include "codec/encodable_value.h"
#include "engine/binary_messenger.h"

namespace velmoran {

namespace internal {

// The result of one call on a Methods channel: answers through the message's reply with the
// standard method codec, as the channels' results do, and writes a typed success value straight
// into its envelope, without making an EncodableValue of it first.
class MethodsResult : public flutter::MethodResult<> {
 public:
  explicit MethodsResult(flutter::BinaryReply reply) : reply_(std::move(reply)) {}

  template <typename Response>
  void SuccessTyped(const Response& value) {
    // Room for a short answer made with the start, so that most envelopes take one allocation.
    const std::vector<uint8_t>& start = SuccessEnvelopeStart();
    std::vector<uint8_t> envelope;
    envelope.reserve(start.size() + flutter::ByteBufferStreamWriter::kFirstCapacity);
    envelope.assign(start.begin(), start.end());
    flutter::ByteBufferStreamWriter writer(&envelope);
    WriteTyped(value, &writer);
    reply_.SendResponseData(&envelope);
  }

 protected:
  void OnSuccess(const flutter::EncodableValue* result) override;
  void OnError(const std::string& error_code, const std::string& error_message,
               const flutter::EncodableValue* error_details) override;
  void OnNotImplemented() override;

 private:
  // The bytes of a success envelope before its value.
  static const std::vector<uint8_t>& SuccessEnvelopeStart();

  flutter::internal::ReplyManager reply_;
};

// The result of one call as its handler needs it: a MethodsResult that lives for the handler's
// call, where the handler answers before it returns (made on the stack from the message's reply),
// or one that the handler keeps to answer later (on the heap). Made already when the call was
// decoded the general way, which answers through a result of its own on failure.
class PendingResult {
 public:
  explicit PendingResult(flutter::BinaryReply reply) : reply_(std::move(reply)) {}
  explicit PendingResult(std::unique_ptr<MethodsResult> made) : made_(std::move(made)) {}

  // Calls answer(MethodsResult&) with the result, for the length of that call. Once only, and
  // not after Keep().
  template <typename Answer>
  void Now(Answer&& answer) {
    if (made_) {
      answer(*made_);
      return;
    }
    MethodsResult result(std::move(reply_));
    answer(result);
  }
  // The result, to be kept. Once only, and not after Now().
  std::unique_ptr<MethodsResult> Keep() {
    if (made_) return std::move(made_);
    return std::make_unique<MethodsResult>(std::move(reply_));
  }

 private:
  flutter::BinaryReply reply_;
  std::unique_ptr<MethodsResult> made_;
};

// What Responder copies share: the call's result and whether it has been answered.
class ResponderState {
 public:
  explicit ResponderState(std::unique_ptr<MethodsResult> result) : result_(std::move(result)) {}
  // The result for the first caller only; later callers get null after a line on standard
  // error, as a second answer of any result does.
  MethodsResult* Take();

 private:
  std::atomic<bool> answered_{false};
  const std::unique_ptr<MethodsResult> result_;
};

// A call's arguments as a handler gets them: decoded already, or where they start in the message,
// to be read from there in place when the handler's Request allows (see typed_bytes.h), and
// decoded only otherwise. The message is borrowed for the handler's call.
struct CallArguments {
  const flutter::EncodableValue* decoded;  // null: read them from the message
  const uint8_t* message;
  size_t size;
  size_t position;
};

// Checks arguments that the handler ignores without reading them: those that the decoder would
// report are decoded, so that the reports are the same as when every call's arguments were
// decoded.
void CheckIgnoredArguments(const CallArguments& arguments);

// A list of types, as a tag.
template <typename... T>
struct Types {};

// The return type and the parameters of a handler: a function, a function pointer, or an
// object with one operator() (a lambda that is not generic).
template <typename F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <typename R, typename... A>
struct CallableTraits<R (*)(A...)> {
  using Result = R;
  using Parameters = Types<std::decay_t<A>...>;
};
template <typename R, typename... A>
struct CallableTraits<R(A...)> : CallableTraits<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...) const> : CallableTraits<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...)> : CallableTraits<R (*)(A...)> {};

// Answers result with outcome: its value (null for an Outcome<void>), or its error.
template <typename Response>
void Respond(MethodsResult& result, const Outcome<Response>& outcome) {
  if constexpr (std::is_void<Response>::value) {
    Answer(result, outcome);
  } else if (outcome) {
    result.SuccessTyped(*outcome);
  } else {
    Answer(result, outcome.error());
  }
}

// What a handler of the synchronous forms returns: an Outcome of the Response. (A handler that
// returns something else would be called to no purpose: the call could not be answered.)
template <typename R>
struct IsOutcome : std::false_type {};
template <typename T>
struct IsOutcome<Outcome<T>> : std::true_type {};

}  // namespace internal

// The one answer to a method call that a handler of the asynchronous form gives later: copies
// share it, the first answer goes out and a later one writes a line and sends nothing. Any
// thread may answer; the answer is written on that thread. Dropped unanswered, the call is left
// without an answer, as a result destroyed unanswered is.
//
//   responder(value);                        success with the value
//   responder(velmoran::Error{"code", "message"});   the error
//
// A Responder<void> answers success with a null result: responder.Success().
template <typename Response>
class Responder {
 public:
  explicit Responder(std::shared_ptr<internal::ResponderState> state) : state_(std::move(state)) {}

  void operator()(const Outcome<Response>& outcome) const {
    internal::MethodsResult* result = state_->Take();
    if (result != nullptr) internal::Respond(*result, outcome);
  }

  // Success with a null result; only a Responder<void> has it.
  template <typename R = Response, typename = std::enable_if_t<std::is_void<R>::value>>
  void Success() const {
    (*this)(Outcome<void>());
  }

 private:
  std::shared_ptr<internal::ResponderState> state_;
};

// The methods of one method channel, each a typed handler, installed with the standard codec
// when this is made and removed when it goes (the channel then answers nothing). Handlers take
// one of these forms, for any Request and Response that typed_value.h can read and write:
//
//   Outcome<Response>()                                   arguments ignored
//   Outcome<Response>(const Request&)                     arguments read as a Request
//   void(const Request&, Responder<Response>)             answered later, from any thread
//   void(Responder<Response>)
//
// Arguments that cannot be read as the Request are answered with the error "bad_arguments"
// and the reader's message, without calling the handler; null arguments read as an empty map
// for a struct. A method without a handler is answered as not implemented, and so is a message
// that is no method call. A Response value is answered as success, written as ToValue would
// write it; an Error is answered as the error. A method that has no value to answer with
// returns Outcome<void> (or answers through a Responder<void>): success is answered with null.
//
// Made, given handlers and destroyed on the platform thread, where the handlers run; the
// messenger is borrowed and must outlive this. A handler added for a method that has one
// replaces it; a handler may do that to its own method, or destroy this, while it runs: it
// finishes as itself, and the change serves the next call.
class Methods {
 public:
  Methods(flutter::BinaryMessenger* messenger, const std::string& channel);
  Methods(const Methods&) = delete;
  Methods& operator=(const Methods&) = delete;

  template <typename Handler>
  Methods& On(const std::string& method, Handler handler) {
    using Traits = internal::CallableTraits<std::remove_pointer_t<std::decay_t<Handler>>>;
    (*table_)[method] =
        std::make_shared<const Entry>(Wrap(std::move(handler), typename Traits::Parameters{},
                                           static_cast<typename Traits::Result*>(nullptr)));
    return *this;
  }

 private:
  using Entry = std::function<void(const internal::CallArguments& arguments,
                                   internal::PendingResult& result)>;
  // Shared: a call runs its handler through a share of its own, so that the handler may replace
  // its entry, or its Methods may go, while it runs.
  using Table = std::map<std::string, std::shared_ptr<const Entry>, std::less<>>;

  // The arguments as a Request, or null after answering result with the reason.
  template <typename Request>
  static std::optional<Request> Read(const flutter::EncodableValue* arguments,
                                     flutter::MethodResult<>& result) {
    static const flutter::EncodableValue kNull;
    const flutter::EncodableValue* value = arguments ? arguments : &kNull;
    static const flutter::EncodableValue kEmptyMap{flutter::EncodableMap{}};
    if (internal::HasFields<Request>::value && value->IsNull()) value = &kEmptyMap;
    Outcome<Request> request = FromValue<Request>(*value, "arguments");
    if (!request) {
      Answer(result, request.error());
      return std::nullopt;
    }
    return std::move(request).value();
  }
  template <typename Request>
  static std::optional<Request> Read(const internal::CallArguments& arguments,
                                     flutter::MethodResult<>& result) {
    if (arguments.decoded != nullptr) return Read<Request>(arguments.decoded, result);
    return internal::ReadInPlaceOr<Request>(arguments.message, arguments.size, arguments.position,
                                            [&result](const flutter::EncodableValue& decoded) {
                                              return Read<Request>(&decoded, result);
                                            });
  }

  // Outcome<Response>()
  template <typename Handler, typename R>
  static Entry Wrap(Handler handler, internal::Types<>, R*) {
    static_assert(internal::IsOutcome<std::remove_cv_t<R>>::value,
                  "a method handler returns an Outcome<Response> (Outcome<void> to answer null), "
                  "or takes a Responder<Response> to answer later");
    return [handler = std::move(handler)](const internal::CallArguments& arguments,
                                          internal::PendingResult& pending) {
      pending.Now([&](internal::MethodsResult& result) {
        internal::CheckIgnoredArguments(arguments);
        internal::Respond(result, handler());
      });
    };
  }
  // Outcome<Response>(const Request&)
  template <typename Handler, typename Request, typename R>
  static Entry Wrap(Handler handler, internal::Types<Request>, R*) {
    static_assert(internal::IsOutcome<std::remove_cv_t<R>>::value,
                  "a method handler returns an Outcome<Response> (Outcome<void> to answer null), "
                  "or takes a Responder<Response> to answer later");
    return [handler = std::move(handler)](const internal::CallArguments& arguments,
                                          internal::PendingResult& pending) {
      pending.Now([&](internal::MethodsResult& result) {
        std::optional<Request> request = Read<Request>(arguments, result);
        if (request) internal::Respond(result, handler(*request));
      });
    };
  }
  // void(Responder<Response>)
  template <typename Handler, typename Response>
  static Entry Wrap(Handler handler, internal::Types<Responder<Response>>, void*) {
    return [handler = std::move(handler)](const internal::CallArguments& arguments,
                                          internal::PendingResult& pending) {
      internal::CheckIgnoredArguments(arguments);
      handler(Responder<Response>(std::make_shared<internal::ResponderState>(pending.Keep())));
    };
  }
  // void(const Request&, Responder<Response>)
  template <typename Handler, typename Request, typename Response>
  static Entry Wrap(Handler handler, internal::Types<Request, Responder<Response>>, void*) {
    return [handler = std::move(handler)](const internal::CallArguments& arguments,
                                          internal::PendingResult& pending) {
      std::unique_ptr<internal::MethodsResult> result = pending.Keep();
      std::optional<Request> request = Read<Request>(arguments, *result);
      if (!request) return;
      handler(*request,
              Responder<Response>(std::make_shared<internal::ResponderState>(std::move(result))));
    };
  }

  const std::shared_ptr<Table> table_;
  HandlerRegistration registration_;
};

}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_METHODS_H_
