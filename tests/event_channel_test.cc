// Event channels driven through the headless engine: the application's listen and cancel
// arrive through the engine's C callbacks, answers and events leave through its C functions.

#include "channel/event_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel/standard_method_codec.h"
#include "channel/stream_handler.h"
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

using ErrorMaker = std::function<std::unique_ptr<StreamHandlerError<>>()>;

// The call as the application side sends it: "listen" or "cancel", then the arguments.
const char kListen[] = "07 06 6C 69 73 74 65 6E 00";
// Its arguments reach the handler as the text "a", as the logs "listen \"a\"" and "cancel \"a\""
// in the tests show.
const char kListenA[] = "07 06 6C 69 73 74 65 6E 07 01 61";
const char kCancel[] = "07 06 63 61 6E 63 65 6C 00";
const char kCancelA[] = "07 06 63 61 6E 63 65 6C 07 01 61";
// A call that is neither listen nor cancel; the channel answers it with an empty response, the
// answer for a method that is not implemented.
const char kPause[] = "07 05 70 61 75 73 65 00";
// The answer to a listen or cancel that succeeded with no result.
const char kNullSuccess[] = "00 00";
// code "E", message "bad", without details and with the details 7.
const char kBadError[] = "01 07 01 45 07 03 62 61 64 00";
const char kBadErrorWithDetails[] = "01 07 01 45 07 03 62 61 64 03 07 00 00 00";
// code "error", message "No active stream to cancel", no details.
const char kNoActiveStream[] =
    "01 07 05 65 72 72 6F 72 07 1A 4E 6F 20 61 63 74 69 76 65 20 73 74 72 65 61 6D 20 74 6F 20 "
    "63 61 6E 63 65 6C 00";

// Returns a maker rather than one error because the handler gives up ownership of what it returns,
// so every listen or cancel needs a fresh StreamHandlerError; the two kinds differ only in the
// details, matching kBadError and kBadErrorWithDetails.
ErrorMaker Fails(bool with_details) {
  return [with_details] {
    return std::make_unique<StreamHandlerError<>>(
        "E", "bad", with_details ? std::make_unique<EncodableValue>(7) : nullptr);
  };
}

// "no arguments" (a null pointer), "null", the text in quotes, or the integer: all the tests pass.
std::string Describe(const EncodableValue* value) {
  // A null pointer and a null value are told apart: a listen or cancel delivered by the
  // application logs "null", while the cancel the channel makes itself before a second listen logs
  // "no arguments".
  if (value == nullptr) return "no arguments";
  if (value->IsNull()) return "null";
  if (const auto* text = value->GetIf<std::string>()) return "\"" + *text + "\"";
  // Any value that is neither null, text nor an integer shows as -1, which no test expects.
  return std::to_string(value->AsInt64().value_or(-1));
}

// Notes in the log when the handler that holds it is destroyed.
class DestructionNote {
 public:
  // The log is not owned and must outlive the note; the fixture declares log_ first for this
  // reason.
  explicit DestructionNote(std::vector<std::string>* log) : log_(log) {}
  // The note is captured by the handler's listen function, so this runs when the channel drops
  // that handler: on removal, replacement, takeover of the channel or destruction of the
  // messenger.
  ~DestructionNote() { log_->push_back("destroyed"); }
  // Copies are forbidden so that a single handler can never note "destroyed" twice.
  DestructionNote(const DestructionNote&) = delete;
  DestructionNote& operator=(const DestructionNote&) = delete;

 private:
  std::vector<std::string>* log_;
};

// Talks to the headless engine only through a BinaryMessengerImpl over its messenger: messages go
// in with Deliver, and events come out through the engine's record of sent messages.
class EventChannelTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  // messenger_ is built after log_, so log_ still exists when handlers are destroyed along with
  // the messenger.
  EventChannelTest()
      : log_(), messenger_(std::make_unique<BinaryMessengerImpl>(engine().messenger())) {}

  // Installs, on a channel object destroyed right away, a handler that notes each call in log_,
  // keeps each sink in sinks_ and answers with what listen_error_ and cancel_error_ make.
  void InstallRecordingHandler(const std::string& channel = "events") {
    // Shared because the listen function holds it; the note lives exactly as long as the installed
    // handler.
    auto note = std::make_shared<DestructionNote>(&log_);
    SetStreamHandler(channel, std::make_unique<StreamHandlerFunctions<>>(
                                  [this, note](const EncodableValue* arguments,
                                               std::unique_ptr<EventSink<>> events) {
                                    log_.push_back("listen " + Describe(arguments));
                                    sinks_.push_back(std::move(events));
                                    // listen_error_ and cancel_error_ are read on each call, not
                                    // at install, so a test may set them after installing.
                                    return listen_error_ ? listen_error_() : nullptr;
                                  },
                                  [this](const EncodableValue* arguments) {
                                    log_.push_back("cancel " + Describe(arguments));
                                    return cancel_error_ ? cancel_error_() : nullptr;
                                  }));
  }

  // The channel object is only a front: the handler stays registered on messenger_ after local is
  // gone, and a null handler removes the one installed before.
  void SetStreamHandler(const std::string& channel, std::unique_ptr<StreamHandler<>> handler) {
    EventChannel<> local(messenger_.get(), channel, &StandardMethodCodec::GetInstance());
    local.SetStreamHandler(std::move(handler));
  }

  // Delivers a message on "events"; returns the response and adds what was written to lines_.
  std::vector<uint8_t> Deliver(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> response;
    // Collects whatever the channel writes to stderr while the message is handled, such as the
    // line about a failed cancel before a new listen.
    auto lines = StderrLinesOf([&] {
      velmoran_host::Delivery delivery = engine().Deliver("events", message);
      // Every message on "events" is answered, even unknown methods and messages that are no call;
      // their response is empty.
      EXPECT_TRUE(delivery.responded());
      response = delivery.response();
    });
    lines_.insert(lines_.end(), lines.begin(), lines.end());
    return response;
  }

  // The messages the plugin sent since the last call, all of them plain sends on "events".
  std::vector<std::vector<uint8_t>> TakeEvents() {
    std::vector<std::vector<uint8_t>> events;
    // Taking the sent messages clears the engine's record, so each call returns only what came
    // after the previous one.
    for (const velmoran_host::SentMessage& sent : engine().TakeSentMessages()) {
      EXPECT_EQ(sent.channel(), "events");
      // Events are one-way sends; the plugin never waits for a reply.
      EXPECT_FALSE(sent.expects_reply());
      events.push_back(sent.message());
    }
    return events;
  }

  // Every kind of call a sink takes.
  static void UseEveryWay(EventSink<>& sink) {
    sink.Success(EncodableValue("late"));
    sink.Success();
    sink.Error("E", "late", EncodableValue(1));
    sink.Error("E");
    sink.EndOfStream();
  }

  // Declared first, so that handlers destroyed with the messenger can still note it.
  std::vector<std::string> log_;
  // Held by pointer so that a test can destroy or replace the messenger while the engine lives on.
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  // The test owns the sinks, so they outlive the streams they belonged to.
  std::vector<std::unique_ptr<EventSink<>>> sinks_;
  std::vector<std::string> lines_;
  // Empty means the call succeeds; otherwise the handler returns what it makes.
  ErrorMaker listen_error_;
  ErrorMaker cancel_error_;
};

TEST_F(EventChannelTest, ListenAndCancelAreAnsweredWithTheirEnvelopes) {
  const std::vector<std::string> kNotACall = {
      "Invalid method call; method name is not a string.",
      "Unable to construct method call from message on channel events"};
  const struct {
    const char* name;
    ErrorMaker listen_error;
    ErrorMaker cancel_error;
    // Each message the application sends, and the response it gets.
    std::vector<std::pair<const char*, const char*>> exchanges;
    std::vector<std::string> log;
    std::vector<std::string> lines;
  } kCases[] = {
      {"listen without arguments",
       nullptr,
       nullptr,
       {{kListen, kNullSuccess}},
       {"listen null"},
       {}},
      {"listen with arguments", nullptr, nullptr, {{kListenA, kNullSuccess}}, {"listen \"a\""}, {}},
      {"listen fails", Fails(false), nullptr, {{kListen, kBadError}}, {"listen null"}, {}},
      {"listen fails with details",
       Fails(true),
       nullptr,
       {{kListen, kBadErrorWithDetails}},
       {"listen null"},
       {}},
      {"cancel without arguments",
       nullptr,
       nullptr,
       {{kListen, kNullSuccess}, {kCancel, kNullSuccess}},
       {"listen null", "cancel null"},
       {}},
      {"cancel with arguments",
       nullptr,
       nullptr,
       {{kListen, kNullSuccess}, {kCancelA, kNullSuccess}},
       {"listen null", "cancel \"a\""},
       {}},
      {"cancel fails",
       nullptr,
       Fails(false),
       {{kListen, kNullSuccess}, {kCancel, kBadError}},
       {"listen null", "cancel null"},
       {}},
      {"cancel fails with details",
       nullptr,
       Fails(true),
       {{kListen, kNullSuccess}, {kCancel, kBadErrorWithDetails}},
       {"listen null", "cancel null"},
       {}},
      {"cancel without a stream", nullptr, nullptr, {{kCancel, kNoActiveStream}}, {}, {}},
      {"cancel twice",
       nullptr,
       nullptr,
       {{kListen, kNullSuccess}, {kCancel, kNullSuccess}, {kCancel, kNoActiveStream}},
       {"listen null", "cancel null"},
       {}},
      {"cancel after a failed listen",
       Fails(false),
       nullptr,
       {{kListen, kBadError}, {kCancel, kNoActiveStream}},
       {"listen null"},
       {}},
      {"listen twice ends the first stream as a cancel without arguments",
       nullptr,
       nullptr,
       {{kListen, kNullSuccess}, {kListenA, kNullSuccess}},
       {"listen null", "cancel no arguments", "listen \"a\""},
       {}},
      {"listen twice when that cancel fails",
       nullptr,
       Fails(false),
       {{kListen, kNullSuccess}, {kListenA, kNullSuccess}},
       {"listen null", "cancel no arguments", "listen \"a\""},
       {"Failed to cancel the active stream of channel events before a new listen: E: bad"}},
      {"an unknown method is not implemented", nullptr, nullptr, {{kPause, ""}}, {}, {}},
      {"a message that is no call", nullptr, nullptr, {{"03 01 00 00 00", ""}}, {}, kNotACall},
  };
  // Each case installs a fresh handler, which replaces the previous case's and so drops its
  // stream; the next case therefore starts with no active stream.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    listen_error_ = c.listen_error;
    cancel_error_ = c.cancel_error;
    InstallRecordingHandler();
    // Cleared after the install because the replaced handler notes "destroyed" in log_.
    log_.clear();
    lines_.clear();
    for (const auto& exchange : c.exchanges) {
      SCOPED_TRACE(exchange.first);
      EXPECT_EQ(Deliver(Hex(exchange.first)), Hex(exchange.second));
    }
    EXPECT_EQ(log_, c.log);
    // Only a cancel that fails before a second listen writes a line; the listen itself is still
    // answered with success.
    EXPECT_EQ(lines_, c.lines);
    EXPECT_THAT(TakeEvents(), IsEmpty());
  }
  // Installing a handler for each case must leave the engine holding one reference to its
  // messenger.
  EXPECT_EQ(engine().messenger_references(), 1);
}

TEST_F(EventChannelTest, EventsGoOutOnTheChannelAsEnvelopes) {
  const struct {
    const char* name;
    std::function<void(EventSink<>&)> send;
    std::vector<const char*> sent;
  } kCases[] = {
      {"an event", [](EventSink<>& s) { s.Success(EncodableValue("10")); }, {"00 07 02 31 30"}},
      {"a null event", [](EventSink<>& s) { s.Success(); }, {"00 00"}},
      {"a map event",
       [](EventSink<>& s) {
         // A map event: the envelope's success marker, then the map with its one entry.
         s.Success(EncodableValue(EncodableMap{{"a", 1}}));
       },
       {"00 0D 01 07 01 61 03 01 00 00 00"}},
      {"an error event", [](EventSink<>& s) { s.Error("E", "bad"); }, {kBadError}},
      {"an error event with details",
       [](EventSink<>& s) { s.Error("E", "bad", EncodableValue(7)); },
       {kBadErrorWithDetails}},
      {"an error event with a code only",
       [](EventSink<>& s) { s.Error("E"); },
       {"01 07 01 45 00 00"}},
      {"end of stream is an empty message", [](EventSink<>& s) { s.EndOfStream(); }, {""}},
      {"nothing after the end of the stream",
       [](EventSink<>& s) {
         // The value goes out, then the empty end message, and nothing from UseEveryWay after it:
         // two messages in all.
         s.Success(EncodableValue(1));
         s.EndOfStream();
         UseEveryWay(s);
       },
       {"00 03 01 00 00 00", ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cleared so that sinks_[0] is this case's sink; the install below drops the previous case's
    // handler.
    sinks_.clear();
    InstallRecordingHandler();
    ASSERT_EQ(Deliver(Hex(kListen)), Hex(kNullSuccess));
    ASSERT_EQ(sinks_.size(), 1u);
    c.send(*sinks_[0]);
    std::vector<std::vector<uint8_t>> expected;
    for (const char* hex : c.sent) expected.push_back(Hex(hex));
    EXPECT_EQ(TakeEvents(), expected);
  }
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(EventChannelTest, TheSinkOfAnEndedStreamSendsNothing) {
  const struct {
    const char* name;
    std::function<void()> end;
    std::vector<std::string> log;  // after the first listen
    bool new_sink_works;
  } kCases[] = {
      {"end of stream",
       [this] {
         // Ending sends one empty message; after it the sink stays silent.
         sinks_[0]->EndOfStream();
         EXPECT_THAT(TakeEvents(), ElementsAre(IsEmpty()));
       },
       {},
       false},
      {"cancel",
       [this] { EXPECT_EQ(Deliver(Hex(kCancel)), Hex(kNullSuccess)); },
       {"cancel null"},
       false},
      {"a newer listen",
       [this] { EXPECT_EQ(Deliver(Hex(kListenA)), Hex(kNullSuccess)); },
       {"cancel no arguments", "listen \"a\""},
       true},
      // Removal and replacement destroy the handler without cancelling.
      {"the handler removed",
       [this] { SetStreamHandler("events", nullptr); },
       {"destroyed"},
       false},
      {"the handler replaced", [this] { InstallRecordingHandler(); }, {"destroyed"}, false},
      {"the channel taken over by another handler",
       [this] {
         // Taking the channel with a plain message handler drops the stream handler without a
         // cancel.
         messenger_->SetMessageHandler("events", [](const uint8_t*, size_t, BinaryReply) {});
       },
       {"destroyed"},
       false},
      {"the messenger destroyed", [this] { messenger_.reset(); }, {"destroyed"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sinks_.clear();
    // A fresh messenger per case because one case destroys it; assigning destroys the old
    // messenger, and with it the previous handler.
    messenger_ = std::make_unique<BinaryMessengerImpl>(engine().messenger());
    InstallRecordingHandler();
    ASSERT_EQ(Deliver(Hex(kListen)), Hex(kNullSuccess));
    // Cleared here so the log holds only what c.end caused, not the listen or a destruction from
    // setup.
    log_.clear();
    c.end();
    EXPECT_EQ(log_, c.log);
    ASSERT_FALSE(sinks_.empty());
    UseEveryWay(*sinks_[0]);
    EXPECT_THAT(TakeEvents(), IsEmpty());
    // Only a newer listen yields a second sink, and that sink sends normally.
    if (c.new_sink_works) {
      ASSERT_EQ(sinks_.size(), 2u);
      sinks_[1]->Success(EncodableValue(1));
      EXPECT_THAT(TakeEvents(), ElementsAre(Hex("00 03 01 00 00 00")));
    }
    log_.clear();
  }
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(EventChannelTest, AFailedListenStartsNoStream) {
  listen_error_ = Fails(false);
  InstallRecordingHandler();
  EXPECT_EQ(Deliver(Hex(kListen)), Hex(kBadError));
  // The handler was handed a sink even though its listen failed, but the sink sends nothing.
  ASSERT_EQ(sinks_.size(), 1u);
  UseEveryWay(*sinks_[0]);
  EXPECT_THAT(TakeEvents(), IsEmpty());
}

TEST_F(EventChannelTest, EventsSentDuringListenPrecedeItsAnswer) {
  SetStreamHandler("events", std::make_unique<StreamHandlerFunctions<>>(
                                 [](const EncodableValue*, std::unique_ptr<EventSink<>> events) {
                                   // Sent while listen runs, so it reaches the engine before the
                                   // answer to the listen.
                                   events->Success(EncodableValue(1));
                                   return nullptr;
                                 },
                                 nullptr));
  EXPECT_EQ(Deliver(Hex(kListen)), Hex(kNullSuccess));
  EXPECT_THAT(TakeEvents(), ElementsAre(Hex("00 03 01 00 00 00")));
  // The sink went with the call: the stream stays active for the cancel, which needs no function.
  EXPECT_EQ(Deliver(Hex(kCancel)), Hex(kNullSuccess));
}

TEST_F(EventChannelTest, AHandlerThatReplacesItselfSilencesItsSinkOnceItsListenReturns) {
  std::unique_ptr<EventSink<>> kept;
  SetStreamHandler("events", std::make_unique<StreamHandlerFunctions<>>(
                                 [&](const EncodableValue*, std::unique_ptr<EventSink<>> events) {
                                   // Replacing the handler while its listen runs: the event sent
                                   // just after still goes out, but the kept sink falls silent
                                   // once listen returns.
                                   InstallRecordingHandler();
                                   events->Success(EncodableValue(1));
                                   kept = std::move(events);
                                   return nullptr;
                                 },
                                 nullptr));
  EXPECT_EQ(Deliver(Hex(kListen)), Hex(kNullSuccess));
  ASSERT_NE(kept, nullptr);
  // Neither of these may reach the engine; only the event from inside listen is sent.
  kept->Success(EncodableValue(2));
  kept->EndOfStream();
  EXPECT_THAT(TakeEvents(), ElementsAre(Hex("00 03 01 00 00 00")));
}

// A handler may replace or remove its own channel's handler while it runs; the entry that is
// handling the message stays until the message is answered.
TEST_F(EventChannelTest, AHandlerMayReplaceItselfWhileItRuns) {
  SetStreamHandler("events",
                   std::make_unique<StreamHandlerFunctions<>>(
                       [this](const EncodableValue*, std::unique_ptr<EventSink<>> events) {
                         sinks_.push_back(std::move(events));
                         InstallRecordingHandler();
                         // The error is still the answer to this listen, though the handler
                         // replaced itself before returning it.
                         return std::make_unique<StreamHandlerError<>>("E", "bad");
                       },
                       nullptr));
  EXPECT_EQ(Deliver(Hex(kListen)), Hex(kBadError));
  EXPECT_EQ(Deliver(Hex(kListenA)), Hex(kNullSuccess));
  // Only the second listen is logged, by the handler installed during the first; the first handler
  // logs nothing.
  EXPECT_THAT(log_, ElementsAre("listen \"a\""));

  // A handler with no listen function: a listen is still answered with success and opens a stream
  // that the cancel below can end.
  SetStreamHandler(
      "events", std::make_unique<StreamHandlerFunctions<>>(nullptr, [this](const EncodableValue*) {
        // The cancel removes its own handler; it is still answered, and afterwards nothing on the
        // channel handles a message.
        SetStreamHandler("events", nullptr);
        return nullptr;
      }));
  EXPECT_EQ(Deliver(Hex(kListen)), Hex(kNullSuccess));
  EXPECT_EQ(Deliver(Hex(kCancel)), Hex(kNullSuccess));
  EXPECT_FALSE(engine().Deliver("events", Hex(kListen)).handled());
  EXPECT_THAT(lines_, IsEmpty());
}

}  // namespace
}  // namespace flutter
