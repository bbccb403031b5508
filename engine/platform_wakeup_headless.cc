// The platform thread's wake-up off Windows: a waker of the headless host's message loop, which
// stands in for the window message loop that the platform thread has on Windows.

#include <memory>

#include "engine/headless_message_loop.h"
#include "engine/platform_task_runner.h"
#include "engine/terminate_on_unwind.h"

namespace flutter {
namespace internal {

namespace {

// Called by the host's loop, which stands in for the engine's: noexcept and guarded like every
// function the engine calls, so that an exception from queued plugin work ends the process here
// instead of unwinding through the host.
void RunQueuedTasksOf(void* runner) noexcept {
  TerminateOnUnwind guard;
  static_cast<PlatformTaskRunner*>(runner)->RunQueuedTasks();
}

class LoopWakeup : public PlatformWakeup {
 public:
  explicit LoopWakeup(VelmoranLoopWakerRef waker) : waker_(waker) {}
  ~LoopWakeup() override { VelmoranLoopDestroyWaker(waker_); }

  bool Wake() override { return VelmoranLoopWake(waker_); }

 private:
  VelmoranLoopWakerRef waker_;
};

}  // namespace

std::unique_ptr<PlatformWakeup> CreatePlatformWakeup(PlatformTaskRunner* runner) {
  return std::make_unique<LoopWakeup>(VelmoranLoopCreateWaker(&RunQueuedTasksOf, runner));
}

}  // namespace internal
}  // namespace flutter
