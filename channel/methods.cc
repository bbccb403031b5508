#include "channel/methods.h"

#include "codec/diagnostic.h"

namespace velmoran {

namespace internal {

flutter::MethodResult<>* ResponderState::Take() {
  if (answered_.exchange(true, std::memory_order_acq_rel)) {
    flutter::WriteDiagnosticLine(flutter::kDuplicateResponseDiagnostic);
    return nullptr;
  }
  return result_.get();
}

}  // namespace internal

Methods::Methods(flutter::BinaryMessenger* messenger, const std::string& channel)
    : table_(std::make_shared<Table>()) {
  flutter::MethodChannel<>(messenger, channel)
      .SetMethodCallHandler([table = table_](const flutter::MethodCall<>& call,
                                             std::unique_ptr<flutter::MethodResult<>> result) {
        auto found = table->find(call.method());
        if (found == table->end()) {
          result->NotImplemented();
          return;
        }
        found->second(call.args(), std::move(result));
      });
  registration_ = HandlerRegistration(messenger, channel);
}

}  // namespace velmoran
