#include "memory_monitor.h"

#include <cstdint>
#include <string>
#include <utility>

namespace system_monitor {

using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter::StreamHandlerError;

EncodableValue MemoryStatusValue(const MemoryStatus& memory) {
  return EncodableValue(EncodableMap{
      {EncodableValue("totalBytes"), EncodableValue(memory.total_bytes)},
      {EncodableValue("availableBytes"), EncodableValue(memory.available_bytes)},
      {EncodableValue("loadPercent"), EncodableValue(memory.load_percent)},
  });
}

std::unique_ptr<StreamHandlerError<>> ReadInterval(const EncodableValue* arguments,
                                                   std::chrono::milliseconds* interval) {
  *interval = kDefaultInterval;
  if (arguments == nullptr || arguments->IsNull()) return nullptr;
  const auto* options = arguments->GetIf<EncodableMap>();
  if (options == nullptr) {
    return std::make_unique<StreamHandlerError<>>(
        "bad_arguments", "listen takes null or a map such as {\"intervalMs\": 1000}",
        std::make_unique<EncodableValue>(*arguments));
  }
  auto found = options->find(EncodableValue("intervalMs"));
  if (found == options->end()) return nullptr;
  // The application sends an int as a 32-bit integer when it fits, else as a 64-bit one.
  std::optional<int64_t> milliseconds;
  if (const auto* small = found->second.GetIf<int32_t>()) milliseconds = *small;
  if (const auto* large = found->second.GetIf<int64_t>()) milliseconds = *large;
  if (!milliseconds || *milliseconds < kMinInterval.count() ||
      *milliseconds > kMaxInterval.count()) {
    return std::make_unique<StreamHandlerError<>>("bad_interval",
                                                  "intervalMs must be an integer from " +
                                                      std::to_string(kMinInterval.count()) +
                                                      " to " + std::to_string(kMaxInterval.count()),
                                                  std::make_unique<EncodableValue>(found->second));
  }
  *interval = std::chrono::milliseconds(*milliseconds);
  return nullptr;
}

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
      sink->Success(MemoryStatusValue(*memory));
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
