#ifndef VELMORAN_ENGINE_BINARY_MESSENGER_H_
#define VELMORAN_ENGINE_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/platform_task_runner.h"

namespace flutter {

// Written when a message is answered a second time; the second answer is not sent.
inline constexpr std::string_view kDuplicateResponseDiagnostic =
    "Error: Response can be set only once. Ignoring duplicate response.";

// Answers one message, at most once: the bytes of the response (null when the size is 0). It
// does not keep the pointer. May be called later and from any thread.
using BinaryReply = std::function<void(const uint8_t* reply, size_t reply_size)>;

// Handles the messages of one channel. The message bytes are the engine's and valid only during
// the call; the handler owns the reply and may keep it to answer later.
//
// Handlers, replies to Send, texture functions and completions all run inside calls from the
// engine, whose frames are C: they must not throw. The functions the engine calls are noexcept,
// so an exception that escapes one of them ends the process with std::terminate at that
// boundary rather than unwind through the engine. A plugin built with exceptions disabled
// (-fno-exceptions, /D_HAS_EXCEPTIONS=0) works with this library unchanged.
using BinaryMessageHandler =
    std::function<void(const uint8_t* message, size_t message_size, BinaryReply reply)>;

// Raw byte messages between named channels of the engine and handlers in the plugin. Knows
// nothing of the engine's C interface, so the channel layer can be built and tested on its own.
class BinaryMessenger {
 public:
  BinaryMessenger() = default;
  virtual ~BinaryMessenger() = default;
  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  // Sends a message to the engine on channel. A non-empty reply is called once with the
  // answer; if the engine refuses the message or no longer takes messages, the reply is dropped
  // without being called. With a task runner, any thread may send: see GetTaskRunner.
  virtual void Send(const std::string& channel, const uint8_t* message, size_t message_size,
                    BinaryReply reply = nullptr) const = 0;

  // Installs handler for channel, replacing any earlier one; an empty handler removes it.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;

  // The runner of the platform thread, through which the messenger takes sends from other
  // threads: a send made on the platform thread goes out at once, one made elsewhere is copied
  // and goes out from the platform thread, in the order of its thread's sends, and its reply
  // runs there too. Null for a messenger that has none, all of whose calls must be made on the
  // platform thread.
  virtual std::shared_ptr<PlatformTaskRunner> GetTaskRunner() const { return nullptr; }
};

}  // namespace flutter

#endif  // VELMORAN_ENGINE_BINARY_MESSENGER_H_
