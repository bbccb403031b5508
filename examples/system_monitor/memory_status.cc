/*
 * Reads the machine's physical memory into MemoryStatus, with one implementation per platform
 * chosen at compile time. Windows asks GlobalMemoryStatusEx. Linux parses /proc/meminfo, falls
 * back to sysinfo when that read fails, and computes the load itself the way Windows reports it.
 * Other systems report nothing.
 */
#include "memory_status.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/sysinfo.h>

#include <fstream>
#include <sstream>
#include <string>
#endif

namespace system_monitor {

#if defined(_WIN32)

std::optional<MemoryStatus> ReadMemoryStatus() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // dwLength has to be set to the structure size before the call; a failed call gives no status.
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  MemoryStatus memory;
  memory.total_bytes = static_cast<int64_t>(status.ullTotalPhys);
  memory.available_bytes = static_cast<int64_t>(status.ullAvailPhys);
  memory.load_percent = static_cast<int32_t>(status.dwMemoryLoad);
  return memory;
}

#elif defined(__linux__)

namespace {

// Windows' dwMemoryLoad: the share of memory not available, in whole percent.
int32_t LoadPercent(int64_t total, int64_t available) {
  if (total <= 0 || available < 0 || available > total) return 0;
  // Rounds to the nearest percent: 3 bytes in total with 1 available gives (2 * 100 + 1) / 3 = 67.
  return static_cast<int32_t>(((total - available) * 100 + total / 2) / total);
}

// MemTotal and MemAvailable from /proc/meminfo, given in kB (which the kernel means as KiB).
bool ReadProcMeminfo(int64_t* total, int64_t* available) {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  bool have_total = false;
  bool have_available = false;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    std::string name;
    long long kibibytes = -1;
    // Lines without a name followed by a non-negative number are skipped; when a name repeats, the
    // later line wins.
    if (!(fields >> name >> kibibytes) || kibibytes < 0) continue;
    // Far more than any machine has: the multiplication below cannot overflow.
    if (kibibytes > (int64_t{1} << 50)) return false;
    if (name == "MemTotal:") {
      *total = kibibytes * 1024;
      have_total = true;
    } else if (name == "MemAvailable:") {
      *available = kibibytes * 1024;
      have_available = true;
    }
  }
  // A file that cannot be opened reads no lines, so it reports failure the same way.
  return have_total && have_available && *available <= *total && *total > 0;
}

}  // namespace

std::optional<MemoryStatus> ReadMemoryStatus() {
  MemoryStatus memory;
  if (!ReadProcMeminfo(&memory.total_bytes, &memory.available_bytes)) {
    struct sysinfo info {};
    if (sysinfo(&info) != 0 || info.totalram == 0) return std::nullopt;
    // sysinfo counts in units of mem_unit bytes. A unit of 0 is taken as 1, and free plus buffer
    // memory stands in for available memory.
    const auto unit = static_cast<int64_t>(info.mem_unit == 0 ? 1 : info.mem_unit);
    memory.total_bytes = static_cast<int64_t>(info.totalram) * unit;
    memory.available_bytes = static_cast<int64_t>(info.freeram + info.bufferram) * unit;
  }
  memory.load_percent = LoadPercent(memory.total_bytes, memory.available_bytes);
  return memory;
}

#else

std::optional<MemoryStatus> ReadMemoryStatus() { return std::nullopt; }

#endif

}  // namespace system_monitor
