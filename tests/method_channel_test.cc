// Method channels driven through the headless engine: messages arrive through the engine's C
// callbacks and responses leave through its C functions, as with the real engine.

#include "channel/method_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channel/method_result_functions.h"
#include "channel/standard_method_codec.h"
#include "codec/byte_streams.h"
#include "engine/binary_messenger_impl.h"
#include "testing/headless_engine_test.h"
#include "tests/stderr_capture.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmoran_testing::StderrLinesOf;

// Tests compare captured standard-error lines with this text exactly, so it has to match,
// character for character, the line written each time a result that already answered gets another
// answer.
const char kDuplicateResult[] =
    "Error: Only one of Success, Error, or NotImplemented can be called, and it can be called "
    "exactly once. Ignoring duplicate result.";
// Expected as the single line written when a handler lets its result go out of scope without
// answering.
const char kUnanswered[] = "Warning: Failed to respond to a message. This is a memory leak.";

// Encodes with the standard codec and returns a copy of the bytes. It dereferences the returned
// pointer, so it relies on encoding a call never failing.
std::vector<uint8_t> EncodeCall(const std::string& method, std::unique_ptr<EncodableValue> args) {
  return *StandardMethodCodec::GetInstance().EncodeMethodCall(
      MethodCall<>(method, std::move(args)));
}

// Each test gets a headless engine from HeadlessEngineTest. messenger_ wraps that engine's
// messenger, and every channel in these tests registers through it.
class MethodChannelTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  // The base class is constructed before members, so engine() is ready when messenger_ is
  // initialized.
  MethodChannelTest() : messenger_(engine().messenger()) {}

  // Installs handler on a channel object that is destroyed right away, as plugins do.
  void Install(const std::string& name, MethodCallHandler<> handler) {
    // This channel ends with the method. Later deliveries still reach the handler, so each test
    // that calls Install depends on the messenger keeping the handler, not the channel object.
    MethodChannel<> channel(&messenger_, name, &StandardMethodCodec::GetInstance());
    // The handler is moved in, so Install's own copy is empty afterwards.
    channel.SetMethodCallHandler(std::move(handler));
  }

  // Delivers a call and returns the delivery with the lines written meanwhile.
  velmoran_host::Delivery Call(const std::string& channel, const std::vector<uint8_t>& message,
                               std::vector<std::string>* lines = nullptr) {
    // The Delivery is built inside the capture lambda. It is held by pointer so it can be carried
    // out of the lambda's scope and returned.
    std::unique_ptr<velmoran_host::Delivery> delivery;
    // Only lines written while the engine delivers the message and the handler runs are collected.
    auto written = StderrLinesOf([&] {
      delivery = std::make_unique<velmoran_host::Delivery>(engine().Deliver(channel, message));
    });
    // Passing null for lines discards what was written; callers that only care about the response
    // do this.
    if (lines != nullptr) *lines = written;
    return *delivery;
  }

  BinaryMessengerImpl messenger_;
};

// One channel name serves every case. Each round answers one way, and the bytes the engine
// receives must equal the codec's envelope for that answer.
TEST_F(MethodChannelTest, EachAnswerReachesTheEngineAsItsEnvelope) {
  const struct {
    const char* name;
    std::function<void(MethodResult<>&)> answer;
    std::vector<uint8_t> expected;
  } kCases[] = {
      {"success without value", [](MethodResult<>& r) { r.Success(); }, {0x00, 0x00}},
      {"success with null", [](MethodResult<>& r) { r.Success(EncodableValue()); }, {0x00, 0x00}},
      {"success with text",
       [](MethodResult<>& r) { r.Success(EncodableValue("10")); },
       {0x00, 0x07, 0x02, '1', '0'}},
      {"error with details",
       [](MethodResult<>& r) { r.Error("E", "bad", EncodableValue(true)); },
       {0x01, 0x07, 0x01, 'E', 0x07, 0x03, 'b', 'a', 'd', 0x01}},
      {"error with code only",
       [](MethodResult<>& r) { r.Error("E"); },
       {0x01, 0x07, 0x01, 'E', 0x00, 0x00}},
      {"not implemented", [](MethodResult<>& r) { r.NotImplemented(); }, {}},
  };
  // Installing on the same name each round replaces the previous case's handler, so a delivery
  // reaches only the current case's answer.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // c is captured by reference. The handler runs inside Call, before the iteration ends, so it
    // never sees a later case.
    Install("chan", [&](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
      c.answer(*result);
    });
    std::vector<std::string> lines;
    velmoran_host::Delivery delivery = Call("chan", EncodeCall("m", nullptr), &lines);
    // A missing response stops the case here instead of comparing against a response that was
    // never set.
    ASSERT_TRUE(delivery.responded());
    EXPECT_EQ(delivery.response(), c.expected);
    // Only the not-implemented case has an empty expected response. There the engine must receive
    // a null pointer, not a pointer to zero bytes.
    if (c.expected.empty()) {
      EXPECT_EQ(delivery.response_pointer(), nullptr) << "an empty response carries no bytes";
    }
    // A single valid answer writes nothing to standard error.
    EXPECT_THAT(lines, IsEmpty());
  }
  // Every result was answered and destroyed, so only the test's own reference to the messenger
  // remains. Compare the count of 2 while a result is kept.
  EXPECT_EQ(engine().messenger_references(), 1);
}

TEST_F(MethodChannelTest, TheHandlerGetsTheDecodedCall) {
  std::string method;
  EncodableValue arguments;
  Install("chan", [&](const MethodCall<>& call, std::unique_ptr<MethodResult<>> result) {
    method = call.method();
    // This dereferences args(), so it depends on the encoded call carrying arguments, which the
    // call at the end of the test does.
    arguments = *call.args();
    result->Success();
  });
  // The map goes through the codec as bytes and must come back equal, key and double value
  // included.
  Call("chan", EncodeCall("getPlatformVersion",
                          std::make_unique<EncodableValue>(EncodableMap{{"k", 1.5}})));
  EXPECT_EQ(method, "getPlatformVersion");
  EXPECT_EQ(arguments, EncodableValue(EncodableMap{{"k", 1.5}}));
}

TEST_F(MethodChannelTest, OnlyTheFirstAnswerIsSent) {
  Install("chan", [](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
    // The first answer is the one the engine receives, and later calls cannot change it.
    result->Success();
    // This call and the next each add one kDuplicateResult line, which gives the two lines
    // expected below.
    result->Error("late", "too late");
    result->NotImplemented();
  });
  std::vector<std::string> lines;
  velmoran_host::Delivery delivery = Call("chan", EncodeCall("m", nullptr), &lines);
  EXPECT_EQ(delivery.response(), (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_THAT(lines, ElementsAre(kDuplicateResult, kDuplicateResult));
}

TEST_F(MethodChannelTest, AResultDroppedUnansweredWarnsAndSendsNothing) {
  // The result is destroyed when the handler returns without answering. That destruction writes
  // kUnanswered, and the engine gets no response.
  Install("chan", [](const MethodCall<>&, std::unique_ptr<MethodResult<>>) {});
  std::vector<std::string> lines;
  velmoran_host::Delivery delivery = Call("chan", EncodeCall("m", nullptr), &lines);
  EXPECT_FALSE(delivery.responded());
  EXPECT_THAT(lines, ElementsAre(kUnanswered));
  // Even an unanswered result gives back its hold on the messenger.
  EXPECT_EQ(engine().messenger_references(), 1);
}

TEST_F(MethodChannelTest, AKeptResultAnswersLater) {
  std::unique_ptr<MethodResult<>> kept;
  Install("chan", [&](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
    // Moving the result out of the handler keeps the message open after Call returns.
    kept = std::move(result);
  });
  std::vector<std::string> lines;
  velmoran_host::Delivery delivery = Call("chan", EncodeCall("m", nullptr), &lines);
  EXPECT_FALSE(delivery.responded());
  // While a result is alive it holds the messenger, so the count drops back only when it is
  // destroyed.
  EXPECT_EQ(engine().messenger_references(), 2) << "the kept result holds the messenger";

  // The answer and the destruction both happen inside the capture, to show that neither writes
  // anything.
  auto answer_lines = StderrLinesOf([&] {
    kept->Success(EncodableValue(1));
    // Destroying a result that has already answered writes no warning, unlike the dropped result
    // above.
    kept.reset();
  });
  // The Delivery returned earlier sees a response that arrives after Call has returned.
  EXPECT_EQ(delivery.response(), (std::vector<uint8_t>{0x00, 0x03, 1, 0, 0, 0}));
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_THAT(answer_lines, IsEmpty());
  EXPECT_EQ(engine().messenger_references(), 1);
}

TEST_F(MethodChannelTest, MessagesThatAreNoCallAreNotImplementedWithoutReachingTheHandler) {
  // Copied into a std::string once, so the case table can hold it alongside literal lines.
  const std::string kInvalidRead(kInvalidReadDiagnostic);
  const std::string kNotAString = "Invalid method call; method name is not a string.";
  const struct {
    const char* name;
    std::vector<uint8_t> message;
    std::vector<std::string> lines;
  } kCases[] = {
      {"empty message",
       {},
       {kInvalidRead, kNotAString,
        "Unable to construct method call from message on channel velmoran"}},
      {"an integer first",
       {0x03, 0x01, 0x00, 0x00, 0x00},
       {kNotAString, "Unable to construct method call from message on channel velmoran"}},
      {"a list first",
       {0x0C, 0x00, 0x07, 0x01, 'm'},
       {kNotAString, "Unable to construct method call from message on channel velmoran"}},
  };
  // Must stay 0: a message that decodes to no valid call is answered without reaching the handler.
  int handler_calls = 0;
  // The expected lines name the channel, so the handler is installed on "velmoran".
  Install("velmoran", [&](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
    ++handler_calls;
    result->Success();
  });
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    velmoran_host::Delivery delivery = Call("velmoran", c.message, &lines);
    // The lines must match in content and in order: the decoder's reports first, then the
    // channel's own line.
    EXPECT_EQ(lines, c.lines);
    ASSERT_TRUE(delivery.responded());
    // An empty response is how not implemented reaches the engine, as in the first test.
    EXPECT_THAT(delivery.response(), IsEmpty());
  }
  EXPECT_EQ(handler_calls, 0);
}

// Two channel objects with one name share one handler slot. Setting a handler on either replaces
// the other's, and clearing through the first removes the second's handler too.
TEST_F(MethodChannelTest, HandlersAreReplacedAndRemovedByName) {
  std::vector<std::string> reached;
  auto handler_named = [&reached](std::string name) {
    return [&reached, name](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
      reached.push_back(name);
      result->Success();
    };
  };
  MethodChannel<> first(&messenger_, "chan", &StandardMethodCodec::GetInstance());
  MethodChannel<> second(&messenger_, "chan", &StandardMethodCodec::GetInstance());
  first.SetMethodCallHandler(handler_named("first"));
  Call("chan", EncodeCall("m", nullptr));
  second.SetMethodCallHandler(handler_named("second"));
  Call("chan", EncodeCall("m", nullptr));
  first.SetMethodCallHandler(nullptr);
  // No handler is left, so no handler takes this message.
  velmoran_host::Delivery unhandled = Call("chan", EncodeCall("m", nullptr));
  EXPECT_THAT(reached, ElementsAre("first", "second"));
  // reached holds only two names: this third call found no handler.
  EXPECT_FALSE(unhandled.handled());
}

// A codec that remembers where it put the envelope it encoded last.
class WitnessCodec : public MethodCodec<> {
 public:
  // This is mutable because the codec hooks are const. It records where the buffer of the last
  // success envelope lives.
  mutable const uint8_t* last_envelope = nullptr;

 protected:
  // Every hook delegates to the standard codec, so the bytes are unchanged and only the address is
  // observed.
  const StandardMethodCodec& standard() const { return StandardMethodCodec::GetInstance(); }
  std::unique_ptr<MethodCall<>> OnDecodeMethodCall(const uint8_t* message,
                                                   size_t size) const override {
    return standard().DecodeMethodCall(message, size);
  }
  std::unique_ptr<std::vector<uint8_t>> OnEncodeMethodCall(
      const MethodCall<>& call) const override {
    return standard().EncodeMethodCall(call);
  }
  std::unique_ptr<std::vector<uint8_t>> OnEncodeSuccessEnvelope(
      const EncodableValue* result) const override {
    // The address is taken before the unique_ptr leaves. Moving the pointer does not move the
    // vector's buffer, so the address still names the same bytes later.
    auto envelope = standard().EncodeSuccessEnvelope(result);
    last_envelope = envelope->data();
    return envelope;
  }
  std::unique_ptr<std::vector<uint8_t>> OnEncodeErrorEnvelope(
      const std::string& code, const std::string& message,
      const EncodableValue* details) const override {
    return standard().EncodeErrorEnvelope(code, message, details);
  }
  bool OnDecodeAndProcessResponseEnvelope(const uint8_t* response, size_t size,
                                          MethodResult<>* result) const override {
    return standard().DecodeAndProcessResponseEnvelope(response, size, result);
  }
};

TEST_F(MethodChannelTest, TheEngineGetsTheEncodedEnvelopeItself) {
  // Static storage keeps the codec alive to the end of the program, beyond this channel and any
  // handler that holds its address.
  static const WitnessCodec codec;
  MethodChannel<> channel(&messenger_, "chan", &codec);
  channel.SetMethodCallHandler([](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) {
    result->Success(EncodableValue("payload"));
  });
  velmoran_host::Delivery delivery = Call("chan", EncodeCall("m", nullptr));
  // A non-null address shows the success answer was encoded through this codec.
  ASSERT_NE(codec.last_envelope, nullptr);
  // Equal addresses mean the engine received the codec's own buffer, with no copy made on the way.
  EXPECT_EQ(delivery.response_pointer(), codec.last_envelope);
}

TEST_F(MethodChannelTest, InvokeMethodSendsACallAndDeliversTheAnswer) {
  MethodChannel<> channel(&messenger_, "chan", &StandardMethodCodec::GetInstance());
  std::vector<std::string> answers;
  // Each invocation needs its own result object, so this builds a fresh one per call, all writing
  // to the same answers list.
  auto recorder = [&answers]() {
    return std::make_unique<MethodResultFunctions<>>(
        [&answers](const EncodableValue* value) {
          // std::get throws unless the value is a string; each success reply in this test carries
          // text.
          answers.push_back(value == nullptr ? "success"
                                             : "success " + std::get<std::string>(*value));
        },
        [&answers](const std::string& code, const std::string&, const EncodableValue*) {
          answers.push_back("error " + code);
        },
        [&answers]() { answers.push_back("not implemented"); });
  };

  // Without a result the call is sent with no reply expected, which sent[0] confirms.
  channel.InvokeMethod("fire", nullptr);
  channel.InvokeMethod("ask", std::make_unique<EncodableValue>(1), recorder());
  channel.InvokeMethod("fail", nullptr, recorder());
  channel.InvokeMethod("unknown", nullptr, recorder());
  // Takes the messages sent so far, in the order they were sent.
  auto sent = engine().TakeSentMessages();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].message(), EncodeCall("fire", nullptr));
  EXPECT_FALSE(sent[0].expects_reply());
  EXPECT_EQ(sent[1].message(), EncodeCall("ask", std::make_unique<EncodableValue>(1)));
  // Each reply goes to the result passed with that invocation. The empty reply to the last one is
  // read as not implemented, as the expected answers show.
  sent[1].Reply({0x00, 0x07, 0x02, 'o', 'k'});
  sent[2].Reply({0x01, 0x07, 0x01, 'E', 0x00, 0x00});
  sent[3].Reply({});
  EXPECT_THAT(answers, ElementsAre("success ok", "error E", "not implemented"));
}

}  // namespace
}  // namespace flutter
