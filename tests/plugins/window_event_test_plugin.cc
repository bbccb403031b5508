// A plugin library of the tests' own for velmoran-host's window command: a window procedure
// delegate of the application's top-level window.
//
//   every message    is sent, while "velmoran_test/window_events" is listened to, as the event
//                    [MESSAGE, WPARAM, LPARAM] (64-bit integers; WPARAM as its bits); for
//                    0x1A (WM_SETTINGCHANGE) with a non-null LPARAM, LPARAM as the list of the
//                    UTF-16 code units of the null-terminated string it points to
//   0x8000 (WM_APP)  is handled, with the result WPARAM - LPARAM; every other message is not
//
// The plugin registers the delegate when it is made and unregisters it when it goes. The library
// exports its registration function and nothing else, as a plugin library should.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "channel/event_channel.h"
#include "channel/event_sink.h"
#include "channel/standard_method_codec.h"
#include "channel/stream_handler.h"
#include "codec/encodable_value.h"
#include "engine/flutter_windows.h"
#include "engine/plugin.h"
#include "engine/plugin_registrar.h"
#include "engine/plugin_registrar_manager.h"

#if defined(_WIN32)
#define WINDOW_EVENT_TEST_PLUGIN_EXPORT __declspec(dllexport)
#else
#define WINDOW_EVENT_TEST_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using flutter::EncodableList;
using flutter::EncodableValue;

constexpr char kSeenChannel[] = "velmoran_test/window_events";
constexpr UINT kHandledMessage = 0x8000;
constexpr UINT kSettingChange = 0x001A;

// The string a WM_SETTINGCHANGE's LPARAM points to: the system's wide string on Windows, a
// char16_t string elsewhere (where wchar_t has 4 bytes).
#if defined(_WIN32)
using SettingNameChar = wchar_t;
#else
using SettingNameChar = char16_t;
#endif

EncodableValue LparamOf(UINT message, LPARAM lparam) {
  if (message != kSettingChange || lparam == 0) return EncodableValue(int64_t{lparam});
  EncodableList units;
  for (const auto* c = reinterpret_cast<const SettingNameChar*>(lparam); *c != 0; ++c) {
    units.emplace_back(static_cast<int32_t>(*c));
  }
  return EncodableValue(std::move(units));
}

// Everything runs on the platform thread: the channel's handler and the delegate.
class WindowEventTestPlugin : public flutter::Plugin {
 public:
  explicit WindowEventTestPlugin(flutter::PluginRegistrarWindows& registrar)
      : registrar_(registrar),
        seen_channel_(registrar.GetMessenger(), kSeenChannel,
                      &flutter::StandardMethodCodec::GetInstance()) {
    seen_channel_.SetStreamHandler(std::make_unique<flutter::StreamHandlerFunctions<>>(
        [this](const EncodableValue*, std::unique_ptr<flutter::EventSink<>> events) {
          sink_ = std::move(events);
        },
        [this](const EncodableValue*) { sink_.reset(); }));
    delegate_id_ = registrar.RegisterTopLevelWindowProcDelegate(
        [this](HWND, UINT message, WPARAM wparam, LPARAM lparam) -> std::optional<LRESULT> {
          if (sink_ != nullptr) {
            sink_->Success(EncodableValue(EncodableList{
                EncodableValue(static_cast<int64_t>(message)),
                EncodableValue(static_cast<int64_t>(wparam)), LparamOf(message, lparam)}));
          }
          if (message != kHandledMessage) return std::nullopt;
          return static_cast<LRESULT>(wparam) - lparam;
        });
  }
  ~WindowEventTestPlugin() override {
    registrar_.UnregisterTopLevelWindowProcDelegate(delegate_id_);
  }

 private:
  flutter::PluginRegistrarWindows& registrar_;
  flutter::EventChannel<> seen_channel_;
  std::unique_ptr<flutter::EventSink<>> sink_;
  int delegate_id_ = 0;
};

}  // namespace

extern "C" WINDOW_EVENT_TEST_PLUGIN_EXPORT void VelmoranWindowEventTestPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  flutter::PluginRegistrarWindows* plugin_registrar =
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar);
  plugin_registrar->AdoptPlugin(std::make_unique<WindowEventTestPlugin>(*plugin_registrar));
}
