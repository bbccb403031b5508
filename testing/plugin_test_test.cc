// The fixture that plugin authors get, driving the product plugin and the tests' stream plugin,
// both linked into the test and registered through their registration functions.

#include "testing/plugin_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <velmoran/sdk.h>

#include "plugin/velmoran_plugin_c_api.h"
#include "tests/loop_poster.h"
#include "tests/stream_test_plugin.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using velmoran_testing::Envelope;

constexpr char kEvents[] = "velmoran_test/events";
constexpr char kEcho[] = "velmoran_test/echo";

std::vector<uint8_t> Bytes(const std::unique_ptr<std::vector<uint8_t>>& encoded) {
  return *encoded;
}

TEST(EnvelopeTest, DecodesWhatTheApplicationReads) {
  const flutter::StandardMethodCodec& codec = flutter::StandardMethodCodec::GetInstance();
  EncodableValue details(EncodableList{EncodableValue(true)});
  EncodableValue ten("10");
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    Envelope expected;
  } kCases[] = {
      {"success with a value", Bytes(codec.EncodeSuccessEnvelope(&ten)), Envelope::Success(ten)},
      {"success without a value", Bytes(codec.EncodeSuccessEnvelope()), Envelope::Success()},
      {"error with details", Bytes(codec.EncodeErrorEnvelope("E", "bad", &details)),
       Envelope::Error("E", "bad", details)},
      {"error without details", Bytes(codec.EncodeErrorEnvelope("E", "")),
       Envelope::Error("E", "")},
      {"no bytes", {}, Envelope::Empty()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Envelope::Decode(c.bytes), c.expected);
  }
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{0x02, 0x00},
        std::vector<uint8_t>{0x01, 0x03, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00},
        std::vector<uint8_t>{0x01, 0x00}}) {
    SCOPED_TRACE(::testing::PrintToString(EncodableValue(bytes)));
    Envelope decoded = Envelope::Decode(bytes);
    EXPECT_EQ(decoded.kind(), Envelope::Kind::kMalformed);
    EXPECT_EQ(decoded.value(), EncodableValue(bytes)) << "the bytes are kept for the report";
  }
}

TEST(EnvelopeTest, EveryPartTakesPartInTheComparison) {
  const Envelope kDifferent[] = {
      Envelope::Success(),
      Envelope::Success(EncodableValue(int32_t{1})),
      Envelope::Success(EncodableValue(int64_t{1})),
      Envelope::Error("E", "m"),
      Envelope::Error("F", "m"),
      Envelope::Error("E", "n"),
      Envelope::Error("E", "m", EncodableValue(int32_t{1})),
      Envelope::Empty(),
      Envelope::Unhandled(),
      Envelope::NoAnswer(),
      Envelope::Decode({0x07}),
  };
  for (size_t i = 0; i < std::size(kDifferent); ++i) {
    for (size_t j = 0; j < std::size(kDifferent); ++j) {
      SCOPED_TRACE(::testing::PrintToString(kDifferent[i]) + " against " +
                   ::testing::PrintToString(kDifferent[j]));
      EXPECT_EQ(kDifferent[i] == kDifferent[j], i == j);
      EXPECT_EQ(kDifferent[i] != kDifferent[j], i != j);
    }
  }
}

TEST(PrintToTest, PrintsValuesAndEnvelopesOnOneLine) {
  const struct {
    std::string expected;
    std::string printed;
  } kCases[] = {
      {"null", ::testing::PrintToString(EncodableValue())},
      {"true", ::testing::PrintToString(EncodableValue(true))},
      {"-7", ::testing::PrintToString(EncodableValue(int32_t{-7}))},
      {"int64 7", ::testing::PrintToString(EncodableValue(int64_t{7}))},
      {"1.5", ::testing::PrintToString(EncodableValue(1.5))},
      {"2.0", ::testing::PrintToString(EncodableValue(2.0))},
      {"NaN", ::testing::PrintToString(EncodableValue(std::numeric_limits<double>::quiet_NaN()))},
      {"-Infinity", ::testing::PrintToString(EncodableValue(-HUGE_VAL))},
      {"\"a\\\"b\\\\c\\x0A\"", ::testing::PrintToString(EncodableValue("a\"b\\c\n"))},
      {"uint8[0, 255]", ::testing::PrintToString(EncodableValue(std::vector<uint8_t>{0, 255}))},
      {"int32[1, -2]", ::testing::PrintToString(EncodableValue(std::vector<int32_t>{1, -2}))},
      {"int64[]", ::testing::PrintToString(EncodableValue(std::vector<int64_t>{}))},
      {"float32[0.5]", ::testing::PrintToString(EncodableValue(std::vector<float>{0.5f}))},
      {"float64[1.0, 0.25]",
       ::testing::PrintToString(EncodableValue(std::vector<double>{1.0, 0.25}))},
      {"[null, [1]]", ::testing::PrintToString(EncodableValue(EncodableList{
                          EncodableValue(), EncodableValue(EncodableList{EncodableValue(1)})}))},
      {"{1: \"x\", \"k\": {}}", ::testing::PrintToString(EncodableValue(EncodableMap{
                                    {EncodableValue("k"), EncodableValue(EncodableMap{})},
                                    {EncodableValue(int32_t{1}), EncodableValue("x")}}))},
      {"success \"10\"", ::testing::PrintToString(Envelope::Success(EncodableValue("10")))},
      {"error {code: \"E\", message: \"m\", details: null}",
       ::testing::PrintToString(Envelope::Error("E", "m"))},
      {"empty (not implemented, or the end of a stream)",
       ::testing::PrintToString(Envelope::Empty())},
      {"nothing handles the channel", ::testing::PrintToString(Envelope::Unhandled())},
      {"no answer in time", ::testing::PrintToString(Envelope::NoAnswer())},
      {"no envelope: uint8[7]", ::testing::PrintToString(Envelope::Decode({0x07}))},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.printed, c.expected);
  }
}

class ProductPluginTest : public velmoran_testing::PluginTest {
 protected:
  void SetUp() override { RegisterPlugin(VelmoranPluginRegisterWithRegistrar); }
};

TEST_F(ProductPluginTest, CallsAreAnsweredAsTheApplicationReadsThem) {
  Envelope version = Call("velmoran", "getPlatformVersion");
  ASSERT_EQ(version.kind(), Envelope::Kind::kSuccess) << ::testing::PrintToString(version);
  EXPECT_NE(version.value().GetIf<std::string>(), nullptr);
  EXPECT_EQ(Call("velmoran", "getBatteryLevel", EncodableValue(int32_t{1})), Envelope::Empty());
  EXPECT_EQ(Call("elsewhere", "getPlatformVersion"), Envelope::Unhandled());
}

TEST_F(ProductPluginTest, TheCallLogShowsTheEngineFunctionsOfACall) {
  engine().TakeCallLog();
  Call("velmoran", "getPlatformVersion");
  std::vector<std::string> calls = engine().TakeCallLog();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "FlutterDesktopMessengerSendResponse"), 1);
}

// A handler of the test's own that never answers.
void KeepMessage(FlutterDesktopMessengerRef, const FlutterDesktopMessage*, void*) {}

TEST_F(ProductPluginTest, AnAnswerThatNeverComesIsReportedAfterTheWait) {
  FlutterDesktopMessengerSetCallback(engine().messenger(registrar()), "silent", KeepMessage,
                                     nullptr);
  set_answer_timeout(std::chrono::milliseconds(20));
  EXPECT_EQ(Call("silent", "anything"), Envelope::NoAnswer());
}

class StreamPluginTest : public velmoran_testing::PluginTest {
 protected:
  void SetUp() override { RegisterPlugin(VelmoranStreamTestPluginRegisterWithRegistrar); }
  // No sink of the process-wide timer outlives the test.
  void TearDown() override { VelmoranStreamTestPluginStopTimer(); }
};

TEST_F(StreamPluginTest, ListenTakeEventsAndCancel) {
  EXPECT_EQ(Listen(kEvents), Envelope::Success());
  EXPECT_THAT(TakeEvents(kEvents), IsEmpty());
  VelmoranStreamTestPluginTick();
  VelmoranStreamTestPluginTick();
  EXPECT_THAT(TakeEvents(kEvents), ElementsAre(Envelope::Success(EncodableValue(int32_t{1})),
                                               Envelope::Success(EncodableValue(int32_t{2}))));
  EXPECT_EQ(Cancel(kEvents), Envelope::Success());
  EXPECT_EQ(Cancel(kEvents), Envelope::Error("error", "No active stream to cancel"));
}

TEST_F(StreamPluginTest, WaitingForEventsEndsWithTheStream) {
  EncodableValue arguments(
      EncodableMap{{EncodableValue("events"), EncodableValue(EncodableList{EncodableValue("a")})},
                   {EncodableValue("error"),
                    EncodableValue(EncodableList{EncodableValue("E"), EncodableValue("late")})},
                   {EncodableValue("end"), EncodableValue(true)}});
  EXPECT_EQ(Listen(kEvents, arguments), Envelope::Success());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(WaitForEvents(kEvents, 10),
              ElementsAre(Envelope::Success(EncodableValue("a")), Envelope::Error("E", "late"),
                          Envelope::Empty()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, answer_timeout())
      << "the end of the stream ends the wait";
}

TEST_F(StreamPluginTest, WaitingForEventsGivesUpAfterTheTimeout) {
  set_answer_timeout(std::chrono::milliseconds(30));
  EXPECT_EQ(Listen(kEvents), Envelope::Success());
  VelmoranStreamTestPluginTick();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(WaitForEvents(kEvents, 2),
              ElementsAre(Envelope::Success(EncodableValue(int32_t{1}))));
  EXPECT_GE(std::chrono::steady_clock::now() - start, answer_timeout());
}

TEST_F(StreamPluginTest, NoEventsForSeesWhetherEventsCame) {
  EXPECT_EQ(Listen(kEvents), Envelope::Success());
  EXPECT_TRUE(NoEventsFor(kEvents, std::chrono::milliseconds(20)));
  VelmoranStreamTestPluginTick();
  const ::testing::AssertionResult result = NoEventsFor(kEvents, std::chrono::milliseconds(20));
  EXPECT_FALSE(result);
  EXPECT_EQ(std::string(result.message()),
            "1 event(s) on \"velmoran_test/events\" within 20 ms: success 1");
  EXPECT_TRUE(NoEventsFor(kEvents, std::chrono::milliseconds(1))) << "the event was taken";
}

TEST_F(StreamPluginTest, SendGivesTheDecodedAnswer) {
  const EncodableValue kMessages[] = {
      EncodableValue(),
      EncodableValue(int64_t{1} << 40),
      EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(std::vector<float>{1})}}),
  };
  for (const EncodableValue& message : kMessages) {
    SCOPED_TRACE(::testing::PrintToString(message));
    EXPECT_EQ(Send(kEcho, message), message);
  }
}

TEST_F(StreamPluginTest, SendFailsTheTestWhenNothingHandlesTheChannel) {
  ::testing::TestPartResultArray failures;
  EncodableValue answer(true);
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    answer = Send("velmoran_test/nobody", EncodableValue("hello"));
  }
  EXPECT_TRUE(answer.IsNull());
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
  EXPECT_THAT(failures.GetTestPartResult(0).message(),
              HasSubstr("Send on \"velmoran_test/nobody\": nothing handles the channel"));
}

// A plugin of this test's own that talks to the application itself: a call of "greet" makes it
// call "hello" on the application and send two plain messages, and it notes the answers.
class TalkingPlugin : public flutter::Plugin {
 public:
  static constexpr char kChannel[] = "velmoran_test/talk";
  static constexpr char kToApplication[] = "velmoran_test/talk/app";
  static constexpr char kNotes[] = "velmoran_test/talk/notes";

  static std::vector<std::string>& Answers() {
    static std::vector<std::string> answers;
    return answers;
  }

  explicit TalkingPlugin(flutter::PluginRegistrarWindows& registrar)
      : methods_(registrar.GetMessenger(), kChannel),
        to_application_(registrar.GetMessenger(), kToApplication),
        notes_(registrar.GetMessenger(), kNotes) {
    methods_.On("greet", [this](const EncodableValue& who) -> velmoran::Outcome<std::string> {
      to_application_.InvokeMethod(
          "hello", who, [](const velmoran::Outcome<EncodableValue>& answer) {
            Answers().push_back(answer ? "hello: " + ::testing::PrintToString(*answer)
                                       : "hello: " + answer.error().code + " " +
                                             answer.error().message);
          });
      notes_.Send(EncodableValue("greeted"), [](const EncodableValue& reply) {
        Answers().push_back("note: " + ::testing::PrintToString(reply));
      });
      notes_.Send(EncodableValue());
      return std::string("greeting");
    });
  }

  static void RegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    velmoran::RegisterPlugin<TalkingPlugin>(registrar);
  }

 private:
  velmoran::Methods methods_;
  flutter::MethodChannel<> to_application_;
  flutter::BasicMessageChannel<> notes_;
};

class TalkingPluginTest : public velmoran_testing::PluginTest {
 protected:
  void SetUp() override {
    TalkingPlugin::Answers().clear();
    RegisterPlugin(TalkingPlugin::RegisterWithRegistrar);
  }
};

TEST_F(TalkingPluginTest, WhatThePluginSendsIsSeenAndAnswered) {
  EXPECT_EQ(Call(TalkingPlugin::kChannel, "greet", EncodableValue(7)),
            Envelope::Success(EncodableValue("greeting")));
  std::vector<velmoran_testing::SentToApplication> calls =
      WaitForMethodCalls(TalkingPlugin::kToApplication, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].channel(), TalkingPlugin::kToApplication);
  EXPECT_EQ(calls[0].method(), "hello");
  EXPECT_EQ(calls[0].value(), EncodableValue(7));
  EXPECT_TRUE(calls[0].expects_answer());

  std::vector<velmoran_testing::SentToApplication> notes =
      WaitForMessages(TalkingPlugin::kNotes, 2);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].method(), "");
  EXPECT_EQ(notes[0].value(), EncodableValue("greeted"));
  EXPECT_TRUE(notes[0].expects_answer());
  EXPECT_EQ(notes[1].value(), EncodableValue());
  EXPECT_FALSE(notes[1].expects_answer());

  EXPECT_THAT(TalkingPlugin::Answers(), IsEmpty());
  calls[0].Answer(Envelope::Success(EncodableValue("there")));
  notes[0].Reply(EncodableValue("noted"));
  EXPECT_THAT(TalkingPlugin::Answers(), ElementsAre("hello: \"there\"", "note: \"noted\""));
}

TEST_F(TalkingPluginTest, EachKindOfAnswerReachesThePlugin) {
  const struct {
    const char* name;
    Envelope answer;
    std::string noted;
  } cases[] = {
      {"success", Envelope::Success(EncodableValue(int64_t{5})), "hello: int64 5"},
      {"error", Envelope::Error("E", "no", EncodableValue(1)), "hello: E no"},
      {"not implemented", Envelope::NotImplemented(),
       "hello: not_implemented hello is not implemented by the application"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TalkingPlugin::Answers().clear();
    ASSERT_EQ(Call(TalkingPlugin::kChannel, "greet"),
              Envelope::Success(EncodableValue("greeting")));
    std::vector<velmoran_testing::SentToApplication> calls =
        WaitForMethodCalls(TalkingPlugin::kToApplication, 1);
    ASSERT_EQ(calls.size(), 1u);
    calls[0].Answer(test.answer);
    EXPECT_THAT(TalkingPlugin::Answers(), ElementsAre(test.noted));
    TakeMessages(TalkingPlugin::kNotes);
  }
  EXPECT_EQ(Call(TalkingPlugin::kChannel, "other"), Envelope::NotImplemented());
}

// A plugin of this test's own that works on a thread of its own, as plugins do with slow work: a
// call on its channel is answered from a worker thread, which first hands three events to the
// platform thread, where they are sent when the fixture runs the loop.
class WorkerPlugin {
 public:
  static constexpr char kChannel[] = "velmoran_test/worker";

  static void RegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    instance_ = new WorkerPlugin(FlutterDesktopPluginRegistrarGetMessenger(registrar));
    FlutterDesktopPluginRegistrarSetDestructionHandler(
        registrar, [](FlutterDesktopPluginRegistrarRef) { delete instance_; });
  }

 private:
  explicit WorkerPlugin(FlutterDesktopMessengerRef messenger)
      : messenger_(messenger), poster_([this] { SendHandedEvent(); }) {
    FlutterDesktopMessengerSetCallback(messenger_, kChannel, &WorkerPlugin::OnMessage, this);
  }

  ~WorkerPlugin() {
    if (worker_.joinable()) worker_.join();
    FlutterDesktopMessengerSetCallback(messenger_, kChannel, nullptr, nullptr);
  }

  static void OnMessage(FlutterDesktopMessengerRef, const FlutterDesktopMessage* message,
                        void* plugin) {
    static_cast<WorkerPlugin*>(plugin)->Work(message->response_handle);
  }

  void Work(const FlutterDesktopMessageResponseHandle* response_handle) {
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this, response_handle] {
      for (int32_t event = 1; event <= 3; ++event) {
        {
          std::lock_guard<std::mutex> guard(mutex_);
          handed_.push_back(event);
        }
        poster_.Post();
      }
      EncodableValue done("done");
      std::unique_ptr<std::vector<uint8_t>> answer =
          flutter::StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(&done);
      FlutterDesktopMessengerLock(messenger_);
      FlutterDesktopMessengerSendResponse(messenger_, response_handle, answer->data(),
                                          answer->size());
      FlutterDesktopMessengerUnlock(messenger_);
    });
  }

  // On the platform thread.
  void SendHandedEvent() {
    EncodableValue event;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      event = EncodableValue(handed_.front());
      handed_.pop_front();
    }
    std::unique_ptr<std::vector<uint8_t>> envelope =
        flutter::StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(&event);
    FlutterDesktopMessengerSend(messenger_, kChannel, envelope->data(), envelope->size());
  }

  static WorkerPlugin* instance_;
  FlutterDesktopMessengerRef messenger_;
  velmoran_testing::LoopPoster poster_;
  std::mutex mutex_;
  std::deque<int32_t> handed_;
  std::thread worker_;
};

WorkerPlugin* WorkerPlugin::instance_ = nullptr;

class WorkerPluginTest : public velmoran_testing::PluginTest {
 protected:
  void SetUp() override { RegisterPlugin(WorkerPlugin::RegisterWithRegistrar); }
};

TEST_F(WorkerPluginTest, WhatOtherThreadsHandOverArrivesWhileTheFixtureWaits) {
  EXPECT_EQ(Call(WorkerPlugin::kChannel, "work"), Envelope::Success(EncodableValue("done")));
  EXPECT_THAT(WaitForEvents(WorkerPlugin::kChannel, 3),
              ElementsAre(Envelope::Success(EncodableValue(int32_t{1})),
                          Envelope::Success(EncodableValue(int32_t{2})),
                          Envelope::Success(EncodableValue(int32_t{3}))));
}

TEST_F(WorkerPluginTest, RunningTheLoopUntilIdleSendsWhatWasHandedOver) {
  EXPECT_EQ(Call(WorkerPlugin::kChannel, "work"), Envelope::Success(EncodableValue("done")));
  // The worker handed every event over before it answered.
  engine().RunUntilIdle();
  EXPECT_THAT(TakeEvents(WorkerPlugin::kChannel),
              ElementsAre(Envelope::Success(EncodableValue(int32_t{1})),
                          Envelope::Success(EncodableValue(int32_t{2})),
                          Envelope::Success(EncodableValue(int32_t{3}))));
}

}  // namespace
