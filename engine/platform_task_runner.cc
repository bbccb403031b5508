#include "engine/platform_task_runner.h"

#include <string>

#include "codec/diagnostic.h"

namespace flutter {

std::shared_ptr<PlatformTaskRunner> PlatformTaskRunner::CreateForCurrentThread() {
  std::shared_ptr<PlatformTaskRunner> runner(new PlatformTaskRunner());
  runner->wakeup_ = internal::CreatePlatformWakeup(runner.get());
  if (!runner->wakeup_) {
    WriteDiagnosticLine(
        "Could not reach the platform thread's message loop: work handed over from other "
        "threads will not run.");
  }
  return runner;
}

PlatformTaskRunner::PlatformTaskRunner() : thread_(std::this_thread::get_id()) {}

PlatformTaskRunner::~PlatformTaskRunner() {
  DestroyChain(first_);
  DestroyChain(running_);
}

void PlatformTaskRunner::RunOnPlatformThread(std::unique_ptr<PlatformTask> task) {
  if (RunsTasksOnCurrentThread()) {
    task->Run();
    return;
  }
  Post(std::move(task));
}

void PlatformTaskRunner::Post(std::unique_ptr<PlatformTask> task) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (closed_) return;  // the task is dropped as it goes out of scope, after the lock
  PlatformTask* queued = task.release();
  if (last_ == nullptr) {
    first_ = queued;
  } else {
    last_->next_ = queued;
  }
  last_ = queued;
  // One wake-up for everything queued until the platform thread takes it; a failed one is
  // tried again with the next task.
  if (!woken_ && wakeup_) woken_ = wakeup_->Wake();
}

void PlatformTaskRunner::RunQueuedTasks() {
  // A task may destroy the registrar, and with it the last other owner of this runner.
  std::shared_ptr<PlatformTaskRunner> keep_alive = shared_from_this();
  if (running_ == nullptr) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    running_ = first_;
    first_ = last_ = nullptr;
    woken_ = false;
  }
  // running_ is read afresh after each task: a task that closes the runner empties it, and a
  // task that runs the message loop itself may have run some of the turn's tasks already.
  while (running_ != nullptr) {
    PlatformTask* task = running_;
    running_ = task->next_;
    task->Run();
    delete task;
  }
}

size_t PlatformTaskRunner::Close() {
  PlatformTask* dropped;
  std::unique_ptr<internal::PlatformWakeup> wakeup;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return 0;
    closed_ = true;
    dropped = first_;
    first_ = last_ = nullptr;
    wakeup = std::move(wakeup_);
  }
  // Destroyed outside the lock: a task's destructor may hand over more work, which is dropped.
  wakeup.reset();
  size_t count = ChainLength(dropped) + ChainLength(running_);
  DestroyChain(dropped);
  PlatformTask* unfinished = running_;
  running_ = nullptr;
  DestroyChain(unfinished);
  if (count != 0) {
    WriteDiagnosticLine("Dropped " + std::to_string(count) + (count == 1 ? " call" : " calls") +
                        " queued for the platform thread: the plugin registrar is gone.");
  }
  return count;
}

void PlatformTaskRunner::DestroyChain(PlatformTask* first) {
  // A loop, not a recursion: a queue may hold a hundred thousand tasks.
  while (first != nullptr) {
    PlatformTask* next = first->next_;
    delete first;
    first = next;
  }
}

size_t PlatformTaskRunner::ChainLength(const PlatformTask* first) {
  size_t length = 0;
  for (; first != nullptr; first = first->next_) ++length;
  return length;
}

}  // namespace flutter
