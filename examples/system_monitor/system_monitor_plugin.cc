#include "system_monitor_plugin.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <velmoran/sdk.h>

#include "memory_monitor.h"
#include "memory_status.h"

namespace system_monitor {

namespace {

using flutter::EncodableValue;

constexpr char kChannel[] = "system_monitor";
constexpr char kMemoryChannel[] = "system_monitor/memory";
constexpr char kFormatBytesChannel[] = "system_monitor/format_bytes";

// "512 B" below 1 KiB; above, one decimal of the largest binary unit that the count reaches,
// rounded half up: "1.5 KiB", "16.0 GiB", "8.0 EiB". A count that rounds to 1024.0 of a unit is
// written as 1.0 of the next.
std::string FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  size_t unit = 1;
  while (unit + 1 < sizeof kUnits / sizeof kUnits[0] && bytes >> (10 * (unit + 1)) != 0) ++unit;
  for (;; ++unit) {
    const uint64_t size = uint64_t{1} << (10 * unit);
    // Tenths of the unit; the remainder times ten stays below 2^64 for units up to EiB.
    const uint64_t tenths = bytes / size * 10 + ((bytes % size) * 10 + size / 2) / size;
    if (tenths < 10240 || unit + 1 == sizeof kUnits / sizeof kUnits[0]) {
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
    }
  }
}

// The answer on system_monitor/format_bytes: the text of a count of bytes (a 32- or 64-bit
// integer, not negative), null for anything else.
EncodableValue FormatBytesAnswer(const EncodableValue& message) {
  std::optional<int64_t> bytes;
  if (const auto* small = message.GetIf<int32_t>()) bytes = *small;
  if (const auto* large = message.GetIf<int64_t>()) bytes = *large;
  if (!bytes || *bytes < 0) return EncodableValue();
  return EncodableValue(FormatBytes(static_cast<uint64_t>(*bytes)));
}

// Owns the plugin's channels and the memory stream's worker. The handlers live in the
// registrar's messenger until the plugin removes them; they run on the platform thread, and
// refer to the monitor, which the plugin stops before it removes them.
class SystemMonitorPlugin : public flutter::Plugin {
 public:
  explicit SystemMonitorPlugin(flutter::BinaryMessenger* messenger)
      : channel_(messenger, kChannel, &flutter::StandardMethodCodec::GetInstance()),
        memory_channel_(messenger, kMemoryChannel, &flutter::StandardMethodCodec::GetInstance()),
        format_bytes_channel_(messenger, kFormatBytesChannel,
                              &flutter::StandardMessageCodec::GetInstance()) {
    channel_.SetMethodCallHandler(
        [](const flutter::MethodCall<>& call, std::unique_ptr<flutter::MethodResult<>> result) {
          HandleMethodCall(call, *result);
        });
    // A new listen while a stream is active cancels it first; Start stops any worker anyway.
    memory_channel_.SetStreamHandler(std::make_unique<flutter::StreamHandlerFunctions<>>(
        [monitor = &monitor_](const EncodableValue* arguments,
                              std::unique_ptr<flutter::EventSink<>> events)
            -> std::unique_ptr<flutter::StreamHandlerError<>> {
          std::chrono::milliseconds interval;
          if (auto error = ReadInterval(arguments, &interval)) return error;
          monitor->Start(std::move(events), interval);
          return nullptr;
        },
        [monitor =
             &monitor_](const EncodableValue*) -> std::unique_ptr<flutter::StreamHandlerError<>> {
          monitor->Stop();
          return nullptr;
        }));
    format_bytes_channel_.SetMessageHandler(
        [](const EncodableValue& message, const flutter::MessageReply<>& reply) {
          reply(FormatBytesAnswer(message));
        });
  }

  ~SystemMonitorPlugin() override {
    // The worker goes first, so that no handler is left referring to a running monitor.
    monitor_.Stop();
    channel_.SetMethodCallHandler(nullptr);
    memory_channel_.SetStreamHandler(nullptr);
    format_bytes_channel_.SetMessageHandler(nullptr);
  }

 private:
  static void HandleMethodCall(const flutter::MethodCall<>& call, flutter::MethodResult<>& result) {
    if (call.method() != "getMemoryStatus") {
      result.NotImplemented();
      return;
    }
    std::optional<MemoryStatus> memory = ReadMemoryStatus();
    if (!memory) {
      result.Error(kUnavailableCode, kUnavailableMessage);
      return;
    }
    result.Success(MemoryStatusValue(*memory));
  }

  MemoryMonitor monitor_;
  flutter::MethodChannel<> channel_;
  flutter::EventChannel<> memory_channel_;
  flutter::BasicMessageChannel<> format_bytes_channel_;
};

}  // namespace

}  // namespace system_monitor

void SystemMonitorPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  flutter::PluginRegistrarWindows* plugin_registrar =
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar);
  plugin_registrar->AdoptPlugin(
      std::make_unique<system_monitor::SystemMonitorPlugin>(plugin_registrar->GetMessenger()));
}
