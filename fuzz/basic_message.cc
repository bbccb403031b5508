// Arbitrary bytes through a basic message channel of the standard message codec, both ways, on
// a registrar of the headless engine:
//   - delivered as a message to a handler that answers each message with itself: the handler
//     sees what the codec decodes, and the one response is the codec's encoding of it (the null
//     byte for an empty message, which decodes without a diagnostic line);
//   - given as the answer to a message the channel sent with a reply: the reply gets what the
//     codec decodes, null for an empty answer, exactly once.
// The messenger is back to the engine's single reference afterwards, and the host reports no
// misuse: its misuse handler stops the fuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "channel/basic_message_channel.h"
#include "codec/encodable_value.h"
#include "codec/standard_message_codec.h"
#include "engine/plugin_registrar.h"
#include "engine/plugin_registrar_manager.h"
#include "fuzz/engine_misuse.h"
#include "fuzz/fuzz_support.h"
#include "host/headless_engine.h"

using flutter::EncodableValue;
using flutter::StandardMessageCodec;
using velmoran_fuzz::Bytes;
using velmoran_fuzz::DiagnosticLinesOf;

namespace {

constexpr char kChannel[] = "velmoran/messages";

// The engine, its registrar and the channel live for the whole run and are never torn down, so
// that no registrar outlives its engine at exit.
struct Host {
  velmoran_host::HeadlessEngine engine;
  FlutterDesktopPluginRegistrarRef registrar = nullptr;
  std::unique_ptr<flutter::BasicMessageChannel<>> channel;
  // What the handler and the reply last received, and how often.
  EncodableValue handled;
  int messages = 0;
  EncodableValue replied;
  int replies = 0;
};

Host& TheHost() {
  static Host* const host = [] {
    velmoran_fuzz::TrapOnEngineMisuse();
    auto* made = new Host;
    made->registrar = made->engine.CreateRegistrar();
    flutter::BinaryMessenger* messenger = flutter::PluginRegistrarManager::GetInstance()
                                              ->GetRegistrar(made->registrar)
                                              ->GetMessenger();
    made->channel = std::make_unique<flutter::BasicMessageChannel<>>(
        messenger, kChannel, &StandardMessageCodec::GetInstance());
    made->channel->SetMessageHandler(
        [made](const EncodableValue& message, const flutter::MessageReply<>& reply) {
          made->handled = message;
          ++made->messages;
          reply(message);
        });
    return made;
  }();
  return *host;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  velmoran_fuzz::Diagnostics();
  TheHost();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = TheHost();
  const StandardMessageCodec& codec = StandardMessageCodec::GetInstance();
  const velmoran_fuzz::ExactCopy copy(Bytes(data, data + size));

  std::unique_ptr<EncodableValue> decoded;
  const uint64_t lines =
      DiagnosticLinesOf([&] { decoded = codec.DecodeMessage(copy.data(), copy.size()); });
  VELMORAN_FUZZ_CHECK(decoded != nullptr);
  VELMORAN_FUZZ_CHECK(size != 0 || (lines == 0 && decoded->IsNull()));
  const Bytes reencoded = *codec.EncodeMessage(*decoded);
  // Compared as bytes, so that NaNs compare too.
  const auto same_as_decoded = [&](const EncodableValue& value) {
    return *codec.EncodeMessage(value) == reencoded;
  };

  const int messages = host.messages;
  velmoran_host::Delivery delivery =
      host.engine.Deliver(kChannel, Bytes(data, data + size), host.registrar);
  VELMORAN_FUZZ_CHECK(delivery.handled());
  VELMORAN_FUZZ_CHECK(delivery.responded());
  VELMORAN_FUZZ_CHECK(host.messages == messages + 1);
  VELMORAN_FUZZ_CHECK(same_as_decoded(host.handled));
  VELMORAN_FUZZ_CHECK(delivery.response() == reencoded);

  const int replies = host.replies;
  host.channel->Send(EncodableValue("question"), [&host](const EncodableValue& answer) {
    host.replied = answer;
    ++host.replies;
  });
  std::vector<velmoran_host::SentMessage> sent = host.engine.TakeSentMessages(kChannel);
  VELMORAN_FUZZ_CHECK(sent.size() == 1 && sent[0].expects_reply());
  sent[0].Reply(Bytes(data, data + size));
  VELMORAN_FUZZ_CHECK(host.replies == replies + 1);
  VELMORAN_FUZZ_CHECK(same_as_decoded(host.replied));

  VELMORAN_FUZZ_CHECK(host.engine.messenger_references(host.registrar) == 1);
  host.engine.TakeCallLog();
  return 0;
}
