#ifndef VELMORAN_ENGINE_PLATFORM_TASK_RUNNER_H_
#define VELMORAN_ENGINE_PLATFORM_TASK_RUNNER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

namespace flutter {

// One piece of work for the platform thread. The runner owns a task from the moment it is
// handed over: it runs it at most once, on the platform thread, and destroys it after the run,
// or without running it when the runner has closed.
class PlatformTask {
 public:
  PlatformTask() = default;
  virtual ~PlatformTask() = default;
  PlatformTask(const PlatformTask&) = delete;
  PlatformTask& operator=(const PlatformTask&) = delete;

  virtual void Run() = 0;
  // Whether the task is work a plugin handed over, which the runner reports when it drops it
  // unrun; false for housekeeping whose destruction does what its run would.
  virtual bool IsCall() const { return true; }

 private:
  friend class PlatformTaskRunner;
  // The next task in the runner's queue; the queue owns the chain.
  PlatformTask* next_ = nullptr;
  // The runner's block of memory the task was built in; null for a task of its own allocation.
  void* block_ = nullptr;
};

// A task that carries a copy of a message, kept right after the task object: in one allocation
// of its own (Create), or in the runner's blocks of memory (PlatformTaskRunner::PostMessageTask).
class MessageTask : public PlatformTask {
 public:
  // Makes a Task (a class derived from MessageTask) from arguments, with a copy of the message,
  // in one allocation.
  template <typename Task, typename... Arguments>
  static std::unique_ptr<Task> Create(const uint8_t* message, size_t message_size,
                                      Arguments&&... arguments) {
    void* memory = ::operator new(sizeof(Task) + message_size);
    return std::unique_ptr<Task>(
        BuildAt<Task>(memory, message, message_size, std::forward<Arguments>(arguments)...));
  }

  // The task and its bytes are one block from the global operator new; unsized, so that the
  // block is freed whole.
  static void operator delete(void* memory) { ::operator delete(memory); }

 protected:
  MessageTask() = default;
  const uint8_t* message() const { return message_; }
  size_t message_size() const { return message_size_; }

 private:
  friend class PlatformTaskRunner;

  // Builds a Task in memory, which holds sizeof(Task) + message_size bytes, the message's copy
  // last.
  template <typename Task, typename... Arguments>
  static Task* BuildAt(void* memory, const uint8_t* message, size_t message_size,
                       Arguments&&... arguments) {
    static_assert(std::is_base_of<MessageTask, Task>::value, "Task must be a MessageTask");
    // Bytes need no alignment: they go right after the task.
    auto* bytes = static_cast<uint8_t*>(memory) + sizeof(Task);
    if (message_size != 0) std::memcpy(bytes, message, message_size);
    Task* task = new (memory) Task(std::forward<Arguments>(arguments)...);
    task->message_ = bytes;
    task->message_size_ = message_size;
    return task;
  }

  const uint8_t* message_ = nullptr;
  size_t message_size_ = 0;
};

namespace internal {

// Wakes the platform thread so that it runs the runner's queued tasks: a message-only window
// with a posted message on Windows, the headless host's loop elsewhere. Made and destroyed on
// the platform thread; Wake may be called from any thread and never waits for the platform
// thread.
class PlatformWakeup {
 public:
  virtual ~PlatformWakeup() = default;
  // False when the platform thread could not be woken.
  virtual bool Wake() = 0;
};

}  // namespace internal

// Hands work to the platform thread: the thread whose message loop runs the application window
// and on which plugins are registered, the only thread on which the engine takes messages.
//
// Any thread may hand work over. On the platform thread it runs at once; from another thread it
// is queued and the platform thread is woken through its message loop, which runs it later.
// Work from one thread runs in the order that thread handed it over, each piece exactly once;
// handing over never blocks waiting for the platform thread, so it cannot deadlock with a
// handler running there: the queue's lock is held only to append a task (and wake the thread),
// and by the platform thread only to take the whole queue at once; no task runs under it. The
// platform thread is woken once for what queues up until it takes it, not once for each task.
//
// Small message tasks (PostMessageTask) are built one after another in blocks of memory that the
// runner reuses, rather than in allocations of their own: a stream of events from a worker
// allocates no memory per event here, and the platform thread frees none of the worker's.
//
// Owned jointly by its registrar and by whoever may still hand work over, so that a thread that
// outlives the registrar finds it closed rather than freed. The registrar closes it when it
// goes: queued work is then dropped (destroyed without running, its payloads freed) with one
// line on standard error saying how many, and work handed over later is dropped the same way.
#if defined(_MSC_VER)
// The runner keeps its fields on separate cache lines on purpose (see kCacheLine); MSVC warns
// at /W4 that aligning them pads the class.
#pragma warning(push)
#pragma warning(disable : 4324)
#endif
class PlatformTaskRunner : public std::enable_shared_from_this<PlatformTaskRunner> {
 public:
  // A runner for the calling thread, which becomes its platform thread; woken through that
  // thread's message loop.
  static std::shared_ptr<PlatformTaskRunner> CreateForCurrentThread();
  // Drops what is still queued, silently: a runner is closed before it goes.
  ~PlatformTaskRunner();
  PlatformTaskRunner(const PlatformTaskRunner&) = delete;
  PlatformTaskRunner& operator=(const PlatformTaskRunner&) = delete;

  // Whether the calling thread is the platform thread.
  bool RunsTasksOnCurrentThread() const { return std::this_thread::get_id() == thread_; }

  // Any thread. Runs task on the platform thread: at once when called there, otherwise queued.
  void RunOnPlatformThread(std::unique_ptr<PlatformTask> task);
  // The same for any function object callable with no arguments; move-only ones too.
  template <typename Function, typename = std::enable_if_t<!std::is_convertible<
                                   Function, std::unique_ptr<PlatformTask>>::value>>
  void RunOnPlatformThread(Function&& function) {
    using Stored = std::decay_t<Function>;
    if (RunsTasksOnCurrentThread()) {
      Stored run_now(std::forward<Function>(function));
      run_now();
      return;
    }
    Post(std::make_unique<FunctionTask<Stored>>(std::forward<Function>(function)));
  }

  // Any thread: queues task to run on the platform thread's next turn of its loop, even when
  // called on the platform thread.
  void Post(std::unique_ptr<PlatformTask> task);

  // Any thread: as Post(MessageTask::Create<Task>(message, message_size, arguments...)), but a
  // small task is built in the runner's blocks. Task's constructor then runs with the queue's
  // lock held, so it must only take its arguments (not hand work over). Once the runner has
  // closed, nothing is built and the arguments are dropped.
  template <typename Task, typename... Arguments>
  void PostMessageTask(const uint8_t* message, size_t message_size, Arguments&&... arguments) {
    const size_t size = sizeof(Task) + message_size;
    static_assert(alignof(Task) <= kBlockAlignment, "Task needs more alignment than a block has");
    if (size > kLargestRecord) {
      Post(MessageTask::Create<Task>(message, message_size, std::forward<Arguments>(arguments)...));
      return;
    }
    std::unique_lock<std::mutex> guard = LockQueue();
    void* memory = ReserveRecord(size, alignof(Task));
    if (memory == nullptr) return;  // closed
    Task* task = MessageTask::BuildAt<Task>(memory, message, message_size,
                                            std::forward<Arguments>(arguments)...);
    task->block_ = filling_;
    Enqueue(task);
  }

  // The tasks a turn runs at most. A task handed over is typically a message to the engine,
  // about a microsecond's work, so a turn of a backlog lasts about a millisecond.
  static constexpr size_t kTasksPerTurn = 1024;

  // Platform thread, from its message loop: runs the tasks queued when it is called, in order,
  // kTasksPerTurn of them at most. Tasks queued meanwhile wait for the next turn, and so do the
  // ones past the budget, for which the thread is woken again: a stream of work from other
  // threads, or a backlog of it, keeps the loop from the application's own messages (and from
  // whatever else waits on it) for one turn at most. A task may run the message loop itself (a
  // modal dialog does): the call nested in it runs the rest of the task's turn, then the tasks
  // queued since, so that after any nested loop every hand-over still runs.
  void RunQueuedTasks();

  // Platform thread: closes the runner for good. The platform thread is no longer woken for
  // it; what is queued is dropped and reported in one line when it holds calls; returns how many
  // calls were dropped.
  size_t Close();

 private:
  template <typename Function>
  class FunctionTask : public PlatformTask {
   public:
    template <typename Argument>
    explicit FunctionTask(Argument&& function) : function_(std::forward<Argument>(function)) {}
    void Run() override { function_(); }

   private:
    Function function_;
  };

  // A block of memory in which queued message tasks are built one after another. Its header is
  // followed by the tasks; a block is reused once every task built in it has been destroyed.
  struct Block {
    Block* next_spare = nullptr;
    // Bytes of the block in use, the header's included.
    size_t used = 0;
    // Tasks built in it. Counted under the lock while the block is filled; fixed once the
    // platform thread has taken the queue the block's tasks are in.
    size_t tasks = 0;
    // Tasks destroyed; platform thread only.
    size_t destroyed = 0;
  };
  static constexpr size_t kBlockAlignment = alignof(std::max_align_t);
  static constexpr size_t kBlockBytes = 16 * 1024;
  static constexpr size_t kBlockHeaderBytes =
      (sizeof(Block) + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
  // Larger tasks get allocations of their own, so that a block holds many.
  static constexpr size_t kLargestRecord = (kBlockBytes - kBlockHeaderBytes) / 8;
  // Blocks kept for reuse when their tasks are done: under a steady stream one is filled while
  // the platform thread runs the tasks of another, which it then gives back.
  static constexpr size_t kSpareBlocks = 2;

  PlatformTaskRunner();
  // Takes the queue's lock. A holder appends one task, which for a message task built in a block
  // means copying at most kLargestRecord bytes and, once per block, taking a spare block or
  // allocating one; the first task of a turn also posts the platform thread's wake-up. The
  // platform thread holds it to take the whole queue and to give back a block. Holds are that
  // short, so a thread that finds the lock taken tries again a few times, letting others run,
  // before it sleeps in the kernel: with several workers sending at once, sleeping and being
  // woken again would cost each of them more than the hand-over itself.
  std::unique_lock<std::mutex> LockQueue();
  // With the lock held: room for a task of size bytes (at most kLargestRecord) aligned to
  // alignment in the block being filled, counted in its tasks; null once closed.
  void* ReserveRecord(size_t size, size_t alignment);
  // With the lock held: appends task to the queue, and wakes the platform thread if it has not
  // been woken for what is queued.
  void Enqueue(PlatformTask* task);
  // Platform thread: runs the tasks taken for the turn under way (running_), in order, budget of
  // them at most; returns how many ran.
  size_t RunTakenTasks(size_t budget);
  // Destroys a task handed over, and gives back its block once that holds no live task.
  void Destroy(PlatformTask* task);
  void DestroyChain(PlatformTask* first);
  // Frees a list of spare blocks.
  static void FreeBlocks(Block* first);
  // The calls (IsCall) in a chain of tasks.
  static size_t CallsIn(const PlatformTask* first);

  // What other threads write and what only the platform thread writes are kept in cache lines
  // of their own, so that the platform thread's turn through the tasks and a worker's hand-over
  // do not take each other's lines; 64 bytes is the line of the processors the engine runs on.
  static constexpr size_t kCacheLine = 64;

  // Read by every thread, written only in construction.
  const std::thread::id thread_;

  // Guards the queue, the blocks being filled and spare, and the wake-up.
  alignas(kCacheLine) std::mutex mutex_;
  PlatformTask* first_ = nullptr;
  PlatformTask* last_ = nullptr;
  // The block new tasks are built in; taken (set to null) with the queue.
  Block* filling_ = nullptr;
  Block* spare_ = nullptr;
  size_t spare_count_ = 0;
  // Whether the platform thread has been woken for what is queued and not yet taken it.
  bool woken_ = false;
  bool closed_ = false;
  // Null once closed, and when the message loop could not be reached.
  std::unique_ptr<internal::PlatformWakeup> wakeup_;

  // The tasks taken for the running turn and not run yet; platform thread only.
  alignas(kCacheLine) PlatformTask* running_ = nullptr;
};
#if defined(_MSC_VER)
#pragma warning(pop)
#endif

namespace internal {
// Made for the calling thread by the build's platform: calls runner->RunQueuedTasks() on this
// thread from its message loop after each successful Wake. Null when it cannot be made.
std::unique_ptr<PlatformWakeup> CreatePlatformWakeup(PlatformTaskRunner* runner);
}  // namespace internal

}  // namespace flutter

#endif  // VELMORAN_ENGINE_PLATFORM_TASK_RUNNER_H_
