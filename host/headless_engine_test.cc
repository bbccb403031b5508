// The platform thread's message loop as HeadlessEngine runs it, work posted to it from other
// threads, and the engine calls a plugin may make only on the platform thread. Built and run
// under ThreadSanitizer in CI as well.

#include "host/headless_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/flutter_windows.h"
#include "testing/headless_engine_test.h"
#include "tests/loop_poster.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "engine/headless_message_loop.h"
#endif

namespace velmoran_host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using velmoran_testing::LoopPoster;

using MessageLoopTest = velmoran_testing::HeadlessEngineTest;

// Runs f on a thread of its own and waits for it.
void OnAnotherThread(const std::function<void()>& f) { std::thread(f).join(); }

TEST_F(MessageLoopTest, RunsOneThreadsPostsToSeveralWakersInTheOrderPosted) {
  std::vector<int> ran;
  std::vector<std::unique_ptr<LoopPoster>> posters;
  for (int i = 0; i < 3; ++i) {
    posters.push_back(std::make_unique<LoopPoster>([&ran, i] { ran.push_back(i); }));
  }
  std::vector<int> posted;
  OnAnotherThread([&] {
    for (int i = 0; i < 60; ++i) {
      const int which = (i * 7 + i / 5) % 3;
      posted.push_back(which);
      ASSERT_TRUE(posters[which]->Post());
    }
  });
  EXPECT_TRUE(ran.empty()) << "posted work runs only when the loop runs";
  engine().RunUntilIdle();
  EXPECT_EQ(ran, posted);
}

TEST_F(MessageLoopTest, RunUntilIdleAlsoRunsWhatRunningWorkPosts) {
  int runs = 0;
  std::unique_ptr<LoopPoster> poster;
  poster = std::make_unique<LoopPoster>([&] {
    if (++runs < 5) poster->Post();
  });
  poster->Post();
  engine().RunUntilIdle();
  EXPECT_EQ(runs, 5);
}

// Four threads post concurrently while the loop runs: every post runs exactly once, on the loop's
// thread, each thread's in the order that thread posted them.
TEST_F(MessageLoopTest, RunsEveryPostOfFourThreadsOnceOnTheLoopThreadInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 500;
  std::mutex mutex;
  std::deque<std::pair<int, int>> handed;  // thread, sequence number
  std::vector<std::vector<int>> received(kThreads);
  std::vector<std::thread::id> run_on;
  LoopPoster poster([&] {
    std::pair<int, int> work;
    {
      std::lock_guard<std::mutex> guard(mutex);
      work = handed.front();
      handed.pop_front();
    }
    received[work.first].push_back(work.second);
    run_on.push_back(std::this_thread::get_id());
  });
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        {
          std::lock_guard<std::mutex> guard(mutex);
          handed.emplace_back(t, i);
        }
        if (!poster.Post()) ++refused;
      }
    });
  }
  EXPECT_TRUE(engine().RunUntil([&] { return run_on.size() == kThreads * kPosts; },
                                std::chrono::seconds(30)));
  for (std::thread& thread : threads) thread.join();
  engine().RunUntilIdle();
  EXPECT_EQ(refused, 0);
  ASSERT_EQ(run_on.size(), static_cast<size_t>(kThreads * kPosts));
  for (std::thread::id id : run_on) ASSERT_EQ(id, std::this_thread::get_id());
  std::vector<int> in_order;
  for (int i = 0; i < kPosts; ++i) in_order.push_back(i);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(received[t], in_order);
  }
}

// RunFor, and RunUntil while not done, run what arrives meanwhile and last their time: after one
// late piece of work, and under a steady stream of it (each piece queues the next, which keeps
// the loop busy without end). The run's first task hands the late post to another thread and
// waits for it, so the piece arrives while the run is under way however the threads are
// scheduled.
constexpr milliseconds kRunTime(200);

TEST_F(MessageLoopTest, RunsLastTheirTimeAndRunWhatArrivesMeanwhile) {
  const std::pair<const char*, std::function<void()>> kRuns[] = {
      {"RunFor", [this] { engine().RunFor(kRunTime); }},
      {"RunUntil", [this] { EXPECT_FALSE(engine().RunUntil([] { return false; }, kRunTime)); }},
  };
  for (bool steady : {false, true}) {
    for (const auto& [name, run] : kRuns) {
      SCOPED_TRACE(std::string(name) + (steady ? ", a steady stream" : ", one late piece"));
      int runs = 0;
      std::unique_ptr<LoopPoster> poster;
      poster = std::make_unique<LoopPoster>([&] {
        ++runs;
        if (steady) poster->Post();
      });
      bool started = false;
      LoopPoster first([&] {
        started = true;
        OnAnotherThread([&poster] { poster->Post(); });
      });
      first.Post();
      const Clock::time_point start = Clock::now();
      run();
      const Clock::duration took = Clock::now() - start;
      poster.reset();
      ASSERT_TRUE(started);
      if (steady) {
        EXPECT_GT(runs, 1) << "each piece queues the next";
      } else {
        EXPECT_EQ(runs, 1);
      }
      EXPECT_GE(took, kRunTime);
      EXPECT_LT(took, std::chrono::seconds(30)) << "the run does not end";
    }
  }
}

TEST_F(MessageLoopTest, RunUntilAsksFirstAndReturnsAsSoonAsDone) {
  int runs = 0;
  LoopPoster poster([&runs] { ++runs; });
  poster.Post();
  // Done from the start: nothing runs.
  EXPECT_TRUE(engine().RunUntil([] { return true; }, std::chrono::seconds(10)));
  EXPECT_EQ(runs, 0);
  poster.Post();
  // Done after the first piece of work: the second stays queued.
  EXPECT_TRUE(engine().RunUntil([&runs] { return runs == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(runs, 1);

  std::thread late([&poster] {
    std::this_thread::sleep_for(milliseconds(20));
    poster.Post();
  });
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(engine().RunUntil([&runs] { return runs == 3; }, std::chrono::seconds(30)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  late.join();
}

// A response given on another thread ends a wait of the platform thread for it at once, though
// it posts no work.
TEST_F(MessageLoopTest, RunUntilSeesAResponseGivenOnAnotherThread) {
  struct Kept {
    FlutterDesktopMessengerRef messenger = nullptr;
    const FlutterDesktopMessageResponseHandle* handle = nullptr;
  } kept;
  FlutterDesktopMessengerSetCallback(
      engine().messenger(), "kept",
      [](FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message, void* data) {
        *static_cast<Kept*>(data) = {messenger, message->response_handle};
      },
      &kept);
  Delivery delivery = engine().Deliver("kept", {1});
  std::thread answering([&kept] {
    std::this_thread::sleep_for(milliseconds(20));
    const uint8_t answer = 2;
    FlutterDesktopMessengerLock(kept.messenger);
    FlutterDesktopMessengerSendResponse(kept.messenger, kept.handle, &answer, 1);
    FlutterDesktopMessengerUnlock(kept.messenger);
  });
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(engine().RunUntil([&] { return delivery.responded(); }, std::chrono::seconds(30)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  answering.join();
  EXPECT_THAT(delivery.response(), ElementsAre(2));
}

TEST_F(MessageLoopTest, WaitForSentMessageOnThePlatformThreadRunsTheLoop) {
  FlutterDesktopMessengerRef messenger = engine().messenger();
  LoopPoster poster([messenger] {
    const uint8_t byte = 7;
    FlutterDesktopMessengerSend(messenger, "events", &byte, 1);
  });
  std::thread poster_thread([&poster] { poster.Post(); });
  EXPECT_TRUE(engine().WaitForSentMessage("events", std::chrono::seconds(30)));
  poster_thread.join();
  std::vector<SentMessage> sent = engine().TakeSentMessages("events");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].message(), ElementsAre(7));
}

#if defined(_WIN32)
// A quit message ends the run and stays for the application's own loop.
TEST_F(MessageLoopTest, AQuitMessageEndsTheRunAndIsPostedAgain) {
  PostQuitMessage(3);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(engine().RunUntil([] { return false; }, std::chrono::seconds(30)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  engine().RunFor(std::chrono::seconds(30));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  engine().RunUntilIdle();
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 3u);
}
#else
// The host's loop through the functions the library reaches off Windows.
struct Counter {
  std::atomic<int> runs{0};
  static void Count(void* counter) { ++static_cast<Counter*>(counter)->runs; }
};

TEST_F(MessageLoopTest, AWakeAfterDestroyReturnsFalseAndRunsNothing) {
  Counter counter;
  VelmoranLoopWakerRef waker = VelmoranLoopCreateWaker(&Counter::Count, &counter);
  ASSERT_NE(waker, nullptr);
  VelmoranLoopDestroyWaker(waker);
  bool woken = true;
  OnAnotherThread([&] { woken = VelmoranLoopWake(waker); });
  EXPECT_FALSE(woken);
  // A waker made since does not answer to the old handle.
  VelmoranLoopWakerRef other = VelmoranLoopCreateWaker(&Counter::Count, &counter);
  EXPECT_FALSE(VelmoranLoopWake(waker));
  engine().RunUntilIdle();
  EXPECT_EQ(counter.runs, 0);
  VelmoranLoopDestroyWaker(other);
}

TEST_F(MessageLoopTest, DestroyingAWakerDropsItsQueuedRunsAndKeepsTheOthers) {
  Counter dropped;
  Counter kept;
  VelmoranLoopWakerRef doomed = VelmoranLoopCreateWaker(&Counter::Count, &dropped);
  VelmoranLoopWakerRef staying = VelmoranLoopCreateWaker(&Counter::Count, &kept);
  OnAnotherThread([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(VelmoranLoopWake(doomed));
      EXPECT_TRUE(VelmoranLoopWake(staying));
    }
  });
  VelmoranLoopDestroyWaker(doomed);
  engine().RunUntilIdle();
  EXPECT_EQ(dropped.runs, 0);
  EXPECT_EQ(kept.runs, 3);
  VelmoranLoopDestroyWaker(staying);
}

// The run that destroys its own waker is the last of it; the queue goes on with the others.
TEST_F(MessageLoopTest, ARunThatDestroysItsWakerEndsItsQueuedRuns) {
  struct SelfDestroying {
    VelmoranLoopWakerRef waker = nullptr;
    int runs = 0;
  } doomed;
  Counter kept;
  doomed.waker = VelmoranLoopCreateWaker(
      [](void* data) {
        auto* self = static_cast<SelfDestroying*>(data);
        ++self->runs;
        VelmoranLoopDestroyWaker(self->waker);
      },
      &doomed);
  VelmoranLoopWakerRef staying = VelmoranLoopCreateWaker(&Counter::Count, &kept);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(VelmoranLoopWake(doomed.waker));
    EXPECT_TRUE(VelmoranLoopWake(staying));
  }
  engine().RunUntilIdle();
  EXPECT_EQ(doomed.runs, 1);
  EXPECT_EQ(kept.runs, 3);
  EXPECT_FALSE(VelmoranLoopWake(doomed.waker));
  VelmoranLoopDestroyWaker(staying);
}

// Wakes racing the waker's destruction either queue a run that the destruction drops or return
// false; none touches the destroyed waker (ThreadSanitizer and AddressSanitizer watch).
TEST_F(MessageLoopTest, WakesRacingDestructionAreSafe) {
  Counter counter;
  for (int round = 0; round < 50; ++round) {
    VelmoranLoopWakerRef waker = VelmoranLoopCreateWaker(&Counter::Count, &counter);
    std::atomic<bool> refused{false};
    std::thread waking([&] {
      while (VelmoranLoopWake(waker)) {
      }
      refused = true;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    VelmoranLoopDestroyWaker(waker);
    waking.join();
    EXPECT_TRUE(refused);
    engine().RunUntilIdle();
  }
  EXPECT_EQ(counter.runs, 0);
}

TEST_F(MessageLoopTest, EachThreadHasItsOwnLoop) {
  Counter counter;
  VelmoranLoopWakerRef waker = VelmoranLoopCreateWaker(&Counter::Count, &counter);
  EXPECT_TRUE(VelmoranLoopWake(waker));
  // Another thread's loop runs none of this thread's work.
  OnAnotherThread([this] { engine().RunUntilIdle(); });
  EXPECT_EQ(counter.runs, 0);
  engine().RunUntilIdle();
  EXPECT_EQ(counter.runs, 1);
  VelmoranLoopDestroyWaker(waker);
}

TEST_F(MessageLoopTest, DestroyingAWakerTwiceOrOffItsThreadIsMisuse) {
  Counter counter;
  VelmoranLoopWakerRef waker = VelmoranLoopCreateWaker(&Counter::Count, &counter);
  OnAnotherThread([waker] { VelmoranLoopDestroyWaker(waker); });
  VelmoranLoopDestroyWaker(waker);
  EXPECT_THAT(TakeMisuses(),
              ElementsAre("VelmoranLoopDestroyWaker called off the waker's thread",
                          "VelmoranLoopDestroyWaker on a waker that does not exist (destroyed "
                          "twice?)"));
}
#endif

// The engine calls a plugin may make only on the platform thread, made on another one.
class PlatformThreadCheckTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  PlatformThreadCheckTest() : registrar_(engine().CreateRegistrar()) {}

  // Makes the call on another thread and returns the misuses it caused.
  std::vector<std::string> MisusesOffThePlatformThread(const std::function<void()>& call) {
    OnAnotherThread(call);
    return TakeMisuses();
  }

  FlutterDesktopPluginRegistrarRef registrar_;
};

void IgnoreMessage(FlutterDesktopMessengerRef, const FlutterDesktopMessage*, void*) {}
void IgnoreReply(const uint8_t*, size_t, void*) {}
void IgnoreDestruction(FlutterDesktopPluginRegistrarRef) {}
bool IgnoreWindowMessage(HWND, UINT, WPARAM, LPARAM, void*, LRESULT*) { return false; }

TEST_F(PlatformThreadCheckTest, CallsOnlyThePlatformThreadMayMakeAreReportedElsewhere) {
  FlutterDesktopMessengerRef messenger = engine().messenger(registrar_);
  FlutterDesktopPluginRegistrarRef registrar = registrar_;
  const uint8_t byte = 1;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"FlutterDesktopMessengerSend",
       [&] { FlutterDesktopMessengerSend(messenger, "c", &byte, 1); }},
      {"FlutterDesktopMessengerSendWithReply",
       [&] {
         FlutterDesktopMessengerSendWithReply(messenger, "c", &byte, 1, &IgnoreReply, nullptr);
       }},
      {"FlutterDesktopMessengerSetCallback",
       [&] { FlutterDesktopMessengerSetCallback(messenger, "c", &IgnoreMessage, nullptr); }},
      {"FlutterDesktopPluginRegistrarGetMessenger",
       [&] { FlutterDesktopPluginRegistrarGetMessenger(registrar); }},
      {"FlutterDesktopRegistrarGetTextureRegistrar",
       [&] { FlutterDesktopRegistrarGetTextureRegistrar(registrar); }},
      {"FlutterDesktopPluginRegistrarGetView",
       [&] { FlutterDesktopPluginRegistrarGetView(registrar); }},
      {"FlutterDesktopPluginRegistrarSetDestructionHandler",
       [&] { FlutterDesktopPluginRegistrarSetDestructionHandler(registrar, &IgnoreDestruction); }},
      {"FlutterDesktopPluginRegistrarGetViewById",
       [&] { FlutterDesktopPluginRegistrarGetViewById(registrar, 0); }},
      {"FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate",
       [&] {
         FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
             registrar, &IgnoreWindowMessage, nullptr);
       }},
      {"FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate",
       [&] {
         FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(registrar,
                                                                           &IgnoreWindowMessage);
       }},
  };
  for (const auto& [function, call] : calls) {
    SCOPED_TRACE(function);
    EXPECT_THAT(MisusesOffThePlatformThread(call),
                ElementsAre(std::string(function) + " called off the platform thread"));
    // On the platform thread the same call is fine.
    call();
    EXPECT_THAT(TakeMisuses(), ::testing::IsEmpty());
  }
  FlutterDesktopMessengerSetCallback(messenger, "c", nullptr, nullptr);
  engine().TakeSentMessages();
}

TEST_F(PlatformThreadCheckTest, CallsAnyThreadMayMakeAreNotReported) {
  FlutterDesktopMessengerRef messenger = engine().messenger(registrar_);
  FlutterDesktopTextureRegistrarRef textures = engine().texture_registrar(registrar_);
  FlutterDesktopTextureInfo texture{};
  texture.type = kFlutterDesktopPixelBufferTexture;
  const int64_t texture_id =
      FlutterDesktopTextureRegistrarRegisterExternalTexture(textures, &texture);
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"FlutterDesktopMessengerLock and Unlock",
       [&] {
         FlutterDesktopMessengerLock(messenger);
         FlutterDesktopMessengerUnlock(messenger);
       }},
      {"FlutterDesktopMessengerIsAvailable",
       [&] { FlutterDesktopMessengerIsAvailable(messenger); }},
      {"FlutterDesktopMessengerAddRef and Release",
       [&] { FlutterDesktopMessengerRelease(FlutterDesktopMessengerAddRef(messenger)); }},
      {"FlutterDesktopTextureRegistrarRegisterExternalTexture",
       [&] { FlutterDesktopTextureRegistrarRegisterExternalTexture(textures, &texture); }},
      {"FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable",
       [&] {
         FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(textures, texture_id);
       }},
      {"FlutterDesktopTextureRegistrarUnregisterExternalTexture",
       [&] {
         FlutterDesktopTextureRegistrarUnregisterExternalTexture(textures, texture_id, nullptr,
                                                                 nullptr);
       }},
      {"FlutterDesktopViewGetHWND and FlutterDesktopViewGetGraphicsAdapter",
       [&] {
         FlutterDesktopViewGetHWND(engine().FindView(0));
         FlutterDesktopViewGetGraphicsAdapter(engine().FindView(0));
       }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    EXPECT_THAT(MisusesOffThePlatformThread(call), ::testing::IsEmpty());
  }
}

// What a host that lists textures learns: each registration and unregistration once, in order,
// whichever thread made it; a registration on another thread ends a wait of the platform thread
// for it; an unknown id unregistered is no change; a registrar's end unregisters its textures.
TEST_F(PlatformThreadCheckTest, TellsOfEveryTextureRegisteredAndUnregistered) {
  const auto as_tuples = [](const std::vector<TextureChange>& changes) {
    std::vector<std::tuple<FlutterDesktopPluginRegistrarRef, int64_t, bool>> tuples;
    for (const TextureChange& change : changes) {
      tuples.emplace_back(change.registrar, change.texture_id, change.registered);
    }
    return tuples;
  };
  FlutterDesktopTextureRegistrarRef textures = engine().texture_registrar(registrar_);
  FlutterDesktopTextureInfo texture{};
  texture.type = kFlutterDesktopPixelBufferTexture;
  EXPECT_FALSE(engine().HasTextureChanges());
  const int64_t first = FlutterDesktopTextureRegistrarRegisterExternalTexture(textures, &texture);
  int64_t second = -1;
  std::promise<void> go;
  std::thread registering([&, taken = go.get_future()] {
    taken.wait();
    second = FlutterDesktopTextureRegistrarRegisterExternalTexture(textures, &texture);
  });
  // The first change is there already. The second is made while the platform thread waits, once
  // the wait has asked its done() first, and ends the wait: the wait returns before its time.
  EXPECT_TRUE(engine().HasTextureChanges());
  EXPECT_THAT(as_tuples(engine().TakeTextureChanges()),
              ElementsAre(std::make_tuple(registrar_, first, true)));
  bool asked = false;
  const auto kWait = std::chrono::seconds(30);
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(engine().RunUntil(
      [&] {
        if (!asked) {
          asked = true;
          go.set_value();
          return false;
        }
        return engine().HasTextureChanges();
      },
      kWait));
  EXPECT_LT(Clock::now() - start, kWait);
  registering.join();
  EXPECT_THAT(as_tuples(engine().TakeTextureChanges()),
              ElementsAre(std::make_tuple(registrar_, second, true)));

  OnAnotherThread([&] {
    FlutterDesktopTextureRegistrarUnregisterExternalTexture(textures, first, nullptr, nullptr);
    FlutterDesktopTextureRegistrarUnregisterExternalTexture(textures, 99, nullptr, nullptr);
  });
  FlutterDesktopPluginRegistrarRef other = engine().CreateRegistrar();
  const int64_t third = FlutterDesktopTextureRegistrarRegisterExternalTexture(
      engine().texture_registrar(other), &texture);
  engine().DestroyRegistrar(other);
  EXPECT_THAT(
      as_tuples(engine().TakeTextureChanges()),
      ElementsAre(std::make_tuple(registrar_, first, false), std::make_tuple(other, third, true),
                  std::make_tuple(other, third, false)));
  EXPECT_FALSE(engine().HasTextureChanges());
  EXPECT_THAT(engine().TakeTextureChanges(), ::testing::IsEmpty());
  EXPECT_THAT(TakeMisuses(), ::testing::IsEmpty());
}

// A sent message's content can go to another thread without its bytes being copied; the reply
// stays with the message the engine handed out, which still answers the plugin once.
TEST_F(PlatformThreadCheckTest, TakenContentLeavesTheReplyBehind) {
  std::vector<uint8_t> answer;
  const FlutterDesktopBinaryReply record = [](const uint8_t* reply, size_t size, void* user_data) {
    static_cast<std::vector<uint8_t>*>(user_data)->assign(reply, reply + size);
  };
  const uint8_t bytes[] = {7, 8, 9};
  ASSERT_TRUE(FlutterDesktopMessengerSendWithReply(engine().messenger(registrar_), "c", bytes,
                                                   sizeof bytes, record, &answer));
  std::vector<SentMessage> sent = engine().TakeSentMessages();
  ASSERT_EQ(sent.size(), 1u);
  const uint8_t* const stored = sent[0].message().data();
  SentMessage content = std::move(sent[0]).TakeContent();
  EXPECT_EQ(content.channel(), "c");
  EXPECT_THAT(content.message(), ElementsAre(7, 8, 9));
  EXPECT_EQ(content.message().data(), stored) << "moved, not copied";
  EXPECT_FALSE(content.expects_reply());
  sent[0].Reply({1});
  sent[0].Reply({2});
  EXPECT_THAT(answer, ElementsAre(1));
}

}  // namespace
}  // namespace velmoran_host
