// The periodic worker on its own, with a sink that records what reaches it and from which
// thread, so that stopping is seen at the worker itself and not only at a channel.

#include "channel/periodic_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "codec/encodable_value.h"

namespace velmoran {
namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using std::chrono::milliseconds;

// What a RecordingSink saw, shared with the test, which outlives the sink.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<EncodableValue> events;    // successes
  std::vector<Error> errors;             // error events, details null when there are none
  std::vector<std::thread::id> threads;  // the caller of each
  std::vector<std::chrono::steady_clock::time_point> times;  // when each came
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
  void OnError(const std::string& code, const std::string& message,
               const EncodableValue* details) override {
    Add([&] {
      record_->errors.push_back(velmoran::Error{
          code, message, details ? std::optional<EncodableValue>(*details) : std::nullopt});
    });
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
      record_->times.push_back(std::chrono::steady_clock::now());
    }
    record_->changed.notify_all();
  }

  std::shared_ptr<Record> record_;
};

std::unique_ptr<RecordingSink> SinkFor(const std::shared_ptr<Record>& record) {
  return std::make_unique<RecordingSink>(record);
}

struct Status {
  int64_t total = 0;
  int32_t load = 0;
  static constexpr auto Fields() {
    return std::make_tuple(Field("total", &Status::total), Field("load", &Status::load));
  }
};

Outcome<Status> FixedStatus() { return Status{int64_t{8} << 30, 25}; }

TEST(PeriodicEventsTest, SendsWhatItReadsFromItsWorkerEveryInterval) {
  auto record = std::make_shared<Record>();
  PeriodicEvents events;
  events.Start(SinkFor(record), milliseconds(10), &FixedStatus);
  EXPECT_EQ(events.interval(), milliseconds(10));
  ASSERT_TRUE(record->WaitForCalls(3)) << "the first at once, then one every interval";
  events.Stop();

  std::lock_guard<std::mutex> lock(record->mutex);
  EXPECT_TRUE(record->errors.empty());
  for (const EncodableValue& event : record->events) {
    EXPECT_EQ(event, EncodableValue(EncodableMap{
                         {EncodableValue("total"), EncodableValue(int64_t{8} << 30)},
                         {EncodableValue("load"), EncodableValue(25)},
                     }));
  }
  for (std::thread::id thread : record->threads) {
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(thread, record->threads.front()) << "one worker";
  }
}

TEST(PeriodicEventsTest, SendsErrorsAsErrorEventsAndGoesOn) {
  const struct {
    const char* name;
    Error error;
  } cases[] = {
      {"without details", Error{"unavailable", "Not told", std::nullopt}},
      {"with details", Error{"busy", "Try later", EncodableValue(int32_t{3})}},
      {"with null details", Error{"odd", "", EncodableValue()}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto record = std::make_shared<Record>();
    PeriodicEvents events;
    events.Start(SinkFor(record), milliseconds(10),
                 [error = test.error] { return Outcome<int32_t>(error); });
    ASSERT_TRUE(record->WaitForCalls(2)) << "the stream goes on";
    events.Stop();
    std::lock_guard<std::mutex> lock(record->mutex);
    EXPECT_TRUE(record->events.empty());
    for (const Error& error : record->errors) EXPECT_EQ(error, test.error);
  }
}

// A function of Outcome<void> sends null events, or its error events.
TEST(PeriodicEventsTest, SendsNullEventsForAnOutcomeWithoutAValue) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "an error" : "success");
    auto record = std::make_shared<Record>();
    PeriodicEvents events;
    events.Start(SinkFor(record), milliseconds(10), [fails]() -> Outcome<void> {
      if (fails) return Error{"busy", "later", std::nullopt};
      return {};
    });
    ASSERT_TRUE(record->WaitForCalls(2));
    events.Stop();
    std::lock_guard<std::mutex> lock(record->mutex);
    if (fails) {
      EXPECT_TRUE(record->events.empty());
      for (const Error& error : record->errors) EXPECT_EQ(error, (Error{"busy", "later", {}}));
    } else {
      EXPECT_TRUE(record->errors.empty());
      for (const EncodableValue& event : record->events) EXPECT_TRUE(event.IsNull());
    }
  }
}

// Each way the worker ends: after it, the sink and the function are gone and the sink gets no
// call.
TEST(PeriodicEventsTest, StopRestartAndDestructionEndTheWorkerAtOnce) {
  const struct {
    const char* name;
    void (*end)(std::unique_ptr<PeriodicEvents>& events);
  } cases[] = {
      {"stop", [](std::unique_ptr<PeriodicEvents>& events) { events->Stop(); }},
      {"a new start",
       [](std::unique_ptr<PeriodicEvents>& events) {
         events->Start(SinkFor(std::make_shared<Record>()), milliseconds(10), &FixedStatus);
       }},
      {"destruction", [](std::unique_ptr<PeriodicEvents>& events) { events.reset(); }},
  };
  // A day between events, and the longest interval there is: ending must wake the worker, not
  // wait for its next event, which would hang the test until its timeout.
  for (const milliseconds interval : {milliseconds(86400000), milliseconds::max()}) {
    for (const auto& test : cases) {
      SCOPED_TRACE(test.name);
      SCOPED_TRACE(interval.count());
      auto record = std::make_shared<Record>();
      auto owned_by_function = std::make_shared<int>(0);
      auto events = std::make_unique<PeriodicEvents>();
      events->Start(SinkFor(record), interval, [owned_by_function] { return FixedStatus(); });
      ASSERT_TRUE(record->WaitForCalls(1));
      test.end(events);
      EXPECT_TRUE(record->Destroyed());
      EXPECT_EQ(owned_by_function.use_count(), 1) << "the function is gone too";
      EXPECT_EQ(record->Calls(), 1u) << "ending sends nothing more";
      if (events) {
        EXPECT_EQ(events->running(), std::string(test.name) != "stop");
      }
    }
  }
}

// The pace a listener sees: event k comes no earlier than k intervals after the start, with an
// interval below the minimum taken as the minimum (the worker never spins) and one above the
// maximum as the maximum (its deadlines never overflow into the past). Only lower bounds on the
// times are checked, which a slow machine cannot break: it only makes events later.
TEST(PeriodicEventsTest, EventsComeAtTheIntervalTakenWithinTheLimits) {
  const struct {
    milliseconds asked;
    milliseconds pace;
    size_t wait_for;  // events to wait for, the first included
  } cases[] = {
      {milliseconds::min(), PeriodicEvents::kMinInterval, 5},
      {milliseconds(-5), PeriodicEvents::kMinInterval, 5},
      {milliseconds(0), PeriodicEvents::kMinInterval, 5},
      {milliseconds(1), milliseconds(1), 5},
      {milliseconds(30), milliseconds(30), 3},
      {PeriodicEvents::kMaxInterval, PeriodicEvents::kMaxInterval, 1},
      {PeriodicEvents::kMaxInterval + milliseconds(1), PeriodicEvents::kMaxInterval, 1},
      {milliseconds::max(), PeriodicEvents::kMaxInterval, 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.asked.count());
    auto record = std::make_shared<Record>();
    PeriodicEvents events;
    const auto started = std::chrono::steady_clock::now();
    events.Start(SinkFor(record), test.asked, &FixedStatus);
    ASSERT_TRUE(record->WaitForCalls(test.wait_for)) << "the worker goes on";
    // Room for an event that should not come yet: a worker that spins, or whose next deadline
    // has wrapped into the past, sends many.
    std::this_thread::sleep_for(milliseconds(20));
    events.Stop();
    std::lock_guard<std::mutex> lock(record->mutex);
    // The first ten are enough to see the pace, and keep k times the longest interval within
    // the clock's range.
    for (size_t k = 0; k < std::min<size_t>(record->times.size(), 10); ++k) {
      EXPECT_GE(record->times[k] - started, static_cast<int64_t>(k) * test.pace)
          << "event " << k << " of " << record->times.size();
    }
  }
}

TEST(PeriodicEventsTest, StopWithoutAWorkerDoesNothing) {
  PeriodicEvents events;
  EXPECT_FALSE(events.running());
  events.Stop();
  EXPECT_FALSE(events.running());
}

}  // namespace
}  // namespace velmoran
