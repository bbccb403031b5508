// The stand-in for the Windows version check on hosts other than Windows.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "winver/winver.h"
#include "winver/winver_emulation.h"

namespace {

constexpr VelmoranWindowsVersion kDefaultVersion = {10, 0, 19045, 0, 0};
constexpr DWORD kPlatformId = 2;  // VER_PLATFORM_WIN32_NT
constexpr BYTE kProductType = 1;  // VER_NT_WORKSTATION
constexpr WORD kSuiteMask = 0;

// Type flags occupy bits 0 to 7; each owns three bits of a condition mask.
constexpr int kTypeFlagCount = 8;
constexpr int kBitsPerCondition = 3;
constexpr BYTE kConditionBits = 0x7;

// The emulated system and the observer. Checks read them far more often than anything changes
// them, and the real function takes no lock, so checks read without one: changes are made one
// at a time under g_change_mutex and published through g_sequence, which is odd while a change
// is under way. A reader that finds it odd, or different after reading, reads again. Every
// field is atomic, so a reader racing a change reads stale or new values, never torn ones, and
// discards them. All of it is constant-initialised, so loading the library runs no code.
std::mutex g_change_mutex;
std::atomic<uint32_t> g_sequence{0};
std::atomic<DWORD> g_major_version{kDefaultVersion.major_version};
std::atomic<DWORD> g_minor_version{kDefaultVersion.minor_version};
std::atomic<DWORD> g_build_number{kDefaultVersion.build_number};
std::atomic<WORD> g_service_pack_major{kDefaultVersion.service_pack_major};
std::atomic<WORD> g_service_pack_minor{kDefaultVersion.service_pack_minor};
std::atomic<VelmoranVersionCheckObserver> g_observer{nullptr};
std::atomic<void*> g_observer_user_data{nullptr};

struct EmulatedState {
  VelmoranWindowsVersion version;
  VelmoranVersionCheckObserver observer;
  void* observer_user_data;
};

EmulatedState ReadState() {
  // Acquire loads: the sequence is read again only after every field.
  constexpr auto acquire = std::memory_order_acquire;
  for (;;) {
    const uint32_t before = g_sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) {
      std::this_thread::yield();
      continue;
    }
    EmulatedState state;
    state.version.major_version = g_major_version.load(acquire);
    state.version.minor_version = g_minor_version.load(acquire);
    state.version.build_number = g_build_number.load(acquire);
    state.version.service_pack_major = g_service_pack_major.load(acquire);
    state.version.service_pack_minor = g_service_pack_minor.load(acquire);
    state.observer = g_observer.load(acquire);
    state.observer_user_data = g_observer_user_data.load(acquire);
    if (g_sequence.load(std::memory_order_relaxed) == before) {
      return state;
    }
  }
}

// Runs change, which stores into the fields above with release stores, as one published
// change. A reader that loads any new field value therefore also sees the odd sequence number
// stored before it, and reads again.
template <typename Change>
void ChangeState(Change change) {
  std::lock_guard<std::mutex> lock(g_change_mutex);
  const uint32_t before = g_sequence.load(std::memory_order_relaxed);
  g_sequence.store(before + 1, std::memory_order_relaxed);
  change();
  g_sequence.store(before + 2, std::memory_order_release);
}

BYTE ConditionOf(DWORDLONG condition_mask, DWORD type_flag) {
  for (int index = 0; index < kTypeFlagCount; ++index) {
    if (type_flag == (DWORD{1} << index)) {
      return static_cast<BYTE>((condition_mask >> (kBitsPerCondition * index)) & kConditionBits);
    }
  }
  return 0;
}

// Whether a three-way comparison of the system's value with the requested one (negative,
// zero, positive) satisfies a numeric condition. Sets *valid to false for a condition that is
// not a numeric one.
bool Satisfies(int system_vs_requested, BYTE condition, bool* valid) {
  switch (condition) {
    case VER_EQUAL:
      return system_vs_requested == 0;
    case VER_GREATER:
      return system_vs_requested > 0;
    case VER_GREATER_EQUAL:
      return system_vs_requested >= 0;
    case VER_LESS:
      return system_vs_requested < 0;
    case VER_LESS_EQUAL:
      return system_vs_requested <= 0;
    default:
      *valid = false;
      return false;
  }
}

int ThreeWay(DWORDLONG system, DWORDLONG requested) {
  return system < requested ? -1 : (system > requested ? 1 : 0);
}

// Compares one field on its own. Returns false, with *valid cleared, when the field has no
// usable condition.
bool CheckSingleField(DWORDLONG system, DWORDLONG requested, DWORDLONG condition_mask,
                      DWORD type_flag, bool* valid) {
  const BYTE condition = ConditionOf(condition_mask, type_flag);
  if (condition == 0) {
    *valid = false;
    return false;
  }
  return Satisfies(ThreeWay(system, requested), condition, valid);
}

// Major, minor, service-pack major and service-pack minor form one version number, compared
// from the highest-order field named downwards under the condition of that highest field; a
// condition per field would wrongly fail "at least 6.3" on 10.0 because 0 < 3.
bool CheckVersionGroup(const VelmoranWindowsVersion& system, const OSVERSIONINFOEXW& requested,
                       DWORD type_mask, DWORDLONG condition_mask, bool* valid) {
  struct Field {
    DWORD type_flag;
    DWORDLONG system;
    DWORDLONG requested;
  };
  const Field fields[] = {
      {VER_MAJORVERSION, system.major_version, requested.dwMajorVersion},
      {VER_MINORVERSION, system.minor_version, requested.dwMinorVersion},
      {VER_SERVICEPACKMAJOR, system.service_pack_major, requested.wServicePackMajor},
      {VER_SERVICEPACKMINOR, system.service_pack_minor, requested.wServicePackMinor},
  };
  BYTE condition = 0;
  int comparison = 0;
  bool any_named = false;
  for (const Field& field : fields) {
    if ((type_mask & field.type_flag) == 0) {
      continue;
    }
    const BYTE field_condition = ConditionOf(condition_mask, field.type_flag);
    if (field_condition == 0) {
      *valid = false;
      return false;
    }
    if (!any_named) {
      any_named = true;
      condition = field_condition;
    }
    if (comparison == 0) {
      comparison = ThreeWay(field.system, field.requested);
    }
  }
  return !any_named || Satisfies(comparison, condition, valid);
}

bool CheckSuite(WORD requested, DWORDLONG condition_mask, bool* valid) {
  switch (ConditionOf(condition_mask, VER_SUITENAME)) {
    case VER_AND:
      return (kSuiteMask & requested) == requested;
    case VER_OR:
      return (kSuiteMask & requested) != 0;
    default:
      *valid = false;
      return false;
  }
}

BOOL Verify(const VelmoranWindowsVersion& system, const OSVERSIONINFOEXW* requested,
            DWORD type_mask, DWORDLONG condition_mask) {
  constexpr DWORD kKnownTypeFlags = (DWORD{1} << kTypeFlagCount) - 1;
  if (requested == nullptr || (type_mask & kKnownTypeFlags) == 0) {
    return 0;
  }
  bool valid = true;
  bool passed = CheckVersionGroup(system, *requested, type_mask, condition_mask, &valid);
  if ((type_mask & VER_BUILDNUMBER) != 0) {
    passed = CheckSingleField(system.build_number, requested->dwBuildNumber, condition_mask,
                              VER_BUILDNUMBER, &valid) &&
             passed;
  }
  if ((type_mask & VER_PLATFORMID) != 0) {
    passed = CheckSingleField(kPlatformId, requested->dwPlatformId, condition_mask, VER_PLATFORMID,
                              &valid) &&
             passed;
  }
  if ((type_mask & VER_PRODUCT_TYPE) != 0) {
    passed = CheckSingleField(kProductType, requested->wProductType, condition_mask,
                              VER_PRODUCT_TYPE, &valid) &&
             passed;
  }
  if ((type_mask & VER_SUITENAME) != 0) {
    passed = CheckSuite(requested->wSuiteMask, condition_mask, &valid) && passed;
  }
  return valid && passed ? 1 : 0;
}

}  // namespace

extern "C" {

ULONGLONG VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
  const ULONGLONG condition = Condition & kConditionBits;
  if (condition == 0) {
    return ConditionMask;
  }
  for (int index = kTypeFlagCount - 1; index >= 0; --index) {
    if ((TypeMask & (DWORD{1} << index)) != 0) {
      return ConditionMask | (condition << (kBitsPerCondition * index));
    }
  }
  return ConditionMask;
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD TypeMask,
                        DWORDLONG ConditionMask) {
  const EmulatedState state = ReadState();
  const BOOL result = Verify(state.version, lpVersionInformation, TypeMask, ConditionMask);
  if (state.observer != nullptr) {
    state.observer(state.observer_user_data, lpVersionInformation, TypeMask, ConditionMask, result);
  }
  return result;
}

void VelmoranEmulateWindowsVersion(DWORD major_version, DWORD minor_version,
                                   WORD service_pack_major) {
  const VelmoranWindowsVersion version = {major_version, minor_version, 0, service_pack_major, 0};
  VelmoranSetEmulatedWindowsVersion(&version);
}

void VelmoranSetEmulatedWindowsVersion(const VelmoranWindowsVersion* version) {
  if (version == nullptr) {
    return;
  }
  const VelmoranWindowsVersion copy = *version;
  ChangeState([&copy] {
    constexpr auto release = std::memory_order_release;
    g_major_version.store(copy.major_version, release);
    g_minor_version.store(copy.minor_version, release);
    g_build_number.store(copy.build_number, release);
    g_service_pack_major.store(copy.service_pack_major, release);
    g_service_pack_minor.store(copy.service_pack_minor, release);
  });
}

VelmoranWindowsVersion VelmoranGetEmulatedWindowsVersion(void) { return ReadState().version; }

void VelmoranResetEmulatedWindowsVersion(void) {
  VelmoranSetEmulatedWindowsVersion(&kDefaultVersion);
}

void VelmoranSetVersionCheckObserver(VelmoranVersionCheckObserver observer, void* user_data) {
  ChangeState([observer, user_data] {
    g_observer.store(observer, std::memory_order_release);
    g_observer_user_data.store(user_data, std::memory_order_release);
  });
}

}  // extern "C"
