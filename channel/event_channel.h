#ifndef VELMORAN_CHANNEL_EVENT_CHANNEL_H_
#define VELMORAN_CHANNEL_EVENT_CHANNEL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel/engine_method_result.h"
#include "channel/event_sink.h"
#include "channel/method_call.h"
#include "channel/method_codec.h"
#include "channel/standard_method_codec.h"
#include "channel/stream_handler.h"
#include "codec/diagnostic.h"
#include "codec/encodable_value.h"
#include "engine/binary_messenger.h"

namespace flutter {

namespace internal {

// Which stream of one installed stream handler is active, shared by that handler's entry in the
// messenger and every sink it handed out. Streams are numbered from 1; 0 means none is active.
// Once the entry in the messenger is destroyed (replaced, removed, or gone with its messenger)
// the state is closed: no stream is active again and no sink reaches the messenger, which may
// no longer exist. The messenger is borrowed and used only while the state is open.
//
// Streams start and end on the platform thread. Events may be sent from any thread: one sent
// elsewhere is copied and handed to the platform thread through the messenger's task runner,
// which sends it if its stream is still active by then, so that nothing reaches the messenger
// from another thread, nor after the state has closed. The stream number is atomic so that the
// check a sink makes before each event stays a single load on any thread.
//
// A queued event holds no reference to the state: counting one for each event would move the
// count's cache line between the worker and the platform thread twice an event. Instead, when
// the last owner lets go, the state is destroyed by a task queued on the same runner, which runs
// (or, once the runner has closed, is dropped) after every event queued before it.
class EventStreamState : public std::enable_shared_from_this<EventStreamState> {
 public:
  // A state whose last owner may let go on any thread.
  static std::shared_ptr<EventStreamState> Create(BinaryMessenger* messenger, std::string channel);
  EventStreamState(const EventStreamState&) = delete;
  EventStreamState& operator=(const EventStreamState&) = delete;

  bool HasActiveStream() const { return active_stream_.load(std::memory_order_acquire) != 0; }
  bool IsActive(uint64_t stream) const {
    return stream != 0 && active_stream_.load(std::memory_order_acquire) == stream;
  }

  // Makes a new stream the active one and returns its number; 0 (never active) once closed.
  uint64_t StartStream();
  // Ends whichever stream is active.
  void EndStream() { active_stream_.store(0, std::memory_order_release); }
  // Ends stream if it is still the active one; true when it was.
  bool EndStreamIfActive(uint64_t stream);
  // Ends the active stream for good: the handler entry is being destroyed.
  void Close();

  // Any thread. Sends message on the channel while stream is active; drops it otherwise.
  void SendEnvelope(uint64_t stream, const uint8_t* message, size_t message_size) const;
  // Any thread. Ends stream and sends the empty message that tells the application so, if it
  // was active.
  void SendEndOfStream(uint64_t stream);

 private:
  class QueuedEvent;
  class Deletion;

  EventStreamState(BinaryMessenger* messenger, std::string channel);
  ~EventStreamState() = default;
  // The deleter of the shared state: hands the state to the runner's queue, behind any event
  // still queued for it.
  static void Release(EventStreamState* state);

  bool OnPlatformThread() const;
  // Platform thread: sends a queued event if its stream is still active.
  void SendQueuedEvent(uint64_t stream, const uint8_t* message, size_t message_size) const;

  BinaryMessenger* const messenger_;
  const std::string channel_;
  // Null for a messenger without one; then every send is made on the calling thread. Moved out
  // only by Release, once no owner is left.
  std::shared_ptr<PlatformTaskRunner> task_runner_;
  std::atomic<uint64_t> active_stream_{0};
  uint64_t last_stream_ = 0;
  bool closed_ = false;
};

// The sink of one stream: encodes each event as an envelope with the channel's codec, on the
// calling thread, and sends it while its stream is active. Shares the state with the handler entry;
// borrows the codec, which outlives every channel.
template <typename T>
class EngineEventSink : public EventSink<T> {
 public:
  EngineEventSink(std::shared_ptr<EventStreamState> state, uint64_t stream,
                  const MethodCodec<T>* codec)
      : state_(std::move(state)), stream_(stream), codec_(codec) {}

 protected:
  void OnSuccess(const T* event) override {
    if (!state_->IsActive(stream_)) return;
    std::unique_ptr<std::vector<uint8_t>> envelope = codec_->EncodeSuccessEnvelope(event);
    state_->SendEnvelope(stream_, envelope->data(), envelope->size());
  }

  void OnError(const std::string& error_code, const std::string& error_message,
               const T* error_details) override {
    if (!state_->IsActive(stream_)) return;
    std::unique_ptr<std::vector<uint8_t>> envelope =
        codec_->EncodeErrorEnvelope(error_code, error_message, error_details);
    state_->SendEnvelope(stream_, envelope->data(), envelope->size());
  }

  void OnEndOfStream() override { state_->SendEndOfStream(stream_); }

 private:
  std::shared_ptr<EventStreamState> state_;
  const uint64_t stream_;
  const MethodCodec<T>* codec_;
};

// What an event channel installs in the messenger: the stream handler, which it owns, and the
// stream state it shares with the sinks. Destroying it closes the state before the handler goes,
// so that nothing the handler's destruction does with its sinks reaches the messenger.
template <typename T>
class EventStreamEntry {
 public:
  EventStreamEntry(BinaryMessenger* messenger, const std::string& channel,
                   const MethodCodec<T>* codec, std::unique_ptr<StreamHandler<T>> handler)
      : state_(EventStreamState::Create(messenger, channel)),
        channel_(channel),
        codec_(codec),
        handler_(std::move(handler)) {}
  ~EventStreamEntry() { state_->Close(); }
  EventStreamEntry(const EventStreamEntry&) = delete;
  EventStreamEntry& operator=(const EventStreamEntry&) = delete;

  // Speaks the application side's stream protocol: listen, cancel, and not implemented for
  // anything else.
  void HandleMessage(const uint8_t* message, size_t message_size, BinaryReply reply) {
    EngineMethodResult<T> result(std::move(reply), codec_);
    std::unique_ptr<MethodCall<T>> call =
        DecodeIncomingMethodCall(*codec_, message, message_size, channel_, &result);
    if (!call) return;
    if (call->method() == "listen") {
      Listen(call->args(), &result);
    } else if (call->method() == "cancel") {
      Cancel(call->args(), &result);
    } else {
      result.NotImplemented();
    }
  }

 private:
  void Listen(const T* arguments, MethodResult<T>* result) {
    if (state_->HasActiveStream()) {
      state_->EndStream();
      // Nobody asked for this cancel, so its failure can only be reported here.
      std::unique_ptr<StreamHandlerError<T>> error = handler_->OnCancel(nullptr);
      if (error) {
        WriteDiagnosticLine("Failed to cancel the active stream of channel " + channel_ +
                            " before a new listen: " + error->error_code + ": " +
                            error->error_message);
      }
    }
    uint64_t stream = state_->StartStream();
    std::unique_ptr<StreamHandlerError<T>> error =
        handler_->OnListen(arguments, std::make_unique<EngineEventSink<T>>(state_, stream, codec_));
    if (error) {
      state_->EndStreamIfActive(stream);
      Answer(*error, result);
      return;
    }
    result->Success();
  }

  void Cancel(const T* arguments, MethodResult<T>* result) {
    if (!state_->HasActiveStream()) {
      result->Error("error", "No active stream to cancel");
      return;
    }
    state_->EndStream();
    std::unique_ptr<StreamHandlerError<T>> error = handler_->OnCancel(arguments);
    if (error) {
      Answer(*error, result);
      return;
    }
    result->Success();
  }

  static void Answer(const StreamHandlerError<T>& error, MethodResult<T>* result) {
    if (error.error_details) {
      result->Error(error.error_code, error.error_message, *error.error_details);
    } else {
      result->Error(error.error_code, error.error_message);
    }
  }

  const std::shared_ptr<EventStreamState> state_;
  const std::string channel_;
  const MethodCodec<T>* codec_;
  const std::unique_ptr<StreamHandler<T>> handler_;
};

}  // namespace internal

// A named channel over which the plugin streams events to the application, which listens and
// cancels with method calls. The channel object is only a way to install a stream handler: the
// stream's state lives with the handler in the messenger, which works on after the channel
// object is gone, until it is replaced or removed. The messenger and the codec are borrowed; the
// codec must outlive every installed handler (codecs from StandardMethodCodec::GetInstance, the
// default for EncodableValue, live until the process ends).
//
// The protocol, as the application side speaks it:
//   listen  the handler's OnListen gets the arguments and a new sink; the answer is a success
//           envelope of null, or an error envelope of the returned error. A listen while a
//           stream is active first ends it as a cancel does, with null arguments.
//   events  each Success of the active stream's sink goes out on the channel as a success
//           envelope of the event, each Error as an error envelope, EndOfStream as an empty
//           message, after which no stream is active.
//   cancel  the handler's OnCancel gets the arguments; answered as listen is. Without an active
//           stream: an error envelope of code "error" and message "No active stream to
//           cancel", and the handler is not called.
//   other   answered as not implemented (an empty response).
// The channel and its handler are used on the platform thread. The sinks may be used on any
// thread: an event from another thread is encoded there and goes out from the platform thread,
// in the order of that thread's calls; a sink whose stream has ended by then drops it.
template <typename T = EncodableValue>
class EventChannel {
 public:
  EventChannel(BinaryMessenger* messenger, const std::string& name,
               const MethodCodec<T>* codec = &StandardMethodCodec::GetInstance())
      : messenger_(messenger), name_(name), codec_(codec) {}
  ~EventChannel() = default;
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Installs handler for this channel's name, replacing any earlier handler of that name; null
  // removes it. A handler that is replaced or removed is destroyed without OnCancel, and the
  // sinks of its stream go quiet; if it is handling a message (it replaced itself), that happens
  // when the message has been handled.
  void SetStreamHandler(std::unique_ptr<StreamHandler<T>> handler) {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    auto entry = std::make_shared<internal::EventStreamEntry<T>>(messenger_, name_, codec_,
                                                                 std::move(handler));
    messenger_->SetMessageHandler(
        name_, [entry](const uint8_t* message, size_t message_size, BinaryReply reply) {
          // The stream handler may replace itself meanwhile, and a messenger may then destroy
          // this function at once; the entry stays until the message is handled.
          std::shared_ptr<internal::EventStreamEntry<T>> held = entry;
          held->HandleMessage(message, message_size, std::move(reply));
        });
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter

#endif  // VELMORAN_CHANNEL_EVENT_CHANNEL_H_
