/*
 * Sends one message's single response through its stored reply, then clears it, so any later
 * answer is reported and dropped.
 */
#include "channel/engine_method_result.h"

#include "codec/diagnostic.h"

namespace flutter {
namespace internal {

ReplyManager::ReplyManager(BinaryReply reply) : reply_(std::move(reply)) {}

ReplyManager::~ReplyManager() {
  if (reply_) {
    WriteDiagnosticLine("Warning: Failed to respond to a message. This is a memory leak.");
  }
}

void ReplyManager::SendResponseData(const std::vector<uint8_t>* data) {
  if (!reply_) {
    WriteDiagnosticLine(
        "Error: Only one of Success, Error, or NotImplemented can be called, and it can be "
        "called exactly once. Ignoring duplicate result.");
    return;
  }
  // A null or empty vector goes out as a null pointer with size 0.
  const uint8_t* bytes = data != nullptr && !data->empty() ? data->data() : nullptr;
  size_t size = data != nullptr ? data->size() : 0;
  reply_(bytes, size);
  // Clearing marks the message answered: the destructor stays silent and a second call takes the
  // duplicate branch.
  reply_ = nullptr;
}

}  // namespace internal
}  // namespace flutter
