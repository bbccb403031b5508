#include "testing/plugin_test.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>

#include "channel/method_call.h"
#include "channel/method_result.h"
#include "channel/standard_method_codec.h"
#include "codec/standard_message_codec.h"

namespace flutter {

namespace {

void PrintString(const std::string& text, std::ostream* out) {
  *out << '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *out << '\\' << c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      *out << escaped;
    } else {
      *out << c;
    }
  }
  *out << '"';
}

void PrintDouble(double number, std::ostream* out) {
  if (std::isnan(number)) {
    *out << "NaN";
  } else if (std::isinf(number)) {
    *out << (number < 0 ? "-Infinity" : "Infinity");
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", number);
    *out << text;
    if (number == std::floor(number) && std::fabs(number) < 1e16) *out << ".0";
  }
}

template <typename Element>
void PrintTypedList(const char* name, const std::vector<Element>& list, std::ostream* out) {
  *out << name << '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) *out << ", ";
    if constexpr (std::is_floating_point_v<Element>) {
      PrintDouble(static_cast<double>(list[i]), out);
    } else {
      *out << static_cast<int64_t>(list[i]);
    }
  }
  *out << ']';
}

}  // namespace

void PrintTo(const EncodableValue& value, std::ostream* out) {
  if (value.IsNull()) {
    *out << "null";
  } else if (const bool* flag = value.GetIf<bool>()) {
    *out << (*flag ? "true" : "false");
  } else if (const int32_t* small = value.GetIf<int32_t>()) {
    *out << *small;
  } else if (const int64_t* large = value.GetIf<int64_t>()) {
    *out << "int64 " << *large;
  } else if (const double* number = value.GetIf<double>()) {
    PrintDouble(*number, out);
  } else if (const std::string* text = value.GetIf<std::string>()) {
    PrintString(*text, out);
  } else if (const auto* bytes = value.GetIf<std::vector<uint8_t>>()) {
    PrintTypedList("uint8", *bytes, out);
  } else if (const auto* int32s = value.GetIf<std::vector<int32_t>>()) {
    PrintTypedList("int32", *int32s, out);
  } else if (const auto* int64s = value.GetIf<std::vector<int64_t>>()) {
    PrintTypedList("int64", *int64s, out);
  } else if (const auto* floats = value.GetIf<std::vector<float>>()) {
    PrintTypedList("float32", *floats, out);
  } else if (const auto* doubles = value.GetIf<std::vector<double>>()) {
    PrintTypedList("float64", *doubles, out);
  } else if (const EncodableList* list = value.GetIf<EncodableList>()) {
    *out << '[';
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) *out << ", ";
      PrintTo((*list)[i], out);
    }
    *out << ']';
  } else if (const EncodableMap* map = value.GetIf<EncodableMap>()) {
    *out << '{';
    bool first = true;
    for (const auto& [key, entry] : *map) {
      if (!first) *out << ", ";
      first = false;
      PrintTo(key, out);
      *out << ": ";
      PrintTo(entry, out);
    }
    *out << '}';
  } else {
    *out << "custom value";
  }
}

}  // namespace flutter

namespace velmoran_testing {

namespace {

using flutter::EncodableValue;

// Keeps what DecodeAndProcessResponseEnvelope hands over.
class EnvelopeRecorder : public flutter::MethodResult<EncodableValue> {
 public:
  Envelope envelope = Envelope::Empty();

 protected:
  void OnSuccess(const EncodableValue* result) override {
    envelope = Envelope::Success(result != nullptr ? *result : EncodableValue());
  }
  void OnError(const std::string& code, const std::string& message,
               const EncodableValue* details) override {
    envelope = Envelope::Error(code, message, details != nullptr ? *details : EncodableValue());
  }
  // Envelopes never decode to this: the empty message is told apart before decoding.
  void OnNotImplemented() override {}
};

}  // namespace

Envelope::Envelope(Kind kind, EncodableValue value, std::string code, std::string message)
    : kind_(kind), value_(std::move(value)), code_(std::move(code)), message_(std::move(message)) {}

Envelope Envelope::Success(EncodableValue result) {
  return Envelope(Kind::kSuccess, std::move(result), "", "");
}

Envelope Envelope::Error(std::string code, std::string message, EncodableValue details) {
  return Envelope(Kind::kError, std::move(details), std::move(code), std::move(message));
}

Envelope Envelope::Empty() { return Envelope(Kind::kEmpty, EncodableValue(), "", ""); }
Envelope Envelope::Unhandled() { return Envelope(Kind::kUnhandled, EncodableValue(), "", ""); }
Envelope Envelope::NoAnswer() { return Envelope(Kind::kNoAnswer, EncodableValue(), "", ""); }

Envelope Envelope::Decode(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return Empty();
  EnvelopeRecorder recorder;
  if (!flutter::StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(
          bytes.data(), bytes.size(), &recorder) ||
      recorder.envelope.kind() == Kind::kEmpty) {
    return Envelope(Kind::kMalformed, EncodableValue(bytes), "", "");
  }
  return recorder.envelope;
}

bool Envelope::operator==(const Envelope& other) const {
  return kind_ == other.kind_ && value_ == other.value_ && code_ == other.code_ &&
         message_ == other.message_;
}

void PrintTo(const Envelope& envelope, std::ostream* out) {
  switch (envelope.kind()) {
    case Envelope::Kind::kSuccess:
      *out << "success ";
      flutter::PrintTo(envelope.value(), out);
      return;
    case Envelope::Kind::kError:
      *out << "error {code: ";
      flutter::PrintTo(EncodableValue(envelope.code()), out);
      *out << ", message: ";
      flutter::PrintTo(EncodableValue(envelope.message()), out);
      *out << ", details: ";
      flutter::PrintTo(envelope.value(), out);
      *out << '}';
      return;
    case Envelope::Kind::kEmpty:
      *out << "empty (not implemented, or the end of a stream)";
      return;
    case Envelope::Kind::kUnhandled:
      *out << "nothing handles the channel";
      return;
    case Envelope::Kind::kNoAnswer:
      *out << "no answer in time";
      return;
    case Envelope::Kind::kMalformed:
      *out << "no envelope: ";
      flutter::PrintTo(envelope.value(), out);
      return;
  }
}

SentToApplication::SentToApplication(velmoran_host::SentMessage message, std::string method,
                                     EncodableValue value)
    : message_(std::move(message)), method_(std::move(method)), value_(std::move(value)) {}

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

void SentToApplication::Reply(const EncodableValue& reply) const {
  message_.Reply(*flutter::StandardMessageCodec::GetInstance().EncodeMessage(reply));
}

void PluginTest::RegisterPlugin(PluginRegisterFunction register_with_registrar) {
  ASSERT_EQ(registrar_, nullptr) << "RegisterPlugin is called once per test";
  ASSERT_NE(register_with_registrar, nullptr);
  registrar_ = engine().CreateRegistrar();
  register_with_registrar(registrar_);
}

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
  if (!Deliver(channel, std::move(*call), &response, &fault)) return fault;
  return Envelope::Decode(response);
}

Envelope PluginTest::Listen(const std::string& channel, const EncodableValue& arguments) {
  return Call(channel, "listen", arguments);
}

Envelope PluginTest::Cancel(const std::string& channel, const EncodableValue& arguments) {
  return Call(channel, "cancel", arguments);
}

std::vector<Envelope> PluginTest::TakeEvents(const std::string& channel) {
  std::vector<Envelope> events;
  for (const velmoran_host::SentMessage& sent : engine().TakeSentMessages(channel)) {
    events.push_back(Envelope::Decode(sent.message()));
  }
  return events;
}

template <typename Item, typename Done>
std::vector<Item> PluginTest::WaitFor(const std::string& channel, size_t count,
                                      std::vector<Item> (PluginTest::*take)(const std::string&),
                                      Done done) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + answer_timeout_;
  std::vector<Item> items = (this->*take)(channel);
  while (items.size() < count && !done(items)) {
    const Clock::time_point now = Clock::now();
    // On the test's thread, the platform thread, this runs the loop while it waits.
    if (now >= deadline ||
        !engine().WaitForSentMessage(
            channel, std::chrono::ceil<std::chrono::milliseconds>(deadline - now))) {
      break;
    }
    for (Item& item : (this->*take)(channel)) items.push_back(std::move(item));
  }
  return items;
}

std::vector<Envelope> PluginTest::WaitForEvents(const std::string& channel, size_t count) {
  // The end of the stream ends the wait.
  return WaitFor<Envelope>(
      channel, count, &PluginTest::TakeEvents, [](const std::vector<Envelope>& events) {
        return !events.empty() && events.back().kind() == Envelope::Kind::kEmpty;
      });
}

std::vector<SentToApplication> PluginTest::TakeMethodCalls(const std::string& channel) {
  std::vector<SentToApplication> calls;
  for (velmoran_host::SentMessage& sent : engine().TakeSentMessages(channel)) {
    std::unique_ptr<flutter::MethodCall<>> call =
        flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(sent.message().data(),
                                                                     sent.message().size());
    if (call == nullptr) {
      ADD_FAILURE() << "The plugin sent on \"" << channel << "\" what is no method call: "
                    << ::testing::PrintToString(EncodableValue(sent.message()));
      continue;
    }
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
    messages.emplace_back(std::move(sent), std::string(), std::move(*message));
  }
  return messages;
}

std::vector<SentToApplication> PluginTest::WaitForMethodCalls(const std::string& channel,
                                                              size_t count) {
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

}  // namespace velmoran_testing
