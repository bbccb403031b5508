// Results kept by handlers and answered on other threads, also while the engine stops taking
// responses and goes away; and messages other threads hand to the platform thread, taken by it
// while it waits.
// Built and run under ThreadSanitizer in CI as well.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channel/method_channel.h"
#include "channel/standard_method_codec.h"
#include "engine/binary_messenger_impl.h"
#include "engine/flutter_windows.h"
#include "testing/headless_engine_test.h"
#include "tests/loop_poster.h"
#include "tests/stderr_capture.h"

namespace flutter {
namespace {

// Results waiting to be answered, handed from the engine thread to the answering threads.
class ResultQueue {
 public:
  void Push(int32_t index, std::unique_ptr<MethodResult<>> result) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      queue_.emplace_back(index, std::move(result));
    }
    ready_.notify_one();
  }

  void Close() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Answers results until the queue is closed and empty.
  void AnswerAll() {
    for (;;) {
      std::unique_lock<std::mutex> guard(mutex_);
      ready_.wait(guard, [this] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto [index, result] = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      result->Success(EncodableValue(index));
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<int32_t, std::unique_ptr<MethodResult<>>>> queue_;
  bool closed_ = false;
};

std::vector<uint8_t> SuccessEnvelope(int32_t index) {
  return *StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(
      std::make_unique<EncodableValue>(index).get());
}

class ReplyThreadsTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  static constexpr int kMessages = 2000;
  static constexpr int kThreads = 4;

  ReplyThreadsTest() : messenger_(std::make_unique<BinaryMessengerImpl>(engine().messenger())) {
    MethodChannel<> channel(messenger_.get(), "velmoran", &StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler(
        [this](const MethodCall<>& call, std::unique_ptr<MethodResult<>> result) {
          queue_.Push(static_cast<int32_t>(call.args()->AsInt64().value_or(-1)), std::move(result));
        });
    for (int i = 0; i < kThreads; ++i) answering_.emplace_back([this] { queue_.AnswerAll(); });
  }

  ~ReplyThreadsTest() override { FinishAnswering(); }

  velmoran_host::Delivery Deliver(int32_t index) {
    return engine().Deliver("velmoran",
                            *StandardMethodCodec::GetInstance().EncodeMethodCall(
                                MethodCall<>("answer", std::make_unique<EncodableValue>(index))));
  }

  void FinishAnswering() {
    queue_.Close();
    for (std::thread& thread : answering_) thread.join();
    answering_.clear();
  }

  ResultQueue queue_;
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  std::vector<std::thread> answering_;
};

TEST_F(ReplyThreadsTest, EachMessageIsAnsweredOnceFromWhicheverThread) {
  std::vector<velmoran_host::Delivery> deliveries;
  for (int32_t i = 0; i < kMessages; ++i) deliveries.push_back(Deliver(i));
  FinishAnswering();

  for (int32_t i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(deliveries[i].WaitForResponse(std::chrono::seconds(10))) << "message " << i;
    ASSERT_EQ(deliveries[i].response(), SuccessEnvelope(i)) << "message " << i;
  }
  EXPECT_EQ(engine().messenger_references(), 1);
}

TEST_F(ReplyThreadsTest, AnswersRacingTheEngineShutdownSendNothingAfterIt) {
  std::vector<velmoran_host::Delivery> deliveries;
  // Warnings about unanswered results are not expected, but the capture keeps the test's
  // output readable should one appear.
  velmoran_testing::StderrCapture capture;
  for (int32_t i = 0; i < kMessages; ++i) {
    deliveries.push_back(Deliver(i));
    if (i == kMessages / 2) engine().SetAvailable(false);
  }
  // The engine goes away while answers are still being given; kept results keep the messenger
  // alive, and the host reports any response it gets after it stopped taking them.
  messenger_.reset();
  engine_.reset();
  FinishAnswering();
  EXPECT_TRUE(velmoran_testing::SplitLines(capture.Finish()).empty());

  int responded = 0;
  for (int32_t i = 0; i < kMessages; ++i) {
    if (!deliveries[i].responded()) continue;
    ++responded;
    ASSERT_EQ(deliveries[i].response(), SuccessEnvelope(i)) << "message " << i;
  }
  EXPECT_LE(responded, kMessages / 2 + 1);
}

// What velmoran-host listen relies on: messages that other threads hand to the platform thread,
// and that work posted to its loop sends there, are taken by the platform thread waiting for
// them, all of them, in the order handed over, and those of other channels stay.
using SentMessagesAcrossThreadsTest = velmoran_testing::HeadlessEngineTest;

TEST_F(SentMessagesAcrossThreadsTest, AWaitingPlatformThreadTakesEachChannelsMessagesInOrder) {
  constexpr int kCount = 200;
  FlutterDesktopMessengerRef messenger = engine().messenger();
  EXPECT_FALSE(engine().WaitForSentMessage("events", std::chrono::milliseconds(1)));
  std::mutex mutex;
  std::deque<uint8_t> handed;
  velmoran_testing::LoopPoster poster([&] {
    uint8_t byte = 0;
    {
      std::lock_guard<std::mutex> guard(mutex);
      byte = handed.front();
      handed.pop_front();
    }
    FlutterDesktopMessengerSend(messenger, "other", &byte, 1);
    FlutterDesktopMessengerSend(messenger, "events", &byte, 1);
  });
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) {
      {
        std::lock_guard<std::mutex> guard(mutex);
        handed.push_back(static_cast<uint8_t>(i));
      }
      poster.Post();
    }
  });
  std::vector<uint8_t> received;
  while (received.size() < static_cast<size_t>(kCount)) {
    if (!engine().WaitForSentMessage("events", std::chrono::seconds(10))) break;
    for (const velmoran_host::SentMessage& sent : engine().TakeSentMessages("events")) {
      received.insert(received.end(), sent.message().begin(), sent.message().end());
    }
  }
  sender.join();
  std::vector<uint8_t> expected;
  for (int i = 0; i < kCount; ++i) expected.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(received, expected);
  std::vector<uint8_t> others;
  for (const velmoran_host::SentMessage& sent : engine().TakeSentMessages()) {
    EXPECT_EQ(sent.channel(), "other");
    others.insert(others.end(), sent.message().begin(), sent.message().end());
  }
  EXPECT_EQ(others, expected);
}

// A plugin's send straight from another thread, past the platform thread, is a fault the host
// reports; the message still goes out, once.
TEST_F(SentMessagesAcrossThreadsTest, ASendFromAnotherThreadIsReportedAsMisuse) {
  FlutterDesktopMessengerRef messenger = engine().messenger();
  std::thread sender([messenger] {
    const uint8_t byte = 1;
    FlutterDesktopMessengerSend(messenger, "events", &byte, 1);
  });
  sender.join();
  EXPECT_EQ(TakeMisuses(),
            std::vector<std::string>{"FlutterDesktopMessengerSend called off the platform thread"});
  EXPECT_EQ(engine().TakeSentMessages("events").size(), 1u);
}

}  // namespace
}  // namespace flutter
