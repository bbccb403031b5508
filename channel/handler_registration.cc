/*
 * Installs a stream or message handler under a channel name through a short-lived channel object
 * that goes at the end of the statement, then returns a HandlerRegistration for that name whose
 * destruction or Remove clears the messenger's handler for it.
 */
#include "channel/handler_registration.h"

#include <utility>

#include "channel/event_channel.h"

namespace velmoran {

HandlerRegistration InstallStreamHandler(flutter::BinaryMessenger* messenger,
                                         const std::string& name,
                                         std::unique_ptr<flutter::StreamHandler<>> handler) {
  flutter::EventChannel<>(messenger, name).SetStreamHandler(std::move(handler));
  return HandlerRegistration(messenger, name);
}

HandlerRegistration InstallMessageHandler(flutter::BinaryMessenger* messenger,
                                          const std::string& name,
                                          const flutter::MessageHandler<>& handler) {
  flutter::BasicMessageChannel<>(messenger, name).SetMessageHandler(handler);
  return HandlerRegistration(messenger, name);
}

}  // namespace velmoran
