#include "engine/platform_task_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/headless_engine_test.h"
#include "tests/stderr_capture.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmoran_testing::StderrLinesOf;

// The test's thread is the platform thread; the headless engine runs its message loop.
class PlatformTaskRunnerTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  ~PlatformTaskRunnerTest() override { runner_->Close(); }

  // Runs function on a thread of its own and waits for it to end.
  template <typename Function>
  static void OnOtherThread(Function function) {
    std::thread(function).join();
  }

  std::shared_ptr<PlatformTaskRunner> runner_ = PlatformTaskRunner::CreateForCurrentThread();
};

// Counts its destructions, so that a dropped task is seen to be freed.
class CountedTask : public PlatformTask {
 public:
  CountedTask(std::vector<int>* runs, int id, std::atomic<int>* destroyed)
      : runs_(runs), id_(id), destroyed_(destroyed) {}
  ~CountedTask() override { ++*destroyed_; }
  void Run() override { runs_->push_back(id_); }

 private:
  std::vector<int>* runs_;
  int id_;
  std::atomic<int>* destroyed_;
};

TEST_F(PlatformTaskRunnerTest, OnThePlatformThreadWorkRunsAtOnce) {
  EXPECT_TRUE(runner_->RunsTasksOnCurrentThread());
  std::vector<int> runs;
  runner_->RunOnPlatformThread([&runs] { runs.push_back(1); });
  std::atomic<int> destroyed{0};
  runner_->RunOnPlatformThread(std::make_unique<CountedTask>(&runs, 2, &destroyed));
  EXPECT_THAT(runs, ElementsAre(1, 2));
  EXPECT_EQ(destroyed, 1);
}

TEST_F(PlatformTaskRunnerTest, WorkFromAnotherThreadWaitsForTheLoopAndRunsInOrderOnce) {
  std::vector<int> runs;
  std::vector<std::thread::id> threads;
  OnOtherThread([&] {
    EXPECT_FALSE(runner_->RunsTasksOnCurrentThread());
    for (int i = 0; i < 5; ++i) {
      runner_->RunOnPlatformThread([&runs, &threads, i] {
        runs.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  EXPECT_THAT(runs, IsEmpty());
  engine().RunUntilIdle();
  EXPECT_THAT(runs, ElementsAre(0, 1, 2, 3, 4));
  EXPECT_THAT(threads, ::testing::Each(std::this_thread::get_id()));
  engine().RunUntilIdle();
  EXPECT_EQ(runs.size(), 5u);
}

TEST_F(PlatformTaskRunnerTest, PostQueuesEvenOnThePlatformThread) {
  std::vector<int> runs;
  std::atomic<int> destroyed{0};
  runner_->Post(std::make_unique<CountedTask>(&runs, 7, &destroyed));
  EXPECT_THAT(runs, IsEmpty());
  engine().RunUntilIdle();
  EXPECT_THAT(runs, ElementsAre(7));
}

TEST_F(PlatformTaskRunnerTest, MoveOnlyFunctionObjectsAreHandedOver) {
  std::vector<int> runs;
  auto owned = std::make_unique<int>(42);
  OnOtherThread([&] {
    runner_->RunOnPlatformThread([&runs, owned = std::move(owned)] { runs.push_back(*owned); });
  });
  engine().RunUntilIdle();
  EXPECT_THAT(runs, ElementsAre(42));
}

// A turn of the loop runs what was queued when it began; what those tasks queue waits for the
// next turn, so that the application's own messages are not starved.
TEST_F(PlatformTaskRunnerTest, ATurnRunsOnlyWhatWasQueuedWhenItBegan) {
  std::vector<int> runs;
  std::atomic<int> destroyed{0};
  OnOtherThread([&] {
    runner_->RunOnPlatformThread([&] {
      runs.push_back(1);
      runner_->Post(std::make_unique<CountedTask>(&runs, 3, &destroyed));
    });
    runner_->RunOnPlatformThread([&] { runs.push_back(2); });
  });
  runner_->RunQueuedTasks();
  EXPECT_THAT(runs, ElementsAre(1, 2));
  runner_->RunQueuedTasks();
  EXPECT_THAT(runs, ElementsAre(1, 2, 3));
}

// A backlog longer than a turn's budget is run a budget at a time, in order, what is left before
// what is handed over later.
TEST_F(PlatformTaskRunnerTest, ATurnRunsABudgetOfTheBacklogAndTheRestKeepsItsPlace) {
  const int budget = static_cast<int>(PlatformTaskRunner::kTasksPerTurn);
  std::vector<int> runs;
  OnOtherThread([&] {
    for (int i = 0; i < budget + 2; ++i)
      runner_->RunOnPlatformThread([&runs, i] { runs.push_back(i); });
  });
  runner_->RunQueuedTasks();
  ASSERT_EQ(runs.size(), static_cast<size_t>(budget));
  EXPECT_EQ(runs.back(), budget - 1);
  OnOtherThread([&] { runner_->RunOnPlatformThread([&runs] { runs.push_back(-1); }); });
  runner_->RunQueuedTasks();
  EXPECT_THAT(std::vector<int>(runs.begin() + budget, runs.end()),
              ElementsAre(budget, budget + 1, -1));
}

// While a backlog is worked through, the loop gets to what else it holds after each turn: here
// another runner's task, queued after the whole backlog, runs after the backlog's first turn.
// Nothing is left behind, and no turn is lost: the loop runs it all by itself.
TEST_F(PlatformTaskRunnerTest, TheLoopRunsOtherWorkBetweenTurnsOfABacklog) {
  const size_t budget = PlatformTaskRunner::kTasksPerTurn;
  std::shared_ptr<PlatformTaskRunner> other = PlatformTaskRunner::CreateForCurrentThread();
  std::vector<size_t> runs;
  size_t other_task = static_cast<size_t>(-1);
  OnOtherThread([&] {
    for (size_t i = 0; i < 3 * budget; ++i)
      runner_->RunOnPlatformThread([&runs, i] { runs.push_back(i); });
    other->RunOnPlatformThread([&runs, other_task] { runs.push_back(other_task); });
  });
  engine().RunUntilIdle();
  ASSERT_EQ(runs.size(), 3 * budget + 1);
  EXPECT_EQ(runs[budget], other_task);
  runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(budget));
  for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], i) << "in order, once each";
  EXPECT_EQ(other->Close(), 0u);
}

// A task may run the message loop itself, as a modal dialog does, while other threads hand work
// over. Whether it is the last task of its turn or not, and whether the loop runs the queued work
// or the task calls the runner directly: the rest of its turn runs inside the nested loop, then
// what another thread handed over meanwhile; and once the nested loop is over, work handed over
// later still wakes the platform thread. Each task runs once, in each thread's order.
TEST_F(PlatformTaskRunnerTest, WorkHandedOverDuringAndAfterANestedLoopRunsOnce) {
  struct Case {
    const char* name;
    bool nested_task_last;
    // Runs the message loop from inside a task.
    void (*nested_loop)(velmoran_host::HeadlessEngine& engine, PlatformTaskRunner& runner);
  };
  const Case cases[] = {
      {"the loop, not the last task of its turn", false,
       [](velmoran_host::HeadlessEngine& engine, PlatformTaskRunner&) { engine.RunUntilIdle(); }},
      {"the loop, the last task of its turn", true,
       [](velmoran_host::HeadlessEngine& engine, PlatformTaskRunner&) { engine.RunUntilIdle(); }},
      {"the runner called directly, not the last task", false,
       [](velmoran_host::HeadlessEngine&, PlatformTaskRunner& runner) { runner.RunQueuedTasks(); }},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::vector<std::string> runs;
    // A runner of its own, so that each case starts with a runner that was never stuck.
    std::shared_ptr<PlatformTaskRunner> own_runner = PlatformTaskRunner::CreateForCurrentThread();
    PlatformTaskRunner& runner = *own_runner;
    velmoran_host::HeadlessEngine& loop = engine();
    OnOtherThread([&] {
      runner.RunOnPlatformThread([&] {
        runs.push_back("nested begins");
        OnOtherThread([&] {
          runner.RunOnPlatformThread([&] { runs.push_back("during, first"); });
          runner.RunOnPlatformThread([&] { runs.push_back("during, second"); });
        });
        test_case.nested_loop(loop, runner);
        runs.push_back("nested ends");
      });
      if (!test_case.nested_task_last) {
        runner.RunOnPlatformThread([&] { runs.push_back("rest of the turn"); });
      }
    });
    engine().RunUntilIdle();
    OnOtherThread([&] { runner.RunOnPlatformThread([&] { runs.push_back("after"); }); });
    engine().RunUntilIdle();

    std::vector<std::string> expected = {"nested begins"};
    if (!test_case.nested_task_last) expected.push_back("rest of the turn");
    expected.insert(expected.end(), {"during, first", "during, second", "nested ends", "after"});
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(runner.Close(), 0u) << "nothing left behind";
  }
}

// The message loop that runs queued work is the application's (the host's here): an exception
// from that work must end the process where the loop called in, not unwind through the loop.
// The task throws only once armed, which happens in the dying process alone.
using PlatformTaskRunnerDeathTest = PlatformTaskRunnerTest;

class ThrowingTask : public PlatformTask {
 public:
  explicit ThrowingTask(const bool* armed) : armed_(armed) {}
  void Run() override {
    if (*armed_) throw 1;
  }

 private:
  const bool* armed_;
};

TEST_F(PlatformTaskRunnerDeathTest, AnExceptionFromQueuedWorkEndsTheProcessAtTheLoop) {
  bool armed = false;
  EXPECT_DEATH(
      {
        armed = true;
        runner_->Post(std::make_unique<ThrowingTask>(&armed));
        engine().RunUntilIdle();
      },
      velmoran_testing::kTerminatedByException);
  EXPECT_FALSE(armed);
}

TEST_F(PlatformTaskRunnerTest, ClosingDropsAndFreesQueuedWorkWithOneLine) {
  std::vector<int> runs;
  std::atomic<int> destroyed{0};
  OnOtherThread([&] {
    for (int i = 0; i < 3; ++i) {
      runner_->RunOnPlatformThread(std::make_unique<CountedTask>(&runs, i, &destroyed));
    }
  });
  size_t dropped = 0;
  EXPECT_THAT(StderrLinesOf([&] { dropped = runner_->Close(); }),
              ElementsAre("Dropped 3 calls queued for the platform thread: the plugin registrar "
                          "is gone."));
  EXPECT_EQ(dropped, 3u);
  EXPECT_EQ(destroyed, 3);

  // Work handed over later is dropped as it comes, silently; closing again reports nothing.
  EXPECT_THAT(StderrLinesOf([&] {
                OnOtherThread([&] {
                  runner_->RunOnPlatformThread(std::make_unique<CountedTask>(&runs, 9, &destroyed));
                });
                EXPECT_EQ(runner_->Close(), 0u);
              }),
              IsEmpty());
  EXPECT_EQ(destroyed, 4);
  engine().RunUntilIdle();
  EXPECT_THAT(runs, IsEmpty());
}

TEST_F(PlatformTaskRunnerTest, ClosingWithNothingQueuedWritesNothing) {
  EXPECT_THAT(StderrLinesOf([&] { EXPECT_EQ(runner_->Close(), 0u); }), IsEmpty());
}

// A task may end the registrar, which closes the runner and may drop its last owner: the rest
// of the turn is dropped, and the runner stays alive until the turn is over.
TEST_F(PlatformTaskRunnerTest, ATaskThatClosesTheRunnerDropsTheRestOfItsTurn) {
  std::vector<int> runs;
  std::atomic<int> destroyed{0};
  std::weak_ptr<PlatformTaskRunner> watched = runner_;
  OnOtherThread([&] {
    runner_->RunOnPlatformThread([&] {
      runs.push_back(1);
      EXPECT_EQ(runner_->Close(), 1u);
      runner_.reset();
      EXPECT_FALSE(watched.expired());
    });
    runner_->RunOnPlatformThread(std::make_unique<CountedTask>(&runs, 2, &destroyed));
  });
  std::vector<std::string> lines = StderrLinesOf([&] { engine().RunUntilIdle(); });
  EXPECT_THAT(runs, ElementsAre(1));
  EXPECT_EQ(destroyed, 1);
  EXPECT_THAT(lines, ElementsAre("Dropped 1 call queued for the platform thread: the plugin "
                                 "registrar is gone."));
  EXPECT_TRUE(watched.expired());
  runner_ = PlatformTaskRunner::CreateForCurrentThread();
}

// What a worker queues keeps its own copy of the message, in the task's own allocation.
class RecordingMessageTask : public MessageTask {
 public:
  explicit RecordingMessageTask(std::vector<uint8_t>* seen) : seen_(seen) {}
  void Run() override { seen_->assign(message(), message() + message_size()); }

 private:
  std::vector<uint8_t>* seen_;
};

TEST_F(PlatformTaskRunnerTest, AMessageTaskCarriesACopyOfItsBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x2a}},
      {"a thousand bytes", std::vector<uint8_t>(1000, 0xa5)},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::vector<uint8_t> original = test_case.bytes;
    std::vector<uint8_t> seen{0xff};
    auto task = MessageTask::Create<RecordingMessageTask>(original.data(), original.size(), &seen);
    std::fill(original.begin(), original.end(), 0);
    runner_->Post(std::move(task));
    engine().RunUntilIdle();
    EXPECT_EQ(seen, test_case.bytes);
  }
}

// A message task that logs its id and bytes when it runs and counts its destructions, and may do
// something more when it runs.
class LoggingMessageTask : public MessageTask {
 public:
  LoggingMessageTask(std::vector<std::pair<int, std::vector<uint8_t>>>* log, int id,
                     std::atomic<int>* destroyed, std::function<void()> also = nullptr)
      : log_(log), id_(id), destroyed_(destroyed), also_(std::move(also)) {}
  ~LoggingMessageTask() override { ++*destroyed_; }
  void Run() override {
    log_->emplace_back(id_, std::vector<uint8_t>(message(), message() + message_size()));
    if (also_) also_();
  }

 private:
  std::vector<std::pair<int, std::vector<uint8_t>>>* log_;
  int id_;
  std::atomic<int>* destroyed_;
  std::function<void()> also_;
};

// Message tasks small enough for the runner's blocks, large ones of their own allocation and
// plain tasks, handed over by one thread in one stream that fills many blocks: they run in that
// order, once each, with their own bytes, and each is destroyed once. The streams differ in
// what the platform thread does meanwhile.
TEST_F(PlatformTaskRunnerTest, BlockBuiltAndOwnAllocationTasksRunInOneOrder) {
  constexpr int kTasks = 3000;
  const auto bytes_of = [](int id) {
    // Every 100th is large enough for an allocation of its own.
    return std::vector<uint8_t>(id % 100 == 0 ? 5000 : id % 97, static_cast<uint8_t>(id));
  };
  struct Case {
    const char* name;
    // What the task with id 10 does when it runs.
    std::function<void(PlatformTaskRunner*)> tenth;
  };
  const Case cases[] = {
      {"the loop runs them", nullptr},
      // The task runs the rest of its turn itself, among them tasks of its own block.
      {"a task runs the loop itself", [](PlatformTaskRunner* runner) { runner->RunQueuedTasks(); }},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::vector<std::pair<int, std::vector<uint8_t>>> log;
    std::vector<int> plain_runs;
    std::atomic<int> destroyed{0};
    PlatformTaskRunner* runner = runner_.get();
    OnOtherThread([&] {
      for (int id = 0; id < kTasks; ++id) {
        if (id % 10 == 5) {
          runner->Post(std::make_unique<CountedTask>(&plain_runs, id, &destroyed));
          continue;
        }
        std::function<void()> also;
        if (id == 10 && test_case.tenth) also = [&] { test_case.tenth(runner); };
        const std::vector<uint8_t> bytes = bytes_of(id);
        runner->PostMessageTask<LoggingMessageTask>(bytes.data(), bytes.size(), &log, id,
                                                    &destroyed, std::move(also));
      }
    });
    engine().RunUntilIdle();
    ASSERT_EQ(log.size() + plain_runs.size(), static_cast<size_t>(kTasks));
    EXPECT_EQ(destroyed, kTasks);
    size_t next_logged = 0;
    size_t next_plain = 0;
    for (int id = 0; id < kTasks; ++id) {
      if (id % 10 == 5) {
        ASSERT_EQ(plain_runs[next_plain++], id);
        continue;
      }
      ASSERT_EQ(log[next_logged].first, id);
      ASSERT_EQ(log[next_logged++].second, bytes_of(id)) << "task " << id;
    }
  }
}

// Closing drops what is queued in blocks and in allocations of their own alike, counts it in
// its one line, and destroys each task once, among them the rest of a turn that a task cut short.
TEST_F(PlatformTaskRunnerTest, ClosingDropsBlockBuiltTasksToo) {
  struct Case {
    const char* name;
    bool closed_by_a_task;
  };
  const Case cases[] = {{"closed between turns", false}, {"closed by the second task", true}};
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::shared_ptr<PlatformTaskRunner> runner = PlatformTaskRunner::CreateForCurrentThread();
    std::vector<std::pair<int, std::vector<uint8_t>>> log;
    std::atomic<int> destroyed{0};
    const std::vector<uint8_t> small(40, 1);
    const std::vector<uint8_t> large(5000, 2);
    OnOtherThread([&] {
      for (int id = 0; id < 500; ++id) {
        const std::vector<uint8_t>& bytes = id % 50 == 0 ? large : small;
        std::function<void()> also;
        if (id == 1 && test_case.closed_by_a_task) also = [&] { runner->Close(); };
        runner->PostMessageTask<LoggingMessageTask>(bytes.data(), bytes.size(), &log, id,
                                                    &destroyed, std::move(also));
      }
    });
    std::vector<std::string> lines = StderrLinesOf([&] {
      if (test_case.closed_by_a_task) {
        engine().RunUntilIdle();
      } else {
        EXPECT_EQ(runner->Close(), 500u);
      }
    });
    const size_t ran = test_case.closed_by_a_task ? 2 : 0;
    EXPECT_EQ(log.size(), ran);
    EXPECT_THAT(lines, ElementsAre("Dropped " + std::to_string(500 - ran) +
                                   " calls queued for the platform thread: the plugin registrar "
                                   "is gone."));
    EXPECT_EQ(destroyed, 500);
  }
}

// Notes where it ran and which of its thread's tasks it is: the number in the first four bytes
// of its message, which it checks is followed by the rest of its bytes intact.
class NumberedMessageTask : public MessageTask {
 public:
  NumberedMessageTask(std::vector<int>* seen, std::atomic<int>* misplaced)
      : seen_(seen), misplaced_(misplaced) {}
  void Run() override {
    uint32_t number = 0;
    std::memcpy(&number, message(), sizeof number);
    for (size_t i = sizeof number; i < message_size(); ++i) {
      if (message()[i] != static_cast<uint8_t>(number)) ++*misplaced_;
    }
    seen_->push_back(static_cast<int>(number));
  }

 private:
  std::vector<int>* seen_;
  std::atomic<int>* misplaced_;
};

// Four threads hand over work at once while the platform thread runs its loop: each task runs
// exactly once, on the platform thread, in the order of its own thread; message tasks keep
// their own bytes, in blocks and in allocations of their own.
TEST_F(PlatformTaskRunnerTest, ConcurrentHandOversRunOnceEachInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kTasks = 2000;
  const std::thread::id platform = std::this_thread::get_id();
  struct Case {
    const char* name;
    // Hands over the thread's task number i, which notes i in *seen when it runs and counts
    // in *misplaced a run elsewhere than on the platform thread or a message not its own.
    void (*hand_over)(PlatformTaskRunner* runner, int i, std::vector<int>* seen,
                      std::atomic<int>* misplaced, std::thread::id platform);
  };
  const Case cases[] = {
      {"function objects",
       [](PlatformTaskRunner* runner, int i, std::vector<int>* seen, std::atomic<int>* misplaced,
          std::thread::id platform) {
         runner->RunOnPlatformThread([=] {
           if (std::this_thread::get_id() != platform) ++*misplaced;
           seen->push_back(i);
         });
       }},
      {"message tasks, every seventh too large for a block",
       [](PlatformTaskRunner* runner, int i, std::vector<int>* seen, std::atomic<int>* misplaced,
          std::thread::id) {
         std::vector<uint8_t> message(i % 7 == 0 ? 3000 : 4 + i % 50, static_cast<uint8_t>(i));
         const auto number = static_cast<uint32_t>(i);
         std::memcpy(message.data(), &number, sizeof number);
         runner->PostMessageTask<NumberedMessageTask>(message.data(), message.size(), seen,
                                                      misplaced);
       }},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> misplaced{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < kTasks; ++i) {
          test_case.hand_over(runner_.get(), i, &seen[t], &misplaced, platform);
        }
      });
    }
    auto all_seen = [&] {
      for (const std::vector<int>& one : seen) {
        if (one.size() != static_cast<size_t>(kTasks)) return false;
      }
      return true;
    };
    EXPECT_TRUE(engine().RunUntil(all_seen, std::chrono::seconds(60)));
    for (std::thread& worker : workers) worker.join();
    engine().RunUntilIdle();
    EXPECT_EQ(misplaced, 0);
    for (int t = 0; t < kThreads; ++t) {
      SCOPED_TRACE("thread " + std::to_string(t));
      ASSERT_EQ(seen[t].size(), static_cast<size_t>(kTasks));
      for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[t][i], i);
    }
  }
}

}  // namespace
}  // namespace flutter
