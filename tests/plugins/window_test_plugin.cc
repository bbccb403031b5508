// A plugin library of the tests' own with two plugins in it, each registered through a
// registration function of its own, as a library that bundles plugins has them. Both watch the
// application's top-level window:
//
//   "velmoran_test/window/first"   the first plugin: its delegate notes every message of the
//                                  top-level window and handles none.
//   "velmoran_test/window/second"  the second plugin: its delegate notes every message and
//                                  handles kHandledMessage (0x8001) with 42.
//
// Each channel is a method channel of the standard method codec:
//   seen      answers the messages its delegate saw since the last seen, as a list of integers
//   views     answers {"window": bool, "byId": bool, "adapter": bool}: whether the implicit view
//             has a window, whether the registrar finds view 0 by id, and whether that view has
//             a graphics adapter
//
// The library exports the two registration functions and nothing else. It never imports the
// engine functions engines gained late, though it uses them through the views.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "channel/method_channel.h"
#include "channel/standard_method_codec.h"
#include "codec/encodable_value.h"
#include "engine/flutter_windows.h"
#include "engine/plugin.h"
#include "engine/plugin_registrar.h"
#include "engine/plugin_registrar_manager.h"

#if defined(_WIN32)
#define WINDOW_TEST_PLUGIN_EXPORT __declspec(dllexport)
#else
#define WINDOW_TEST_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

constexpr UINT kHandledMessage = 0x8001;

class WindowWatcher : public flutter::Plugin {
 public:
  WindowWatcher(flutter::PluginRegistrarWindows* registrar, const std::string& channel,
                std::optional<LRESULT> result_for_handled)
      : registrar_(registrar),
        channel_(registrar->GetMessenger(), channel, &flutter::StandardMethodCodec::GetInstance()) {
    delegate_id_ = registrar->RegisterTopLevelWindowProcDelegate(
        [this, result_for_handled](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
          seen_.emplace_back(static_cast<int64_t>(message));
          if (message == kHandledMessage) return result_for_handled;
          return std::nullopt;
        });
    channel_.SetMethodCallHandler(
        [this](const flutter::MethodCall<>& call, std::unique_ptr<flutter::MethodResult<>> result) {
          if (call.method() == "seen") {
            result->Success(EncodableValue(std::move(seen_)));
            seen_.clear();
          } else if (call.method() == "views") {
            flutter::FlutterView* by_id = registrar_->GetViewById(0);
            result->Success(EncodableValue(EncodableMap{
                {EncodableValue("window"),
                 EncodableValue(registrar_->GetView()->GetNativeWindow() != nullptr)},
                {EncodableValue("byId"), EncodableValue(by_id != nullptr)},
                {EncodableValue("adapter"),
                 EncodableValue(by_id != nullptr && by_id->GetGraphicsAdapter() != nullptr)},
            }));
          } else {
            result->NotImplemented();
          }
        });
  }

  ~WindowWatcher() override { registrar_->UnregisterTopLevelWindowProcDelegate(delegate_id_); }

 private:
  flutter::PluginRegistrarWindows* registrar_;
  flutter::MethodChannel<> channel_;
  int delegate_id_ = 0;
  EncodableList seen_;
};

void Register(FlutterDesktopPluginRegistrarRef registrar, const char* channel,
              std::optional<LRESULT> result_for_handled) {
  flutter::PluginRegistrarWindows* plugin_registrar =
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar);
  plugin_registrar->AdoptPlugin(
      std::make_unique<WindowWatcher>(plugin_registrar, channel, result_for_handled));
}

}  // namespace

extern "C" {

WINDOW_TEST_PLUGIN_EXPORT void VelmoranWindowTestFirstPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  Register(registrar, "velmoran_test/window/first", std::nullopt);
}

WINDOW_TEST_PLUGIN_EXPORT void VelmoranWindowTestSecondPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  Register(registrar, "velmoran_test/window/second", 42);
}

}  // extern "C"
