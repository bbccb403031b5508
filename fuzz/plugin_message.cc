// Whole messages delivered on the channel "velmoran" through the headless engine to the plugin,
// registered once on one registrar as the application registers it, and the same messages,
// twice, to an event channel on that registrar.
//
// Every message gets exactly one response, and it is the right one: the platform version for a
// call of "getPlatformVersion", an empty response for anything else. The engine sees the same
// calls for every message (one reference taken and given back, one response under the lock), the
// messenger is back to the engine's single reference afterwards, and the host reports no misuse:
// its misuse handler stops the fuzzer.
//
// The event channel's handler accepts every listen and sends its arguments back as the one
// event. Each message is delivered to it twice, so that a listen also meets an active stream; a
// model of the protocol says what each delivery must answer, send and ask of the handler. Every
// input starts and ends without an active stream.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "channel/event_channel.h"
#include "channel/event_sink.h"
#include "channel/method_call.h"
#include "channel/standard_method_codec.h"
#include "channel/stream_handler.h"
#include "codec/encodable_value.h"
#include "engine/plugin_registrar_manager.h"
#include "fuzz/engine_misuse.h"
#include "fuzz/fuzz_support.h"
#include "host/headless_engine.h"
#include "plugin/velmoran_plugin.h"
#include "winver/winver_emulation.h"

using flutter::EncodableValue;
using flutter::StandardMethodCodec;
using velmoran_fuzz::Bytes;

namespace {

constexpr char kEventChannel[] = "velmoran/events";

// The engine and its registrar live for the whole run and are never torn down, so that no
// registrar outlives its engine at exit.
struct Host {
  velmoran_host::HeadlessEngine engine;
  FlutterDesktopPluginRegistrarRef registrar = nullptr;
  Bytes version_answer;

  // The event channel's handler, as the model of the protocol sees it.
  std::unique_ptr<flutter::EventSink<>> sink;
  bool stream_active = false;
  int listens = 0;
  int cancels = 0;
};

void InstallStreamHandler(Host* host, flutter::BinaryMessenger* messenger) {
  // The channel object goes at once; the handler stays installed.
  flutter::EventChannel<> channel(messenger, kEventChannel, &StandardMethodCodec::GetInstance());
  channel.SetStreamHandler(std::make_unique<flutter::StreamHandlerFunctions<>>(
      [host](const EncodableValue* arguments, std::unique_ptr<flutter::EventSink<>> events)
          -> std::unique_ptr<flutter::StreamHandlerError<>> {
        ++host->listens;
        host->sink = std::move(events);
        host->sink->Success(*arguments);
        return nullptr;
      },
      [host](const EncodableValue*) -> std::unique_ptr<flutter::StreamHandlerError<>> {
        ++host->cancels;
        host->sink.reset();
        return nullptr;
      }));
}

Host& TheHost() {
  static Host* const host = [] {
    velmoran_fuzz::TrapOnEngineMisuse();
    VelmoranEmulateWindowsVersion(10, 0, 0);
    auto* made = new Host;
    made->registrar = made->engine.CreateRegistrar();
    flutter::PluginRegistrarWindows* registrar =
        flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(made->registrar);
    velmoran::VelmoranPlugin::RegisterWithRegistrar(registrar);
    InstallStreamHandler(made, registrar->GetMessenger());
    const EncodableValue version("10");
    made->version_answer = *StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(&version);
    made->engine.TakeCallLog();
    return made;
  }();
  return *host;
}

// What the engine sees while one message is handled: the reply's reference on the messenger,
// the response sent under the messenger lock after checking that responses are taken, and the
// reference given back when the reply goes.
const std::vector<std::string> kCallsPerMessage = {
    "FlutterDesktopMessengerAddRef",      "FlutterDesktopMessengerLock",
    "FlutterDesktopMessengerIsAvailable", "FlutterDesktopMessengerSendResponse",
    "FlutterDesktopMessengerUnlock",      "FlutterDesktopMessengerRelease",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  velmoran_fuzz::Diagnostics();
  TheHost();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = TheHost();

  velmoran_host::Delivery delivery =
      host.engine.Deliver("velmoran", Bytes(data, data + size), host.registrar);
  VELMORAN_FUZZ_CHECK(delivery.handled());
  VELMORAN_FUZZ_CHECK(delivery.responded());
  VELMORAN_FUZZ_CHECK(host.engine.messenger_references(host.registrar) == 1);
  VELMORAN_FUZZ_CHECK(host.engine.TakeCallLog() == kCallsPerMessage);

  // The plugin answers a call by its name alone; what the call is, the codec says.
  const auto call = StandardMethodCodec::GetInstance().DecodeMethodCall(data, size);
  const bool asks_version = call != nullptr && call->method() == "getPlatformVersion";
  VELMORAN_FUZZ_CHECK(delivery.response() == (asks_version ? host.version_answer : Bytes()));

  const StandardMethodCodec& codec = StandardMethodCodec::GetInstance();
  const Bytes kAccepted = *codec.EncodeSuccessEnvelope(nullptr);
  const bool asks_listen = call != nullptr && call->method() == "listen";
  const bool asks_cancel = call != nullptr && call->method() == "cancel";
  for (int round = 0; round < 2; ++round) {
    const bool was_active = host.stream_active;
    const int listens = host.listens;
    const int cancels = host.cancels;
    velmoran_host::Delivery event_delivery =
        host.engine.Deliver(kEventChannel, Bytes(data, data + size), host.registrar);
    VELMORAN_FUZZ_CHECK(event_delivery.handled());
    VELMORAN_FUZZ_CHECK(event_delivery.responded());
    const std::vector<velmoran_host::SentMessage> sent =
        host.engine.TakeSentMessages(kEventChannel);
    if (asks_listen) {
      // A listen ends an active stream first, as a cancel with null arguments does.
      VELMORAN_FUZZ_CHECK(event_delivery.response() == kAccepted);
      VELMORAN_FUZZ_CHECK(host.listens == listens + 1);
      VELMORAN_FUZZ_CHECK(host.cancels == cancels + (was_active ? 1 : 0));
      VELMORAN_FUZZ_CHECK(sent.size() == 1);
      VELMORAN_FUZZ_CHECK(sent[0].message() == *codec.EncodeSuccessEnvelope(call->args()));
      host.stream_active = true;
    } else if (asks_cancel && was_active) {
      VELMORAN_FUZZ_CHECK(event_delivery.response() == kAccepted);
      VELMORAN_FUZZ_CHECK(host.listens == listens && host.cancels == cancels + 1);
      VELMORAN_FUZZ_CHECK(sent.empty());
      host.stream_active = false;
    } else {
      const Bytes expected =
          asks_cancel ? *codec.EncodeErrorEnvelope("error", "No active stream to cancel") : Bytes();
      VELMORAN_FUZZ_CHECK(event_delivery.response() == expected);
      VELMORAN_FUZZ_CHECK(host.listens == listens && host.cancels == cancels);
      VELMORAN_FUZZ_CHECK(sent.empty());
    }
  }
  if (host.stream_active) {
    const Bytes cancel = *codec.EncodeMethodCall(flutter::MethodCall<>("cancel", nullptr));
    VELMORAN_FUZZ_CHECK(host.engine.Deliver(kEventChannel, cancel, host.registrar).response() ==
                        kAccepted);
    host.stream_active = false;
  }
  VELMORAN_FUZZ_CHECK(host.sink == nullptr);
  VELMORAN_FUZZ_CHECK(host.engine.messenger_references(host.registrar) == 1);
  host.engine.TakeCallLog();
  return 0;
}
