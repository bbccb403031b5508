#include "engine/binary_messenger_impl.h"

#include <atomic>
#include <memory>
#include <utility>

#include "codec/diagnostic.h"
#include "engine/terminate_on_unwind.h"

namespace flutter {

using internal::CallWhileAvailable;

namespace {

// What the replies to one incoming message share: a reference on the engine messenger, taken
// when the message arrives and given back with FlutterDesktopMessengerRelease when the last
// reply goes (the share count is atomic, so that may happen on any thread), and the engine's
// response handle, cleared once the response has gone out. Copies of a reply share this one
// state, so a copied reply still answers only once: a second response on the same handle
// would make the engine use a handle it has already freed.
class ReplyState {
 public:
  ReplyState(FlutterDesktopMessengerRef messenger,
             const FlutterDesktopMessageResponseHandle* response_handle)
      : messenger_(FlutterDesktopMessengerAddRef(messenger)), response_handle_(response_handle) {}
  ~ReplyState() { FlutterDesktopMessengerRelease(messenger_); }
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  void Respond(const uint8_t* reply, size_t reply_size) {
    CallWhileAvailable(messenger_, [&] {
      const FlutterDesktopMessageResponseHandle* handle = response_handle_.exchange(nullptr);
      if (handle == nullptr) {
        WriteDiagnosticLine(kDuplicateResponseDiagnostic);
      } else {
        FlutterDesktopMessengerSendResponse(messenger_, handle, reply, reply_size);
      }
    });
  }

 private:
  FlutterDesktopMessengerRef messenger_;
  // Atomic only for a lock-less engine; the engine's lock already orders responses.
  std::atomic<const FlutterDesktopMessageResponseHandle*> response_handle_;
};

// The engine calls this for every message on a channel that has a handler; user_data is the
// address of that handler's entry in the table. Like every function the engine calls, it is
// noexcept and guarded: an exception from the handler must not unwind through the engine's C
// frames, so it ends the process here instead.
void OnEngineMessage(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                     void* user_data) noexcept {
  TerminateOnUnwind guard;
  // A share of the handler, not the table's: a handler may replace or remove itself while it
  // runs, and must not be destroyed under its own feet.
  std::shared_ptr<BinaryMessageHandler> handler =
      *static_cast<std::shared_ptr<BinaryMessageHandler>*>(user_data);
  // If the state cannot be allocated, no reference has been taken yet.
  auto state = std::make_shared<ReplyState>(messenger, message->response_handle);
  BinaryReply reply = [state = std::move(state)](const uint8_t* reply, size_t reply_size) {
    state->Respond(reply, reply_size);
  };
  (*handler)(message->message, message->message_size, std::move(reply));
}

// The engine calls this once with the answer to a message sent with a reply; user_data is the
// heap copy of that reply, which ends here.
void OnEngineReply(const uint8_t* data, size_t data_size, void* user_data) noexcept {
  TerminateOnUnwind guard;
  std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply*>(user_data));
  (*reply)(data, data_size);
}

}  // namespace

// A send from another thread, waiting for the platform thread with a copy of its bytes.
class BinaryMessengerImpl::QueuedSend : public MessageTask {
 public:
  QueuedSend(const BinaryMessengerImpl* messenger, std::string&& channel, BinaryReply&& reply)
      : messenger_(messenger), channel_(std::move(channel)), reply_(std::move(reply)) {}

  // The runner runs queued work only while it is open, and the messenger's runner is closed
  // before the messenger goes, so the messenger is still there.
  void Run() override {
    messenger_->SendNow(channel_, message(), message_size(), std::move(reply_));
  }

 private:
  const BinaryMessengerImpl* messenger_;
  std::string channel_;
  BinaryReply reply_;
};

BinaryMessengerImpl::BinaryMessengerImpl(FlutterDesktopMessengerRef messenger)
    : messenger_(messenger),
      task_runner_(PlatformTaskRunner::CreateForCurrentThread()),
      owns_task_runner_(true) {}

BinaryMessengerImpl::BinaryMessengerImpl(FlutterDesktopMessengerRef messenger,
                                         std::shared_ptr<PlatformTaskRunner> task_runner)
    : messenger_(messenger), task_runner_(std::move(task_runner)), owns_task_runner_(false) {}

BinaryMessengerImpl::~BinaryMessengerImpl() {
  if (owns_task_runner_) task_runner_->Close();
}

void BinaryMessengerImpl::Send(const std::string& channel, const uint8_t* message,
                               size_t message_size, BinaryReply reply) const {
  if (task_runner_->RunsTasksOnCurrentThread()) {
    SendNow(channel, message, message_size, std::move(reply));
    return;
  }
  // The channel's name is copied here, not under the queue's lock.
  task_runner_->PostMessageTask<QueuedSend>(message, message_size, this, std::string(channel),
                                            std::move(reply));
}

void BinaryMessengerImpl::SendNow(const std::string& channel, const uint8_t* message,
                                  size_t message_size, BinaryReply reply) const {
  if (!reply) {
    CallWhileAvailable(messenger_, [&] {
      FlutterDesktopMessengerSend(messenger_, channel.c_str(), message, message_size);
    });
    return;
  }
  auto held_reply = std::make_unique<BinaryReply>(std::move(reply));
  bool sent = false;
  CallWhileAvailable(messenger_, [&] {
    sent = FlutterDesktopMessengerSendWithReply(messenger_, channel.c_str(), message, message_size,
                                                &OnEngineReply, held_reply.get());
  });
  if (sent) held_reply.release();  // now OnEngineReply's
}

void BinaryMessengerImpl::SetMessageHandler(const std::string& channel,
                                            BinaryMessageHandler handler) {
  if (!handler) {
    // A plugin may remove its handlers in its destructor, which runs while the registrar goes,
    // when the engine may have detached the messenger already: then only our side forgets.
    // The engine is told first, so that it calls the handler no more once it is destroyed.
    CallWhileAvailable(messenger_, [&] {
      FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
    });
    handlers_.erase(channel);
    return;
  }
  std::shared_ptr<BinaryMessageHandler>& entry = handlers_[channel];
  entry = std::make_shared<BinaryMessageHandler>(std::move(handler));
  FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), &OnEngineMessage, &entry);
}

}  // namespace flutter
