#include "engine/window_proc_delegates.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

#include "codec/diagnostic.h"
#include "engine/binary_messenger_impl.h"
#include "engine/terminate_on_unwind.h"

namespace velmoran::internal {

namespace {

// Which registrar holds each entry point, with the token it registered. Shared by the
// registrars of every engine in the process, which may run on several platform threads.
struct EntryPointTable {
  struct Holder {
    WindowProcDelegates* delegates = nullptr;
    uintptr_t token = 0;
  };
  std::mutex mutex;
  std::array<Holder, kWindowProcEntryPoints> holders;
  uintptr_t last_token = 0;
};

EntryPointTable& EntryPoints() {
  // Never destroyed: an engine may call an entry point while the process ends.
  static EntryPointTable* table = new EntryPointTable;
  return *table;
}

// What every entry point does: finds the registrar holding it, if the registration the engine
// called through is still the current one, and runs its delegates.
bool Deliver(size_t entry_point, void* user_data, HWND hwnd, UINT message, WPARAM wparam,
             LPARAM lparam, LRESULT* result) {
  WindowProcDelegates* delegates = nullptr;
  {
    EntryPointTable& table = EntryPoints();
    std::lock_guard<std::mutex> guard(table.mutex);
    const EntryPointTable::Holder& holder = table.holders[entry_point];
    if (holder.token == reinterpret_cast<uintptr_t>(user_data)) delegates = holder.delegates;
  }
  // The holder can only go on its own platform thread, which is this one: the engine calls
  // its delegates there.
  if (delegates == nullptr) return false;
  std::optional<LRESULT> handled = delegates->Dispatch(hwnd, message, wparam, lparam);
  if (!handled) return false;
  if (result != nullptr) *result = *handled;
  return true;
}

// The entry points: one function each, each passing its own number on, so that their code
// differs. The engine calls them, so they are noexcept and guarded: an exception from a
// delegate ends the process here instead of unwinding through the engine.
template <size_t kEntryPoint>
bool WindowProcEntryPoint(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* user_data,
                          LRESULT* result) noexcept {
  flutter::TerminateOnUnwind guard;
  return Deliver(kEntryPoint, user_data, hwnd, message, wparam, lparam, result);
}

template <size_t... kEntryPoint>
constexpr std::array<FlutterDesktopWindowProcCallback, sizeof...(kEntryPoint)> MakeEntryPoints(
    std::index_sequence<kEntryPoint...>) {
  return {&WindowProcEntryPoint<kEntryPoint>...};
}

constexpr std::array<FlutterDesktopWindowProcCallback, kWindowProcEntryPoints> kEntryPoints =
    MakeEntryPoints(std::make_index_sequence<kWindowProcEntryPoints>());

}  // namespace

WindowProcDelegates* WindowProcDelegates::Create(FlutterDesktopPluginRegistrarRef registrar,
                                                 FlutterDesktopMessengerRef messenger) {
  EntryPointTable& table = EntryPoints();
  WindowProcDelegates* delegates = nullptr;
  uintptr_t token = 0;
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    auto free = std::find_if(
        table.holders.begin(), table.holders.end(),
        [](const EntryPointTable::Holder& holder) { return holder.delegates == nullptr; });
    if (free == table.holders.end()) {
      flutter::WriteDiagnosticLine(kNoWindowProcEntryPointDiagnostic);
      return nullptr;
    }
    const auto entry_point = static_cast<size_t>(free - table.holders.begin());
    delegates = new WindowProcDelegates(registrar, messenger, entry_point);
    token = ++table.last_token;
    *free = {delegates, token};
  }
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
      registrar, kEntryPoints[delegates->entry_point_], reinterpret_cast<void*>(token));
  return delegates;
}

void WindowProcDelegates::Destroy(WindowProcDelegates* delegates) {
  if (delegates == nullptr) return;
  flutter::internal::CallWhileAvailable(delegates->messenger_, [delegates] {
    FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
        delegates->registrar_, kEntryPoints[delegates->entry_point_]);
  });
  {
    EntryPointTable& table = EntryPoints();
    std::lock_guard<std::mutex> guard(table.mutex);
    // The token stays counted: a registration the engine kept (it took no messages any more
    // when the delegates left) never matches the entry point's next holder.
    table.holders[delegates->entry_point_].delegates = nullptr;
  }
  // A delegate under way may have destroyed the registrar: its own code, and the dispatch that
  // called it, still run in this object.
  if (delegates->dispatching_ > 0) {
    delegates->destroyed_ = true;
    return;
  }
  delete delegates;
}

WindowProcDelegates::WindowProcDelegates(FlutterDesktopPluginRegistrarRef registrar,
                                         FlutterDesktopMessengerRef messenger, size_t entry_point)
    : registrar_(registrar), messenger_(messenger), entry_point_(entry_point) {}

WindowProcDelegates::~WindowProcDelegates() = default;

int WindowProcDelegates::Add(flutter::WindowProcDelegate delegate) {
  const int id = ++last_id_;
  entries_.push_back(std::make_unique<Entry>(Entry{id, std::move(delegate)}));
  return id;
}

void WindowProcDelegates::Remove(int id) {
  for (const std::unique_ptr<Entry>& entry : entries_) {
    if (entry->id == id) entry->removed = true;
  }
  if (dispatching_ == 0) Compact();
}

std::optional<LRESULT> WindowProcDelegates::Dispatch(HWND hwnd, UINT message, WPARAM wparam,
                                                     LPARAM lparam) {
  ++dispatching_;
  std::optional<LRESULT> handled;
  // Those added while the message is under way see the next one.
  const size_t registered = entries_.size();
  // A delegate that destroyed the registrar has destroyed the plugins the others belong to.
  for (size_t i = 0; i < registered && !handled && !destroyed_; ++i) {
    Entry& entry = *entries_[i];
    if (entry.removed || !entry.delegate) continue;
    handled = entry.delegate(hwnd, message, wparam, lparam);
  }
  if (--dispatching_ == 0) {
    if (destroyed_) {
      delete this;
      return handled;
    }
    Compact();
  }
  return handled;
}

void WindowProcDelegates::Compact() {
  // Moved out first: a delegate's destructor may register or remove others.
  std::vector<std::unique_ptr<Entry>> removed;
  for (std::unique_ptr<Entry>& entry : entries_) {
    if (entry->removed) removed.push_back(std::move(entry));
  }
  entries_.erase(std::remove(entries_.begin(), entries_.end(), nullptr), entries_.end());
}

}  // namespace velmoran::internal

namespace flutter {

using velmoran::internal::WindowProcDelegates;

int PluginRegistrarWindows::RegisterTopLevelWindowProcDelegate(WindowProcDelegate delegate) {
  if (window_procs_closed_) {
    WriteDiagnosticLine(velmoran::internal::kWindowProcRegistrarEndingDiagnostic);
    return 0;
  }
  if (!window_proc_delegates_) {
    WindowProcDelegates* made = WindowProcDelegates::Create(
        engine_registrar(), static_cast<BinaryMessengerImpl*>(GetMessenger())->engine_messenger());
    if (made == nullptr) return 0;
    window_proc_delegates_ = {made, &WindowProcDelegates::Destroy};
  }
  return window_proc_delegates_->Add(std::move(delegate));
}

void PluginRegistrarWindows::UnregisterTopLevelWindowProcDelegate(int proc_id) {
  if (window_proc_delegates_) window_proc_delegates_->Remove(proc_id);
}

std::weak_ptr<PluginRegistrarWindows*> PluginRegistrarWindows::WindowProcHandle() {
  if (!window_proc_handle_ && !window_procs_closed_) {
    window_proc_handle_ = std::make_shared<PluginRegistrarWindows*>(this);
  }
  return window_proc_handle_;
}

}  // namespace flutter
