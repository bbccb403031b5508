#include "channel/event_channel.h"

namespace flutter {
namespace internal {

// An event sent from another thread, waiting for the platform thread with a copy of its bytes
// (in the runner's blocks, so that the worker's own envelope is freed where it was made); it goes
// out only if its stream is still active then. The state outlives it: its Deletion is queued
// behind it.
class EventStreamState::QueuedEvent : public MessageTask {
 public:
  QueuedEvent(const EventStreamState* state, uint64_t stream) : state_(state), stream_(stream) {}
  void Run() override { state_->SendQueuedEvent(stream_, message(), message_size()); }

 private:
  const EventStreamState* state_;
  uint64_t stream_;
};

// Destroys a state whose owners are gone, whether it runs or is dropped with the queue.
class EventStreamState::Deletion : public PlatformTask {
 public:
  explicit Deletion(EventStreamState* state) : state_(state) {}
  ~Deletion() override { delete state_; }
  void Run() override {}
  bool IsCall() const override { return false; }

 private:
  EventStreamState* state_;
};

std::shared_ptr<EventStreamState> EventStreamState::Create(BinaryMessenger* messenger,
                                                           std::string channel) {
  return std::shared_ptr<EventStreamState>(new EventStreamState(messenger, std::move(channel)),
                                           &EventStreamState::Release);
}

void EventStreamState::Release(EventStreamState* state) {
  // No owner is left, so nothing else reads task_runner_ now; queued events do not.
  std::shared_ptr<PlatformTaskRunner> runner = std::move(state->task_runner_);
  if (!runner) {
    delete state;
    return;
  }
  // Dropped at once, and the state with it, if the runner has closed.
  runner->Post(std::make_unique<Deletion>(state));
}

EventStreamState::EventStreamState(BinaryMessenger* messenger, std::string channel)
    : messenger_(messenger),
      channel_(std::move(channel)),
      task_runner_(messenger->GetTaskRunner()) {}

uint64_t EventStreamState::StartStream() {
  if (closed_) return 0;
  uint64_t stream = ++last_stream_;
  active_stream_.store(stream, std::memory_order_release);
  return stream;
}

bool EventStreamState::EndStreamIfActive(uint64_t stream) {
  if (stream == 0) return false;
  return active_stream_.compare_exchange_strong(stream, 0, std::memory_order_acq_rel);
}

void EventStreamState::Close() {
  closed_ = true;
  EndStream();
}

bool EventStreamState::OnPlatformThread() const {
  return !task_runner_ || task_runner_->RunsTasksOnCurrentThread();
}

void EventStreamState::SendEnvelope(uint64_t stream, const uint8_t* message,
                                    size_t message_size) const {
  if (!IsActive(stream)) return;
  if (!OnPlatformThread()) {
    task_runner_->PostMessageTask<QueuedEvent>(message, message_size, this, stream);
    return;
  }
  messenger_->Send(channel_, message, message_size);
}

void EventStreamState::SendQueuedEvent(uint64_t stream, const uint8_t* message,
                                       size_t message_size) const {
  if (IsActive(stream)) messenger_->Send(channel_, message, message_size);
}

void EventStreamState::SendEndOfStream(uint64_t stream) {
  if (!OnPlatformThread()) {
    task_runner_->RunOnPlatformThread(
        [state = shared_from_this(), stream] { state->SendEndOfStream(stream); });
    return;
  }
  if (!EndStreamIfActive(stream)) return;
  messenger_->Send(channel_, nullptr, 0);
}

}  // namespace internal
}  // namespace flutter
