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
#include "tests/plugins/stream_test_plugin.h"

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

// Each case pairs the expected text with what PrintToString gives, so a failure shows both.
// Doubles always keep a fractional part (2.0) or print their IEEE name. Strings are quoted and
// escaped. Typed lists name their element type, and a lone 64-bit integer carries "int64". The map
// prints in its own key order: the int32 key 1 comes before "k", though "k" is written first.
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
      {"\"a\\\"b\\\\c\\n\"", ::testing::PrintToString(EncodableValue("a\"b\\c\n"))},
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
      {"error {\"code\": \"E\", \"message\": \"m\", \"details\": null}",
       ::testing::PrintToString(Envelope::Error("E", "m"))},
      {"empty (not implemented, or the end of a stream)",
       ::testing::PrintToString(Envelope::Empty())},
      {"nothing handles the channel", ::testing::PrintToString(Envelope::Unhandled())},
      {"no answer in time", ::testing::PrintToString(Envelope::NoAnswer())},
      {"no envelope: 07", ::testing::PrintToString(Envelope::Decode({0x07}))},
  };
  // Every case is checked rather than stopping at the first mismatch, so one wrong printer does
  // not hide the others.
  for (const auto& c : kCases) {
    EXPECT_EQ(c.printed, c.expected);
  }
}

// Each test gets a fresh registrar and product plugin, registered through the plugin's exported C
// registration function as the application does it.
class ProductPluginTest : public velmoran_testing::PluginTest {
 protected:
  void SetUp() override { RegisterPlugin(VelmoranPluginRegisterWithRegistrar); }
};

TEST_F(ProductPluginTest, CallsAreAnsweredAsTheApplicationReadsThem) {
  // The platform version's text depends on the machine, so only its kind and its type are checked
  // here.
  Envelope version = Call("velmoran", "getPlatformVersion");
  ASSERT_EQ(version.kind(), Envelope::Kind::kSuccess) << ::testing::PrintToString(version);
  EXPECT_NE(version.value().GetIf<std::string>(), nullptr);
  // An empty envelope is how the application reads a method the plugin does not implement.
  EXPECT_EQ(Call("velmoran", "getBatteryLevel", EncodableValue(int32_t{1})), Envelope::Empty());
  // A channel with no handler gives Unhandled at once, not a wait that ends in NoAnswer.
  EXPECT_EQ(Call("elsewhere", "getPlatformVersion"), Envelope::Unhandled());
}

TEST_F(ProductPluginTest, TheCallLogShowsTheEngineFunctionsOfACall) {
  // Drops the engine calls made by registration, so the next take holds only the functions of this
  // one Call; exactly one of them sends the response.
  engine().TakeCallLog();
  Call("velmoran", "getPlatformVersion");
  std::vector<std::string> calls = engine().TakeCallLog();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "FlutterDesktopMessengerSendResponse"), 1);
}

// A handler of the test's own that never answers.
void KeepMessage(FlutterDesktopMessengerRef, const FlutterDesktopMessage*, void*) {}

TEST_F(ProductPluginTest, AnAnswerThatNeverComesIsReportedAfterTheWait) {
  // The handler is installed directly on the registrar's messenger and returns without responding.
  // Call therefore waits the whole answer_timeout, and 20 ms keeps that short.
  FlutterDesktopMessengerSetCallback(engine().messenger(registrar()), "silent", KeepMessage,
                                     nullptr);
  set_answer_timeout(std::chrono::milliseconds(20));
  EXPECT_EQ(Call("silent", "anything"), Envelope::NoAnswer());
}

class StreamPluginTest : public velmoran_testing::PluginTest {
 protected:
  // The stream plugin exports its registration function and the tick and timer controls that these
  // tests drive directly.
  void SetUp() override { RegisterPlugin(VelmoranStreamTestPluginRegisterWithRegistrar); }
  // No sink of the process-wide timer outlives the test.
  void TearDown() override { VelmoranStreamTestPluginStopTimer(); }
};

TEST_F(StreamPluginTest, ListenTakeEventsAndCancel) {
  // Listening alone sends nothing, so the first take is empty; here two ticks then give the counts
  // 1 and 2.
  EXPECT_EQ(Listen(kEvents), Envelope::Success());
  EXPECT_THAT(TakeEvents(kEvents), IsEmpty());
  VelmoranStreamTestPluginTick();
  VelmoranStreamTestPluginTick();
  EXPECT_THAT(TakeEvents(kEvents), ElementsAre(Envelope::Success(EncodableValue(int32_t{1})),
                                               Envelope::Success(EncodableValue(int32_t{2}))));
  EXPECT_EQ(Cancel(kEvents), Envelope::Success());
  // With no active stream left, a second cancel gets the plugin's error envelope instead of
  // success.
  EXPECT_EQ(Cancel(kEvents), Envelope::Error("error", "No active stream to cancel"));
}

TEST_F(StreamPluginTest, WaitingForEventsEndsWithTheStream) {
  // The arguments make the stream plugin send the event "a", then the error ("E", "late"), then
  // end the stream. The wait asks for 10 events, so only the end, read as Empty, can stop it
  // before the timeout.
  EncodableValue arguments(
      EncodableMap{{EncodableValue("events"), EncodableValue(EncodableList{EncodableValue("a")})},
                   {EncodableValue("error"),
                    EncodableValue(EncodableList{EncodableValue("E"), EncodableValue("late")})},
                   {EncodableValue("end"), EncodableValue(true)}});
  // Far longer than the events take on the busiest machine, so that a wait that lasts it can
  // only be one the stream's end did not end.
  set_answer_timeout(std::chrono::seconds(60));
  EXPECT_EQ(Listen(kEvents, arguments), Envelope::Success());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(WaitForEvents(kEvents, 10),
              ElementsAre(Envelope::Success(EncodableValue("a")), Envelope::Error("E", "late"),
                          Envelope::Empty()));
  // The steady clock is used so that a change of the system time cannot shrink or stretch the
  // measured wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, answer_timeout())
      << "the end of the stream ends the wait";
}

TEST_F(StreamPluginTest, WaitingForEventsGivesUpAfterTheTimeout) {
  set_answer_timeout(std::chrono::milliseconds(30));
  // One tick gives one event while the wait asks for two, so the wait has to run out the whole 30
  // ms. It then returns the single event it has.
  EXPECT_EQ(Listen(kEvents), Envelope::Success());
  VelmoranStreamTestPluginTick();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(WaitForEvents(kEvents, 2),
              ElementsAre(Envelope::Success(EncodableValue(int32_t{1}))));
  EXPECT_GE(std::chrono::steady_clock::now() - start, answer_timeout());
}

TEST_F(StreamPluginTest, NoEventsForSeesWhetherEventsCame) {
  EXPECT_EQ(Listen(kEvents), Envelope::Success());
  // No tick yet, so this window is quiet; the tick after it makes the next window see one event.
  EXPECT_TRUE(NoEventsFor(kEvents, std::chrono::milliseconds(20)));
  VelmoranStreamTestPluginTick();
  const ::testing::AssertionResult result = NoEventsFor(kEvents, std::chrono::milliseconds(20));
  EXPECT_FALSE(result);
  // The failure message counts the events, names the channel and the window in milliseconds, and
  // prints each event as PrintTo does.
  EXPECT_EQ(std::string(result.message()),
            "1 event(s) on \"velmoran_test/events\" within 20 ms: success 1");
  // The failed check took the ticked event, so even a 1 ms window finds nothing left.
  EXPECT_TRUE(NoEventsFor(kEvents, std::chrono::milliseconds(1))) << "the event was taken";
}

TEST_F(StreamPluginTest, SendGivesTheDecodedAnswer) {
  // The cases are null, an integer above 32 bits that must keep its int64 type across the codec,
  // and a map holding a float32 list. Each must come back equal through the echo channel.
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
  // The answer starts as true, so checking for null afterwards proves that Send overwrote it.
  EncodableValue answer(true);
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    answer = Send("velmoran_test/nobody", EncodableValue("hello"));
  }
  EXPECT_TRUE(answer.IsNull());
  ASSERT_EQ(failures.size(), 1);
  // Send fails non-fatally, so it goes on to return null instead of leaving the function.
  EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
  EXPECT_THAT(failures.GetTestPartResult(0).message(),
              HasSubstr("Send on \"velmoran_test/nobody\": nothing handles the channel"));
}

// A plugin of this test's own that talks to the application itself: a call of "greet" makes it
// call "hello" on the application and send two plain messages, and it notes the answers.
class TalkingPlugin : public flutter::Plugin {
 public:
  // kChannel takes the test's calls. The other two are channels the plugin itself sends on; the
  // fixture collects those with TakeMethodCalls and TakeMessages.
  static constexpr char kChannel[] = "velmoran_test/talk";
  static constexpr char kToApplication[] = "velmoran_test/talk/app";
  static constexpr char kNotes[] = "velmoran_test/talk/notes";

  // A function-local static lets the capture-less callbacks record answers. It outlives each
  // plugin, so SetUp clears it before every test.
  static std::vector<std::string>& Answers() {
    static std::vector<std::string> answers;
    return answers;
  }

  explicit TalkingPlugin(flutter::PluginRegistrarWindows& registrar)
      : methods_(registrar.GetMessenger(), kChannel),
        to_application_(registrar.GetMessenger(), kToApplication),
        notes_(registrar.GetMessenger(), kNotes) {
    // All three sends happen before the handler returns, so they are waiting once Call returns.
    // Only the hello call and the first note register callbacks; the second note is sent without
    // one.
    methods_.On("greet", [this](const EncodableValue& who) -> velmoran::Outcome<std::string> {
      to_application_.InvokeMethod(
          "hello", who, [](const velmoran::Outcome<EncodableValue>& answer) {
            // A successful Outcome records its printed value; a failed one records the error's
            // code and message, e.g. "hello: E no".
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

  // Has the PluginRegisterFunction signature, so the fixture can register this plugin the same way
  // as the linked C plugins.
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
  // The greet handler passes its argument straight into the hello call, so the application sees
  // the same int32 7.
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
  // A plain message has no method, so method() is empty.
  EXPECT_EQ(notes[0].method(), "");
  EXPECT_EQ(notes[0].value(), EncodableValue("greeted"));
  EXPECT_TRUE(notes[0].expects_answer());
  EXPECT_EQ(notes[1].value(), EncodableValue());
  // The second note was sent without a callback, so the plugin does not wait for an answer to it.
  EXPECT_FALSE(notes[1].expects_answer());

  // Nothing is noted before the test answers. Answer and Reply run the plugin's callbacks right
  // away, without the loop, as the next check shows.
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
    // Cleared every round, so only this round's hello answer is compared.
    TalkingPlugin::Answers().clear();
    ASSERT_EQ(Call(TalkingPlugin::kChannel, "greet"),
              Envelope::Success(EncodableValue("greeting")));
    std::vector<velmoran_testing::SentToApplication> calls =
        WaitForMethodCalls(TalkingPlugin::kToApplication, 1);
    ASSERT_EQ(calls.size(), 1u);
    calls[0].Answer(test.answer);
    EXPECT_THAT(TalkingPlugin::Answers(), ElementsAre(test.noted));
    // Each greet also sends two notes; taking them here keeps them from piling up into later
    // rounds.
    TakeMessages(TalkingPlugin::kNotes);
  }
  // A method with no On handler is answered as not implemented.
  EXPECT_EQ(Call(TalkingPlugin::kChannel, "other"), Envelope::NotImplemented());
}

// A plugin of this test's own that works on a thread of its own, as plugins do with slow work: a
// call on its channel is answered from a worker thread, which first hands three events to the
// platform thread, where they are sent when the fixture runs the loop.
class WorkerPlugin {
 public:
  // One channel serves both ways: the test's calls come in on it, and the plugin's events go out
  // on it to the fixture.
  static constexpr char kChannel[] = "velmoran_test/worker";

  static void RegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    // The instance lives until the registrar is destroyed at the end of the test. The destruction
    // handler deletes it; the lambda captures nothing, so it converts to a function pointer.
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
    // The worker is joined first, so it has finished with messenger_ and this before the handler
    // is removed and the object freed.
    if (worker_.joinable()) worker_.join();
    FlutterDesktopMessengerSetCallback(messenger_, kChannel, nullptr, nullptr);
  }

  static void OnMessage(FlutterDesktopMessengerRef, const FlutterDesktopMessage* message,
                        void* plugin) {
    static_cast<WorkerPlugin*>(plugin)->Work(message->response_handle);
  }

  void Work(const FlutterDesktopMessageResponseHandle* response_handle) {
    // Assigning over a still-joinable std::thread calls std::terminate, so the previous call's
    // worker is joined first.
    if (worker_.joinable()) worker_.join();
    // The response handle is captured by value and answered from the worker thread after all three
    // events are handed over.
    worker_ = std::thread([this, response_handle] {
      for (int32_t event = 1; event <= 3; ++event) {
        {
          // Each event is queued under the mutex before it is posted, so every SendHandedEvent run
          // finds one to pop.
          std::lock_guard<std::mutex> guard(mutex_);
          handed_.push_back(event);
        }
        poster_.Post();
      }
      EncodableValue done("done");
      std::unique_ptr<std::vector<uint8_t>> answer =
          flutter::StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(&done);
      // The response is sent from the worker thread, between the messenger's lock and unlock
      // calls.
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
      // The deque is first in, first out, so the events leave in the order 1, 2, 3.
      event = EncodableValue(handed_.front());
      handed_.pop_front();
    }
    std::unique_ptr<std::vector<uint8_t>> envelope =
        flutter::StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(&event);
    // Sent as a success envelope with no reply expected, which the fixture collects as an event on
    // kChannel.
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
  // Call returns once the worker's answer arrives, but the posted sends may still be waiting on
  // the loop. WaitForEvents runs the loop until all three have come.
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
  // RunUntilIdle already ran the posted sends, so TakeEvents, which does not wait, finds all
  // three.
  EXPECT_THAT(TakeEvents(WorkerPlugin::kChannel),
              ElementsAre(Envelope::Success(EncodableValue(int32_t{1})),
                          Envelope::Success(EncodableValue(int32_t{2})),
                          Envelope::Success(EncodableValue(int32_t{3}))));
}

// The tests' texture plugin, linked in.
extern "C" void VelmoranTextureTestPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

class TexturePluginTest : public velmoran_testing::PluginTest {
 protected:
  void SetUp() override { RegisterPlugin(VelmoranTextureTestPluginRegisterWithRegistrar); }

  // Calls a method of the texture plugin and reads the success value as the texture id. On any
  // other answer it records a failure and returns -1.
  int64_t Start(const char* method, EncodableMap arguments) {
    Envelope answer = Call("velmoran_test/texture", method, EncodableValue(std::move(arguments)));
    const std::optional<int64_t> id =
        answer.kind() == Envelope::Kind::kSuccess ? answer.value().AsInt64() : std::nullopt;
    EXPECT_TRUE(id.has_value()) << ::testing::PrintToString(answer);
    return id.value_or(-1);
  }
};

TEST_F(TexturePluginTest, WaitForFrameGivesTheFramePulled) {
  const int64_t id = Start("single", {{EncodableValue("width"), EncodableValue(3)},
                                      {EncodableValue("height"), EncodableValue(2)},
                                      {EncodableValue("value"), EncodableValue(9)}});
  TextureFrame frame = WaitForFrame(id);
  EXPECT_EQ(frame.width, 3u);
  EXPECT_EQ(frame.height, 2u);
  // A 3 × 2 frame at 4 RGBA bytes per pixel is 24 bytes, each the requested value 9.
  EXPECT_EQ(frame.pixels, std::vector<uint8_t>(3 * 2 * 4, 9));
  std::optional<TextureFrame> last = LastFrame(id);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->pixels, frame.pixels);
}

TEST_F(TexturePluginTest, WaitForFrameWaitsForTheNthPullOfAStream) {
  const int64_t id = Start("stream", {{EncodableValue("width"), EncodableValue(4)},
                                      {EncodableValue("height"), EncodableValue(4)}});
  // Asks for the third pull; the engine's own pull count must then be at least 3.
  TextureFrame frame = WaitForFrame(id, 3);
  EXPECT_GE(engine().pulls(registrar(), id), 3);
  // 4 × 4 pixels × 4 bytes = 64.
  ASSERT_EQ(frame.pixels.size(), 64u);
  // Each frame is whole: every byte of it is the frame's number.
  EXPECT_EQ(frame.pixels, std::vector<uint8_t>(64, frame.pixels[0]));
}

TEST_F(TexturePluginTest, WaitingForAFrameThatNeverComesFailsTheTest) {
  set_answer_timeout(std::chrono::milliseconds(20));
  // No texture was started with this id, so nothing is ever pulled. WaitForFrame fails non-fatally
  // with this text, and the macro checks that it does.
  EXPECT_NONFATAL_FAILURE(WaitForFrame(4242), "texture 4242: 0 of 1 pulls within 20 ms");
  // The failed wait copied no frame, so none is kept.
  EXPECT_FALSE(LastFrame(4242).has_value());
}

}  // namespace
