#include "memory_monitor.h"

#include <utility>

namespace system_monitor {

MemoryMonitor::MemoryMonitor(Reader read) : read_(std::move(read)) {}

MemoryMonitor::~MemoryMonitor() { Stop(); }

void MemoryMonitor::Start(std::unique_ptr<flutter::EventSink<>> sink,
                          std::chrono::milliseconds interval) {
  Stop();
  sink_ = std::move(sink);
  stopping_ = false;  // no worker runs: nothing else reads it now
  worker_ = std::thread(&MemoryMonitor::Run, this, sink_.get(), interval);
}

void MemoryMonitor::Stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
  sink_.reset();
}

void MemoryMonitor::Run(flutter::EventSink<>* sink, std::chrono::milliseconds interval) {
  auto deadline = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    std::optional<MemoryStatus> memory = read_();
    if (memory) {
      sink->Success(velmoran::ToValue(*memory));
    } else {
      sink->Error(kUnavailableCode, kUnavailableMessage);
    }
    // Every interval from the start; after a stall (a suspended machine) the next event comes
    // an interval later rather than in a burst catching up.
    deadline += interval;
    const auto now = std::chrono::steady_clock::now();
    if (deadline < now) deadline = now + interval;
    lock.lock();
    wake_.wait_until(lock, deadline, [this] { return stopping_; });
  }
}

}  // namespace system_monitor
