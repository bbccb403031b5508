// The platform thread's wake-up on Windows: a message-only window of the platform thread, to
// which other threads post one message; the application's own message loop dispatches it to
// the window procedure, which runs the queued work. Nothing of the engine is used for it.

#include <windows.h>

#include <memory>

#include "engine/platform_task_runner.h"
#include "engine/terminate_on_unwind.h"

namespace flutter {
namespace internal {

namespace {

constexpr wchar_t kWindowClassName[] = L"VelmoranPlatformTaskWindow";
constexpr UINT kRunQueuedTasksMessage = WM_APP + 0x5656;

// Called by the application's message loop, whose frames may be C: noexcept and guarded like
// every function the engine calls, so that an exception from queued plugin work ends the process
// here instead of unwinding through the loop.
LRESULT CALLBACK PlatformTaskWindowProc(HWND window, UINT message, WPARAM wparam,
                                        LPARAM lparam) noexcept {
  TerminateOnUnwind guard;
  if (message == kRunQueuedTasksMessage) {
    auto* runner = reinterpret_cast<PlatformTaskRunner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (runner != nullptr) runner->RunQueuedTasks();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The module the window class belongs to: the plugin's own DLL, which holds this code.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&PlatformTaskWindowProc), &module);
  return module;
}

class WindowWakeup : public PlatformWakeup {
 public:
  explicit WindowWakeup(HWND window) : window_(window) {}
  ~WindowWakeup() override {
    DestroyWindow(window_);
    // Fails while other runners' windows remain; the last one unregisters the class, so that
    // a DLL unloaded and loaded again registers its own window procedure afresh.
    UnregisterClassW(kWindowClassName, ThisModule());
  }

  bool Wake() override { return PostMessageW(window_, kRunQueuedTasksMessage, 0, 0) != FALSE; }

 private:
  HWND window_;
};

}  // namespace

std::unique_ptr<PlatformWakeup> CreatePlatformWakeup(PlatformTaskRunner* runner) {
  HINSTANCE module = ThisModule();
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &PlatformTaskWindowProc;
  window_class.hInstance = module;
  window_class.lpszClassName = kWindowClassName;
  // Fails harmlessly when another runner of this module registered it already.
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, kWindowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                module, nullptr);
  if (window == nullptr) return nullptr;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(runner));
  return std::make_unique<WindowWakeup>(window);
}

}  // namespace internal
}  // namespace flutter
