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
  // No other thread holds the runner now; closed, so that no block is kept.
  closed_ = true;
  filling_ = nullptr;
  DestroyChain(first_);
  DestroyChain(running_);
  FreeBlocks(spare_);
}

void PlatformTaskRunner::RunOnPlatformThread(std::unique_ptr<PlatformTask> task) {
  if (RunsTasksOnCurrentThread()) {
    task->Run();
    return;
  }
  Post(std::move(task));
}

std::unique_lock<std::mutex> PlatformTaskRunner::LockQueue() {
  constexpr int kTries = 16;
  for (int tries = 0; tries < kTries; ++tries) {
    if (mutex_.try_lock()) return std::unique_lock<std::mutex>(mutex_, std::adopt_lock);
    std::this_thread::yield();
  }
  return std::unique_lock<std::mutex>(mutex_);
}

void PlatformTaskRunner::Post(std::unique_ptr<PlatformTask> task) {
  std::unique_lock<std::mutex> guard = LockQueue();
  if (closed_) return;  // the task is dropped as it goes out of scope, after the lock
  Enqueue(task.release());
}

void* PlatformTaskRunner::ReserveRecord(size_t size, size_t alignment) {
  if (closed_) return nullptr;
  size_t start = 0;
  if (filling_ != nullptr) start = (filling_->used + alignment - 1) / alignment * alignment;
  if (filling_ == nullptr || start + size > kBlockBytes) {
    // The block filled so far stays with the queue, which holds its tasks.
    Block* block = spare_;
    if (block != nullptr) {
      spare_ = block->next_spare;
      --spare_count_;
    } else {
      block = static_cast<Block*>(::operator new(kBlockBytes));
    }
    filling_ = new (block) Block();
    start = kBlockHeaderBytes;
  }
  void* record = reinterpret_cast<unsigned char*>(filling_) + start;
  filling_->used = start + size;
  ++filling_->tasks;
  return record;
}

void PlatformTaskRunner::Enqueue(PlatformTask* task) {
  if (last_ == nullptr) {
    first_ = task;
  } else {
    last_->next_ = task;
  }
  last_ = task;
  // One wake-up for everything queued until the platform thread takes it; a failed one is
  // tried again with the next task.
  if (!woken_ && wakeup_) woken_ = wakeup_->Wake();
}

void PlatformTaskRunner::RunQueuedTasks() {
  // A task may destroy the registrar, and with it the last other owner of this runner.
  std::shared_ptr<PlatformTaskRunner> keep_alive = shared_from_this();
  {
    // This call is what the thread was woken for: work queued from now on wakes it again.
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    woken_ = false;
  }
  size_t budget = kTasksPerTurn;
  // The rest of a turn comes first, so that each thread's work keeps its order: a turn cut short
  // by its budget, or the one a task interrupted by running the message loop itself (a modal
  // dialog, say).
  budget -= RunTakenTasks(budget);
  if (running_ == nullptr && budget != 0) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return;
    running_ = first_;
    first_ = last_ = nullptr;
    // The tasks taken may be in it: it gets no more, so its count of tasks is final.
    filling_ = nullptr;
  }
  RunTakenTasks(budget);
  if (running_ == nullptr) return;
  // What the budget left waits for a turn of its own, after what else the loop holds.
  std::lock_guard<std::mutex> guard(mutex_);
  if (!closed_ && !woken_ && wakeup_) woken_ = wakeup_->Wake();
}

size_t PlatformTaskRunner::RunTakenTasks(size_t budget) {
  // running_ is read afresh after each task: a task that closes the runner empties it, and a
  // task that runs the message loop itself may have run some of the turn's tasks already.
  size_t ran = 0;
  while (running_ != nullptr && ran != budget) {
    PlatformTask* task = running_;
    running_ = task->next_;
    task->Run();
    Destroy(task);
    ++ran;
  }
  return ran;
}

size_t PlatformTaskRunner::Close() {
  // A dropped task may hold the last other owner of this runner, which is used after it goes.
  std::shared_ptr<PlatformTaskRunner> keep_alive = shared_from_this();
  PlatformTask* dropped;
  std::unique_ptr<internal::PlatformWakeup> wakeup;
  Block* spare;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return 0;
    closed_ = true;
    dropped = first_;
    first_ = last_ = nullptr;
    filling_ = nullptr;
    wakeup = std::move(wakeup_);
    spare = spare_;
    spare_ = nullptr;
    spare_count_ = 0;
  }
  // Destroyed outside the lock: a task's destructor may hand over more work, which is dropped.
  wakeup.reset();
  FreeBlocks(spare);
  size_t count = CallsIn(dropped) + CallsIn(running_);
  DestroyChain(dropped);
  PlatformTask* unfinished = running_;
  running_ = nullptr;
  DestroyChain(unfinished);
  if (count != 0) {
    WriteDiagnosticLine("Dropped " + velmoran::Counted(count, "call", "calls") +
                        " queued for the platform thread: the plugin registrar is gone.");
  }
  return count;
}

void PlatformTaskRunner::Destroy(PlatformTask* task) {
  auto* block = static_cast<Block*>(task->block_);
  if (block == nullptr) {
    delete task;
    return;
  }
  task->~PlatformTask();
  // The block's count of tasks is final: the queue holding this task was taken, and the block
  // with it.
  if (++block->destroyed != block->tasks) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closed_ && spare_count_ < kSpareBlocks) {
      block->next_spare = spare_;
      spare_ = block;
      ++spare_count_;
      return;
    }
  }
  ::operator delete(block);
}

void PlatformTaskRunner::DestroyChain(PlatformTask* first) {
  // A loop, not a recursion: a queue may hold a hundred thousand tasks.
  while (first != nullptr) {
    PlatformTask* next = first->next_;
    Destroy(first);
    first = next;
  }
}

void PlatformTaskRunner::FreeBlocks(Block* first) {
  while (first != nullptr) {
    Block* next = first->next_spare;
    ::operator delete(first);
    first = next;
  }
}

size_t PlatformTaskRunner::CallsIn(const PlatformTask* first) {
  size_t calls = 0;
  for (; first != nullptr; first = first->next_) {
    if (first->IsCall()) ++calls;
  }
  return calls;
}

}  // namespace flutter
