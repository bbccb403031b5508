// On Windows: the thread's own Win32 message queue, run as an application's loop runs it, so
// that the library's message-only window is pumped exactly as in an application.

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "host/platform_loop.h"

namespace velmoran_host {
namespace internal {

namespace {

// The longest a thread timer may be set for.
constexpr int64_t kLongestTimerMs = 0x7FFFFFFF;

}  // namespace

void RunLoopUntilIdle() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The quit belongs to the application's own loop.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool RunLoopOnce(LoopClock::time_point deadline) {
  const auto remaining =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - LoopClock::now()).count();
  if (remaining <= 0) return false;
  // A thread timer (no window) makes GetMessageW return by the deadline when nothing else
  // arrives.
  const UINT_PTR timer = SetTimer(
      nullptr, 0, static_cast<UINT>(std::min<int64_t>(remaining, kLongestTimerMs)), nullptr);
  MSG message;
  const BOOL got = GetMessageW(&message, nullptr, 0, 0);
  if (timer != 0) KillTimer(nullptr, timer);
  if (got == 0) {
    PostQuitMessage(static_cast<int>(message.wParam));
    return false;
  }
  if (got == -1) return false;
  if (message.hwnd == nullptr && message.message == WM_TIMER && message.wParam == timer) {
    return LoopClock::now() < deadline;
  }
  TranslateMessage(&message);
  DispatchMessageW(&message);
  return true;
}

LoopThread::LoopThread()
    : id_(std::this_thread::get_id()), windows_thread_id_(GetCurrentThreadId()) {
  // A thread has a message queue only once it uses one; nudges need it from the start.
  MSG message;
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

void LoopThread::Nudge() const {
  // WM_NULL runs nothing; it only makes GetMessageW return.
  PostThreadMessageW(windows_thread_id_, WM_NULL, 0, 0);
}

}  // namespace internal
}  // namespace velmoran_host
