// Off Windows: the host's stand-in for a thread's window message queue. Each thread has a queue
// of its own; a waker belongs to the thread that created it, and a wake from any thread appends
// one run of the waker's callback to that thread's queue, which the thread works through when
// it runs its loop (HeadlessEngine::RunUntilIdle and friends), oldest first.

#include "engine/headless_message_loop.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "host/engine_objects.h"
#include "host/platform_loop.h"

namespace velmoran_host {
namespace internal {

// One queued run of a waker's callback. The callback and its data are copied in, so that
// running it never reads the waker, which the callback itself may destroy.
struct QueuedRun {
  uintptr_t waker;
  VelmoranLoopCallback callback;
  void* user_data;
};

struct ThreadLoop {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<QueuedRun> runs;
  bool nudged = false;
};

namespace {

struct Waker {
  VelmoranLoopCallback callback;
  void* user_data;
  std::shared_ptr<ThreadLoop> loop;
  std::thread::id thread;
};

// Wakers alive, by handle. Handles are tokens, never reused nor dereferenced, so a wake of a
// destroyed waker is recognised, however memory was reused since. A wake holds the table's
// lock while it queues, so a waker cannot be destroyed halfway through a wake of it (the lock
// order is always table, then loop).
struct LiveWakers {
  std::mutex mutex;
  std::map<uintptr_t, Waker> wakers;
  uintptr_t next = 1;
};

LiveWakers& Wakers() {
  static LiveWakers* wakers = new LiveWakers;
  return *wakers;
}

const std::shared_ptr<ThreadLoop>& CurrentLoop() {
  thread_local const std::shared_ptr<ThreadLoop> loop = std::make_shared<ThreadLoop>();
  return loop;
}

// Takes the oldest run off the loop's queue, with its lock held; false when there is none.
// A nudge is used up either way.
bool TakeRun(ThreadLoop& loop, QueuedRun* run) {
  loop.nudged = false;
  if (loop.runs.empty()) return false;
  *run = loop.runs.front();
  loop.runs.pop_front();
  return true;
}

void Run(const QueuedRun& run) {
  if (run.callback != nullptr) run.callback(run.user_data);
}

}  // namespace

void RunLoopUntilIdle() {
  ThreadLoop& loop = *CurrentLoop();
  for (;;) {
    QueuedRun run{};
    {
      std::lock_guard<std::mutex> guard(loop.mutex);
      if (!TakeRun(loop, &run)) return;
    }
    Run(run);
  }
}

bool RunLoopOnce(LoopClock::time_point deadline) {
  // Checked first: under a steady stream of work the wait below never times out.
  if (LoopClock::now() >= deadline) return false;
  ThreadLoop& loop = *CurrentLoop();
  QueuedRun run{};
  {
    std::unique_lock<std::mutex> guard(loop.mutex);
    if (!loop.arrived.wait_until(guard, deadline,
                                 [&loop] { return loop.nudged || !loop.runs.empty(); })) {
      return false;
    }
    if (!TakeRun(loop, &run)) return true;
  }
  Run(run);
  return true;
}

LoopThread::LoopThread() : id_(std::this_thread::get_id()), loop_(CurrentLoop()) {}

void LoopThread::Nudge() const {
  {
    std::lock_guard<std::mutex> guard(loop_->mutex);
    loop_->nudged = true;
  }
  loop_->arrived.notify_all();
}

}  // namespace internal
}  // namespace velmoran_host

using velmoran_host::internal::ReportMisuse;
using velmoran_host::internal::ThreadLoop;
using velmoran_host::internal::Wakers;

extern "C" {

VelmoranLoopWakerRef VelmoranLoopCreateWaker(VelmoranLoopCallback callback, void* user_data) {
  auto& live = Wakers();
  std::lock_guard<std::mutex> guard(live.mutex);
  const uintptr_t handle = live.next++;
  live.wakers.emplace(handle, velmoran_host::internal::Waker{callback, user_data,
                                                             velmoran_host::internal::CurrentLoop(),
                                                             std::this_thread::get_id()});
  return reinterpret_cast<VelmoranLoopWakerRef>(handle);
}

bool VelmoranLoopWake(VelmoranLoopWakerRef waker) {
  auto& live = Wakers();
  const auto handle = reinterpret_cast<uintptr_t>(waker);
  std::lock_guard<std::mutex> guard(live.mutex);
  auto found = live.wakers.find(handle);
  if (found == live.wakers.end()) return false;
  ThreadLoop& loop = *found->second.loop;
  {
    std::lock_guard<std::mutex> loop_guard(loop.mutex);
    loop.runs.push_back({handle, found->second.callback, found->second.user_data});
  }
  loop.arrived.notify_all();
  return true;
}

void VelmoranLoopDestroyWaker(VelmoranLoopWakerRef waker) {
  auto& live = Wakers();
  const auto handle = reinterpret_cast<uintptr_t>(waker);
  const char* misuse = nullptr;
  {
    std::lock_guard<std::mutex> guard(live.mutex);
    auto found = live.wakers.find(handle);
    if (found == live.wakers.end()) {
      misuse = "VelmoranLoopDestroyWaker on a waker that does not exist (destroyed twice?)";
    } else {
      if (found->second.thread != std::this_thread::get_id()) {
        misuse = "VelmoranLoopDestroyWaker called off the waker's thread";
      }
      ThreadLoop& loop = *found->second.loop;
      {
        std::lock_guard<std::mutex> loop_guard(loop.mutex);
        loop.runs.erase(std::remove_if(loop.runs.begin(), loop.runs.end(),
                                       [handle](const velmoran_host::internal::QueuedRun& run) {
                                         return run.waker == handle;
                                       }),
                        loop.runs.end());
      }
      live.wakers.erase(found);
    }
  }
  // Reported outside the locks: the handler may do anything.
  if (misuse != nullptr) ReportMisuse(misuse);
}

}  // extern "C"
