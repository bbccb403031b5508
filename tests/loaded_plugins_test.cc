// Plugin libraries loaded at run time as an application loads them (dlopen, or LoadLibraryW for
// the DLLs under Wine), registered through their C registration functions on registrars of the
// headless engine, and driven with the bytes the application side sends: the product plugin,
// checked to set up nothing but its one channel, and the tests' own stream plugin, whose event
// and basic message channels are followed through listen, events, cancel and teardown.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channel/standard_method_codec.h"
#include "cli/shared_library.h"
#include "codec/encodable_value.h"
#include "codec/standard_message_codec.h"
#include "readout/envelope.h"
#include "testing/headless_engine_test.h"
#include "testing/plugin_test.h"
#include "tests/plugins/stream_test_plugin.h"
#include "tests/stderr_capture.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmoran_host::SentMessage;
using velmoran_host::cli::SharedLibrary;
using velmoran_testing::StderrLinesOf;

using Bytes = std::vector<uint8_t>;
using RegisterFunction = void (*)(FlutterDesktopPluginRegistrarRef);

constexpr char kEvents[] = "velmoran_test/events";
constexpr char kEcho[] = "velmoran_test/echo";

// Loaded once and kept, as an application keeps its plugins.
const SharedLibrary* Load(const char* path) {
  std::string error;
  std::unique_ptr<SharedLibrary> library = SharedLibrary::Load(path, &error);
  EXPECT_NE(library, nullptr) << "cannot load " << path << ": " << error;
  return library.release();
}

const SharedLibrary* ProductPlugin() {
  static const SharedLibrary* const library = Load(VELMORAN_PLUGIN_PATH);
  return library;
}

const SharedLibrary* StreamPlugin() {
  static const SharedLibrary* const library = Load(VELMORAN_STREAM_TEST_PLUGIN_PATH);
  return library;
}

const SharedLibrary* WindowPlugins() {
  static const SharedLibrary* const library = Load(VELMORAN_WINDOW_TEST_PLUGIN_PATH);
  return library;
}

const flutter::StandardMethodCodec& MethodCodec() {
  return flutter::StandardMethodCodec::GetInstance();
}

Bytes Call(const std::string& method, std::unique_ptr<EncodableValue> arguments = nullptr) {
  return *MethodCodec().EncodeMethodCall(flutter::MethodCall<>(method, std::move(arguments)));
}

Bytes Success(const EncodableValue* value = nullptr) {
  return *MethodCodec().EncodeSuccessEnvelope(value);
}

Bytes Success(const EncodableValue& value) { return Success(&value); }

Bytes Error(const std::string& code, const std::string& message,
            const EncodableValue* details = nullptr) {
  return *MethodCodec().EncodeErrorEnvelope(code, message, details);
}

Bytes Message(const EncodableValue& value) {
  return *flutter::StandardMessageCodec::GetInstance().EncodeMessage(value);
}

EncodableValue List(std::initializer_list<EncodableValue> elements) {
  return EncodableValue(EncodableList(elements));
}

// The bytes of each message sent, in order, and whether any expected a reply.
std::vector<Bytes> Contents(const std::vector<SentMessage>& sent) {
  std::vector<Bytes> contents;
  for (const SentMessage& message : sent) {
    EXPECT_FALSE(message.expects_reply());
    contents.push_back(message.message());
  }
  return contents;
}

// The product plugin sets up its one method channel and nothing else: no other channel on any
// messenger, no message sent, no texture, one callback set.
class ProductPluginTest : public velmoran_testing::HeadlessEngineTest {};

TEST_F(ProductPluginTest, RegistrationInstallsOneHandlerAndNothingElse) {
  auto register_plugin =
      ProductPlugin()->FindFunction<RegisterFunction>("VelmoranPluginRegisterWithRegistrar");
  ASSERT_NE(register_plugin, nullptr);
  FlutterDesktopPluginRegistrarRef registrar = engine().CreateRegistrar();
  engine().TakeCallLog();
  register_plugin(registrar);

  EXPECT_THAT(engine().ChannelNames(registrar), ElementsAre("velmoran"));
  EXPECT_THAT(engine().ChannelNames(), IsEmpty());
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());
  EXPECT_THAT(engine().textures(registrar), IsEmpty());
  std::vector<std::string> calls = engine().TakeCallLog();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "FlutterDesktopMessengerSetCallback"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "FlutterDesktopMessengerSend"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       "FlutterDesktopTextureRegistrarRegisterExternalTexture"),
            0);
}

// The stream plugin on a registrar of its own, with its timer stopped after every test so that
// no sink outlives the test.
class StreamPluginTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  void SetUp() override {
    const SharedLibrary* library = StreamPlugin();
    ASSERT_NE(library, nullptr);
    auto register_plugin =
        library->FindFunction<RegisterFunction>("VelmoranStreamTestPluginRegisterWithRegistrar");
    tick_ = library->FindFunction<void (*)()>("VelmoranStreamTestPluginTick");
    end_stream_ = library->FindFunction<void (*)()>("VelmoranStreamTestPluginEndStream");
    stop_timer_ = library->FindFunction<void (*)()>("VelmoranStreamTestPluginStopTimer");
    get_counts_ =
        library->FindFunction<void (*)(int32_t*, int32_t*)>("VelmoranStreamTestPluginGetCounts");
    join_workers_ = library->FindFunction<void (*)()>("VelmoranStreamTestPluginJoinWorkers");
    worker_events_ = library->FindFunction<int64_t (*)()>("VelmoranStreamTestPluginWorkerEvents");
    ASSERT_TRUE(register_plugin && tick_ && end_stream_ && stop_timer_ && get_counts_ &&
                join_workers_ && worker_events_);
    get_counts_(&listens_before_, &cancels_before_);
    registrar_ = engine().CreateRegistrar();
    register_plugin(registrar_);
  }

  void TearDown() override {
    if (stop_timer_ != nullptr) stop_timer_();
    if (join_workers_ != nullptr) join_workers_();
  }

  // Delivers the message on channel; the plugin answers before Deliver returns.
  Bytes Deliver(const char* channel, const Bytes& message) {
    velmoran_host::Delivery delivery = engine().Deliver(channel, message, registrar_);
    EXPECT_TRUE(delivery.handled());
    EXPECT_TRUE(delivery.responded());
    return delivery.response();
  }

  // The messages the plugin sent on the event channel since last asked.
  std::vector<Bytes> Events() { return Contents(engine().TakeSentMessages(kEvents)); }

  // OnListen and OnCancel calls since the test began.
  void ExpectHandlerCalls(int32_t listens, int32_t cancels) {
    int32_t listens_now = 0;
    int32_t cancels_now = 0;
    get_counts_(&listens_now, &cancels_now);
    EXPECT_EQ(listens_now - listens_before_, listens);
    EXPECT_EQ(cancels_now - cancels_before_, cancels);
  }

  FlutterDesktopPluginRegistrarRef registrar_ = nullptr;
  void (*tick_)() = nullptr;
  void (*end_stream_)() = nullptr;
  void (*stop_timer_)() = nullptr;
  void (*get_counts_)(int32_t*, int32_t*) = nullptr;
  void (*join_workers_)() = nullptr;
  int64_t (*worker_events_)() = nullptr;
  int32_t listens_before_ = 0;
  int32_t cancels_before_ = 0;
};

TEST_F(StreamPluginTest, RegistrationInstallsItsTwoChannels) {
  EXPECT_THAT(engine().ChannelNames(registrar_), ElementsAre(kEcho, kEvents));
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());
}

TEST_F(StreamPluginTest, ListenCollectsThreeTimedEventsAndCancelEndsTheStream) {
  std::vector<std::string> lines = StderrLinesOf([&] {
    EXPECT_EQ(Deliver(kEvents, Call("listen")), Success());
    EXPECT_THAT(Events(), IsEmpty()) << "nothing before the timer ticks";
    tick_();
    tick_();
    tick_();
    EXPECT_THAT(Events(), ElementsAre(Success(EncodableValue(int32_t{1})),
                                      Success(EncodableValue(int32_t{2})),
                                      Success(EncodableValue(int32_t{3}))));
    EXPECT_EQ(Deliver(kEvents, Call("cancel")), Success());
    tick_();
    EXPECT_THAT(Events(), IsEmpty()) << "the cancelled stream sends nothing more";
  });
  EXPECT_THAT(lines, IsEmpty());
  ExpectHandlerCalls(1, 1);
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty()) << "nothing on other channels";
}

TEST_F(StreamPluginTest, ListenArgumentsAskForEventsErrorsAndTheEnd) {
  EncodableValue details(EncodableMap{{EncodableValue("at"), EncodableValue(int32_t{2})}});
  EncodableValue big_map(EncodableMap{{EncodableValue("k"), List({EncodableValue(1.5)})}});
  const struct {
    const char* name;
    EncodableValue arguments;
    std::vector<Bytes> events;
    bool ended;
  } kCases[] = {
      {"no arguments", EncodableValue(), {}, false},
      {"events",
       EncodableValue(EncodableMap{
           {EncodableValue("events"), List({EncodableValue("10"), EncodableValue(), big_map})}}),
       {Success(EncodableValue("10")), Success(EncodableValue()), Success(big_map)},
       false},
      {"an error event without details",
       EncodableValue(EncodableMap{
           {EncodableValue("error"), List({EncodableValue("E1"), EncodableValue("first")})}}),
       {Error("E1", "first")},
       false},
      {"an error event with details, then the end",
       EncodableValue(EncodableMap{
           {EncodableValue("events"), List({EncodableValue(int32_t{7})})},
           {EncodableValue("error"), List({EncodableValue("E2"), EncodableValue(""), details})},
           {EncodableValue("end"), EncodableValue(true)}}),
       {Success(EncodableValue(int32_t{7})), Error("E2", "", &details), Bytes()},
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Deliver(kEvents, Call("listen", std::make_unique<EncodableValue>(c.arguments))),
              Success());
    EXPECT_EQ(Events(), c.events);
    tick_();
    EXPECT_EQ(Events().size(), c.ended ? 0u : 1u) << "the timer ticks while the stream is on";
    // After the end there is no stream to cancel, and the handler is not asked.
    EXPECT_EQ(Deliver(kEvents, Call("cancel")),
              c.ended ? Error("error", "No active stream to cancel") : Success());
  }
  ExpectHandlerCalls(4, 3);
}

TEST_F(StreamPluginTest, RefusalsAreAnsweredAsErrorEnvelopes) {
  EncodableValue details(List({EncodableValue(true)}));
  auto refusing = [](EncodableValue error) {
    return std::make_unique<EncodableValue>(EncodableMap{{EncodableValue("refuse"), error}});
  };
  EXPECT_EQ(Deliver(kEvents,
                    Call("listen", refusing(List({EncodableValue("busy"), EncodableValue("no")})))),
            Error("busy", "no"));
  tick_();
  EXPECT_THAT(Events(), IsEmpty()) << "a refused listen starts no stream";
  EXPECT_EQ(Deliver(kEvents, Call("cancel")), Error("error", "No active stream to cancel"));

  EXPECT_EQ(Deliver(kEvents, Call("listen")), Success());
  EXPECT_EQ(Deliver(kEvents, Call("cancel", refusing(List({EncodableValue("stuck"),
                                                           EncodableValue("later"), details})))),
            Error("stuck", "later", &details));
  ExpectHandlerCalls(2, 1);
}

TEST_F(StreamPluginTest, ASecondListenEndsTheFirstStream) {
  EXPECT_EQ(Deliver(kEvents, Call("listen")), Success());
  tick_();
  EXPECT_EQ(Deliver(kEvents, Call("listen")), Success());
  ExpectHandlerCalls(2, 1);
  tick_();
  EXPECT_THAT(Events(),
              ElementsAre(Success(EncodableValue(int32_t{1})), Success(EncodableValue(int32_t{1}))))
      << "the new stream counts from 1 again";
}

TEST_F(StreamPluginTest, TheEndOfTheStreamIsAnEmptyMessage) {
  EXPECT_EQ(Deliver(kEvents, Call("listen")), Success());
  tick_();
  end_stream_();
  tick_();
  end_stream_();
  EXPECT_THAT(Events(), ElementsAre(Success(EncodableValue(int32_t{1})), Bytes()));
  EXPECT_EQ(Deliver(kEvents, Call("cancel")), Error("error", "No active stream to cancel"));
  ExpectHandlerCalls(1, 0);
}

TEST_F(StreamPluginTest, OtherMethodsAreNotImplemented) {
  for (const char* method : {"Listen", "pause", ""}) {
    SCOPED_TRACE(method);
    EXPECT_THAT(Deliver(kEvents, Call(method)), IsEmpty());
  }
  ExpectHandlerCalls(0, 0);
}

// The registrar goes while the timer still holds the sink of an active stream: the plugin's
// destructor removes its handlers, and the sink's later events are dropped without a word and
// without touching the engine's destroyed messenger (the fixture fails on any misuse). Some
// engines stop taking messages before they destroy the registrar; the plugin's removals then
// make no engine call.
TEST_F(StreamPluginTest, DestroyingTheRegistrarDuringAStreamSendsNothingAfterwards) {
  for (bool available_during_destruction : {true, false}) {
    SCOPED_TRACE(available_during_destruction ? "engine available" : "engine unavailable");
    FlutterDesktopPluginRegistrarRef registrar = registrar_;
    EXPECT_EQ(Deliver(kEvents, Call("listen")), Success());
    tick_();
    EXPECT_THAT(Events(), ElementsAre(Success(EncodableValue(int32_t{1}))));

    engine().TakeCallLog();
    std::vector<std::string> lines = StderrLinesOf([&] {
      if (!available_during_destruction) engine().SetAvailable(false);
      engine().DestroyRegistrar(registrar);
      engine().SetAvailable(true);
    });
    std::vector<std::string> calls = engine().TakeCallLog();
    if (!available_during_destruction) {
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "FlutterDesktopMessengerSetCallback"), 0);
    }
    lines = StderrLinesOf([&] {
      tick_();
      end_stream_();
      stop_timer_();
    });
    EXPECT_THAT(lines, IsEmpty());
    EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());
    ExpectHandlerCalls(1, 0);

    // A fresh registrar for the next round.
    get_counts_(&listens_before_, &cancels_before_);
    registrar_ = engine().CreateRegistrar();
    StreamPlugin()->FindFunction<RegisterFunction>("VelmoranStreamTestPluginRegisterWithRegistrar")(
        registrar_);
  }
}

TEST_F(StreamPluginTest, TheEchoChannelAnswersEachMessageWithItself) {
  const EncodableValue kMessages[] = {
      EncodableValue(),
      EncodableValue("10"),
      EncodableValue(int64_t{1} << 40),
      EncodableValue(std::vector<float>{0.5f}),
      List({EncodableValue(true), EncodableValue(EncodableMap{})}),
  };
  for (const EncodableValue& message : kMessages) {
    SCOPED_TRACE(message.index());
    std::vector<std::string> lines =
        StderrLinesOf([&] { EXPECT_EQ(Deliver(kEcho, Message(message)), Message(message)); });
    EXPECT_THAT(lines, IsEmpty());
  }
  // The application sends zero bytes for null: null comes back, without a diagnostic line.
  std::vector<std::string> lines =
      StderrLinesOf([&] { EXPECT_EQ(Deliver(kEcho, Bytes()), Bytes{0x00}); });
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());
}

// The arguments of a listen that starts threads workers, each sending events events [worker, i].
std::unique_ptr<EncodableValue> WorkersListening(int32_t threads, int32_t events) {
  return std::make_unique<EncodableValue>(EncodableMap{
      {EncodableValue("workers"), List({EncodableValue(threads), EncodableValue(events)})}});
}

// The worker and the number of an event [worker, i] the workers sent, or false for anything
// else.
bool ReadWorkerEvent(const Bytes& bytes, int32_t* worker, int32_t* number) {
  velmoran::Envelope event = velmoran::Envelope::Decode(bytes);
  if (event.kind() != velmoran::Envelope::Kind::kSuccess) return false;
  const EncodableList* pair = event.value().GetIf<EncodableList>();
  if (pair == nullptr || pair->size() != 2) return false;
  const int32_t* first = (*pair)[0].GetIf<int32_t>();
  const int32_t* second = (*pair)[1].GetIf<int32_t>();
  if (first == nullptr || second == nullptr) return false;
  *worker = *first;
  *number = *second;
  return true;
}

// Four worker threads stream 100,000 events through one sink while the platform thread runs
// its loop and answers method calls of the product plugin in between. Every event arrives
// exactly once and in its worker's order; the engine took every one on the platform thread (the
// host reports any engine call made elsewhere, which fails the test).
//
// The platform thread turns its loop until the workers have handed every event over, then joins
// them and drains the queue before the verdict: how the threads were scheduled (valgrind runs one
// at a time, and may leave one waiting for long) changes how long the test takes, never what it
// finds, and a worker whose events were lost shows in what did not arrive.
TEST_F(StreamPluginTest, FourWorkerThreadsStreamEveryEventOnceInOrderWhileCallsAreAnswered) {
  constexpr int32_t kWorkers = 4;
  constexpr int32_t kEach = 25000;
  constexpr int64_t kAll = int64_t{kWorkers} * kEach;
  FlutterDesktopPluginRegistrarRef product = engine().CreateRegistrar();
  ProductPlugin()->FindFunction<RegisterFunction>("VelmoranPluginRegisterWithRegistrar")(product);

  // The count is the process's, and the test may run more than once in it.
  const int64_t handed_over_earlier = worker_events_();
  EXPECT_EQ(Deliver(kEvents, Call("listen", WorkersListening(kWorkers, kEach))), Success());
  std::vector<int32_t> next(kWorkers, 0);
  int64_t received = 0;
  int64_t out_of_order = 0;
  const auto take_events = [&] {
    for (const SentMessage& event : engine().TakeSentMessages(kEvents)) {
      int32_t worker = -1;
      int32_t number = -1;
      ++received;
      if (!ReadWorkerEvent(event.message(), &worker, &number) || worker < 0 || worker >= kWorkers ||
          number != next[worker]) {
        ++out_of_order;
        continue;
      }
      ++next[worker];
    }
  };
  int calls_answered = 0;
  do {
    engine().RunFor(std::chrono::milliseconds(1));
    take_events();
    velmoran_host::Delivery answer =
        engine().Deliver("velmoran", Call("getPlatformVersion"), product);
    if (answer.responded() && velmoran::Envelope::Decode(answer.response()).kind() ==
                                  velmoran::Envelope::Kind::kSuccess) {
      ++calls_answered;
    }
  } while (received < kAll && worker_events_() - handed_over_earlier < kAll);
  join_workers_();
  engine().RunUntilIdle();
  take_events();
  EXPECT_EQ(received, kAll);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_THAT(next, ::testing::Each(kEach)) << "events of each worker that arrived in order";
  EXPECT_GT(calls_answered, 0);
  EXPECT_EQ(Deliver(kEvents, Call("cancel")), Success());
}

// The registrar goes while four workers are still sending: what they queued and the platform
// thread had not run yet is dropped with one line saying how much, what they send afterwards is
// dropped as it comes, and nothing reaches the engine after the registrar's end (sanitizers see
// to the memory). The platform thread runs no loop until then, so that every event counted
// before the end is still queued however the threads were scheduled.
TEST_F(StreamPluginTest, DestroyingTheRegistrarWhileWorkersSendDropsTheirQueuedEventsOnce) {
  constexpr int32_t kWorkers = 4;
  constexpr int32_t kEach = 50000;
  constexpr int64_t kAll = int64_t{kWorkers} * kEach;
  // The count is the process's, and the test may run more than once in it.
  const int64_t counted_earlier = worker_events_();
  EXPECT_EQ(Deliver(kEvents, Call("listen", WorkersListening(kWorkers, kEach))), Success());

  // Thousands of events wait for the platform thread, or all of them when the workers were
  // quicker than this wait.
  // The minute only keeps workers that never send from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (worker_events_() - counted_earlier < 2000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int64_t queued_at_least = worker_events_() - counted_earlier;
  ASSERT_GE(queued_at_least, 2000);
  engine().TakeCallLog();
  std::vector<std::string> lines = StderrLinesOf([&] {
    engine().DestroyRegistrar(registrar_);
    engine().RunFor(std::chrono::milliseconds(20));
    join_workers_();
    engine().RunUntilIdle();
  });
  std::vector<std::string> calls = engine().TakeCallLog();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "FlutterDesktopMessengerSend"), 0);
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());

  // "Dropped N calls queued for the platform thread: the plugin registrar is gone."
  ASSERT_EQ(lines.size(), 1u);
  const std::string kPrefix = "Dropped ";
  const std::string kSuffix =
      " calls queued for the platform thread: the plugin registrar is gone.";
  ASSERT_GT(lines[0].size(), kPrefix.size() + kSuffix.size()) << lines[0];
  ASSERT_EQ(lines[0].compare(0, kPrefix.size(), kPrefix), 0) << lines[0];
  ASSERT_EQ(lines[0].compare(lines[0].size() - kSuffix.size(), kSuffix.size(), kSuffix), 0)
      << lines[0];
  const std::string count =
      lines[0].substr(kPrefix.size(), lines[0].size() - kPrefix.size() - kSuffix.size());
  ASSERT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << lines[0];
  // Every event counted before the end was still queued; the workers went on queueing until
  // the end, and what came after it was dropped without a count.
  const int64_t dropped = std::atoll(count.c_str());
  EXPECT_GE(dropped, queued_at_least);
  EXPECT_LE(dropped, kAll);
}

// Two plugins of one library, each on its own registrar of one engine, both watching the
// top-level window: each sees every message until one handles it, the first registered first.
class WindowPluginsTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  void SetUp() override {
    const SharedLibrary* library = WindowPlugins();
    ASSERT_NE(library, nullptr);
    for (const char* name : {"VelmoranWindowTestFirstPluginRegisterWithRegistrar",
                             "VelmoranWindowTestSecondPluginRegisterWithRegistrar"}) {
      auto register_plugin = library->FindFunction<RegisterFunction>(name);
      ASSERT_NE(register_plugin, nullptr) << name;
      registrars_.push_back(engine().CreateRegistrar());
      register_plugin(registrars_.back());
    }
  }

  // The answer of the plugin on registrars_[which] to method.
  Bytes Ask(size_t which, const std::string& method) {
    const char* channel = which == 0 ? "velmoran_test/window/first" : "velmoran_test/window/second";
    velmoran_host::Delivery delivery = engine().Deliver(channel, Call(method), registrars_[which]);
    EXPECT_TRUE(delivery.responded());
    return delivery.response();
  }

  std::vector<FlutterDesktopPluginRegistrarRef> registrars_;
};

TEST_F(WindowPluginsTest, BothPluginsOfOneLibrarySeeTheMessagesUntilOneHandlesThem) {
  EXPECT_EQ(engine().window_proc_delegate_count(), 2u) << "one entry point each";
  struct Case {
    const char* what;
    UINT message;
    std::optional<LRESULT> result;
  };
  const Case cases[] = {
      {"a message neither handles", 0x8002, std::nullopt},
      {"the message the second plugin handles", 0x8001, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(engine().SendWindowMessage(c.message, 0, 0), c.result);
    const EncodableValue seen = List({EncodableValue(static_cast<int64_t>(c.message))});
    EXPECT_EQ(Ask(0, "seen"), Success(seen));
    EXPECT_EQ(Ask(1, "seen"), Success(seen));
  }
  // The first plugin's registrar goes: the second plugin still sees everything.
  engine().DestroyRegistrar(registrars_[0]);
  EXPECT_EQ(engine().window_proc_delegate_count(), 1u);
  EXPECT_EQ(engine().SendWindowMessage(0x8001, 0, 0), std::optional<LRESULT>(42));
  EXPECT_EQ(Ask(1, "seen"), Success(List({EncodableValue(int64_t{0x8001})})));
}

TEST_F(WindowPluginsTest, TheLibraryReachesTheViewsThroughTheLateFunctions) {
  const EncodableValue expected(EncodableMap{{EncodableValue("window"), EncodableValue(true)},
                                             {EncodableValue("byId"), EncodableValue(true)},
                                             {EncodableValue("adapter"), EncodableValue(false)}});
  EXPECT_EQ(Ask(0, "views"), Success(expected));
}

}  // namespace
