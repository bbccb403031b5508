#ifndef VELMORAN_CHANNEL_HANDLER_REGISTRATION_H_
#define VELMORAN_CHANNEL_HANDLER_REGISTRATION_H_

#include <memory>
#include <string>

#include "channel/basic_message_channel.h"
#include "channel/stream_handler.h"
#include "engine/binary_messenger.h"

namespace velmoran {

// The handler installed for one channel name, removed when this goes: a plugin that keeps the
// registrations of its handlers as members needs no destructor of its own to remove them. It
// borrows the messenger, which must outlive it; a plugin's members always do, since the
// registrar destroys its plugins before the messenger. When the engine has already stopped
// taking messages, the removal only forgets the handler on this side.
//
// Made, moved and destroyed on the platform thread. It removes whatever handler the name has
// then: a handler installed later for the same name by someone else goes with it.
class HandlerRegistration {
 public:
  // Removes nothing.
  HandlerRegistration() = default;
  HandlerRegistration(flutter::BinaryMessenger* messenger, std::string channel)
      : messenger_(messenger), channel_(std::move(channel)) {}
  ~HandlerRegistration() { Remove(); }
  HandlerRegistration(HandlerRegistration&& other) noexcept
      : messenger_(other.messenger_), channel_(std::move(other.channel_)) {
    other.messenger_ = nullptr;
  }
  HandlerRegistration& operator=(HandlerRegistration&& other) noexcept {
    if (this != &other) {
      Remove();
      messenger_ = other.messenger_;
      channel_ = std::move(other.channel_);
      other.messenger_ = nullptr;
    }
    return *this;
  }
  HandlerRegistration(const HandlerRegistration&) = delete;
  HandlerRegistration& operator=(const HandlerRegistration&) = delete;

  // Removes the handler now; later calls and the destructor do nothing.
  void Remove() {
    if (messenger_ == nullptr) return;
    messenger_->SetMessageHandler(channel_, nullptr);
    messenger_ = nullptr;
  }

 private:
  flutter::BinaryMessenger* messenger_ = nullptr;
  std::string channel_;
};

// Installs handler as the stream handler of the event channel name, with the standard codec,
// for as long as the returned registration lives. Platform thread.
HandlerRegistration InstallStreamHandler(flutter::BinaryMessenger* messenger,
                                         const std::string& name,
                                         std::unique_ptr<flutter::StreamHandler<>> handler);

// Installs handler for the basic message channel name, with the standard codec, for as long as
// the returned registration lives. Platform thread.
HandlerRegistration InstallMessageHandler(flutter::BinaryMessenger* messenger,
                                          const std::string& name,
                                          const flutter::MessageHandler<>& handler);

}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_HANDLER_REGISTRATION_H_
