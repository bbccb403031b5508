#ifndef VELMORAN_CHANNEL_CHANNEL_SEND_H_
#define VELMORAN_CHANNEL_CHANNEL_SEND_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/platform_task_runner.h"

namespace flutter {
namespace internal {

// Sends message on channel through messenger from any thread, as the channels' sends do. On the
// platform thread, or without a task runner, it is sent at once. From another thread the
// messenger is not touched there: a copy of the message is handed to task_runner (the
// messenger's, taken on the platform thread), which sends it from the platform thread while it
// is open. The registrar closes its runner before its messenger goes, so a send made after the
// registrar is gone is dropped, reply uncalled, without reaching freed memory.
void SendFromAnyThread(BinaryMessenger* messenger,
                       const std::shared_ptr<PlatformTaskRunner>& task_runner,
                       const std::string& channel, const uint8_t* message, size_t message_size,
                       BinaryReply reply);

}  // namespace internal
}  // namespace flutter

#endif  // VELMORAN_CHANNEL_CHANNEL_SEND_H_
