// The platform thread's wake-up off Windows: a waker of the headless host's message loop, which
// stands in for the window message loop that the platform thread has on Windows.

#include <memory>

#include "engine/headless_message_loop.h"
#include "engine/platform_task_runner.h"

namespace flutter {
namespace internal {

namespace {

void RunQueuedTasksOf(void* runner) { static_cast<PlatformTaskRunner*>(runner)->RunQueuedTasks(); }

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
