#include "channel/event_channel.h"

namespace flutter {
namespace internal {

EventStreamState::EventStreamState(BinaryMessenger* messenger, std::string channel)
    : messenger_(messenger), channel_(std::move(channel)) {}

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

void EventStreamState::SendEvent(uint64_t stream, const std::vector<uint8_t>& message) const {
  if (!IsActive(stream)) return;
  messenger_->Send(channel_, message.data(), message.size());
}

void EventStreamState::SendEndOfStream(uint64_t stream) {
  if (!EndStreamIfActive(stream)) return;
  messenger_->Send(channel_, nullptr, 0);
}

}  // namespace internal
}  // namespace flutter
