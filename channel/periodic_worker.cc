#include "channel/periodic_worker.h"

#include <algorithm>
#include <utility>

namespace velmoran {

void PeriodicWorker::Start(std::chrono::milliseconds interval, Work work) {
  Stop();
  work_ = std::move(work);
  interval_ = std::clamp(interval, kMinInterval, kMaxInterval);
  stopping_ = false;  // no worker runs: nothing else reads it now
  worker_ = std::thread(&PeriodicWorker::Run, this);
}

void PeriodicWorker::Stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
  work_ = nullptr;
  interval_ = std::chrono::milliseconds(0);
}

void PeriodicWorker::Run() {
  const std::chrono::milliseconds interval = interval_;
  auto deadline = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    if (work_) work_();
    // Every interval from the start; after a stall the next call comes an interval later
    // rather than in a burst catching up.
    deadline += interval;
    const auto now = std::chrono::steady_clock::now();
    if (deadline < now) deadline = now + interval;
    lock.lock();
    wake_.wait_until(lock, deadline, [this] { return stopping_; });
  }
}

}  // namespace velmoran
