#ifndef VELMORAN_CHANNEL_METHOD_CALL_HANDLER_H_
#define VELMORAN_CHANNEL_METHOD_CALL_HANDLER_H_

#include <functional>
#include <memory>

#include "channel/method_call.h"
#include "channel/method_result.h"
#include "codec/encodable_value.h"

namespace flutter {

// Handles the calls that arrive on a method channel. It runs on the platform thread, where the
// engine delivers messages. It borrows the call for the duration of the invocation and receives
// the result with sole ownership: it may answer at once, keep the result and answer later, or
// hand it on, to another thread too. May be empty; channels keep their own copy. It runs
// inside a call from the engine and must not throw: an exception that escapes it ends the
// process (see BinaryMessageHandler).
template <typename T = EncodableValue>
using MethodCallHandler =
    std::function<void(const MethodCall<T>& call, std::unique_ptr<MethodResult<T>> result)>;

}  // namespace flutter

#endif  // VELMORAN_CHANNEL_METHOD_CALL_HANDLER_H_
