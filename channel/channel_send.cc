#include "channel/channel_send.h"

#include <utility>

namespace flutter {
namespace internal {

namespace {

// A send waiting for the platform thread with a copy of its bytes. The runner runs it only
// while it is open, when the messenger still exists.
class QueuedChannelSend : public MessageTask {
 public:
  QueuedChannelSend(BinaryMessenger* messenger, const std::string& channel, BinaryReply reply)
      : messenger_(messenger), channel_(channel), reply_(std::move(reply)) {}
  void Run() override { messenger_->Send(channel_, message(), message_size(), std::move(reply_)); }

 private:
  BinaryMessenger* messenger_;
  std::string channel_;
  BinaryReply reply_;
};

}  // namespace

void SendFromAnyThread(BinaryMessenger* messenger,
                       const std::shared_ptr<PlatformTaskRunner>& task_runner,
                       const std::string& channel, const uint8_t* message, size_t message_size,
                       BinaryReply reply) {
  if (task_runner && !task_runner->RunsTasksOnCurrentThread()) {
    task_runner->Post(MessageTask::Create<QueuedChannelSend>(message, message_size, messenger,
                                                             channel, std::move(reply)));
    return;
  }
  messenger->Send(channel, message, message_size, std::move(reply));
}

}  // namespace internal
}  // namespace flutter
