// A plugin library of the tests' own for velmoran-host's session: a counter that a method channel
// increments and an event channel reports.
//
//   "velmoran_test/counter"         a method channel of the standard method codec:
//                                     increment [BY]   adds BY (an integer, 1 when left out) to
//                                                      the total and answers the new total; a
//                                                      listener to the totals gets it as an event
//                                                      before the answer goes out. Other
//                                                      arguments are refused with bad_arguments
//                                                      and themselves as the details, a step
//                                                      past the 64-bit integers with
//                                                      out_of_range
//                                     incrementLater   answers null at once, then adds 1 on a
//                                                      thread of the plugin's own, which sends
//                                                      the new total to a listener from there
//                                     total            answers the total
//   "velmoran_test/counter/totals"  an event channel: each new total while listened to.
//   "velmoran_test/counter/ticks"   an event channel served by a worker thread: from listen on,
//                                   the ticks 1, 2, 3, ... one every everyMs milliseconds (listen's
//                                   arguments, null or {"everyMs": N} from 1 to 60000; 1 by
//                                   default), until cancel.
//
// The library exports its registration function and nothing else, as a plugin library should.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "channel/argument_reader.h"
#include "channel/event_channel.h"
#include "channel/event_sink.h"
#include "channel/method_channel.h"
#include "channel/outcome.h"
#include "channel/periodic_events.h"
#include "channel/standard_method_codec.h"
#include "channel/stream_handler.h"
#include "channel/typed_value.h"
#include "codec/encodable_value.h"
#include "engine/flutter_windows.h"
#include "engine/plugin.h"
#include "engine/plugin_registrar.h"
#include "engine/plugin_registrar_manager.h"

#if defined(_WIN32)
#define COUNTER_TEST_PLUGIN_EXPORT __declspec(dllexport)
#else
#define COUNTER_TEST_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using flutter::EncodableValue;

constexpr char kCounterChannel[] = "velmoran_test/counter";
constexpr char kTotalsChannel[] = "velmoran_test/counter/totals";
constexpr char kTicksChannel[] = "velmoran_test/counter/ticks";

// The total and the sink of its listener, shared by the platform thread and the plugin's threads.
class Counter {
 public:
  // Adds by to the total, sends the new total to the listener if there is one, and returns it;
  // nothing, changing nothing, when the total would leave the 64-bit integers.
  std::optional<int64_t> Add(int64_t by) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (by > 0 ? total_ > INT64_MAX - by : total_ < INT64_MIN - by) return std::nullopt;
    total_ += by;
    if (sink_ != nullptr) sink_->Success(EncodableValue(total_));
    return total_;
  }
  int64_t total() {
    std::lock_guard<std::mutex> guard(mutex_);
    return total_;
  }
  void Listen(std::unique_ptr<flutter::EventSink<>> sink) {
    std::lock_guard<std::mutex> guard(mutex_);
    sink_ = std::move(sink);
  }
  void Cancel() {
    std::lock_guard<std::mutex> guard(mutex_);
    sink_.reset();
  }

 private:
  std::mutex mutex_;
  int64_t total_ = 0;
  std::unique_ptr<flutter::EventSink<>> sink_;
};

class CounterTestPlugin : public flutter::Plugin {
 public:
  explicit CounterTestPlugin(flutter::BinaryMessenger* messenger)
      : counter_channel_(messenger, kCounterChannel, &flutter::StandardMethodCodec::GetInstance()),
        totals_channel_(messenger, kTotalsChannel, &flutter::StandardMethodCodec::GetInstance()),
        ticks_channel_(messenger, kTicksChannel, &flutter::StandardMethodCodec::GetInstance()) {
    counter_channel_.SetMethodCallHandler(
        [this](const flutter::MethodCall<>& call, std::unique_ptr<flutter::MethodResult<>> result) {
          HandleCall(call, std::move(result));
        });
    totals_channel_.SetStreamHandler(std::make_unique<flutter::StreamHandlerFunctions<>>(
        [this](const EncodableValue*, std::unique_ptr<flutter::EventSink<>> sink)
            -> std::unique_ptr<flutter::StreamHandlerError<>> {
          counter_->Listen(std::move(sink));
          return nullptr;
        },
        [this](const EncodableValue*) -> std::unique_ptr<flutter::StreamHandlerError<>> {
          counter_->Cancel();
          return nullptr;
        }));
    ticks_channel_.SetStreamHandler(std::make_unique<flutter::StreamHandlerFunctions<>>(
        [this](const EncodableValue* arguments, std::unique_ptr<flutter::EventSink<>> sink) {
          velmoran::ArgumentReader reader(arguments);
          const int64_t every = reader.Get<int64_t>("everyMs", {1, 60000}, 1);
          if (reader.ok()) {
            ticks_.Start(std::move(sink), std::chrono::milliseconds(every),
                         [ticks = std::make_shared<int64_t>(0)] {
                           return velmoran::Outcome<int64_t>(++*ticks);
                         });
          }
          return velmoran::StreamError(reader);
        },
        [this](const EncodableValue*) -> std::unique_ptr<flutter::StreamHandlerError<>> {
          ticks_.Stop();
          return nullptr;
        }));
  }

  // The plugin's threads finish before the channels and the counter go.
  ~CounterTestPlugin() override {
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void HandleCall(const flutter::MethodCall<>& call,
                  std::unique_ptr<flutter::MethodResult<>> result) {
    if (call.method() == "increment") {
      const EncodableValue none;
      const EncodableValue& arguments = call.args() != nullptr ? *call.args() : none;
      const velmoran::Outcome<std::optional<int64_t>> by =
          velmoran::FromValue<std::optional<int64_t>>(arguments, "arguments");
      if (!by) {
        result->Error(by.error().code, by.error().message, arguments);
        return;
      }
      const std::optional<int64_t> total = counter_->Add(by->value_or(1));
      if (!total) {
        result->Error("out_of_range", "the total would leave the 64-bit integers");
        return;
      }
      result->Success(EncodableValue(*total));
    } else if (call.method() == "incrementLater") {
      result->Success();
      threads_.emplace_back([counter = counter_] { counter->Add(1); });
    } else if (call.method() == "total") {
      result->Success(EncodableValue(counter_->total()));
    } else {
      result->NotImplemented();
    }
  }

  std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
  std::vector<std::thread> threads_;
  flutter::MethodChannel<> counter_channel_;
  flutter::EventChannel<> totals_channel_;
  flutter::EventChannel<> ticks_channel_;
  // Last, so that its worker stops before the channels go.
  velmoran::PeriodicEvents ticks_;
};

}  // namespace

extern "C" COUNTER_TEST_PLUGIN_EXPORT void VelmoranCounterTestPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  flutter::PluginRegistrarWindows* plugin_registrar =
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(registrar);
  plugin_registrar->AdoptPlugin(
      std::make_unique<CounterTestPlugin>(plugin_registrar->GetMessenger()));
}
