/*
 * Serves a test event channel and an echo channel whose behaviour the listen and cancel arguments
 * choose, and exports C functions that let a test drive and inspect it. Listen arguments form a
 * map: "refuse" rejects the listen, "workers" hands the sink to threads, and otherwise the sink
 * goes to the process-wide timer, where the "events", "error" and "end" keys send at once. The
 * timer and the workers are heap objects that live for the whole process and are shared by the
 * stream handlers and the exported functions. A test ticks or ends the timer's stream on demand,
 * and joins the workers before it reads their event count.
 */
#include "tests/plugins/stream_test_plugin.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channel/basic_message_channel.h"
#include "channel/event_channel.h"
#include "channel/event_sink.h"
#include "channel/standard_method_codec.h"
#include "channel/stream_handler.h"
#include "codec/encodable_value.h"
#include "codec/standard_message_codec.h"
#include "engine/plugin.h"
#include "engine/plugin_registrar.h"
#include "engine/plugin_registrar_manager.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using flutter::EventSink;
using flutter::StreamHandlerError;

constexpr char kEventChannel[] = "velmoran_test/events";
constexpr char kEchoChannel[] = "velmoran_test/echo";

// The one timer of the process, and what the handler counted.
struct Timer {
  std::unique_ptr<EventSink<>> sink;
  // Ticks restart at 1 after each accepted timer listen; listens counts every listen, refused ones
  // too, and cancels counts every cancel.
  int32_t ticks = 0;
  int32_t listens = 0;
  int32_t cancels = 0;
};

// Never destroyed: a sink still held at exit would otherwise be destroyed after the engine.
Timer& TheTimer() {
  static Timer* const timer = new Timer;
  return *timer;
}

// The worker threads of the process and the count of the events they sent.
struct Workers {
  std::vector<std::thread> threads;
  // Atomic because the worker threads all add to it at the same time.
  std::atomic<int64_t> events{0};
};

// Leaked like the timer, so a vector that still holds unjoined threads is never destroyed at exit.
Workers& TheWorkers() {
  static Workers* const workers = new Workers;
  return *workers;
}

// Starts threads workers, each sending events events [worker, i] through the shared sink.
void StartWorkers(std::shared_ptr<EventSink<>> sink, int32_t threads, int32_t events) {
  Workers& workers = TheWorkers();
  for (int32_t worker = 0; worker < threads; ++worker) {
    // Each thread holds its own copy of the shared sink, so the sink lives until the last worker
    // ends; with 2 threads and 3 events the sink gets 6 events, [0, 0] to [1, 2], interleaved
    // across the threads.
    workers.threads.emplace_back([sink, worker, events, &workers] {
      for (int32_t i = 0; i < events; ++i) {
        sink->Success(EncodableValue(EncodableList{EncodableValue(worker), EncodableValue(i)}));
        workers.events.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
}

// Null when there are no arguments, when they are no map, or when the key is absent.
const EncodableValue* Find(const EncodableValue* arguments, const char* key) {
  const EncodableMap* options = arguments == nullptr ? nullptr : arguments->GetIf<EncodableMap>();
  if (options == nullptr) return nullptr;
  auto found = options->find(EncodableValue(key));
  return found == options->end() ? nullptr : &found->second;
}

// An error as the arguments name it: [CODE, MESSAGE] or [CODE, MESSAGE, DETAILS].
struct NamedError {
  std::string code;
  std::string message;
  std::unique_ptr<EncodableValue> details;
};

bool ReadError(const EncodableValue* value, NamedError* error) {
  const EncodableList* parts = value == nullptr ? nullptr : value->GetIf<EncodableList>();
  // Only a list of 2 or 3 items with a string code and a string message is accepted, and on
  // failure error is left untouched; ["E", "M"] gives no details, and ["E", "M", 7] gives the
  // details 7.
  if (parts == nullptr || parts->size() < 2 || parts->size() > 3) return false;
  const std::string* code = (*parts)[0].GetIf<std::string>();
  const std::string* message = (*parts)[1].GetIf<std::string>();
  if (code == nullptr || message == nullptr) return false;
  error->code = *code;
  error->message = *message;
  if (parts->size() == 3) error->details = std::make_unique<EncodableValue>((*parts)[2]);
  return true;
}

// Null lets the listen or cancel go ahead; a well-formed "refuse" list becomes the error returned.
std::unique_ptr<StreamHandlerError<>> Refusal(const EncodableValue* arguments) {
  NamedError refusal;
  if (!ReadError(Find(arguments, "refuse"), &refusal)) return nullptr;
  return std::make_unique<StreamHandlerError<>>(refusal.code, refusal.message,
                                                std::move(refusal.details));
}

std::unique_ptr<StreamHandlerError<>> OnListen(const EncodableValue* arguments,
                                               std::unique_ptr<EventSink<>> events) {
  Timer& timer = TheTimer();
  // Counted before the refusal check, so refused listens are counted too.
  ++timer.listens;
  if (auto refusal = Refusal(arguments)) return refusal;
  const EncodableValue* workers = Find(arguments, "workers");
  const EncodableList* sizes = workers == nullptr ? nullptr : workers->GetIf<EncodableList>();
  // Both sizes must be 32-bit integers, and anything else falls through to the timer; a sink
  // handed to workers leaves the timer's sink as it was.
  if (sizes != nullptr && sizes->size() == 2) {
    const int32_t* threads = (*sizes)[0].GetIf<int32_t>();
    const int32_t* count = (*sizes)[1].GetIf<int32_t>();
    if (threads != nullptr && count != nullptr) {
      StartWorkers(std::shared_ptr<EventSink<>>(std::move(events)), *threads, *count);
      return nullptr;
    }
  }
  // Taking the new sink drops any previous one.
  timer.sink = std::move(events);
  timer.ticks = 0;
  if (const EncodableValue* events_asked = Find(arguments, "events")) {
    if (const EncodableList* list = events_asked->GetIf<EncodableList>()) {
      // The sends go in this order: the listed events, then the error, then the end of stream.
      for (const EncodableValue& event : *list) timer.sink->Success(event);
    }
  }
  NamedError error;
  if (ReadError(Find(arguments, "error"), &error)) {
    if (error.details != nullptr) {
      timer.sink->Error(error.code, error.message, *error.details);
    } else {
      timer.sink->Error(error.code, error.message);
    }
  }
  const EncodableValue* end = Find(arguments, "end");
  // Only the boolean true ends the stream.
  if (end != nullptr && *end == EncodableValue(true)) timer.sink->EndOfStream();
  return nullptr;
}

std::unique_ptr<StreamHandlerError<>> OnCancel(const EncodableValue* arguments) {
  Timer& timer = TheTimer();
  ++timer.cancels;
  // The sink is dropped even when the cancel is then refused.
  timer.sink.reset();
  return Refusal(arguments);
}

// Owns the channels; their handlers live in the registrar's messenger.
class StreamTestPlugin : public flutter::Plugin {
 public:
  // The event channel uses the method codec and the echo channel the message codec; echo replies
  // with the very value it received.
  explicit StreamTestPlugin(flutter::BinaryMessenger* messenger)
      : events_(messenger, kEventChannel, &flutter::StandardMethodCodec::GetInstance()),
        echo_(messenger, kEchoChannel, &flutter::StandardMessageCodec::GetInstance()) {
    events_.SetStreamHandler(
        std::make_unique<flutter::StreamHandlerFunctions<>>(OnListen, OnCancel));
    echo_.SetMessageHandler([](const EncodableValue& message,
                               const flutter::MessageReply<>& reply) { reply(message); });
  }

  // Removes the handlers while the registrar is being destroyed, as published plugins do.
  ~StreamTestPlugin() override {
    events_.SetStreamHandler(nullptr);
    echo_.SetMessageHandler(nullptr);
  }

 private:
  flutter::EventChannel<> events_;
  flutter::BasicMessageChannel<> echo_;
};

}  // namespace

// The registrar adopts the plugin, so the channels and their handlers go when the registrar is
// destroyed.
void VelmoranStreamTestPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  flutter::PluginRegistrarWindows* plugin_registrar =
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar);
  plugin_registrar->AdoptPlugin(
      std::make_unique<StreamTestPlugin>(plugin_registrar->GetMessenger()));
}

void VelmoranStreamTestPluginTick(void) {
  Timer& timer = TheTimer();
  // Ticks count 1, 2, 3 from each accepted listen; without a listener nothing is sent and the
  // count stays as it is.
  if (timer.sink != nullptr) timer.sink->Success(EncodableValue(++timer.ticks));
}

void VelmoranStreamTestPluginEndStream(void) {
  Timer& timer = TheTimer();
  // The sink is kept after the stream ends; only StopTimer or a cancel drops it.
  if (timer.sink != nullptr) timer.sink->EndOfStream();
}

// Drops the sink without counting a cancel.
void VelmoranStreamTestPluginStopTimer(void) { TheTimer().sink.reset(); }

void VelmoranStreamTestPluginJoinWorkers(void) {
  Workers& workers = TheWorkers();
  // Joining makes the worker count final, and clearing lets later workers start from an empty
  // list.
  for (std::thread& thread : workers.threads) thread.join();
  workers.threads.clear();
}

int64_t VelmoranStreamTestPluginWorkerEvents(void) {
  // Complete only after JoinWorkers; read earlier, it may lag behind the events already sent.
  return TheWorkers().events.load(std::memory_order_relaxed);
}

// The counts build up over the life of the process, and nothing here resets them.
void VelmoranStreamTestPluginGetCounts(int32_t* listens, int32_t* cancels) {
  *listens = TheTimer().listens;
  *cancels = TheTimer().cancels;
}
