#include "system_monitor_plugin.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <velmoran/sdk.h>

#include "memory_status.h"
#include "system_events.h"

namespace system_monitor {

namespace {

using flutter::EncodableValue;

// The interval of the memory stream: intervalMs of listen's arguments, from 10 ms to a day;
// 1000 ms when the arguments are null or a map without it. Other arguments refuse the listen
// with "bad_arguments".
constexpr int64_t kDefaultIntervalMs = 1000;
constexpr int64_t kMinIntervalMs = 10;
constexpr int64_t kMaxIntervalMs = 86400000;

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
  std::optional<int64_t> bytes = message.AsInt64();
  if (!bytes || *bytes < 0) return EncodableValue();
  return EncodableValue(FormatBytes(static_cast<uint64_t>(*bytes)));
}

// getMemoryStatus, whatever its arguments, and each event of the memory stream: the figures, or
// the error "unavailable" when the system does not tell them.
velmoran::Outcome<MemoryStatus> GetMemoryStatus() {
  std::optional<MemoryStatus> memory = ReadMemoryStatus();
  if (!memory) {
    return velmoran::Error{"unavailable", "The system does not tell its memory figures", {}};
  }
  return *memory;
}

// Owns the handlers of its channels, which go with it (the system events' in SystemEvents), and
// the memory stream's worker, which goes first (members go in reverse order), so that no handler
// is left referring to a running worker. Everything runs on the platform thread but the worker,
// which calls GetMemoryStatus and sends its outcome every interval.
class SystemMonitorPlugin : public flutter::Plugin {
 public:
  explicit SystemMonitorPlugin(flutter::PluginRegistrarWindows& registrar)
      : methods_(registrar.GetMessenger(), "system_monitor"),
        memory_(velmoran::InstallStreamHandler(
            registrar.GetMessenger(), "system_monitor/memory",
            std::make_unique<flutter::StreamHandlerFunctions<>>(
                [this](const EncodableValue* arguments,
                       std::unique_ptr<flutter::EventSink<>> events) {
                  // Null arguments, or a map with an optional intervalMs.
                  velmoran::ArgumentReader reader(arguments);
                  const int64_t interval = reader.Get<int64_t>(
                      "intervalMs", {kMinIntervalMs, kMaxIntervalMs}, kDefaultIntervalMs);
                  // A new listen while a stream is active cancels it first; Start stops any
                  // worker anyway.
                  if (reader.ok()) {
                    memory_events_.Start(std::move(events), std::chrono::milliseconds(interval),
                                         &GetMemoryStatus);
                  }
                  return velmoran::StreamError(reader);
                },
                [this](const EncodableValue*) { memory_events_.Stop(); }))),
        format_bytes_(velmoran::InstallMessageHandler(
            registrar.GetMessenger(), "system_monitor/format_bytes",
            [](const EncodableValue& message, const flutter::MessageReply<>& reply) {
              reply(FormatBytesAnswer(message));
            })),
        system_events_(registrar, methods_) {
    methods_.On("getMemoryStatus", &GetMemoryStatus);
  }

 private:
  velmoran::Methods methods_;
  velmoran::HandlerRegistration memory_;
  velmoran::HandlerRegistration format_bytes_;
  SystemEvents system_events_;
  velmoran::PeriodicEvents memory_events_;
};

}  // namespace

}  // namespace system_monitor

void SystemMonitorPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  velmoran::RegisterPlugin<system_monitor::SystemMonitorPlugin>(registrar);
}
