#include "testing/plugin_test.h"

#include <memory>
#include <utility>

#include "channel/method_call.h"
#include "channel/standard_method_codec.h"
#include "codec/standard_message_codec.h"
#include "inspect/value_text.h"

namespace flutter {

void PrintTo(const EncodableValue& value, std::ostream* out) {
  *out << velmoran::FormatValue(value, velmoran::ValueNotation::kTyped);
}

}  // namespace flutter

namespace velmoran_testing {

using flutter::EncodableValue;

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

std::vector<Envelope> PluginTest::WaitForEvents(const std::string& channel, size_t count) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + answer_timeout_;
  std::vector<Envelope> events = TakeEvents(channel);
  while (events.size() < count &&
         (events.empty() || events.back().kind() != Envelope::Kind::kEmpty)) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    // On the test's thread, the platform thread, this runs the loop while it waits. A wait that
    // ends without a message may end a little early (Windows' timers are coarse), so the clock
    // above decides when the time is up.
    engine().WaitForSentMessage(channel,
                                std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    for (Envelope& event : TakeEvents(channel)) events.push_back(std::move(event));
  }
  return events;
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

PluginTest::TextureFrame PluginTest::WaitForFrame(int64_t texture_id, int64_t pulls) {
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

std::optional<PluginTest::TextureFrame> PluginTest::LastFrame(int64_t texture_id) {
  return engine().LastFrame(registrar_, texture_id);
}

}  // namespace velmoran_testing
