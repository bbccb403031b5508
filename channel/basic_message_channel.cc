#include "channel/basic_message_channel.h"

#include "codec/diagnostic.h"

namespace flutter {
namespace internal {

BinaryReply OneShotReply::Take() {
  if (taken_.exchange(true, std::memory_order_acq_rel)) {
    WriteDiagnosticLine(kDuplicateResponseDiagnostic);
    return nullptr;
  }
  // Only the first caller gets here, so nobody else touches the reply.
  return std::move(reply_);
}

}  // namespace internal
}  // namespace flutter
