#ifndef VELMORAN_CHANNEL_PERIODIC_EVENTS_H_
#define VELMORAN_CHANNEL_PERIODIC_EVENTS_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "channel/event_sink.h"
#include "channel/outcome.h"
#include "channel/typed_value.h"

namespace velmoran {

// Sends outcome through sink: its value as an event, written as ToValue writes it, or its error
// as an error event with the error's code, message and details. Any thread that may use sink.
template <typename T>
void SendEvent(flutter::EventSink<>& sink, const Outcome<T>& outcome) {
  if (outcome) {
    sink.Success(ToValue(*outcome));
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
//     return reader.StreamError();
//   }
// clang-format on
//
// and ticks_.Stop() on cancel. The sink is used from the worker thread alone, which the sink
// allows: the events go out from the platform thread.
//
// Owns the worker, the sink and the function. Start, Stop and the destructor are called on one
// thread (the platform thread, in a plugin); Stop wakes the worker at once and joins it, so no
// event is sent after it returns and the sink is gone with it. A plugin keeps this as its last
// member, so that it stops before the handlers that refer to it go.
class PeriodicEvents {
 public:
  PeriodicEvents() = default;
  ~PeriodicEvents() { Stop(); }

  PeriodicEvents(const PeriodicEvents&) = delete;
  PeriodicEvents& operator=(const PeriodicEvents&) = delete;

  // The interval is taken as at least kMinInterval, so that a worker never spins, and at most
  // kMaxInterval, so that its deadlines stay far from overflowing the clock.
  static constexpr std::chrono::milliseconds kMinInterval{1};
  static constexpr std::chrono::milliseconds kMaxInterval{std::chrono::hours(24 * 366)};

  // Stops a worker already running, then starts one that sends read() through sink every
  // interval. read takes no arguments and returns an Outcome<T> of a type that ToValue writes;
  // it is called on the worker thread.
  template <typename Read>
  void Start(std::unique_ptr<flutter::EventSink<>> sink, std::chrono::milliseconds interval,
             Read read) {
    StartSending(std::move(sink), interval, [read = std::move(read)](flutter::EventSink<>& events) {
      SendEvent(events, read());
    });
  }

  // Stops the worker and destroys its sink and its function; nothing when none runs.
  void Stop();

  // Whether a worker runs (from Start to Stop).
  bool running() const { return worker_.joinable(); }
  // The interval the running worker keeps, Start's within the limits above; zero when none runs.
  std::chrono::milliseconds interval() const { return interval_; }

 private:
  using Send = std::function<void(flutter::EventSink<>& sink)>;

  void StartSending(std::unique_ptr<flutter::EventSink<>> sink, std::chrono::milliseconds interval,
                    Send send);
  // The worker's loop: sends, then waits until the next deadline or until stopped.
  void Run();

  std::unique_ptr<flutter::EventSink<>> sink_;
  Send send_;
  // Set before the worker starts and reset after it has been joined, as sink_ and send_.
  std::chrono::milliseconds interval_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread worker_;
};

}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_PERIODIC_EVENTS_H_
