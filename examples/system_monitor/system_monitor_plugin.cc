#include "system_monitor_plugin.h"

#include <memory>
#include <optional>
#include <utility>

#include <velmoran/sdk.h>

#include "memory_status.h"

namespace system_monitor {

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

constexpr char kChannel[] = "system_monitor";

// {"totalBytes": int64, "availableBytes": int64, "loadPercent": int32}
EncodableValue MemoryStatusValue(const MemoryStatus& memory) {
  return EncodableValue(EncodableMap{
      {EncodableValue("totalBytes"), EncodableValue(memory.total_bytes)},
      {EncodableValue("availableBytes"), EncodableValue(memory.available_bytes)},
      {EncodableValue("loadPercent"), EncodableValue(memory.load_percent)},
  });
}

// Owns the method channel; its handler lives in the registrar's messenger until the plugin
// removes it. Everything runs on the platform thread.
class SystemMonitorPlugin : public flutter::Plugin {
 public:
  explicit SystemMonitorPlugin(flutter::BinaryMessenger* messenger)
      : channel_(messenger, kChannel, &flutter::StandardMethodCodec::GetInstance()) {
    channel_.SetMethodCallHandler(
        [](const flutter::MethodCall<>& call, std::unique_ptr<flutter::MethodResult<>> result) {
          HandleMethodCall(call, *result);
        });
  }

  ~SystemMonitorPlugin() override { channel_.SetMethodCallHandler(nullptr); }

 private:
  static void HandleMethodCall(const flutter::MethodCall<>& call, flutter::MethodResult<>& result) {
    if (call.method() != "getMemoryStatus") {
      result.NotImplemented();
      return;
    }
    std::optional<MemoryStatus> memory = ReadMemoryStatus();
    if (!memory) {
      result.Error("unavailable", "The system does not tell its memory figures");
      return;
    }
    result.Success(MemoryStatusValue(*memory));
  }

  flutter::MethodChannel<> channel_;
};

}  // namespace

}  // namespace system_monitor

void SystemMonitorPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  flutter::PluginRegistrarWindows* plugin_registrar =
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar);
  plugin_registrar->AdoptPlugin(
      std::make_unique<system_monitor::SystemMonitorPlugin>(plugin_registrar->GetMessenger()));
}
