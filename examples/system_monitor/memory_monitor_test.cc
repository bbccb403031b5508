// The memory stream's worker on its own, with a sink that records what reaches it and from
// which thread, so that stopping is seen at the worker itself and not only at the channel.

#include "memory_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <velmoran/sdk.h>

namespace system_monitor {
namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using std::chrono::milliseconds;

// What a RecordingSink saw, shared with the test, which outlives the sink.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<EncodableValue> events;    // successes
  std::vector<std::string> error_codes;  // errors
  std::vector<std::thread::id> threads;  // the caller of each
  bool destroyed = false;

  size_t Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size();
  }
  bool Destroyed() {
    std::lock_guard<std::mutex> lock(mutex);
    return destroyed;
  }
  // True when there are count calls. The minute is only there so that a worker that never
  // sends fails the test instead of hanging it.
  bool WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return threads.size() >= count; });
  }
};

class RecordingSink : public flutter::EventSink<> {
 public:
  explicit RecordingSink(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  ~RecordingSink() override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->destroyed = true;
  }

 protected:
  void OnSuccess(const EncodableValue* event) override {
    Add([&] { record_->events.push_back(event ? *event : EncodableValue()); });
  }
  void OnError(const std::string& code, const std::string&, const EncodableValue*) override {
    Add([&] { record_->error_codes.push_back(code); });
  }
  void OnEndOfStream() override {
    Add([] {});
  }

 private:
  template <typename Change>
  void Add(Change change) {
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      change();
      record_->threads.push_back(std::this_thread::get_id());
    }
    record_->changed.notify_all();
  }

  std::shared_ptr<Record> record_;
};

std::unique_ptr<RecordingSink> SinkFor(const std::shared_ptr<Record>& record) {
  return std::make_unique<RecordingSink>(record);
}

MemoryStatus FixedStatus() {
  MemoryStatus memory;
  memory.total_bytes = int64_t{8} << 30;
  memory.available_bytes = int64_t{6} << 30;
  memory.load_percent = 25;
  return memory;
}

MemoryMonitor::Reader FixedReader() {
  return [] { return std::optional<MemoryStatus>(FixedStatus()); };
}

TEST(MemoryMonitorTest, SendsTheStatusFromItsWorkerEveryInterval) {
  auto record = std::make_shared<Record>();
  MemoryMonitor monitor(FixedReader());
  const auto start = std::chrono::steady_clock::now();
  monitor.Start(SinkFor(record), milliseconds(10));
  ASSERT_TRUE(record->WaitForCalls(3));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  monitor.Stop();

  EXPECT_GE(elapsed, milliseconds(20)) << "the first at once, then one every 10 ms";
  std::lock_guard<std::mutex> lock(record->mutex);
  EXPECT_TRUE(record->error_codes.empty());
  for (const EncodableValue& event : record->events) {
    EXPECT_EQ(event, EncodableValue(EncodableMap{
                         {EncodableValue("totalBytes"), EncodableValue(int64_t{8} << 30)},
                         {EncodableValue("availableBytes"), EncodableValue(int64_t{6} << 30)},
                         {EncodableValue("loadPercent"), EncodableValue(25)},
                     }));
  }
  for (std::thread::id thread : record->threads) {
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(thread, record->threads.front()) << "one worker";
  }
}

TEST(MemoryMonitorTest, SendsAnErrorEventWhenTheSystemTellsNothing) {
  auto record = std::make_shared<Record>();
  MemoryMonitor monitor([] { return std::optional<MemoryStatus>(); });
  monitor.Start(SinkFor(record), milliseconds(10));
  ASSERT_TRUE(record->WaitForCalls(2)) << "the stream goes on";
  monitor.Stop();
  std::lock_guard<std::mutex> lock(record->mutex);
  EXPECT_TRUE(record->events.empty());
  for (const std::string& code : record->error_codes) EXPECT_EQ(code, "unavailable");
}

// Each way the worker ends: after it, the sink is gone and gets no call.
TEST(MemoryMonitorTest, StopRestartAndDestructionEndTheWorkerAtOnce) {
  const struct {
    const char* name;
    void (*end)(std::unique_ptr<MemoryMonitor>& monitor);
  } cases[] = {
      {"stop", [](std::unique_ptr<MemoryMonitor>& monitor) { monitor->Stop(); }},
      {"a new start",
       [](std::unique_ptr<MemoryMonitor>& monitor) {
         monitor->Start(SinkFor(std::make_shared<Record>()), milliseconds(10));
       }},
      {"destruction", [](std::unique_ptr<MemoryMonitor>& monitor) { monitor.reset(); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto record = std::make_shared<Record>();
    auto monitor = std::make_unique<MemoryMonitor>(FixedReader());
    // A day between events: ending must wake the worker, not wait for its next event, which
    // would hang the test until its timeout.
    monitor->Start(SinkFor(record), milliseconds(86400000));
    ASSERT_TRUE(record->WaitForCalls(1));
    test.end(monitor);
    EXPECT_TRUE(record->Destroyed());
    EXPECT_EQ(record->Calls(), 1u) << "ending sends nothing more";
    if (monitor) {
      EXPECT_EQ(monitor->running(), std::string(test.name) != "stop");
    }
  }
}

TEST(MemoryMonitorTest, StopWithoutAWorkerDoesNothing) {
  MemoryMonitor monitor(FixedReader());
  EXPECT_FALSE(monitor.running());
  monitor.Stop();
  EXPECT_FALSE(monitor.running());
}

}  // namespace
}  // namespace system_monitor
