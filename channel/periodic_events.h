#ifndef VELMORAN_CHANNEL_PERIODIC_EVENTS_H_
#define VELMORAN_CHANNEL_PERIODIC_EVENTS_H_

#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

#include "channel/event_sink.h"
#include "channel/outcome.h"
#include "channel/periodic_worker.h"
#include "channel/typed_value.h"

namespace velmoran {

// Sends outcome through sink: its value as an event, written as ToValue writes it (null for an
// Outcome<void>), or its error as an error event with the error's code, message and details.
// Any thread that may use sink.
template <typename T>
void SendEvent(flutter::EventSink<>& sink, const Outcome<T>& outcome) {
  if (outcome) {
    if constexpr (std::is_void<T>::value) {
      sink.Success();
    } else {
      sink.Success(ToValue(*outcome));
    }
  } else if (outcome.error().details) {
    sink.Error(outcome.error().code, outcome.error().message, *outcome.error().details);
  } else {
    sink.Error(outcome.error().code, outcome.error().message);
  }
}

// The worker thread of a stream that sends what a function reads at a steady pace: the first
// event as it starts, then one every interval, each the Outcome the function returns (see
// SendEvent). The usual way to serve a listen that asks for figures every so often:
//
// clang-format off
//   [this](const flutter::EncodableValue* arguments,
//          std::unique_ptr<flutter::EventSink<>> events) {
//     velmoran::ArgumentReader reader(arguments);
//     const int64_t every = reader.Get<int64_t>("everyMs", {10, 60000}, 1000);
//     if (reader.ok()) {
//       ticks_.Start(std::move(events), std::chrono::milliseconds(every), &ReadTicks);
//     }
//     return velmoran::StreamError(reader);
//   }
// clang-format on
//
// and ticks_.Stop() on cancel. The sink is used from the worker thread alone, which the sink
// allows: the events go out from the platform thread. The worker is a PeriodicWorker
// (periodic_worker.h), whose pace and limits these are.
//
// Owns the worker, the sink and the function. Start, Stop and the destructor are called on one
// thread (the platform thread, in a plugin), never from the function; Stop wakes the worker at
// once and joins it, so no event is sent after it returns and the sink is gone with it. A plugin
// keeps this as its last member, so that it stops before the handlers that refer to it go.
class PeriodicEvents {
 public:
  PeriodicEvents() = default;
  ~PeriodicEvents() { Stop(); }

  PeriodicEvents(const PeriodicEvents&) = delete;
  PeriodicEvents& operator=(const PeriodicEvents&) = delete;

  // The interval is taken as at least kMinInterval, so that a worker never spins, and at most
  // kMaxInterval, so that its deadlines stay far from overflowing the clock.
  static constexpr std::chrono::milliseconds kMinInterval = PeriodicWorker::kMinInterval;
  static constexpr std::chrono::milliseconds kMaxInterval = PeriodicWorker::kMaxInterval;

  // Stops a worker already running, then starts one that sends read() through sink every
  // interval. read takes no arguments and returns an Outcome<T> of a type that ToValue writes
  // (or an Outcome<void>, sent as a null event); it is called on the worker thread.
  template <typename Read>
  void Start(std::unique_ptr<flutter::EventSink<>> sink, std::chrono::milliseconds interval,
             Read read) {
    Stop();
    sink_ = std::move(sink);
    worker_.Start(interval, [events = sink_.get(), read = std::move(read)]() mutable {
      SendEvent(*events, read());
    });
  }

  // Stops the worker and destroys its sink and its function; nothing when none runs.
  void Stop() {
    worker_.Stop();
    sink_.reset();
  }

  // Whether a worker runs (from Start to Stop).
  bool running() const { return worker_.running(); }
  // The interval the running worker keeps, Start's within the limits above; zero when none runs.
  std::chrono::milliseconds interval() const { return worker_.interval(); }

 private:
  // Set before the worker starts and reset after it has been joined: the worker alone uses it
  // meanwhile.
  std::unique_ptr<flutter::EventSink<>> sink_;
  PeriodicWorker worker_;
};

}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_PERIODIC_EVENTS_H_
