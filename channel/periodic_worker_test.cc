// The periodic worker on its own, with work that counts its calls and notes their thread, so
// that the pace, the thread and the end are seen at the work itself.

#include "channel/periodic_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmoran {
namespace {

using std::chrono::milliseconds;

// What the work did, shared with the test, which outlives the work.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread::id> threads;  // the caller of each

  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size();
  }
  // True when there are count calls. The minute is only there so that a worker that never
  // works fails the test instead of hanging it.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), [&] { return threads.size() >= count; });
  }
};

// Work that notes each call in calls; its copies hold calls, so that whether the worker still
// holds its work shows in calls' use count.
PeriodicWorker::Work CountingWork(const std::shared_ptr<Calls>& calls) {
  return [calls] {
    {
      std::lock_guard<std::mutex> lock(calls->mutex);
      calls->threads.push_back(std::this_thread::get_id());
    }
    calls->changed.notify_all();
  };
}

TEST(PeriodicWorkerTest, WorksAtOnceThenEveryIntervalOnOneThreadOfItsOwn) {
  auto calls = std::make_shared<Calls>();
  PeriodicWorker worker;
  worker.Start(milliseconds(5), CountingWork(calls));
  EXPECT_TRUE(worker.running());
  EXPECT_EQ(worker.interval(), milliseconds(5));
  ASSERT_TRUE(calls->WaitFor(3)) << "the first at once, then one every interval";
  worker.Stop();
  EXPECT_FALSE(worker.running());
  EXPECT_EQ(worker.interval(), milliseconds(0));
  EXPECT_EQ(calls.use_count(), 1) << "the work is gone with the worker";

  std::lock_guard<std::mutex> lock(calls->mutex);
  for (std::thread::id thread : calls->threads) {
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(thread, calls->threads.front()) << "one worker";
  }
}

// Each way the worker ends, with intervals far longer than the test may take: ending must wake
// the worker, not wait for its next call, which would hang the test until its timeout. After
// it, the work is gone and is not called again.
TEST(PeriodicWorkerTest, StopRestartAndDestructionEndTheWorkAtOnce) {
  const struct {
    const char* name;
    void (*end)(std::unique_ptr<PeriodicWorker>& worker);
  } cases[] = {
      {"stop", [](std::unique_ptr<PeriodicWorker>& worker) { worker->Stop(); }},
      {"a new start",
       [](std::unique_ptr<PeriodicWorker>& worker) { worker->Start(milliseconds(10), nullptr); }},
      {"destruction", [](std::unique_ptr<PeriodicWorker>& worker) { worker.reset(); }},
  };
  for (const milliseconds interval : {milliseconds(86400000), milliseconds::max()}) {
    for (const auto& test : cases) {
      SCOPED_TRACE(test.name);
      SCOPED_TRACE(interval.count());
      auto calls = std::make_shared<Calls>();
      auto worker = std::make_unique<PeriodicWorker>();
      worker->Start(interval, CountingWork(calls));
      ASSERT_TRUE(calls->WaitFor(1));
      test.end(worker);
      EXPECT_EQ(calls.use_count(), 1) << "the work is gone";
      EXPECT_EQ(calls->Count(), 1u) << "ending calls nothing more";
      if (worker) {
        EXPECT_EQ(worker->running(), std::string(test.name) != "stop");
      }
    }
  }
}

// The interval kept: Start's, within the limits, so that a worker never spins and its deadlines
// never overflow into the past.
TEST(PeriodicWorkerTest, KeepsTheIntervalWithinTheLimits) {
  const struct {
    milliseconds asked;
    milliseconds kept;
  } cases[] = {
      {milliseconds::min(), PeriodicWorker::kMinInterval},
      {milliseconds(-5), PeriodicWorker::kMinInterval},
      {milliseconds(0), PeriodicWorker::kMinInterval},
      {milliseconds(1), milliseconds(1)},
      {milliseconds(30), milliseconds(30)},
      {PeriodicWorker::kMaxInterval, PeriodicWorker::kMaxInterval},
      {PeriodicWorker::kMaxInterval + milliseconds(1), PeriodicWorker::kMaxInterval},
      {milliseconds::max(), PeriodicWorker::kMaxInterval},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.asked.count());
    auto calls = std::make_shared<Calls>();
    PeriodicWorker worker;
    worker.Start(test.asked, CountingWork(calls));
    EXPECT_EQ(worker.interval(), test.kept);
    ASSERT_TRUE(calls->WaitFor(1));
  }
}

TEST(PeriodicWorkerTest, StopWithoutAWorkerDoesNothing) {
  PeriodicWorker worker;
  EXPECT_FALSE(worker.running());
  worker.Stop();
  EXPECT_FALSE(worker.running());
  EXPECT_EQ(worker.interval(), milliseconds(0));
}

}  // namespace
}  // namespace velmoran
