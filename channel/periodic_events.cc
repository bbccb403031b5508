#include "channel/periodic_events.h"

#include <algorithm>

namespace velmoran {

void PeriodicEvents::StartSending(std::unique_ptr<flutter::EventSink<>> sink,
                                  std::chrono::milliseconds interval, Send send) {
  Stop();
  sink_ = std::move(sink);
  send_ = std::move(send);
  interval_ = std::clamp(interval, kMinInterval, kMaxInterval);
  stopping_ = false;  // no worker runs: nothing else reads it now
  worker_ = std::thread(&PeriodicEvents::Run, this);
}

void PeriodicEvents::Stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
  sink_.reset();
  send_ = nullptr;
  interval_ = std::chrono::milliseconds(0);
}

void PeriodicEvents::Run() {
  // sink_, send_ and interval_ are set before the worker starts and left alone until it is
  // joined.
  const std::chrono::milliseconds interval = interval_;
  auto deadline = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    send_(*sink_);
    // Every interval from the start; after a stall (a suspended machine) the next event comes
    // an interval later rather than in a burst catching up.
    deadline += interval;
    const auto now = std::chrono::steady_clock::now();
    if (deadline < now) deadline = now + interval;
    lock.lock();
    wake_.wait_until(lock, deadline, [this] { return stopping_; });
  }
}

}  // namespace velmoran
