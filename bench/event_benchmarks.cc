// Values sent to the application as the events of an EventChannel, in events per second, beside
// the same values answered as replies to method calls (the floor), both through the headless
// host and flutter::BinaryMessengerImpl on a host registrar:
//   events/<payload>/event   the sink of an active stream sends the value: the channel encodes
//                            its success envelope and sends it on the channel; the host keeps a
//                            copy of each message sent, which the loop takes and destroys, as the
//                            reply path destroys its delivery with the response;
//   events/<payload>/reply   "getPlatformVersion" delivered to a MethodChannel whose handler
//                            answers Success(value).
// The payloads are the text "10" (P1's answer) and P5, the map of 1,000 string keys to 32-bit
// integers; both paths encode the same value, built once. Each reports allocations per
// operation (allocs_per_op) and the bytes of the envelope (message_bytes).
//
// And events sent from worker threads, in events per second of wall-clock time, beside the same
// number sent from the platform thread itself (the floor); each iteration is a batch of
// kWorkerBatch events of "10", timed until the host has taken every one, as a plugin streaming
// from its workers sees it:
//   events/workers/platform_thread   the platform thread sends the batch through the sink;
//   events/workers/threads:N         N worker threads share the batch and the sink; the platform
//                                    thread runs its loop, which sends what they hand over,
//                                    until the host has taken the whole batch.
// Their CPU time is the whole process's, and they count allocations, loop turns and the
// platform thread's own CPU time per event.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "bench/benchmarks.h"
#include "bench/host_loop.h"
#include "bench/payloads.h"
#include "channel/event_channel.h"
#include "channel/event_sink.h"
#include "channel/method_channel.h"
#include "channel/standard_method_codec.h"
#include "channel/stream_handler.h"
#include "codec/encodable_value.h"
#include "engine/binary_messenger_impl.h"
#include "host/headless_engine.h"

namespace velmoran_bench {

namespace {

using flutter::EncodableValue;

const char kChannel[] = "velmoran";

const flutter::StandardMethodCodec& Codec() { return flutter::StandardMethodCodec::GetInstance(); }

const EncodableValue& TenText() {
  static const EncodableValue* const value = new EncodableValue(kVersionText);
  return *value;
}

const EncodableValue& IntegerMap() {
  static const EncodableValue* const value = [] {
    flutter::EncodableMap map;
    for (const auto& [key, number] : GetPayloads().int_entries) {
      map.emplace_hint(map.end(), EncodableValue(key), EncodableValue(number));
    }
    return new EncodableValue(std::move(map));
  }();
  return *value;
}

std::vector<uint8_t> SuccessEnvelope(const EncodableValue& value) {
  return *Codec().EncodeSuccessEnvelope(&value);
}

// Keeps the sink of the stream the benchmark listens to.
class KeepingStreamHandler : public flutter::StreamHandler<> {
 public:
  explicit KeepingStreamHandler(std::unique_ptr<flutter::EventSink<>>* sink) : sink_(sink) {}

  std::unique_ptr<flutter::StreamHandlerError<>> OnListen(
      const EncodableValue*, std::unique_ptr<flutter::EventSink<>> events) override {
    *sink_ = std::move(events);
    return nullptr;
  }
  std::unique_ptr<flutter::StreamHandlerError<>> OnCancel(const EncodableValue*) override {
    sink_->reset();
    return nullptr;
  }

 private:
  std::unique_ptr<flutter::EventSink<>>* sink_;
};

// An event channel on a messenger of a host registrar, listened to; the sink of its stream.
class ListeningStream {
 public:
  ListeningStream(velmoran_host::HeadlessEngine& engine, FlutterDesktopPluginRegistrarRef registrar)
      : messenger_(engine.messenger(registrar)), channel_(&messenger_, kChannel, &Codec()) {
    channel_.SetStreamHandler(std::make_unique<KeepingStreamHandler>(&sink_));
    engine.Deliver(kChannel, *Codec().EncodeMethodCall(flutter::MethodCall<>("listen", nullptr)),
                   registrar);
  }
  ~ListeningStream() { channel_.SetStreamHandler(nullptr); }

  // Null if the listen did not start a stream.
  flutter::EventSink<>* sink() const { return sink_.get(); }

 private:
  flutter::BinaryMessengerImpl messenger_;
  std::unique_ptr<flutter::EventSink<>> sink_;
  flutter::EventChannel<> channel_;
};

void EventPath(benchmark::State& state, const EncodableValue& value) {
  velmoran_host::HeadlessEngine engine;
  FlutterDesktopPluginRegistrarRef registrar = engine.CreateRegistrar();
  {
    ListeningStream stream(engine, registrar);
    flutter::EventSink<>* sink = stream.sink();
    const std::vector<uint8_t> expected = SuccessEnvelope(value);
    std::vector<velmoran_host::SentMessage> first;
    if (sink != nullptr) {
      sink->Success(value);
      first = engine.TakeSentMessages();
    }
    if (first.size() != 1 || first[0].message() != expected) {
      state.SkipWithError("the stream did not send the value's success envelope");
    } else {
      MeasureThroughHost(state, engine, [&] {
        sink->Success(value);
        std::vector<velmoran_host::SentMessage> taken = engine.TakeSentMessages();
        benchmark::DoNotOptimize(taken.data());
      });
      state.counters["message_bytes"] = static_cast<double>(expected.size());
    }
  }
  engine.DestroyRegistrar(registrar);
}

void ReplyPath(benchmark::State& state, const EncodableValue& value) {
  velmoran_host::HeadlessEngine engine;
  FlutterDesktopPluginRegistrarRef registrar = engine.CreateRegistrar();
  {
    flutter::BinaryMessengerImpl messenger(engine.messenger(registrar));
    flutter::MethodChannel<> channel(&messenger, kChannel, &Codec());
    channel.SetMethodCallHandler(
        [&value](const flutter::MethodCall<>&, std::unique_ptr<flutter::MethodResult<>> result) {
          result->Success(value);
        });
    const std::vector<uint8_t> call =
        *Codec().EncodeMethodCall(flutter::MethodCall<>(kMethodName, nullptr));
    const std::vector<uint8_t> expected = SuccessEnvelope(value);
    if (engine.Deliver(kChannel, call, registrar).response() != expected) {
      state.SkipWithError("the call was not answered with the value's success envelope");
    } else {
      MeasureThroughHost(state, engine, [&] {
        velmoran_host::Delivery delivery = engine.Deliver(kChannel, call, registrar);
        benchmark::DoNotOptimize(&delivery);
      });
      state.counters["message_bytes"] = static_cast<double>(expected.size());
    }
  }
  engine.DestroyRegistrar(registrar);
}

constexpr int64_t kWorkerBatch = 10000;

// Takes what the host has been sent since the last call and returns how many of those messages
// went out on kChannel. The application takes every message; a stray one would not count.
int64_t TakeEvents(velmoran_host::HeadlessEngine& engine) {
  int64_t events = 0;
  for (const velmoran_host::SentMessage& message : engine.TakeSentMessages()) {
    if (message.channel() == kChannel) ++events;
  }
  return events;
}

// The CPU time the calling thread has used so far, in nanoseconds; 0 where the system keeps no
// such clock.
double ThreadCpuNanoseconds() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
#else
  return 0;
#endif
}

// Events of "10" from worker threads (none: from the platform thread itself), kWorkerBatch an
// iteration, timed from the first send until the host has taken the last event. The counters,
// per event: allocs_per_op, the global operator new calls of every thread (the harness's own
// taking of the host's messages and of its call log left out); loop_turns, how often the
// platform thread's loop ran something for the batch, which is how often it was woken;
// platform_cpu_ns, the CPU time of the platform thread alone (its side of the hand-over, or all
// of the work for the floor). The CPU time is that of the whole process, workers included.
void WorkerEventPath(benchmark::State& state, int workers) {
  velmoran_host::HeadlessEngine engine;
  FlutterDesktopPluginRegistrarRef registrar = engine.CreateRegistrar();
  {
    ListeningStream stream(engine, registrar);
    flutter::EventSink<>* sink = stream.sink();
    const EncodableValue& value = TenText();
    if (sink == nullptr) {
      state.SkipWithError("the listen started no stream");
      return;
    }
    int64_t faults = 0;
    int64_t turns = 0;
    uint64_t excluded = 0;
    std::atomic<uint64_t> worker_allocations{0};
    const uint64_t allocations_before = AllocationCount();
    double platform_ns = 0;
    for (auto _ : state) {
      const double started = ThreadCpuNanoseconds();
      int64_t taken = 0;
      const auto take = [&] {
        const uint64_t before = AllocationCount();
        taken += TakeEvents(engine);
        excluded += AllocationCount() - before;
      };
      if (workers == 0) {
        for (int64_t i = 0; i < kWorkerBatch; ++i) sink->Success(value);
        take();
      } else {
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w) {
          threads.emplace_back([sink, &value, &worker_allocations, share = kWorkerBatch / workers] {
            const uint64_t before = AllocationCount();
            for (int64_t i = 0; i < share; ++i) sink->Success(value);
            worker_allocations += AllocationCount() - before;
          });
        }
        // Each call but the first comes after the loop ran something.
        --turns;
        engine.RunUntil(
            [&] {
              ++turns;
              take();
              return taken >= kWorkerBatch;
            },
            std::chrono::seconds(60));
        for (std::thread& thread : threads) thread.join();
      }
      if (taken != kWorkerBatch) ++faults;
      platform_ns += ThreadCpuNanoseconds() - started;
      state.PauseTiming();
      DrainCallLog(engine, &excluded);
      state.ResumeTiming();
    }
    if (faults != 0) state.SkipWithError("a batch did not arrive whole");
    const double events = static_cast<double>(state.iterations() * kWorkerBatch);
    state.counters["allocs_per_op"] = static_cast<double>(AllocationCount() - allocations_before -
                                                          excluded + worker_allocations) /
                                      events;
    if (platform_ns > 0) state.counters["platform_cpu_ns"] = platform_ns / events;
    state.counters["loop_turns"] = static_cast<double>(turns) / events;
    state.SetItemsProcessed(state.iterations() * kWorkerBatch);
  }
  engine.DestroyRegistrar(registrar);
}

void Register(const char* payload, const EncodableValue& (*value)()) {
  const std::string prefix = std::string("events/") + payload;
  WithMinimum(benchmark::RegisterBenchmark(
      (prefix + "/event").c_str(),
      [value](benchmark::State& state) { EventPath(state, value()); }));
  WithMinimum(benchmark::RegisterBenchmark(
      (prefix + "/reply").c_str(),
      [value](benchmark::State& state) { ReplyPath(state, value()); }));
}

}  // namespace

void RegisterEventBenchmarks() {
  Register("ten", &TenText);
  Register("P5_int_map", &IntegerMap);
  WithMinimum(
      benchmark::RegisterBenchmark("events/workers/platform_thread",
                                   [](benchmark::State& state) { WorkerEventPath(state, 0); }))
      ->UseRealTime()
      ->MeasureProcessCPUTime();
  for (int workers : {1, 4}) {
    WithMinimum(benchmark::RegisterBenchmark(
                    ("events/workers/threads:" + std::to_string(workers)).c_str(),
                    [workers](benchmark::State& state) { WorkerEventPath(state, workers); }))
        ->UseRealTime()
        ->MeasureProcessCPUTime();
  }
}

}  // namespace velmoran_bench
