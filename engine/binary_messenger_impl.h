#ifndef VELMORAN_ENGINE_BINARY_MESSENGER_IMPL_H_
#define VELMORAN_ENGINE_BINARY_MESSENGER_IMPL_H_

#include <map>
#include <memory>
#include <string>

#include "engine/binary_messenger.h"
#include "engine/flutter_windows.h"

namespace flutter {

// The binary messenger bound to an engine messenger handle, which it borrows (it adds no
// reference of its own). It owns the installed handlers: each has an entry at a fixed address in
// the handler table, and that address is what the engine holds as the channel's user data, so
// messages reach their handler without a lookup by name.
//
// Each incoming message gets a one-shot reply that holds a share of the engine messenger: the
// engine's reference is taken when the message arrives and given back when the last copy of
// the reply goes, so a reply kept by a handler can answer later, from any thread, safely. It
// answers under the engine's messenger lock and only while the engine still takes responses.
// Sends and the removal of a handler are made the same way: once the engine has detached the
// messenger (it may be destroyed by then), a send is dropped, with its reply uncalled, and a
// removal only forgets the handler here.
//
// Sends may be made from any thread: one made elsewhere than on the platform thread is handed
// to it through the task runner, with a copy of its bytes, and made from there. Handler changes
// are made on the platform thread; replies may answer from any.
//
// Otherwise bytes are never copied: handlers see the engine's message, the engine sees the
// reply's.
namespace internal {

// Makes engine_call under the engine's messenger lock, and only while the engine still takes
// messages: once the engine has detached the messenger, a call that reaches it would reach a
// destroyed engine. Returns whether the call was made.
template <typename EngineCall>
bool CallWhileAvailable(FlutterDesktopMessengerRef messenger, EngineCall engine_call) {
  FlutterDesktopMessengerRef lock = FlutterDesktopMessengerLock(messenger);
  bool available = FlutterDesktopMessengerIsAvailable(messenger);
  if (available) engine_call();
  if (lock != nullptr) FlutterDesktopMessengerUnlock(lock);
  return available;
}

}  // namespace internal

class BinaryMessengerImpl : public BinaryMessenger {
 public:
  // Bound to the calling thread, the platform thread, with a task runner of its own, which it
  // closes when it goes.
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef messenger);
  // With the registrar's task runner, which the registrar closes before the messenger goes.
  BinaryMessengerImpl(FlutterDesktopMessengerRef messenger,
                      std::shared_ptr<PlatformTaskRunner> task_runner);
  // Destroys every installed handler; tells the engine nothing, since a messenger goes away
  // only with its registrar, after which the engine calls nothing set up through it.
  ~BinaryMessengerImpl() override;

  void Send(const std::string& channel, const uint8_t* message, size_t message_size,
            BinaryReply reply = nullptr) const override;
  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;
  std::shared_ptr<PlatformTaskRunner> GetTaskRunner() const override { return task_runner_; }

  FlutterDesktopMessengerRef engine_messenger() const { return messenger_; }

 private:
  class QueuedSend;

  // Sends on the platform thread.
  void SendNow(const std::string& channel, const uint8_t* message, size_t message_size,
               BinaryReply reply) const;

  FlutterDesktopMessengerRef messenger_;
  const std::shared_ptr<PlatformTaskRunner> task_runner_;
  const bool owns_task_runner_;
  // Ordered by name byte by byte; nodes never move, so entry addresses stay valid. Each handler
  // is shared with the messages it is handling, so that replacing or removing it from inside
  // itself destroys it only once it returns.
  std::map<std::string, std::shared_ptr<BinaryMessageHandler>> handlers_;
};

}  // namespace flutter

#endif  // VELMORAN_ENGINE_BINARY_MESSENGER_IMPL_H_
