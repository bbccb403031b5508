// On Windows: the application window is a real top-level window of the platform thread, with a
// real child window per view. Its window procedure runs the plugins' delegates first, then the
// default handling, so whatever reaches the window (a message sent or posted by this thread,
// another thread or another process, or broadcast to every top-level window) reaches the
// plugins while the platform thread runs its message loop.

#include <windows.h>

#include "host/application_window.h"
#include "host/engine_objects.h"

namespace velmoran_host {
namespace internal {

namespace {

constexpr wchar_t kTopLevelClassName[] = L"VelmoranHostWindow";
constexpr wchar_t kViewClassName[] = L"VelmoranHostView";
constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 600;

// Called by the system for every message of the top-level window. The engine state rides in
// the window's user data from its first message on, until the window is destroyed.
LRESULT CALLBACK TopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* engine = reinterpret_cast<EngineState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  std::optional<LRESULT> handled;
  if (engine != nullptr) handled = engine->RunWindowProcs(window, message, wparam, lparam);
  const LRESULT result = handled ? *handled : DefWindowProcW(window, message, wparam, lparam);
  // Noted last, after what the default handling sent the window meanwhile: when a send
  // returns, this is its own message's outcome.
  if (engine != nullptr) {
    engine->last_window_message_outcome = handled;
    // A message sent from another thread or process runs inside GetMessageW, which returns
    // only for a posted one: a nudge makes it return, so that a loop waiting for what the
    // delegates did (an event they sent, say) looks again.
    if (InSendMessage()) engine->platform_thread.Nudge();
  }
  return result;
}

// The module the window classes belong to: the host's library, which holds this code.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&TopLevelWindowProc), &module);
  return module;
}

// Registers both classes once per process; a class left registered by an earlier load of the
// library is taken as it is.
void RegisterClasses() {
  static const bool registered = [] {
    WNDCLASSEXW top_level{};
    top_level.cbSize = sizeof(top_level);
    top_level.lpfnWndProc = &TopLevelWindowProc;
    top_level.hInstance = ThisModule();
    top_level.lpszClassName = kTopLevelClassName;
    RegisterClassExW(&top_level);
    WNDCLASSEXW view{};
    view.cbSize = sizeof(view);
    view.lpfnWndProc = &DefWindowProcW;
    view.hInstance = ThisModule();
    view.lpszClassName = kViewClassName;
    RegisterClassExW(&view);
    return true;
  }();
  (void)registered;
}

}  // namespace

HWND CreateTopLevelWindow(EngineState* engine) {
  RegisterClasses();
  HWND window = CreateWindowExW(0, kTopLevelClassName, L"velmoran", WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                nullptr, ThisModule(), engine);
  if (window != nullptr) SetHostClientSize(window, kWidth, kHeight);
  return window;
}

HWND CreateChildWindow(HWND parent) {
  RegisterClasses();
  return CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, kWidth, kHeight,
                         parent, nullptr, ThisModule(), nullptr);
}

void DestroyHostWindow(HWND window) {
  // The top-level window's delegates belong to an engine that is going.
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
}

void SetHostClientSize(HWND window, int32_t width, int32_t height) {
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::optional<LRESULT> SendToTopLevelWindow(EngineState& engine, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  engine.last_window_message_outcome.reset();
  SendMessageW(engine.top_level_window, message, wparam, lparam);
  return engine.last_window_message_outcome;
}

}  // namespace internal
}  // namespace velmoran_host
