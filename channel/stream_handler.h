#ifndef VELMORAN_CHANNEL_STREAM_HANDLER_H_
#define VELMORAN_CHANNEL_STREAM_HANDLER_H_

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "channel/event_sink.h"
#include "codec/encodable_value.h"

namespace flutter {

// Why a listen or a cancel failed; the application receives it as the error of its call.
// Owns its details (null for none).
template <typename T = EncodableValue>
struct StreamHandlerError {
  StreamHandlerError(const std::string& code, const std::string& message,
                     std::unique_ptr<T> details = nullptr)
      : error_code(code), error_message(message), error_details(std::move(details)) {}

  const std::string error_code;
  const std::string error_message;
  const std::unique_ptr<T> error_details;
};

// Starts and stops the one stream of an event channel when the application listens and cancels.
// An event channel owns its handler, and calls it on the platform thread only, one call at a
// time. Removing or replacing the handler ends its stream without calling OnCancel: the handler
// is destroyed, and its destructor is where a stream's resources are released.
template <typename T = EncodableValue>
class StreamHandler {
 public:
  StreamHandler() = default;
  virtual ~StreamHandler() = default;

  StreamHandler(const StreamHandler&) = delete;
  StreamHandler& operator=(const StreamHandler&) = delete;

  // The application listens: start sending events to events, which the handler now owns.
  // arguments are the listen call's (a null value when it had none), valid during the call.
  // Returns null on success; an error answers the listen with it and ends the stream: the sink
  // drops its calls from then on. Events sent while OnListen runs have gone out already.
  virtual std::unique_ptr<StreamHandlerError<T>> OnListen(const T* arguments,
                                                          std::unique_ptr<EventSink<T>> events) = 0;

  // The application cancels the stream, or listens anew while it is active (arguments then
  // null). The stream's sink is already quiet. Returns null on success, or the error to answer
  // the cancel with.
  virtual std::unique_ptr<StreamHandlerError<T>> OnCancel(const T* arguments) = 0;
};

// The listen part of a stream handler made of functions.
template <typename T = EncodableValue>
using StreamHandlerListen = std::function<std::unique_ptr<StreamHandlerError<T>>(
    const T* arguments, std::unique_ptr<EventSink<T>> events)>;

// The cancel part of a stream handler made of functions.
template <typename T = EncodableValue>
using StreamHandlerCancel =
    std::function<std::unique_ptr<StreamHandlerError<T>>(const T* arguments)>;

// A stream handler made of two functions, which it owns. An empty function succeeds without
// doing anything (a listen without a function drops its sink).
//
// The functions may be lambdas without a written return type: one that returns nothing always
// succeeds, and one that returns null or an error (as velmoran::StreamError makes) answers so.
template <typename T = EncodableValue>
class StreamHandlerFunctions : public StreamHandler<T> {
 public:
  StreamHandlerFunctions(StreamHandlerListen<T> on_listen, StreamHandlerCancel<T> on_cancel)
      : on_listen_(std::move(on_listen)), on_cancel_(std::move(on_cancel)) {}
  template <
      typename Listen, typename Cancel,
      typename = std::enable_if_t<!(std::is_convertible<Listen, StreamHandlerListen<T>>::value &&
                                    std::is_convertible<Cancel, StreamHandlerCancel<T>>::value)>>
  StreamHandlerFunctions(Listen on_listen, Cancel on_cancel)
      : on_listen_(Succeeding<StreamHandlerListen<T>, const T*, std::unique_ptr<EventSink<T>>>(
            std::move(on_listen))),
        on_cancel_(Succeeding<StreamHandlerCancel<T>, const T*>(std::move(on_cancel))) {}

  std::unique_ptr<StreamHandlerError<T>> OnListen(const T* arguments,
                                                  std::unique_ptr<EventSink<T>> events) override {
    if (!on_listen_) return nullptr;
    return on_listen_(arguments, std::move(events));
  }

  std::unique_ptr<StreamHandlerError<T>> OnCancel(const T* arguments) override {
    if (!on_cancel_) return nullptr;
    return on_cancel_(arguments);
  }

 private:
  // function as a Stored, a function that returns nothing made to return null.
  template <typename Stored, typename... Arguments, typename Function>
  static Stored Succeeding(Function function) {
    if constexpr (std::is_invocable<Function&, Arguments...>::value) {
      if constexpr (std::is_void<std::invoke_result_t<Function&, Arguments...>>::value) {
        return [function = std::move(function)](
                   Arguments... arguments) mutable -> std::unique_ptr<StreamHandlerError<T>> {
          function(std::forward<Arguments>(arguments)...);
          return nullptr;
        };
      } else {
        return Stored(std::move(function));
      }
    } else {
      return Stored(std::move(function));
    }
  }

  StreamHandlerListen<T> on_listen_;
  StreamHandlerCancel<T> on_cancel_;
};

}  // namespace flutter

#endif  // VELMORAN_CHANNEL_STREAM_HANDLER_H_
