#ifndef VELMORAN_CHANNEL_EVENT_SINK_H_
#define VELMORAN_CHANNEL_EVENT_SINK_H_

#include <string>

#include "codec/encodable_value.h"

namespace flutter {

// Where a stream handler sends the events of one stream to the application: values, errors,
// and the end of the stream. The handler gets a sink with each listen and owns it; it may keep
// it for as long as it likes, since a sink of a stream that has ended (by its end of stream, a
// cancel, a newer listen, the handler's removal or the registrar's end) drops its calls quietly.
// Any thread may use a sink: on the platform thread its calls go out at once; from another
// thread they go out from the platform thread, in the order that thread made them, without the
// caller waiting for it. Several threads may share one sink; keeping it alive while they use it is
// up to its holder (a shared_ptr serves).
//
// The public operations are not virtual and only forward to the protected On... hooks, so that
// every implementation sees the same narrow set of calls: a value is passed as a pointer that is
// null when there is none.
template <typename T = EncodableValue>
class EventSink {
 public:
  EventSink() = default;
  virtual ~EventSink() = default;

  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // Sends an event.
  void Success(const T& event) { OnSuccess(&event); }
  // Sends a null event.
  void Success() { OnSuccess(nullptr); }
  // Sends an error event with a code, a message and details.
  void Error(const std::string& error_code, const std::string& error_message,
             const T& error_details) {
    OnError(error_code, error_message, &error_details);
  }
  // Sends an error event with a code and an optional message, without details.
  void Error(const std::string& error_code, const std::string& error_message = "") {
    OnError(error_code, error_message, nullptr);
  }
  // Ends the stream: the application's stream closes, and the sink sends nothing more.
  void EndOfStream() { OnEndOfStream(); }

 protected:
  // The pointers passed to the hooks are valid only during the hook call.
  virtual void OnSuccess(const T* event) = 0;
  virtual void OnError(const std::string& error_code, const std::string& error_message,
                       const T* error_details) = 0;
  virtual void OnEndOfStream() = 0;
};

}  // namespace flutter

#endif  // VELMORAN_CHANNEL_EVENT_SINK_H_
