#ifndef SYSTEM_MONITOR_MEMORY_MONITOR_H_
#define SYSTEM_MONITOR_MEMORY_MONITOR_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <velmoran/sdk.h>

#include "memory_status.h"

namespace system_monitor {

// The error code and message of a memory status that the system does not tell.
constexpr char kUnavailableCode[] = "unavailable";
constexpr char kUnavailableMessage[] = "The system does not tell its memory figures";

// The interval of the memory stream: intervalMs of listen's arguments, an integer from
// kMinInterval to kMaxInterval milliseconds; kDefaultInterval when the arguments are null or a
// map without intervalMs. Other arguments refuse the listen with "bad_arguments".
constexpr std::chrono::milliseconds kDefaultInterval{1000};
constexpr std::chrono::milliseconds kMinInterval{10};
// A day; the bound keeps the worker's deadline arithmetic far from overflowing.
constexpr std::chrono::milliseconds kMaxInterval{86400000};

// One worker thread that sends the memory status through an event sink: the first event as it
// starts, then one every interval, each the MemoryStatus map, or the error event
// kUnavailableCode when the reader gets nothing. The sink is used from the worker thread alone,
// which the library allows: the events go out from the platform thread.
//
// Owns the worker and the sink. Start, Stop and the destructor are called on one thread (the
// platform thread, in the plugin); Stop wakes the worker at once and joins it, so no event is
// sent after it returns and the sink is gone with it.
class MemoryMonitor {
 public:
  using Reader = std::function<std::optional<MemoryStatus>()>;

  // read is called on the worker thread; by default the system's ReadMemoryStatus.
  explicit MemoryMonitor(Reader read = ReadMemoryStatus);
  ~MemoryMonitor();

  MemoryMonitor(const MemoryMonitor&) = delete;
  MemoryMonitor& operator=(const MemoryMonitor&) = delete;

  // Stops a worker already running, then starts one sending to sink every interval.
  void Start(std::unique_ptr<flutter::EventSink<>> sink, std::chrono::milliseconds interval);
  // Stops the worker and destroys its sink; nothing when none runs.
  void Stop();
  bool running() const { return worker_.joinable(); }

 private:
  // The worker's loop: sends, then waits until the next deadline or until stopped.
  void Run(flutter::EventSink<>* sink, std::chrono::milliseconds interval);

  const Reader read_;
  std::unique_ptr<flutter::EventSink<>> sink_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread worker_;
};

}  // namespace system_monitor

#endif  // SYSTEM_MONITOR_MEMORY_MONITOR_H_
