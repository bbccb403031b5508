// velmoran's short forms on the headless engine: typed methods, answers from other threads,
// stream functions, invocations with one callback, registrations that remove their handlers,
// and sends from threads that outlive the registrar.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "channel/argument_reader.h"
#include "channel/basic_message_channel.h"
#include "channel/handler_registration.h"
#include "channel/method_channel.h"
#include "channel/methods.h"
#include "channel/outcome.h"
#include "channel/standard_method_codec.h"
#include "codec/standard_message_codec.h"
#include "engine/plugin.h"
#include "engine/plugin_registrar_manager.h"
#include "engine/register_plugin.h"
#include "readout/envelope.h"
#include "testing/headless_engine_test.h"
#include "tests/stderr_capture.h"

namespace velmoran {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmoran_host::Delivery;

using Bytes = std::vector<uint8_t>;

// The standard method codec, used to build calls and the envelopes tests compare against.
const flutter::StandardMethodCodec& Codec() { return flutter::StandardMethodCodec::GetInstance(); }

// nullopt sends a call with no arguments (a null pointer). Any value, even null, is copied in as
// the arguments.
Bytes CallBytes(const std::string& method, std::optional<EncodableValue> arguments = std::nullopt) {
  return *Codec().EncodeMethodCall(flutter::MethodCall<>(
      method, arguments ? std::make_unique<EncodableValue>(*arguments) : nullptr));
}

// The answer as the application reads it; no answer before one has come.
Envelope AnswerOf(const Delivery& delivery) {
  // Before any response it reports NoAnswer instead of decoding a response that is not there.
  return delivery.responded() ? Envelope::Decode(delivery.response()) : Envelope::NoAnswer();
}

// Fields() pairs each key with its member. FromValue<Sum> reads a map through it, and error
// messages start with the field's key, as in "a: expected an integer".
struct Sum {
  int64_t a = 0;
  int64_t b = 0;
  static constexpr auto Fields() {
    return std::make_tuple(Field("a", &Sum::a), Field("b", &Sum::b));
  }
};

// The values can be of any type, so tests can send wrong types under the right keys.
EncodableValue SumArguments(EncodableValue a, EncodableValue b) {
  return EncodableValue(EncodableMap{{EncodableValue("a"), a}, {EncodableValue("b"), b}});
}

class PluginApiTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  // handle_ is declared before registrar_, so it is set first; the manager lookup needs it.
  PluginApiTest()
      : handle_(engine().CreateRegistrar()),
        registrar_(flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(handle_)) {}

  // Delivers through this registrar's handle, so messages reach handlers registered on its
  // messenger.
  Delivery Deliver(const std::string& channel, Bytes message) {
    return engine().Deliver(channel, std::move(message), handle_);
  }

  FlutterDesktopPluginRegistrarRef handle_;
  flutter::PluginRegistrarWindows* registrar_;
};

// The int64_t sum converts to a successful Outcome.
Outcome<int64_t> Add(const Sum& sum) { return sum.a + sum.b; }

TEST_F(PluginApiTest, TypedMethodsAnswerEachForm) {
  Methods methods(registrar_->GetMessenger(), "calc");
  std::optional<Responder<std::string>> later;
  // On returns the Methods, which lets one statement register every method.
  methods.On("add", &Add)
      .On("name", []() -> Outcome<std::string> { return std::string("calc"); })
      .On("refuse",
          [](const Sum&) -> Outcome<int64_t> {
            // A handler's Error goes out as an error envelope with that code and message.
            return Error{"too_big", "no", {}};
          })
      .On("later", [&](Responder<std::string> responder) { later = responder; })
      .On("echo", [](const EncodableValue& value) -> Outcome<EncodableValue> { return value; });

  // In the first case 2 + (1 << 40) = 2 + 1099511627776 = 1099511627778, more than 32 bits, so a
  // narrower sum would fail. Bad or missing arguments answer kBadArguments before Add runs. A
  // method that takes no arguments ignores any that are sent.
  const struct {
    const char* name;
    Bytes call;
    Envelope answer;
  } cases[] = {
      {"add", CallBytes("add", SumArguments(EncodableValue(2), EncodableValue(int64_t{1} << 40))),
       Envelope::Success(EncodableValue(int64_t{1099511627778}))},
      {"add, bad arguments", CallBytes("add", SumArguments(EncodableValue("2"), EncodableValue(1))),
       Envelope::Error(kBadArguments, "a: expected an integer, got the string \"2\"")},
      {"add, no arguments", CallBytes("add"),
       Envelope::Error(kBadArguments, "a: expected an integer, got nothing")},
      {"add, not a map", CallBytes("add", EncodableValue(3)),
       Envelope::Error(kBadArguments, "arguments: expected a map, got the integer 3")},
      {"arguments ignored", CallBytes("name", EncodableValue(3)),
       Envelope::Success(EncodableValue("calc"))},
      {"an error", CallBytes("refuse", SumArguments(EncodableValue(1), EncodableValue(1))),
       Envelope::Error("too_big", "no")},
      {"echo of null", CallBytes("echo"), Envelope::Success()},
      {"unknown", CallBytes("subtract"), Envelope::NotImplemented()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(AnswerOf(Deliver("calc", test.call)), test.answer);
  }

  // "later" only stores its responder, so the delivery stays open after Deliver returns.
  Delivery pending = Deliver("calc", CallBytes("later"));
  EXPECT_EQ(AnswerOf(pending), Envelope::NoAnswer());
  ASSERT_TRUE(later);
  (*later)(std::string("done"));
  // The stored responder answers the delivery that is already pending.
  EXPECT_EQ(AnswerOf(pending), Envelope::Success(EncodableValue("done")));
  // A second answer through the same responder writes this line and leaves the response as it was.
  EXPECT_THAT(velmoran_testing::StderrLinesOf([&] { (*later)(std::string("again")); }),
              ElementsAre("Error: Response can be set only once. Ignoring duplicate response."));
}

// A method without a value to answer with: Outcome<void> and Responder<void> answer success
// with null, in the bytes of the codec's own success envelope of null, or the error.
TEST_F(PluginApiTest, MethodsWithoutAValueAnswerNull) {
  Methods methods(registrar_->GetMessenger(), "player");
  std::vector<int64_t> seeks;
  std::optional<Responder<void>> stop;
  // Returning an empty Outcome<void> answers success with null, whatever arguments came.
  methods.On("pause", []() -> Outcome<void> { return {}; })
      .On("seek",
          [&](const Sum& sum) -> Outcome<void> {
            // Details carry a, so the a = -4 case expects an error envelope with details -4.
            if (sum.a < 0) return Error{"bad_position", "before the start", EncodableValue(sum.a)};
            // Only seeks that succeed are recorded.
            seeks.push_back(sum.a);
            return {};
          })
      .On("stop", [&](Responder<void> responder) { stop = responder; });

  // Taken from the codec itself, so the comparison does not depend on writing the envelope's bytes
  // out by hand.
  const Bytes null_success = *Codec().EncodeSuccessEnvelope(nullptr);
  const EncodableValue details(int64_t{-4});
  const struct {
    const char* name;
    Bytes call;
    Bytes response;
  } cases[] = {
      {"success", CallBytes("pause", EncodableValue(3)), null_success},
      {"success, read arguments",
       CallBytes("seek", SumArguments(EncodableValue(7), EncodableValue(0))), null_success},
      {"an error with details",
       CallBytes("seek", SumArguments(EncodableValue(-4), EncodableValue(0))),
       *Codec().EncodeErrorEnvelope("bad_position", "before the start", &details)},
      {"bad arguments: the handler is not called",
       CallBytes("seek", SumArguments(EncodableValue("7"), EncodableValue(0))),
       *Codec().EncodeErrorEnvelope("bad_arguments",
                                    "a: expected an integer, got the string \"7\"")},
  };
  // Raw bytes are compared here, not decoded Envelopes, so void answers must equal the codec's
  // null-success bytes exactly.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Delivery delivery = Deliver("player", test.call);
    ASSERT_TRUE(delivery.responded());
    EXPECT_EQ(delivery.response(), test.response);
  }
  // Only 7 remains: a = -4 returned before the push, and a = "7" failed to read, so the handler
  // was never called.
  EXPECT_THAT(seeks, ElementsAre(7));

  // Later, once with success and once with an error.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "an error" : "success");
    // Cleared so that ASSERT_TRUE below checks the responder from this round, not the previous
    // one.
    stop.reset();
    Delivery pending = Deliver("player", CallBytes("stop"));
    ASSERT_TRUE(stop);
    EXPECT_EQ(AnswerOf(pending), Envelope::NoAnswer());
    if (fails) {
      (*stop)(Error{"busy", "not now", {}});
      EXPECT_EQ(pending.response(), *Codec().EncodeErrorEnvelope("busy", "not now"));
    } else {
      // The void responder's Success takes no value.
      stop->Success();
      EXPECT_EQ(pending.response(), null_success);
    }
    // After either kind of answer, a further Success is refused with the same line.
    EXPECT_THAT(velmoran_testing::StderrLinesOf([&] { stop->Success(); }),
                ElementsAre("Error: Response can be set only once. Ignoring duplicate response."));
  }
}

// Typed handlers read their arguments in place from the message, and handlers that ignore them
// pass over them; a message cut anywhere still gets the answer and the lines on standard error
// that decoding the whole call first gives: the decoder's reports, then the answer to what it
// decoded (not implemented for no call at all).
TEST_F(PluginApiTest, TypedMethodsAnswerDamagedCallsAsTheDecodedCall) {
  Methods methods(registrar_->GetMessenger(), "calc");
  methods.On("add", &Add).On("name", []() -> Outcome<std::string> { return std::string("calc"); });
  // Two calls: one with arguments that Add reads, and one whose list arguments "name" ignores.
  const Bytes calls[] = {
      CallBytes("add", SumArguments(EncodableValue(2), EncodableValue(int64_t{1} << 40))),
      CallBytes("name", EncodableValue(EncodableList{EncodableValue(1.5), EncodableValue("x")})),
  };
  for (const Bytes& call : calls) {
    // Every prefix is tried, from the empty message to the whole call, so each cut point is
    // covered.
    for (size_t length = 0; length <= call.size(); ++length) {
      const Bytes message(call.begin(), call.begin() + length);
      SCOPED_TRACE(::testing::PrintToString(message));
      // Stays not implemented when nothing decodes, or when the method is neither "add" nor
      // "name".
      Envelope expected_answer = Envelope::NotImplemented();
      bool no_call = false;
      // The expectation comes from decoding the whole prefix with the codec, collecting the
      // decoder's own reports on standard error.
      std::vector<std::string> expected_lines = velmoran_testing::StderrLinesOf([&] {
        std::unique_ptr<flutter::MethodCall<>> decoded =
            Codec().DecodeMethodCall(message.data(), message.size());
        no_call = decoded == nullptr;
        if (no_call || (decoded->method() != "add" && decoded->method() != "name")) return;
        // "name" ignores its arguments, so a prefix that still decodes to that method is answered
        // in full.
        if (decoded->method() == "name") {
          expected_answer = Envelope::Success(EncodableValue("calc"));
          return;
        }
        const EncodableValue* arguments = decoded->args();
        // Missing or null arguments are read as an empty map. That gives "a: expected an integer,
        // got nothing", as in the no-arguments case above.
        Outcome<Sum> sum = FromValue<Sum>(
            arguments && !arguments->IsNull() ? *arguments : EncodableValue(EncodableMap{}),
            "arguments");
        expected_answer = sum ? Envelope::Success(EncodableValue(sum->a + sum->b))
                              : Envelope::Error(kBadArguments, sum.error().message);
      });
      // When no call decodes at all, the channel adds this line after the decoder's reports.
      if (no_call) {
        expected_lines.push_back("Unable to construct method call from message on channel calc");
      }
      // Built inside the capture lambda, so it is held in an optional until then.
      std::optional<Delivery> delivery;
      const std::vector<std::string> lines =
          velmoran_testing::StderrLinesOf([&] { delivery.emplace(Deliver("calc", message)); });
      EXPECT_EQ(lines, expected_lines);
      EXPECT_EQ(AnswerOf(*delivery), expected_answer);
    }
  }
}

// A handler may change its own Methods while it runs: it finishes as the handler that was called,
// with what it captured, and the change serves the next call.
TEST_F(PluginApiTest, AHandlerChangesItsMethodsWhileItRuns) {
  // Long enough to live on the heap: a handler destroyed under its own feet then reads freed
  // memory (AddressSanitizer stops there; elsewhere the answer is garbage or a crash).
  const std::string kCaptured(64, 'c');
  // Makes a handler that returns a fixed text, copied into the lambda.
  const auto answers = [](const char* text) {
    return [answer = std::string(text)]() -> Outcome<std::string> { return answer; };
  };
  const auto success = [](const std::string& text) {
    return Envelope::Success(EncodableValue(text));
  };
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<Methods>& methods)> change;
    Envelope next_swap;   // the answer to the next call of the running method
    Envelope next_other;  // and to a call of another method
    // Whether a handler is still registered on "calc" after the change; false only when the
    // Methods is destroyed.
    bool channel_kept;
  } cases[] = {
      {"replaces its own method",
       [&](std::unique_ptr<Methods>& methods) { methods->On("swap", answers("replaced")); },
       success("replaced"), Envelope::NotImplemented(), true},
      {"replaces its own method with another form",
       [&](std::unique_ptr<Methods>& methods) {
         methods->On("swap", [](const std::optional<int64_t>& number) -> Outcome<int64_t> {
           return number.value_or(7);
         });
       },
       Envelope::Success(EncodableValue(int64_t{7})), Envelope::NotImplemented(), true},
      {"adds another method",
       [&](std::unique_ptr<Methods>& methods) { methods->On("other", answers("other")); },
       success(kCaptured), success("other"), true},
      // Methods has no removal of one method; going removes them all, and the engine answers a
      // channel without a handler itself.
      {"destroys its Methods", [](std::unique_ptr<Methods>& methods) { methods.reset(); },
       Envelope::NotImplemented(), Envelope::NotImplemented(), false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh Methods each round keeps one case's changes out of the next.
    auto methods = std::make_unique<Methods>(registrar_->GetMessenger(), "calc");
    // methods is captured by reference so the handler can change or destroy its own Methods.
    // captured is copied into the lambda, and the answer after the change must still read it.
    methods->On("swap", [&methods, &test, captured = kCaptured]() -> Outcome<std::string> {
      test.change(methods);
      return captured;
    });
    // In every case the running handler finishes with its captured text, even after its Methods is
    // gone.
    EXPECT_EQ(AnswerOf(Deliver("calc", CallBytes("swap"))), success(kCaptured));
    const Delivery next_swap = Deliver("calc", CallBytes("swap"));
    EXPECT_EQ(next_swap.handled(), test.channel_kept);
    EXPECT_EQ(AnswerOf(next_swap), test.next_swap);
    // "other" answers only once a case has added it.
    EXPECT_EQ(AnswerOf(Deliver("calc", CallBytes("other"))), test.next_other);
  }
}

// The asynchronous form answers from a thread of its own while the platform thread goes on;
// several copies of the responder race, and exactly one answer goes out.
TEST_F(PluginApiTest, ThreadsAnswerTypedMethodsOnce) {
  Methods methods(registrar_->GetMessenger(), "calc");
  std::vector<std::thread> workers;
  // Each call starts three threads with copies of one responder, and whichever answers first wins.
  methods.On("add", [&](const Sum& sum, Responder<int64_t> responder) {
    for (int i = 0; i < 3; ++i) {
      // responder is captured by value, so the three copies race on one shared answer.
      workers.emplace_back([sum, responder, i] {
        if (i == 0) {
          responder(sum.a + sum.b);
        } else {
          // An error copy may come first, which is why the check below also accepts a "late"
          // error.
          responder(Error{"late", "copy " + std::to_string(i), {}});
        }
      });
    }
  });
  std::vector<Delivery> deliveries;
  // Deliveries and joins run inside the capture, so refusal lines written from the worker threads
  // are collected.
  std::vector<std::string> lines = velmoran_testing::StderrLinesOf([&] {
    for (int i = 0; i < 4; ++i) {
      deliveries.push_back(
          Deliver("calc", CallBytes("add", SumArguments(EncodableValue(i), EncodableValue(i)))));
    }
    for (std::thread& worker : workers) worker.join();
  });
  // 4 calls with 2 refused answers each gives 8 lines.
  EXPECT_EQ(lines.size(), 8u) << "two of three answers per call are refused";
  for (int i = 0; i < 4; ++i) {
    // The answer may come from a worker thread, so this waits for it, up to 10 seconds.
    ASSERT_TRUE(deliveries[i].WaitForResponse(std::chrono::seconds(10)));
    const Envelope answer = AnswerOf(deliveries[i]);
    // a = b = i, so a success carries 2 * i; for example, i = 3 gives 6.
    EXPECT_TRUE(answer == Envelope::Success(EncodableValue(int64_t{2 * i})) ||
                (answer.kind() == Envelope::Kind::kError && answer.code() == "late"))
        << answer;
  }
}

TEST_F(PluginApiTest, StreamFunctionsWithoutReturnTypes) {
  std::vector<std::string> calls;
  // The registration removes the stream handler when it is destroyed.
  HandlerRegistration stream = InstallStreamHandler(
      registrar_->GetMessenger(), "ticks",
      std::make_unique<flutter::StreamHandlerFunctions<>>(
          [&](const EncodableValue* arguments, std::unique_ptr<flutter::EventSink<>> events) {
            ArgumentReader reader(arguments);
            // The value must lie in 1 to 60 and defaults to 1 when absent, which is why the listen
            // with no arguments records "listen 1".
            const int32_t every = reader.Get<int32_t>("every", {1, 60}, 1);
            // A bad value sends no event and records nothing.
            if (reader.ok()) {
              calls.push_back("listen " + std::to_string(every));
              events->Success(EncodableValue(every));
            }
            // Turns the reader's failure into the stream error. When the reader is ok there is no
            // error, as the success answer to the second listen shows.
            return velmoran::StreamError(reader);
          },
          [&](const EncodableValue*) { calls.push_back("cancel"); }));
  // 0 lies outside 1 to 60, so listen answers kBadArguments and the handler records nothing.
  EXPECT_EQ(
      AnswerOf(
          Deliver("ticks", CallBytes("listen", EncodableValue(EncodableMap{{EncodableValue("every"),
                                                                            EncodableValue(0)}})))),
      Envelope::Error(kBadArguments, "every: expected an integer from 1 to 60, got the integer 0"));
  EXPECT_EQ(AnswerOf(Deliver("ticks", CallBytes("listen"))), Envelope::Success());
  // Only the second listen sent an event on "ticks".
  EXPECT_EQ(engine().TakeSentMessages("ticks").size(), 1u);
  EXPECT_EQ(AnswerOf(Deliver("ticks", CallBytes("cancel"))), Envelope::Success());
  EXPECT_THAT(calls, ElementsAre("listen 1", "cancel"));

  std::unique_ptr<flutter::StreamHandlerError<>> error = StreamError("code", "message", 7);
  EXPECT_EQ(error->error_code, "code");
  EXPECT_EQ(error->error_message, "message");
  ASSERT_NE(error->error_details, nullptr);
  EXPECT_EQ(*error->error_details, EncodableValue(7));
  // Without details there is no details value at all, not a null EncodableValue.
  EXPECT_EQ(StreamError("code", "message")->error_details, nullptr);
}

TEST_F(PluginApiTest, InvokeMethodWithOneCallback) {
  flutter::MethodChannel<> channel(registrar_->GetMessenger(), "app");
  const struct {
    const char* name;
    Bytes answer;
    Outcome<EncodableValue> outcome;
  } cases[] = {
      {"success",
       [] {
         EncodableValue five(5);
         return *Codec().EncodeSuccessEnvelope(&five);
       }(),
       EncodableValue(5)},
      {"error with details",
       [] {
         EncodableValue details("why");
         return *Codec().EncodeErrorEnvelope("E", "no", &details);
       }(),
       Error{"E", "no", EncodableValue("why")}},
      {"not implemented", Bytes(),
       Error{kNotImplemented, "ask is not implemented by the application", {}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<Outcome<EncodableValue>> answers;
    // The single callback receives the outcome, success or error alike.
    channel.InvokeMethod("ask", EncodableValue(EncodableList{EncodableValue(1)}),
                         [&](Outcome<EncodableValue> answer) { answers.push_back(answer); });
    // Each invocation sends exactly one message, and this takes it.
    std::vector<velmoran_host::SentMessage> sent = engine().TakeSentMessages("app");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message(),
              CallBytes("ask", EncodableValue(EncodableList{EncodableValue(1)})));
    // The reply reaches the callback during Reply, so answers already holds it on the next line.
    sent[0].Reply(test.answer);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok(), test.outcome.ok());
    if (test.outcome.ok()) {
      EXPECT_EQ(answers[0].value(), test.outcome.value());
    } else {
      EXPECT_EQ(answers[0].error(), test.outcome.error());
    }

    // A callback that takes no value is told the same but the value.
    std::vector<Outcome<void>> bare_answers;
    // Null arguments, sent as a value and not as "no arguments".
    channel.InvokeMethod("ask", EncodableValue(),
                         [&](Outcome<void> answer) { bare_answers.push_back(answer); });
    sent = engine().TakeSentMessages("app");
    ASSERT_EQ(sent.size(), 1u);
    sent[0].Reply(test.answer);
    ASSERT_EQ(bare_answers.size(), 1u);
    EXPECT_EQ(bare_answers[0].ok(), test.outcome.ok());
    // Success carries no value for a void callback, so only errors are compared.
    if (!test.outcome.ok()) {
      EXPECT_EQ(bare_answers[0].error(), test.outcome.error());
    }
  }
}

// Notes its destruction: a stream handler held by the messenger.
class WitnessHandler : public flutter::StreamHandler<> {
 public:
  // The vector is not owned and must outlive the handler.
  explicit WitnessHandler(std::vector<std::string>* events) : events_(events) {}
  // Recording its destruction shows when whoever holds the handler lets it go.
  ~WitnessHandler() override { events_->push_back("stream handler gone"); }
  std::unique_ptr<flutter::StreamHandlerError<>> OnListen(
      const EncodableValue*, std::unique_ptr<flutter::EventSink<>>) override {
    return nullptr;
  }
  std::unique_ptr<flutter::StreamHandlerError<>> OnCancel(const EncodableValue*) override {
    return nullptr;
  }

 private:
  std::vector<std::string>* events_;
};

// A plugin without a destructor: its members remove its handlers.
class ShortPlugin : public flutter::Plugin {
 public:
  // The members are built in order and destroyed in reverse, and each removes its own handler, so
  // the plugin needs no destructor of its own.
  ShortPlugin(flutter::PluginRegistrarWindows& registrar, std::vector<std::string>* events)
      : methods_(registrar.GetMessenger(), "short/methods"),
        stream_(InstallStreamHandler(registrar.GetMessenger(), "short/stream",
                                     std::make_unique<WitnessHandler>(events))),
        messages_(
            InstallMessageHandler(registrar.GetMessenger(), "short/messages",
                                  [](const EncodableValue& message,
                                     const flutter::MessageReply<>& reply) { reply(message); })) {
    methods_.On("ping", []() -> Outcome<std::string> { return std::string("pong"); });
  }

 private:
  Methods methods_;
  HandlerRegistration stream_;
  HandlerRegistration messages_;
};

// The registrar owns the plugin, and the returned raw pointer is only for checking it.
TEST_F(PluginApiTest, RegisterPluginHandsThePluginToTheRegistrar) {
  std::vector<std::string> events;
  ShortPlugin* plugin = RegisterPlugin<ShortPlugin>(handle_, &events);
  ASSERT_NE(plugin, nullptr);
  // The names appear in name order here, not in the plugin's member order.
  EXPECT_THAT(engine().ChannelNames(handle_),
              ElementsAre("short/messages", "short/methods", "short/stream"));
  EXPECT_EQ(AnswerOf(Deliver("short/methods", CallBytes("ping"))),
            Envelope::Success(EncodableValue("pong")));
  // Destroying the registrar destroys the plugin, and with it the stream handler.
  engine().DestroyRegistrar(handle_);
  EXPECT_THAT(events, ElementsAre("stream handler gone"));
}

TEST_F(PluginApiTest, APluginsHandlersGoWithItWithTheEngineAvailableAndNot) {
  for (bool available : {true, false}) {
    SCOPED_TRACE(available ? "available" : "not available");
    std::vector<std::string> events;
    // The plugin takes registrar_ by reference, so it must be gone before the fixture's registrar.
    auto plugin = std::make_unique<ShortPlugin>(*registrar_, &events);
    EXPECT_EQ(engine().ChannelNames(handle_).size(), 3u);
    engine().SetAvailable(available);
    // Clears the log so that only calls made while the plugin is destroyed are counted.
    engine().TakeCallLog();
    plugin.reset();
    EXPECT_THAT(events, ElementsAre("stream handler gone"));
    std::vector<std::string> log = engine().TakeCallLog();
    // The plugin has three channels, so 3 callback removals are expected when the engine is
    // available, and none when it is not.
    const auto cleared = std::count(log.begin(), log.end(), "FlutterDesktopMessengerSetCallback");
    EXPECT_EQ(cleared, available ? 3 : 0);
    if (available) {
      EXPECT_THAT(engine().ChannelNames(handle_), IsEmpty());
    }
    // Restores availability for the next round and for the fixture's teardown.
    engine().SetAvailable(true);
  }
}

TEST_F(PluginApiTest, AMovedRegistrationRemovesOnce) {
  std::vector<std::string> events;
  HandlerRegistration first = InstallStreamHandler(registrar_->GetMessenger(), "moved",
                                                   std::make_unique<WitnessHandler>(&events));
  // After the move, first holds nothing, so Remove on it takes nothing away.
  HandlerRegistration second = std::move(first);
  first.Remove();
  EXPECT_THAT(events, IsEmpty());
  EXPECT_THAT(engine().ChannelNames(handle_), ElementsAre("moved"));
  // Assigning an empty registration removes the handler second held.
  second = HandlerRegistration();
  EXPECT_THAT(events, ElementsAre("stream handler gone"));
  EXPECT_THAT(engine().ChannelNames(handle_), IsEmpty());
}

// A worker that keeps its channels and sends after the registrar is gone: the sends are dropped,
// nothing reaches the engine, and nothing freed is touched (ASan and TSan watch this test).
TEST_F(PluginApiTest, WorkerSendsAfterTheRegistrarIsGoneAreDropped) {
  // The worker owns shared copies, so the channels outlive the registrar.
  auto invocations = std::make_shared<flutter::MethodChannel<>>(registrar_->GetMessenger(), "app");
  auto messages =
      std::make_shared<flutter::BasicMessageChannel<>>(registrar_->GetMessenger(), "plain");
  // The worker waits on this flag, so every send happens after the registrar is destroyed.
  std::atomic<bool> registrar_gone{false};
  std::atomic<int> answers{0};
  std::thread worker([&, invocations, messages] {
    while (!registrar_gone.load()) std::this_thread::yield();
    for (int i = 0; i < 100; ++i) {
      // Both callback forms count an answer, and none may arrive.
      invocations->InvokeMethod("tick", EncodableValue(i),
                                [&](const Outcome<EncodableValue>&) { answers.fetch_add(1); });
      invocations->InvokeMethod("tick", nullptr);
      messages->Send(EncodableValue(i));
      messages->Send(EncodableValue(i), [&](const EncodableValue&) { answers.fetch_add(1); });
    }
  });
  // The registrar is destroyed before the flag is set, so the worker cannot send before then.
  engine().DestroyRegistrar(handle_);
  registrar_gone.store(true);
  worker.join();
  // Runs anything left pending on the loop before checking that nothing was sent.
  engine().RunUntilIdle();
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());
  EXPECT_EQ(answers.load(), 0);
}

// While the registrar goes, a worker keeps sending: what went out before is answered by nobody,
// what comes after is dropped, and nothing reaches the engine from the worker's thread.
TEST_F(PluginApiTest, ConcurrentWorkerSendsWhileTheRegistrarGoes) {
  auto messages =
      std::make_shared<flutter::BasicMessageChannel<>>(registrar_->GetMessenger(), "plain");
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  // Sends without pause until stopped; sent counts every attempt.
  std::thread worker([&, messages] {
    while (!stop.load()) {
      messages->Send(EncodableValue(sent.fetch_add(1)));
      std::this_thread::yield();
    }
  });
  // The worker's messages reach the engine while the registrar lives.
  size_t went_out = 0;
  // Runs the engine's loop until more than 50 worker messages have gone out or 60 seconds pass.
  // Sends from the worker reach the engine only through this loop.
  const bool went_out_before = engine().RunUntil(
      [&] {
        went_out += engine().TakeSentMessages("plain").size();
        return went_out > 50;
      },
      std::chrono::seconds(60));
  // The registrar goes while the worker is still sending. Whatever that writes to standard error
  // is captured and discarded.
  velmoran_testing::StderrLinesOf([&] { engine().DestroyRegistrar(handle_); });
  stop.store(true);
  worker.join();
  engine().RunUntilIdle();
  EXPECT_TRUE(went_out_before) << went_out << " of " << sent.load() << " messages went out";
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty()) << "nothing goes out after the registrar";
  // What went out can never exceed what the worker tried to send.
  EXPECT_LE(went_out, static_cast<size_t>(sent.load()));
}

}  // namespace
}  // namespace velmoran
