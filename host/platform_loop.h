#ifndef VELMORAN_HOST_PLATFORM_LOOP_H_
#define VELMORAN_HOST_PLATFORM_LOOP_H_

// The message loop of a thread, as HeadlessEngine runs it. On Windows it is the thread's Win32
// message queue; elsewhere the host's own queue behind engine/headless_message_loop.h. Private
// to the host library.

#include <chrono>
#include <memory>
#include <thread>

namespace velmoran_host {
namespace internal {

using LoopClock = std::chrono::steady_clock;

#if !defined(_WIN32)
struct ThreadLoop;
#endif

// Runs what the calling thread's loop has queued, including what is queued meanwhile, until
// nothing is left.
void RunLoopUntilIdle();
// Waits on the calling thread's loop until something arrives and runs it. False when the
// deadline passed first, or (on Windows) when the loop was asked to quit; the quit message is
// then put back for the application's own loop.
bool RunLoopOnce(LoopClock::time_point deadline);

// A thread with a loop: the thread that created the object. Any thread may nudge it.
class LoopThread {
 public:
  LoopThread();

  bool IsCurrent() const { return id_ == std::this_thread::get_id(); }
  // Makes a RunLoopOnce under way on the thread return, so that its caller looks again at
  // what it waits for (a response given on another thread, say). Runs nothing.
  void Nudge() const;

 private:
  std::thread::id id_;
#if defined(_WIN32)
  unsigned long windows_thread_id_;
#else
  std::shared_ptr<ThreadLoop> loop_;
#endif
};

}  // namespace internal
}  // namespace velmoran_host

#endif  // VELMORAN_HOST_PLATFORM_LOOP_H_
