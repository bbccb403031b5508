#ifndef SYSTEM_MONITOR_MEMORY_STATUS_H_
#define SYSTEM_MONITOR_MEMORY_STATUS_H_

#include <cstdint>
#include <optional>
#include <tuple>

#include <velmoran/sdk.h>

namespace system_monitor {

// The physical memory of the machine, as the system counts it.
struct MemoryStatus {
  int64_t total_bytes = 0;
  // What can be given to programs without swapping: free memory and caches it can drop.
  int64_t available_bytes = 0;
  // The share of memory in use, 0 to 100.
  int32_t load_percent = 0;

  // {"totalBytes": int64, "availableBytes": int64, "loadPercent": int32}: the answer to
  // getMemoryStatus and each event of the memory stream.
  static constexpr auto Fields() {
    return std::make_tuple(velmoran::Field("totalBytes", &MemoryStatus::total_bytes),
                           velmoran::Field("availableBytes", &MemoryStatus::available_bytes),
                           velmoran::Field("loadPercent", &MemoryStatus::load_percent));
  }
};

// Asks the system: GlobalMemoryStatusEx on Windows; on Linux /proc/meminfo (MemTotal,
// MemAvailable), or sysinfo where that file cannot be read. Nothing when the system does not
// say. Any thread.
std::optional<MemoryStatus> ReadMemoryStatus();

}  // namespace system_monitor

#endif  // SYSTEM_MONITOR_MEMORY_STATUS_H_
