// Basic message channels driven through the headless engine: plain values in both directions,
// each message one value of the standard message codec.

#include "channel/basic_message_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/standard_message_codec.h"
#include "engine/binary_messenger_impl.h"
#include "testing/headless_engine_test.h"
#include "tests/hex.h"
#include "tests/stderr_capture.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmoran_testing::Hex;
using velmoran_testing::StderrLinesOf;

// The stderr line a reply prints when it is called after the message was already answered; only
// the first answer goes back.
const char kDuplicateResponse[] =
    "Error: Response can be set only once. Ignoring duplicate response.";

class BasicMessageChannelTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  // messenger_ is built from the engine's messenger and is a fixture member, so the channels made
  // in Install and Channel point at an object that outlives them.
  BasicMessageChannelTest() : messenger_(engine().messenger()) {}

  // Installs handler on a channel object that is destroyed right away, as plugins do.
  void Install(const MessageHandler<>& handler,
               const MessageCodec<>* codec = &StandardMessageCodec::GetInstance()) {
    // The channel object is gone when Install returns, yet later deliveries still reach the
    // handler, so the registration outlives the object.
    BasicMessageChannel<> channel(&messenger_, "messages", codec);
    channel.SetMessageHandler(handler);
  }

  BasicMessageChannel<> Channel() {
    return BasicMessageChannel<>(&messenger_, "messages", &StandardMessageCodec::GetInstance());
  }

  BinaryMessengerImpl messenger_;
};

// Each case gives the message bytes in hex, the value the handler must see, how it answers, the
// expected response bytes, and the stderr lines printed meanwhile.
TEST_F(BasicMessageChannelTest, TheHandlerGetsTheValueAndItsAnswerGoesBack) {
  const struct {
    const char* name;
    const char* message;
    EncodableValue seen;
    std::function<void(const MessageReply<>&)> answer;
    const char* response;
    std::vector<std::string> lines;
  } kCases[] = {
      // The application side sends no bytes for null.
      {"an empty message is null",
       "",
       EncodableValue(),
       [](const MessageReply<>& reply) { reply(EncodableValue("10")); },
       "07 02 31 30",
       {}},
      {"a text answered with null",
       "07 02 31 30",
       EncodableValue("10"),
       [](const MessageReply<>& reply) { reply(EncodableValue()); },
       "00",
       {}},
      {"bytes after the value are ignored",
       "03 01 00 00 00 FF FF",
       EncodableValue(1),
       [](const MessageReply<>& reply) {
         reply(EncodableValue(EncodableMap{{"a", 1}}));
       },
       "0D 01 07 01 61 03 01 00 00 00",
       {}},
      // The standard codec reads a malformed message as far as it can and says so in one line;
      // the handler still gets a value, and its answer goes back.
      {"a string cut short reads as an empty string",
       "07 05 61",
       EncodableValue(std::string()),
       [](const MessageReply<>& reply) { reply(EncodableValue(1)); },
       "03 01 00 00 00",
       {std::string(kInvalidReadDiagnostic)}},
      {"an unknown type reads as null",
       "7F",
       EncodableValue(),
       [](const MessageReply<>& reply) { reply(EncodableValue(1)); },
       "03 01 00 00 00",
       {"Unknown type in StandardCodecSerializer::ReadValueOfType: 127"}},
      {"answered twice",
       "01",
       EncodableValue(true),
       [](const MessageReply<>& reply) {
         // The first answer goes back; the second only prints the duplicate line.
         reply(EncodableValue(1));
         reply(EncodableValue(2));
       },
       "03 01 00 00 00",
       {kDuplicateResponse}},
      {"answered by a copy after the original",
       "01",
       EncodableValue(true),
       [](const MessageReply<>& reply) {
         // The copy shares the once-only state, so answering through it after the original still
         // counts as a duplicate and the first value stays.
         MessageReply<> copy = reply;
         reply(EncodableValue(1));
         copy(EncodableValue(2));
       },
       "03 01 00 00 00",
       {kDuplicateResponse}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<EncodableValue> seen;
    // Each round installs a new handler over the last, with its own seen vector.
    Install([&](const EncodableValue& message, const MessageReply<>& reply) {
      seen.push_back(message);
      c.answer(reply);
    });
    std::optional<velmoran_host::Delivery> delivery;
    // StderrLinesOf collects what the delivery prints on stderr, line by line, for the comparison
    // with c.lines.
    auto lines = StderrLinesOf([&] { delivery = engine().Deliver("messages", Hex(c.message)); });
    EXPECT_THAT(seen, ElementsAre(c.seen));
    ASSERT_TRUE(delivery->responded());
    EXPECT_EQ(delivery->response(), Hex(c.response));
    EXPECT_EQ(lines, c.lines);
  }
  // Every case answered, so no reply still holds a reference and only the fixture's own remains.
  EXPECT_EQ(engine().messenger_references(), 1);
}

TEST_F(BasicMessageChannelTest, AKeptReplyAnswersLater) {
  MessageReply<> kept;
  // Copying the reply out of the handler keeps the message open after the handler returns; the
  // delivery stays unanswered until kept is called.
  Install([&](const EncodableValue&, const MessageReply<>& reply) { kept = reply; });
  velmoran_host::Delivery delivery = engine().Deliver("messages", {});
  EXPECT_FALSE(delivery.responded());
  EXPECT_EQ(engine().messenger_references(), 2) << "the kept reply holds the messenger";
  kept(EncodableValue("later"));
  EXPECT_EQ(delivery.response(), Hex("07 05 6C 61 74 65 72"));
  EXPECT_EQ(engine().messenger_references(), 1) << "answering gave the messenger back";
}

// A codec that reads no message at all: unlike the standard codec, which always gives a value,
// it gives none, and the channel answers without calling the handler.
class RefusingCodec : public MessageCodec<> {
 protected:
  // A null result means nothing was decoded, so the channel has no value to hand the handler.
  std::unique_ptr<EncodableValue> OnDecodeMessage(const uint8_t*, size_t) const override {
    return nullptr;
  }
  std::unique_ptr<std::vector<uint8_t>> OnEncodeMessage(const EncodableValue&) const override {
    return std::make_unique<std::vector<uint8_t>>(1, uint8_t{0});
  }
};

TEST_F(BasicMessageChannelTest, AMessageTheCodecCannotReadIsAnsweredEmpty) {
  static const RefusingCodec codec;
  int handler_calls = 0;
  Install([&](const EncodableValue&, const MessageReply<>&) { ++handler_calls; }, &codec);
  velmoran_host::Delivery delivery = engine().Deliver("messages", Hex("07 02 31 30"));
  EXPECT_TRUE(delivery.responded());
  // The response is zero bytes, not an encoded null, and the handler is never reached.
  EXPECT_THAT(delivery.response(), IsEmpty());
  EXPECT_EQ(handler_calls, 0);
}

// Each case sends one value and checks its bytes and whether a reply was asked for. Cases with an
// answer then reply with those bytes and check what the callback got.
TEST_F(BasicMessageChannelTest, SentValuesAndTheirAnswers) {
  const struct {
    const char* name;
    EncodableValue message;
    const char* sent;
    // The other side's answer; none when it is not asked for one.
    std::optional<const char*> answer;
    EncodableValue delivered;
  } kCases[] = {
      {"without a reply", EncodableValue("10"), "07 02 31 30", std::nullopt, EncodableValue()},
      {"null is one byte", EncodableValue(), "00", std::nullopt, EncodableValue()},
      {"answered", EncodableValue(1), "03 01 00 00 00", "07 02 6F 6B", EncodableValue("ok")},
      // The engine answers empty when nobody handles the channel on the other side.
      {"answered by nobody", EncodableValue(1), "03 01 00 00 00", "", EncodableValue()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<EncodableValue> delivered;
    if (c.answer.has_value()) {
      Channel().Send(c.message, [&](const EncodableValue& answer) { delivered.push_back(answer); });
    } else {
      Channel().Send(c.message);
    }
    std::vector<velmoran_host::SentMessage> sent = engine().TakeSentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel(), "messages");
    EXPECT_EQ(sent[0].message(), Hex(c.sent));
    EXPECT_EQ(sent[0].expects_reply(), c.answer.has_value());
    // Without a callback there is nothing to reply to, so the round ends here.
    if (!c.answer.has_value()) continue;
    sent[0].Reply(Hex(*c.answer));
    EXPECT_THAT(delivered, ElementsAre(c.delivered));
  }
}

// Reads every message as the same value and remembers where it put the last one.
class AddressRecordingCodec : public MessageCodec<> {
 public:
  // Mutable so that the const OnDecodeMessage can record the address of each value it makes.
  mutable const EncodableValue* last_decoded = nullptr;

 protected:
  std::unique_ptr<EncodableValue> OnDecodeMessage(const uint8_t*, size_t) const override {
    auto value = std::make_unique<EncodableValue>(EncodableList(1000, EncodableValue(7)));
    last_decoded = value.get();
    return value;
  }
  std::unique_ptr<std::vector<uint8_t>> OnEncodeMessage(const EncodableValue&) const override {
    return std::make_unique<std::vector<uint8_t>>(1, uint8_t{0});
  }
};

TEST_F(BasicMessageChannelTest, TheReplyGetsTheDecodedAnswerItselfNotACopy) {
  static const AddressRecordingCodec codec;
  BasicMessageChannel<> channel(&messenger_, "messages", &codec);
  const EncodableValue* delivered = nullptr;
  channel.Send(EncodableValue(), [&](const EncodableValue& answer) { delivered = &answer; });
  std::vector<velmoran_host::SentMessage> sent = engine().TakeSentMessages();
  ASSERT_EQ(sent.size(), 1u);
  sent[0].Reply(Hex("00"));
  ASSERT_NE(codec.last_decoded, nullptr);
  // Equal addresses show the callback got the very object the codec decoded, not a copy of it.
  EXPECT_EQ(delivered, codec.last_decoded);
}

TEST_F(BasicMessageChannelTest, ARefusedSendDropsItsReplyUncalled) {
  // With sends that want a reply refused, nothing is recorded as sent and the callback is never
  // called.
  engine().SetRefuseSendsWithReply(true);
  bool called = false;
  Channel().Send(EncodableValue(1), [&](const EncodableValue&) { called = true; });
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());
  EXPECT_FALSE(called);
}

TEST_F(BasicMessageChannelTest, HandlersAreReplacedAndRemovedByName) {
  std::vector<std::string> reached;
  // Builds a handler that records its name and answers null, so each delivery is answered.
  auto handler_named = [&reached](std::string name) {
    return [&reached, name](const EncodableValue&, const MessageReply<>& reply) {
      reached.push_back(name);
      reply(EncodableValue());
    };
  };
  Install(handler_named("first"));
  engine().Deliver("messages", {});
  Install(handler_named("second"));
  engine().Deliver("messages", {});
  // Installing null removes the handler, so the engine finds nothing for "messages" and reports
  // the delivery unhandled.
  Install(nullptr);
  velmoran_host::Delivery unhandled = engine().Deliver("messages", {});
  EXPECT_THAT(reached, ElementsAre("first", "second"));
  EXPECT_FALSE(unhandled.handled());
}

}  // namespace
}  // namespace flutter
