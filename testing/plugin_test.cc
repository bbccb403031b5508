/*
 * Drives a plugin through the headless engine for PluginTest: calls and messages are encoded with
 * the standard codecs, delivered on a channel, and the engine's loop runs on the test thread until
 * the plugin replies or answer_timeout_ passes. A delivery that no handler took, or that got no
 * reply in time, comes back as an Unhandled or NoAnswer envelope instead of bytes. Messages the
 * plugin sends toward the application are taken from the engine per channel and decoded as events,
 * method calls or plain messages, and SentToApplication keeps each one so that the test can reply
 * to it. RegisterPlugin must run first, since deliveries and texture queries name the registrar it
 * creates.
 */
#include "testing/plugin_test.h"

#include <memory>
#include <utility>

#include "channel/method_call.h"
#include "channel/standard_method_codec.h"
#include "codec/standard_message_codec.h"
#include "readout/value_text.h"

namespace flutter {

// gtest finds this overload by argument-dependent lookup in EncodableValue's namespace, so every
// failure message that shows a value uses the typed notation.
void PrintTo(const EncodableValue& value, std::ostream* out) {
  *out << velmoran::FormatValue(value, velmoran::ValueNotation::kTyped);
}

}  // namespace flutter

namespace velmoran_host {

// Prints a sent message as its quoted channel and its bytes decoded as an envelope, so bytes that
// are no envelope still print, as malformed, with their hex.
void PrintTo(const SentMessage& message, std::ostream* out) {
  *out << "on " << velmoran::QuoteString(message.channel()) << ": "
       << velmoran::Envelope::Decode(message.message());
}

}  // namespace velmoran_host

namespace velmoran_testing {

using flutter::EncodableValue;

SentToApplication::SentToApplication(velmoran_host::SentMessage message, std::string method,
                                     EncodableValue value)
    : message_(std::move(message)), method_(std::move(method)), value_(std::move(value)) {}

// Encodes the answer as the application would send it: success with its value, error with details,
// and empty bytes for Empty. Unhandled, NoAnswer and malformed envelopes have no form on the wire,
// so they fail the test instead of replying.
void SentToApplication::Answer(const Envelope& answer) const {
  const flutter::StandardMethodCodec& codec = flutter::StandardMethodCodec::GetInstance();
  switch (answer.kind()) {
    case Envelope::Kind::kSuccess:
      message_.Reply(*codec.EncodeSuccessEnvelope(&answer.value()));
      return;
    case Envelope::Kind::kError:
      message_.Reply(*codec.EncodeErrorEnvelope(
          answer.code(), answer.message(), answer.value().IsNull() ? nullptr : &answer.value()));
      return;
    case Envelope::Kind::kEmpty:
      message_.Reply({});
      return;
    default:
      ADD_FAILURE() << "The application answers with an envelope, not with "
                    << ::testing::PrintToString(answer);
  }
}

// Replies with a bare standard-codec message rather than an envelope, for messages that are not
// method calls.
void SentToApplication::Reply(const EncodableValue& reply) const {
  message_.Reply(*flutter::StandardMessageCodec::GetInstance().EncodeMessage(reply));
}

// An ASSERT here returns only from this helper, not from the test. The registrar it keeps is
// passed to every later delivery and texture query.
void PluginTest::RegisterPlugin(PluginRegisterFunction register_with_registrar) {
  ASSERT_EQ(registrar_, nullptr) << "RegisterPlugin is called once per test";
  ASSERT_NE(register_with_registrar, nullptr);
  registrar_ = engine().CreateRegistrar();
  register_with_registrar(registrar_);
}

// Returns true with the plugin's reply bytes, or false with fault set to Unhandled when no handler
// took the message and to NoAnswer when no reply came within answer_timeout_.
bool PluginTest::Deliver(const std::string& channel, std::vector<uint8_t> message,
                         std::vector<uint8_t>* response, Envelope* fault) {
  velmoran_host::Delivery delivery = engine().Deliver(channel, std::move(message), registrar_);
  if (!delivery.handled()) {
    *fault = Envelope::Unhandled();
    return false;
  }
  // The loop runs meanwhile: what the plugin hands to the platform thread arrives in it.
  if (!engine().RunUntil([&delivery] { return delivery.responded(); }, answer_timeout_)) {
    *fault = Envelope::NoAnswer();
    return false;
  }
  *response = delivery.response();
  return true;
}

Envelope PluginTest::Call(const std::string& channel, const std::string& method,
                          const EncodableValue& arguments) {
  std::unique_ptr<std::vector<uint8_t>> call =
      flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
          flutter::MethodCall<>(method, std::make_unique<EncodableValue>(arguments)));
  std::vector<uint8_t> response;
  Envelope fault = Envelope::NoAnswer();
  // Deliver sets fault on each path that returns false, so the initial NoAnswer is never returned
  // on its own.
  if (!Deliver(channel, std::move(*call), &response, &fault)) return fault;
  // A reply is decoded as an envelope, so a reply that is none comes back as a malformed envelope
  // that holds its bytes.
  return Envelope::Decode(response);
}

Envelope PluginTest::Listen(const std::string& channel, const EncodableValue& arguments) {
  // Listen and Cancel are the method calls listen and cancel on the stream's channel.
  return Call(channel, "listen", arguments);
}

Envelope PluginTest::Cancel(const std::string& channel, const EncodableValue& arguments) {
  return Call(channel, "cancel", arguments);
}

// WaitFor appends the results of repeated calls, so each call is expected to return only the
// messages that earlier calls did not take.
std::vector<Envelope> PluginTest::TakeEvents(const std::string& channel) {
  std::vector<Envelope> events;
  for (const velmoran_host::SentMessage& sent : engine().TakeSentMessages(channel)) {
    events.push_back(Envelope::Decode(sent.message()));
  }
  return events;
}

// Collects items until there are count of them, done reports the end of a sequence, or the
// deadline passes. The deadline is fixed once at the start, so the whole wait shares one
// answer_timeout_, and items already waiting are taken before the loop first runs. It returns what
// it has, possibly fewer than count, and leaves it to the caller to judge.
template <typename Item, typename Done>
std::vector<Item> PluginTest::WaitFor(const std::string& channel, size_t count,
                                      std::vector<Item> (PluginTest::*take)(const std::string&),
                                      Done done) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + answer_timeout_;
  std::vector<Item> items = (this->*take)(channel);
  while (items.size() < count && !done(items)) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    // On the test's thread, the platform thread, this runs the loop while it waits. A wait that
    // ends without a message may end a little early (Windows' timers are coarse), so the clock
    // above decides when the time is up.
    engine().WaitForSentMessage(channel,
                                std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    for (Item& item : (this->*take)(channel)) items.push_back(std::move(item));
  }
  return items;
}

std::vector<Envelope> PluginTest::WaitForEvents(const std::string& channel, size_t count) {
  // The end of the stream ends the wait.
  return WaitFor<Envelope>(
      channel, count, &PluginTest::TakeEvents, [](const std::vector<Envelope>& events) {
        // An Empty event ends a stream, so fewer than count events come back when the stream ended
        // early.
        return !events.empty() && events.back().kind() == Envelope::Kind::kEmpty;
      });
}

std::vector<SentToApplication> PluginTest::TakeMethodCalls(const std::string& channel) {
  std::vector<SentToApplication> calls;
  for (velmoran_host::SentMessage& sent : engine().TakeSentMessages(channel)) {
    std::unique_ptr<flutter::MethodCall<>> call =
        flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(sent.message().data(),
                                                                     sent.message().size());
    // A message that is no method call fails the test and is skipped, and the messages after it
    // are still decoded.
    if (call == nullptr) {
      ADD_FAILURE() << "The plugin sent on \"" << channel << "\" what is no method call: "
                    << ::testing::PrintToString(EncodableValue(sent.message()));
      continue;
    }
    // A call without arguments gets a null value.
    calls.emplace_back(std::move(sent), call->method(),
                       call->args() ? *call->args() : EncodableValue());
  }
  return calls;
}

std::vector<SentToApplication> PluginTest::TakeMessages(const std::string& channel) {
  std::vector<SentToApplication> messages;
  for (velmoran_host::SentMessage& sent : engine().TakeSentMessages(channel)) {
    // An empty message reads as null, as the application reads it.
    std::unique_ptr<EncodableValue> message =
        flutter::StandardMessageCodec::GetInstance().DecodeMessage(
            sent.message().empty() ? nullptr : sent.message().data(), sent.message().size());
    if (message == nullptr) {
      ADD_FAILURE() << "The plugin sent on \"" << channel << "\" what is no message: "
                    << ::testing::PrintToString(EncodableValue(sent.message()));
      continue;
    }
    // Plain messages have no method, so the method name is left empty.
    messages.emplace_back(std::move(sent), std::string(), std::move(*message));
  }
  return messages;
}

std::vector<SentToApplication> PluginTest::WaitForMethodCalls(const std::string& channel,
                                                              size_t count) {
  // Method calls and messages have no end marker, so only count or the deadline ends these waits.
  return WaitFor<SentToApplication>(channel, count, &PluginTest::TakeMethodCalls,
                                    [](const std::vector<SentToApplication>&) { return false; });
}

std::vector<SentToApplication> PluginTest::WaitForMessages(const std::string& channel,
                                                           size_t count) {
  return WaitFor<SentToApplication>(channel, count, &PluginTest::TakeMessages,
                                    [](const std::vector<SentToApplication>&) { return false; });
}

::testing::AssertionResult PluginTest::NoEventsFor(const std::string& channel,
                                                   std::chrono::milliseconds duration) {
  // Runs the loop for the whole duration even when an event arrives early, then reports every
  // event seen.
  engine().RunFor(duration);
  std::vector<Envelope> events = TakeEvents(channel);
  if (events.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << events.size() << " event(s) on \"" << channel << "\" within " << duration.count()
          << " ms:";
  for (const Envelope& event : events) failure << " " << ::testing::PrintToString(event);
  return failure;
}

EncodableValue PluginTest::Send(const std::string& channel, const EncodableValue& message) {
  const flutter::StandardMessageCodec& codec = flutter::StandardMessageCodec::GetInstance();
  std::vector<uint8_t> response;
  Envelope fault = Envelope::NoAnswer();
  // Send has no envelope in which to return a fault, so the failure is added to the test and null
  // is returned; that null looks the same as a real null answer.
  if (!Deliver(channel, std::move(*codec.EncodeMessage(message)), &response, &fault)) {
    ADD_FAILURE() << "Send on \"" << channel << "\": " << ::testing::PrintToString(fault);
    return EncodableValue();
  }
  // The application reads an empty answer as null.
  std::unique_ptr<EncodableValue> answer =
      codec.DecodeMessage(response.empty() ? nullptr : response.data(), response.size());
  if (answer == nullptr) {
    ADD_FAILURE() << "Send on \"" << channel << "\": the answer "
                  << ::testing::PrintToString(EncodableValue(response))
                  << " is no standard-codec message";
    return EncodableValue();
  }
  return std::move(*answer);
}

std::optional<LRESULT> PluginTest::SendWindowMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return engine().SendWindowMessage(message, wparam, lparam);
}

PluginTest::TextureFrame PluginTest::WaitForFrame(int64_t texture_id, int64_t pulls) {
  // Waits until the engine reports pulls pulls of the texture, then takes its newest frame. On a
  // timeout or a missing frame the test fails and a default TextureFrame is returned.
  if (!engine().WaitForPulls(registrar_, texture_id, pulls, answer_timeout_)) {
    ADD_FAILURE() << "texture " << texture_id << ": " << engine().pulls(registrar_, texture_id)
                  << " of " << pulls << " pulls within " << answer_timeout_.count() << " ms";
    return TextureFrame();
  }
  std::optional<TextureFrame> frame = engine().LastFrame(registrar_, texture_id);
  if (!frame) {
    ADD_FAILURE() << "texture " << texture_id << " was pulled but gave no frame";
    return TextureFrame();
  }
  return std::move(*frame);
}

// Unlike WaitForFrame, this does not wait for pulls; the optional is empty when the engine has no
// frame for the texture.
std::optional<PluginTest::TextureFrame> PluginTest::LastFrame(int64_t texture_id) {
  return engine().LastFrame(registrar_, texture_id);
}

}  // namespace velmoran_testing
