// Calls made on a worker thread, the way a sensor callback, a download or an SDK's own thread
// makes them: method calls to the application, plain messages and events, through the headless
// engine, which reports any engine call made off its platform thread (the test's thread).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "channel/basic_message_channel.h"
#include "channel/event_channel.h"
#include "channel/method_channel.h"
#include "channel/method_result_functions.h"
#include "channel/standard_method_codec.h"
#include "codec/standard_message_codec.h"
#include "engine/binary_messenger_impl.h"
#include "testing/headless_engine_test.h"
#include "tests/sink_keeper.h"
#include "tests/stderr_capture.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmoran_host::SentMessage;
using velmoran_testing::StderrLinesOf;

using Bytes = std::vector<uint8_t>;

const StandardMethodCodec& MethodCodec() { return StandardMethodCodec::GetInstance(); }

Bytes SuccessEnvelope(const EncodableValue& value) {
  return *MethodCodec().EncodeSuccessEnvelope(&value);
}

class WorkerSendsTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  // Runs function on a worker thread and waits for it to end.
  template <typename Function>
  static void OnWorker(Function function) {
    std::thread(function).join();
  }

  // Runs the platform thread's loop until a message on channel has gone to the engine, and
  // takes what went.
  std::vector<SentMessage> WaitForSent(const std::string& channel) {
    std::vector<SentMessage> sent;
    engine().RunUntil(
        [&] {
          std::vector<SentMessage> more = engine().TakeSentMessages(channel);
          sent.insert(sent.end(), more.begin(), more.end());
          return !sent.empty();
        },
        std::chrono::seconds(10));
    return sent;
  }

  const std::thread::id platform_thread_ = std::this_thread::get_id();
  BinaryMessengerImpl messenger_{engine().messenger()};
};

// The result of a worker's call runs on the platform thread with the application's answer,
// whichever kind of answer it is.
TEST_F(WorkerSendsTest, AWorkersMethodCallGetsItsResultOnThePlatformThread) {
  MethodChannel<> channel(&messenger_, "app", &MethodCodec());
  const struct {
    const char* name;
    Bytes answer;
    std::string outcome;
  } kCases[] = {
      {"success", SuccessEnvelope(EncodableValue(int32_t{49})), "success 49"},
      {"error", *MethodCodec().EncodeErrorEnvelope("E", "no", nullptr), "error E no"},
      {"not implemented", Bytes(), "not implemented"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string outcome;
    std::thread::id result_thread;
    OnWorker([&] {
      channel.InvokeMethod(
          "square", std::make_unique<EncodableValue>(int32_t{7}),
          std::make_unique<MethodResultFunctions<>>(
              [&](const EncodableValue* value) {
                result_thread = std::this_thread::get_id();
                outcome = "success " + std::to_string(std::get<int32_t>(*value));
              },
              [&](const std::string& code, const std::string& message, const EncodableValue*) {
                result_thread = std::this_thread::get_id();
                outcome = "error " + code + " " + message;
              },
              [&] {
                result_thread = std::this_thread::get_id();
                outcome = "not implemented";
              }));
    });
    EXPECT_THAT(engine().TakeSentMessages("app"), IsEmpty()) << "sent before the loop ran";
    std::vector<SentMessage> sent = WaitForSent("app");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].expects_reply());
    EXPECT_EQ(sent[0].message(), *MethodCodec().EncodeMethodCall(MethodCall<>(
                                     "square", std::make_unique<EncodableValue>(int32_t{7}))));
    sent[0].Reply(c.answer);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(result_thread, platform_thread_);
  }
}

TEST_F(WorkerSendsTest, AWorkersPlainMessageGetsItsDecodedReplyOnThePlatformThread) {
  BasicMessageChannel<> channel(&messenger_, "plain", &StandardMessageCodec::GetInstance());
  EncodableValue reply_value;
  std::thread::id reply_thread;
  OnWorker([&] {
    channel.Send(EncodableValue("ping"), [&](const EncodableValue& reply) {
      reply_value = reply;
      reply_thread = std::this_thread::get_id();
    });
    channel.Send(EncodableValue("no reply wanted"));
  });
  std::vector<SentMessage> sent = WaitForSent("plain");
  engine().RunUntilIdle();
  std::vector<SentMessage> rest = engine().TakeSentMessages("plain");
  sent.insert(sent.end(), rest.begin(), rest.end());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].expects_reply());
  EXPECT_FALSE(sent[1].expects_reply());
  EXPECT_EQ(sent[1].message(),
            *StandardMessageCodec::GetInstance().EncodeMessage(EncodableValue("no reply wanted")));
  sent[0].Reply(*StandardMessageCodec::GetInstance().EncodeMessage(EncodableValue("pong")));
  EXPECT_EQ(reply_value, EncodableValue("pong"));
  EXPECT_EQ(reply_thread, platform_thread_);
}

// What a worker's sink sends goes out in the worker's order, the end of the stream included; an
// event still waiting for the platform thread when its stream ends is dropped there.
TEST_F(WorkerSendsTest, AWorkersEventsFollowTheStreamAsItIsWhenTheyGoOut) {
  EventChannel<> channel(&messenger_, "events", &MethodCodec());
  std::shared_ptr<EventSink<>> sink;
  channel.SetStreamHandler(
      std::make_unique<velmoran_testing::SinkKeeper<std::shared_ptr<EventSink<>>>>(&sink));
  auto call = [&](const char* method) {
    return engine().Deliver("events",
                            *MethodCodec().EncodeMethodCall(MethodCall<>(method, nullptr)));
  };

  ASSERT_TRUE(call("listen").responded());
  OnWorker([&] {
    sink->Success(EncodableValue(int32_t{1}));
    sink->Error("E", "bad", EncodableValue(int32_t{2}));
    sink->EndOfStream();
    sink->Success(EncodableValue(int32_t{3}));
  });
  engine().RunUntilIdle();
  std::vector<Bytes> sent;
  for (const SentMessage& message : engine().TakeSentMessages("events")) {
    sent.push_back(message.message());
  }
  EncodableValue details(int32_t{2});
  EXPECT_THAT(sent, ElementsAre(SuccessEnvelope(EncodableValue(int32_t{1})),
                                *MethodCodec().EncodeErrorEnvelope("E", "bad", &details), Bytes()));

  ASSERT_TRUE(call("listen").responded());
  OnWorker([&] { sink->Success(EncodableValue(int32_t{4})); });
  ASSERT_TRUE(call("cancel").responded());
  engine().RunUntilIdle();
  EXPECT_THAT(engine().TakeSentMessages("events"), IsEmpty())
      << "the event was queued before the cancel and goes nowhere after it";
}

// What a modal dialog does on the platform thread: runs the thread's messages until none is
// left, from inside whatever called it.
void RunAModalLoop(velmoran_host::HeadlessEngine& engine) {
#if defined(_WIN32)
  (void)engine;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
#else
  engine.RunUntilIdle();
#endif
}

// A task on the platform thread runs a modal loop while workers send events, and more work
// waits behind it in the same turn: the events sent before, during and after the loop all go
// out, once each, each worker's in its order.
TEST_F(WorkerSendsTest, AWorkersEventsKeepGoingOutAfterAModalLoopOnThePlatformThread) {
  EventChannel<> channel(&messenger_, "events", &MethodCodec());
  std::shared_ptr<EventSink<>> sink;
  channel.SetStreamHandler(
      std::make_unique<velmoran_testing::SinkKeeper<std::shared_ptr<EventSink<>>>>(&sink));
  ASSERT_TRUE(
      engine()
          .Deliver("events", *MethodCodec().EncodeMethodCall(MethodCall<>("listen", nullptr)))
          .responded());
  std::shared_ptr<PlatformTaskRunner> runner = messenger_.GetTaskRunner();
  ASSERT_NE(runner, nullptr);
  auto send = [&](int32_t event) { sink->Success(EncodableValue(event)); };

  OnWorker([&] {
    send(1);
    runner->RunOnPlatformThread([&] {
      OnWorker([&] {
        send(2);
        send(3);
      });
      RunAModalLoop(engine());
    });
    send(4);
  });
  engine().RunUntilIdle();
  OnWorker([&] { send(5); });
  engine().RunUntilIdle();

  std::vector<Bytes> sent;
  for (const SentMessage& message : engine().TakeSentMessages("events")) {
    sent.push_back(message.message());
  }
  auto event = [](int32_t value) { return SuccessEnvelope(EncodableValue(value)); };
  EXPECT_THAT(sent, ElementsAre(event(1), event(4), event(2), event(3), event(5)));
}

// Events queued by a worker hold no owner of their stream's state: when every owner has let go
// before the platform thread gets to them, the state is destroyed behind them, whether they run
// or are dropped with the queue (the memory checkers see both), and the line counts only them.
TEST_F(WorkerSendsTest, QueuedEventsOutliveEveryOwnerOfTheirStream) {
  for (const bool drop_with_the_queue : {false, true}) {
    SCOPED_TRACE(drop_with_the_queue ? "the messenger goes first" : "the loop runs them");
    auto messenger = std::make_unique<BinaryMessengerImpl>(engine().messenger());
    EventChannel<> channel(messenger.get(), "events", &MethodCodec());
    std::shared_ptr<EventSink<>> sink;
    channel.SetStreamHandler(
        std::make_unique<velmoran_testing::SinkKeeper<std::shared_ptr<EventSink<>>>>(&sink));
    ASSERT_TRUE(
        engine()
            .Deliver("events", *MethodCodec().EncodeMethodCall(MethodCall<>("listen", nullptr)))
            .responded());
    OnWorker([&] {
      sink->Success(EncodableValue(int32_t{1}));
      sink->Success(EncodableValue(int32_t{2}));
      sink.reset();
    });
    channel.SetStreamHandler(nullptr);  // the last owner of the state goes
    if (drop_with_the_queue) {
      EXPECT_THAT(StderrLinesOf([&] { messenger.reset(); }),
                  ElementsAre("Dropped 2 calls queued for the platform thread: the plugin "
                              "registrar is gone."));
    }
    engine().RunUntilIdle();
    EXPECT_THAT(engine().TakeSentMessages("events"), IsEmpty())
        << "the stream ended with its handler";
  }
}

// A messenger of its own closes its runner when it goes: a worker's send still waiting is
// dropped with the line, and never reaches the engine.
TEST_F(WorkerSendsTest, AMessengerGoneBeforeTheLoopRanDropsTheWorkersSend) {
  auto messenger = std::make_unique<BinaryMessengerImpl>(engine().messenger());
  OnWorker([&] {
    const uint8_t byte = 1;
    messenger->Send("late", &byte, 1);
  });
  EXPECT_THAT(StderrLinesOf([&] { messenger.reset(); }),
              ElementsAre("Dropped 1 call queued for the platform thread: the plugin registrar "
                          "is gone."));
  engine().RunUntilIdle();
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());
}

}  // namespace
}  // namespace flutter
