#ifndef VELMORAN_TESTS_LOOP_POSTER_H_
#define VELMORAN_TESTS_LOOP_POSTER_H_

// Work for a thread's message loop, posted from any thread, as the library hands work to the
// platform thread: on Windows a message-only window of the test's own and PostMessageW, run by
// the thread's Win32 message loop; elsewhere a waker of the headless host's loop.

#include <functional>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include "engine/headless_message_loop.h"
#endif

namespace velmoran_testing {

// Runs run on the thread that created the poster, once for each Post, when that thread runs its
// loop. Created and destroyed on that thread; Post may be called from any thread while the
// poster lives.
class LoopPoster {
 public:
  explicit LoopPoster(std::function<void()> run) : run_(std::move(run)) {
#if defined(_WIN32)
    static const wchar_t kClassName[] = L"VelmoranTestLoopPoster";
    static const bool registered = [] {
      WNDCLASSW record{};
      record.lpfnWndProc = &LoopPoster::WindowProcedure;
      record.hInstance = GetModuleHandleW(nullptr);
      record.lpszClassName = kClassName;
      return RegisterClassW(&record) != 0;
    }();
    (void)registered;
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
#else
    waker_ = VelmoranLoopCreateWaker([](void* poster) { static_cast<LoopPoster*>(poster)->run_(); },
                                     this);
#endif
  }

  ~LoopPoster() {
#if defined(_WIN32)
    DestroyWindow(window_);
#else
    VelmoranLoopDestroyWaker(waker_);
#endif
  }

  LoopPoster(const LoopPoster&) = delete;
  LoopPoster& operator=(const LoopPoster&) = delete;

  // Queues one run; false when it could not.
  bool Post() {
#if defined(_WIN32)
    return PostMessageW(window_, WM_APP, 0, 0) != 0;
#else
    return VelmoranLoopWake(waker_);
#endif
  }

 private:
#if defined(_WIN32)
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_APP) {
      reinterpret_cast<LoopPoster*>(GetWindowLongPtrW(window, GWLP_USERDATA))->run_();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HWND window_ = nullptr;
#else
  VelmoranLoopWakerRef waker_ = nullptr;
#endif
  std::function<void()> run_;
};

}  // namespace velmoran_testing

#endif  // VELMORAN_TESTS_LOOP_POSTER_H_
