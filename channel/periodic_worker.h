#ifndef VELMORAN_CHANNEL_PERIODIC_WORKER_H_
#define VELMORAN_CHANNEL_PERIODIC_WORKER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velmoran {

// A thread of its own that does some work at a steady pace: at once as it starts, then every
// interval, until it is stopped. The work is anything that takes no arguments (send an event,
// publish a texture frame), so that a plugin that does something every so often needs no
// thread, mutex, condition variable or stop flag of its own:
//
//   frames_.Start(std::chrono::milliseconds(16), [this] { PublishNextFrame(); });
//
// Owns the thread and the work. Start, Stop and the destructor are called on one thread at a
// time (the platform thread, in a plugin), never from the work itself, which runs on the worker
// thread alone. Stop wakes the worker at once, even in the middle of a long interval, and joins
// it: when it returns the work is not running and never runs again, and it has been destroyed.
// A plugin keeps this as its last member, so that it stops before what the work uses goes.
class PeriodicWorker {
 public:
  using Work = std::function<void()>;

  PeriodicWorker() = default;
  ~PeriodicWorker() { Stop(); }
  PeriodicWorker(const PeriodicWorker&) = delete;
  PeriodicWorker& operator=(const PeriodicWorker&) = delete;

  // The interval is taken as at least kMinInterval, so that a worker never spins, and at most
  // kMaxInterval, so that its deadlines stay far from overflowing the clock.
  static constexpr std::chrono::milliseconds kMinInterval{1};
  static constexpr std::chrono::milliseconds kMaxInterval{std::chrono::hours(24 * 366)};

  // Stops a worker already running, then starts one that calls work at once and then every
  // interval (within the limits above), counted from the start. A call that runs past the next
  // one's time, or a stall (a suspended machine), puts the next call an interval after it, not
  // in a burst that catches up.
  void Start(std::chrono::milliseconds interval, Work work);

  // Stops the worker and destroys its work; nothing when none runs.
  void Stop();

  // Whether a worker runs (from Start to Stop).
  bool running() const { return worker_.joinable(); }
  // The interval the running worker keeps, Start's within the limits above; zero when none runs.
  std::chrono::milliseconds interval() const { return interval_; }

 private:
  // The worker's loop: works, then waits until the next deadline or until stopped.
  void Run();

  // Set before the worker starts and reset after it has been joined: only the worker reads
  // them meanwhile.
  Work work_;
  std::chrono::milliseconds interval_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread worker_;
};

}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_PERIODIC_WORKER_H_
