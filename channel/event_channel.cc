#include "channel/event_channel.h"

namespace flutter {
namespace internal {

// An event sent from another thread, waiting for the platform thread with a copy of its bytes
// (in the runner's blocks, so that the worker's own envelope is freed where it was made); it goes
// out only if its stream is still active then.
class EventStreamState::QueuedEvent : public MessageTask {
 public:
  QueuedEvent(std::shared_ptr<const EventStreamState> state, uint64_t stream)
      : state_(std::move(state)), stream_(stream) {}
  void Run() override { state_->SendEvent(stream_, message(), message_size()); }

 private:
  std::shared_ptr<const EventStreamState> state_;
  uint64_t stream_;
};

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

void EventStreamState::SendEvent(uint64_t stream, const uint8_t* message,
                                 size_t message_size) const {
  if (!IsActive(stream)) return;
  if (!OnPlatformThread()) {
    task_runner_->PostMessageTask<QueuedEvent>(message, message_size, shared_from_this(), stream);
    return;
  }
  messenger_->Send(channel_, message, message_size);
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
