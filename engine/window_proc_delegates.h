#ifndef VELMORAN_ENGINE_WINDOW_PROC_DELEGATES_H_
#define VELMORAN_ENGINE_WINDOW_PROC_DELEGATES_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/flutter_windows.h"
#include "engine/plugin_registrar.h"

namespace velmoran::internal {

// How many registrars of one plugin library may have window procedure delegates at once.
inline constexpr size_t kWindowProcEntryPoints = 64;

// Written when a registrar registers its first delegate while kWindowProcEntryPoints registrars
// of the library have delegates already; the delegate is not kept.
inline constexpr std::string_view kNoWindowProcEntryPointDiagnostic =
    "window procedure delegate not registered: every entry point of this library is taken by "
    "another registrar";

// Written when a delegate is registered on a registrar that is being destroyed; the delegate is
// not kept.
inline constexpr std::string_view kWindowProcRegistrarEndingDiagnostic =
    "window procedure delegate not registered: its registrar is being destroyed";

// The window procedure delegates of one registrar, and its place among the engine's.
//
// The engine keys its delegates by the callback's address, per engine: two registrars of one
// library that gave the engine the same function would replace each other. So each registrar
// with delegates takes an entry point of its own, one of kWindowProcEntryPoints distinct
// functions of the library (each different in code too, so that no linker folds two into one),
// and registers that with the engine once, for its whole life; the engine's user data is a
// token that tells a current registration from one the engine kept after its registrar went.
//
// Platform thread only, like the registrar that owns it.
class WindowProcDelegates {
 public:
  // Takes a free entry point and registers it through the registrar; null, with
  // kNoWindowProcEntryPointDiagnostic written, when none is free. messenger is the registrar's,
  // for asking whether the engine still takes messages when the delegates leave.
  static WindowProcDelegates* Create(FlutterDesktopPluginRegistrarRef registrar,
                                     FlutterDesktopMessengerRef messenger);
  // Leaves the engine (unregistering the entry point while the engine still takes messages),
  // frees the entry point, then destroys the delegates: at once, or, when the registrar goes
  // from inside one of them, once that one has returned; no other delegate runs meanwhile.
  static void Destroy(WindowProcDelegates* delegates);

  WindowProcDelegates(const WindowProcDelegates&) = delete;
  WindowProcDelegates& operator=(const WindowProcDelegates&) = delete;

  // As PluginRegistrarWindows::RegisterTopLevelWindowProcDelegate and
  // UnregisterTopLevelWindowProcDelegate say.
  int Add(flutter::WindowProcDelegate delegate);
  void Remove(int id);

  // Runs the delegates registered before the message came, in order, skipping those removed
  // meanwhile, until one handles it.
  std::optional<LRESULT> Dispatch(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  struct Entry {
    int id;
    flutter::WindowProcDelegate delegate;
    bool removed = false;
  };

  WindowProcDelegates(FlutterDesktopPluginRegistrarRef registrar,
                      FlutterDesktopMessengerRef messenger, size_t entry_point);
  ~WindowProcDelegates();
  // Drops the removed entries; only when no delegate runs, since a running one may be among
  // them.
  void Compact();

  const FlutterDesktopPluginRegistrarRef registrar_;
  const FlutterDesktopMessengerRef messenger_;
  const size_t entry_point_;
  // In registration order. Entries never move while they exist, so that a delegate that runs
  // stays where it is when others are added, even by itself.
  std::vector<std::unique_ptr<Entry>> entries_;
  int last_id_ = 0;
  // How many dispatches are under way (a delegate may send the window a message itself).
  int dispatching_ = 0;
  // Set by Destroy while a dispatch is under way: the last dispatch to end deletes this.
  bool destroyed_ = false;
};

}  // namespace velmoran::internal

#endif  // VELMORAN_ENGINE_WINDOW_PROC_DELEGATES_H_
