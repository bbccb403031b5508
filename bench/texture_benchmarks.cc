// Frames of 1920x1080 RGBA (8 MB) through velmoran::FrameTexture and the headless host's raster
// thread, in wall-clock time, beside the copies they cannot beat:
//   textures/1080p/memcpy         one memcpy of the frame into one buffer allocated beforehand,
//                                 with nothing else running: the copy alone, hot in the cache;
//   textures/1080p/memcpy_pulled  the same memcpy as a texture needs it: through the engine's C
//                                 interface with the least a correct plugin does (three buffers
//                                 taking turns, their roles under a mutex, a frame-available
//                                 only when none is pending), while the host's raster thread
//                                 pulls (copies) the latest frame, as it does for publish;
//   textures/1080p/publish        FrameTexture::Publish copying the frame, on this thread, while
//                                 the host's raster thread pulls what it is told of;
//   textures/1080p/draw           drawing a frame (a pattern computed per pixel) into one buffer,
//                                 with nothing else running;
//   textures/1080p/draw_pulled    drawing it through the least plugin, as memcpy_pulled;
//   textures/1080p/publish_fill   the fill form drawing the same frame into the texture;
//   textures/1080p/two_memcpys    two memcpys of the frame, the least the whole path copies;
//   textures/1080p/two_memcpys_turns  the same two copies through the memory the whole path
//                                 uses: into one of three buffers in turn, then out of it into
//                                 the engine's copy, on this thread, with no hand-over between
//                                 threads;
//   textures/1080p/whole_path     one frame at a time: publish, then wait until the raster
//                                 thread has copied that frame (two wake-ups a frame);
//   textures/1080p/whole_path_least  the same through the least plugin;
//   textures/1080p/whole_path_stream  a stream: a worker publishes frame after frame while the
//                                 raster thread pulls; frames per second that reach the engine;
//   textures/1080p/whole_path_stream_least  the same through the least plugin.
// The whole path against the least plugin's is what FrameTexture adds; against two_memcpys it
// adds what any texture pays: the hand-over between threads, and the raster thread's copy from
// memory the other core wrote; two_memcpys_turns shows the share of the three buffers alone.
// Why two floors for each form: a publish writes into three buffers in turn (24 MB, with the
// source 32 MB, where the lone memcpy touches 16 MB) while the raster thread copies the frame
// before at the same time, on the same cores and the same memory. The lone copy leaves out both,
// so publish ÷ memcpy charges FrameTexture for memory traffic and a second thread that any
// texture has; publish ÷ memcpy_pulled is what FrameTexture itself adds. Both are reported.
// publish, publish_fill and the pulled floors report allocations per frame (allocs_per_op) on
// this thread, less the host's log of engine calls, which is emptied with the clock stopped.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "bench/benchmarks.h"
#include "bench/host_loop.h"
#include "engine/flutter_windows.h"
#include "engine/frame_texture.h"
#include "engine/plugin_registrar.h"
#include "host/headless_engine.h"

namespace velmoran_bench {

namespace {

constexpr size_t kWidth = 1920;
constexpr size_t kHeight = 1080;
constexpr size_t kBytes = kWidth * kHeight * 4;

std::vector<uint8_t> SourceFrame() {
  std::vector<uint8_t> frame(kBytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  return frame;
}

// The pattern the fill form draws: a computation per pixel, as a decoder's colour conversion.
void Draw(uint64_t n, uint8_t* rgba, size_t stride) {
  for (size_t y = 0; y < kHeight; ++y) {
    uint8_t* pixel = rgba + y * stride;
    for (size_t x = 0; x < kWidth; ++x, pixel += 4) {
      pixel[0] = static_cast<uint8_t>(x + n);
      pixel[1] = static_cast<uint8_t>(y);
      pixel[2] = static_cast<uint8_t>(4 * n);
      pixel[3] = 255;
    }
  }
}

// A texture of a registrar of a headless engine, on this thread as the platform thread.
struct TextureBench {
  TextureBench()
      : handle(engine.CreateRegistrar()),
        registrar(std::make_unique<flutter::PluginRegistrar>(handle)),
        texture(velmoran::FrameTexture::Register(*registrar)) {}
  ~TextureBench() {
    texture.reset();
    registrar.reset();
    engine.DestroyRegistrar(handle);
  }

  velmoran_host::HeadlessEngine engine;
  FlutterDesktopPluginRegistrarRef handle;
  std::unique_ptr<flutter::PluginRegistrar> registrar;
  std::shared_ptr<velmoran::FrameTexture> texture;
};

// The least a plugin can do through the engine's C interface to hand frames to the engine
// correctly: three buffers whose roles (written, latest, pulled) change under one mutex, a
// frame-available only while none is pending, and a pull that hands out the latest frame. It
// relies on the engine pulling one frame at a time and knows its frames' size: no checks, no
// counts, no registrar. The host's raster thread pulls it as it pulls a FrameTexture.
class LeastTexture {
 public:
  explicit LeastTexture(FlutterDesktopTextureRegistrarRef textures) : textures_(textures) {
    for (size_t i = 0; i < 3; ++i) {
      pixels_[i].resize(kBytes);
      records_[i] = {pixels_[i].data(), kWidth, kHeight, nullptr, nullptr};
    }
    FlutterDesktopTextureInfo info{};
    info.type = kFlutterDesktopPixelBufferTexture;
    info.pixel_buffer_config.callback = &Pull;
    info.pixel_buffer_config.user_data = this;
    id_ = FlutterDesktopTextureRegistrarRegisterExternalTexture(textures_, &info);
  }
  // The registrar's destruction, after this, waits for the completion and any pull.
  void Unregister() {
    FlutterDesktopTextureRegistrarUnregisterExternalTexture(textures_, id_, nullptr, nullptr);
  }

  int64_t id() const { return id_; }

  // Writes a frame with produce(uint8_t* rgba, size_t stride) and hands it over.
  template <typename Produce>
  void Publish(Produce produce) {
    produce(pixels_[back_].data(), kWidth * 4);
    bool notify = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      std::swap(back_, ready_);
      fresh_ = true;
      notify = !pending_;
      pending_ = true;
    }
    if (notify) FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(textures_, id_);
  }

 private:
  static const FlutterDesktopPixelBuffer* Pull(size_t, size_t, void* user_data) {
    auto* self = static_cast<LeastTexture*>(user_data);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->pending_ = false;
    if (self->fresh_) {
      std::swap(self->front_, self->ready_);
      self->fresh_ = false;
      self->front_valid_ = true;
    }
    return self->front_valid_ ? &self->records_[self->front_] : nullptr;
  }

  FlutterDesktopTextureRegistrarRef textures_;
  int64_t id_ = -1;
  std::vector<uint8_t> pixels_[3];
  FlutterDesktopPixelBuffer records_[3];
  std::mutex mutex_;
  int back_ = 0;
  int ready_ = 1;
  int front_ = 2;
  bool fresh_ = false;
  bool front_valid_ = false;
  bool pending_ = false;
};

// LeastTexture on a registrar of a headless engine, on this thread as the platform thread.
struct LeastTextureBench {
  LeastTextureBench()
      : handle(engine.CreateRegistrar()), texture(engine.texture_registrar(handle)) {}
  ~LeastTextureBench() {
    texture.Unregister();
    engine.DestroyRegistrar(handle);
  }

  velmoran_host::HeadlessEngine engine;
  FlutterDesktopPluginRegistrarRef handle;
  LeastTexture texture;
};

void Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> source = SourceFrame();
  std::vector<uint8_t> target(kBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}

void TwoMemcpys(benchmark::State& state) {
  const std::vector<uint8_t> source = SourceFrame();
  std::vector<uint8_t> middle(kBytes);
  std::vector<uint8_t> target(kBytes);
  for (auto _ : state) {
    std::memcpy(middle.data(), source.data(), kBytes);
    benchmark::ClobberMemory();
    std::memcpy(target.data(), middle.data(), kBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}

void TwoMemcpysInTurns(benchmark::State& state) {
  const std::vector<uint8_t> source = SourceFrame();
  std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(kBytes));
  std::vector<uint8_t> engine_copy(kBytes);
  size_t turn = 0;
  for (auto _ : state) {
    std::vector<uint8_t>& buffer = buffers[turn];
    turn = (turn + 1) % buffers.size();
    std::memcpy(buffer.data(), source.data(), kBytes);
    benchmark::ClobberMemory();
    std::memcpy(engine_copy.data(), buffer.data(), kBytes);
    benchmark::DoNotOptimize(engine_copy.data());
    benchmark::ClobberMemory();
  }
}

// The host's log of engine calls is emptied this often here: frames are slow, and the warm-up
// below grows the log to what it holds between two emptyings, so that its growth is not counted
// as the publishing thread's allocations.
constexpr int64_t kFramesPerDrain = 64;

// Runs publish (which returns false when refused) through the host, as MeasureThroughHost does,
// after enough frames to give every buffer its size, the raster thread its copy's buffers and the
// host's log its steady size. Also reports the raster thread's pulls per frame (pulls_per_frame):
// a floor is a fair one only if its frames are pulled about as often as the texture's.
template <typename Bench, typename PublishOne>
void MeasurePublish(benchmark::State& state, Bench& bench, int64_t id, PublishOne publish) {
  for (int64_t i = 0; i < kFramesPerDrain + 4; ++i) publish();
  bool refused = false;
  const int64_t pulls = bench.engine.pulls(bench.handle, id);
  MeasureThroughHost(
      state, bench.engine, [&] { refused |= !publish(); }, kFramesPerDrain);
  state.counters["pulls_per_frame"] =
      benchmark::Counter(static_cast<double>(bench.engine.pulls(bench.handle, id) - pulls) /
                         static_cast<double>(state.iterations()));
  if (refused) state.SkipWithError("publish refused");
}

void DrawOnly(benchmark::State& state) {
  std::vector<uint8_t> target(kBytes);
  uint64_t n = 0;
  for (auto _ : state) {
    Draw(n++, target.data(), kWidth * 4);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
}

void DrawPulled(benchmark::State& state) {
  LeastTextureBench bench;
  if (bench.texture.id() == -1) return state.SkipWithError("not registered");
  uint64_t n = 0;
  MeasurePublish(state, bench, bench.texture.id(), [&] {
    bench.texture.Publish([&](uint8_t* rgba, size_t stride) { Draw(n++, rgba, stride); });
    return true;
  });
}

void PublishFill(benchmark::State& state) {
  TextureBench bench;
  uint64_t n = 0;
  const auto fill = [&n](uint8_t* rgba, size_t stride) { Draw(n++, rgba, stride); };
  MeasurePublish(state, bench, bench.texture->id(),
                 [&] { return bench.texture->Publish(kWidth, kHeight, fill); });
}

// One frame at a time: publish (which returns false when refused), then wait until the raster
// thread has copied that frame. The pull before has ended, so each frame's mark starts exactly
// one pull; pulls_per_frame shows it.
template <typename Bench, typename PublishOne>
void MeasureOneFrameAtATime(benchmark::State& state, Bench& bench, int64_t id, PublishOne publish) {
  int64_t pulls = bench.engine.pulls(bench.handle, id);
  const int64_t first_pull = pulls;
  bool failed = false;
  MeasureThroughHost(
      state, bench.engine,
      [&] {
        failed = failed || !publish() ||
                 !bench.engine.WaitForPulls(bench.handle, id, ++pulls, std::chrono::seconds(10));
      },
      kFramesPerDrain);
  if (failed) state.SkipWithError("refused, or not pulled");
  state.counters["pulls_per_frame"] =
      benchmark::Counter(static_cast<double>(bench.engine.pulls(bench.handle, id) - first_pull) /
                         static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
}

// A stream: a worker publishes frames one after another (publish returns false when refused)
// while the raster thread pulls; an iteration lasts until the raster thread has copied one more
// frame, so the rate is of frames that reach the engine. Frames replaced before a pull are
// dropped, as the engine would drop them.
template <typename Bench, typename PublishOne>
void MeasureStream(benchmark::State& state, Bench& bench, int64_t id, PublishOne publish) {
  std::atomic<bool> stop{false};
  std::atomic<bool> refused{false};
  std::thread worker([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (!publish()) {
        refused = true;
        return;
      }
    }
  });
  int64_t pulls = bench.engine.pulls(bench.handle, id);
  bool failed = false;
  MeasureThroughHost(
      state, bench.engine,
      [&] {
        failed = failed || refused ||
                 !bench.engine.WaitForPulls(bench.handle, id, pulls + 1, std::chrono::seconds(10));
        pulls = bench.engine.pulls(bench.handle, id);
      },
      kFramesPerDrain);
  if (failed) state.SkipWithError("refused, or not pulled");
  stop = true;
  worker.join();
}

// How a copying benchmark paces its frames.
enum class Pace {
  kPublishing,       // publish after publish on this thread, while the raster thread pulls
  kOneFrameAtATime,  // publish, then wait for that frame's copy
  kStream,           // a worker publishes; count the frames the raster thread copies
};

template <typename Bench, typename PublishOne>
void MeasureAt(Pace pace, benchmark::State& state, Bench& bench, int64_t id, PublishOne publish) {
  switch (pace) {
    case Pace::kPublishing:
      return MeasurePublish(state, bench, id, publish);
    case Pace::kOneFrameAtATime:
      return MeasureOneFrameAtATime(state, bench, id, publish);
    case Pace::kStream:
      return MeasureStream(state, bench, id, publish);
  }
}

// Copies of the source frame through FrameTexture::Publish.
void CopyThroughFrameTexture(benchmark::State& state, Pace pace) {
  const std::vector<uint8_t> source = SourceFrame();
  TextureBench bench;
  MeasureAt(pace, state, bench, bench.texture->id(),
            [&] { return bench.texture->Publish(source.data(), kWidth, kHeight, kWidth * 4); });
  if (pace == Pace::kOneFrameAtATime && bench.texture->stats().dropped != 0) {
    state.SkipWithError("a frame was dropped");
  }
}

// The same copies through the least plugin.
void CopyThroughLeastTexture(benchmark::State& state, Pace pace) {
  const std::vector<uint8_t> source = SourceFrame();
  LeastTextureBench bench;
  if (bench.texture.id() == -1) return state.SkipWithError("not registered");
  MeasureAt(pace, state, bench, bench.texture.id(), [&] {
    bench.texture.Publish([&](uint8_t* rgba, size_t) { std::memcpy(rgba, source.data(), kBytes); });
    return true;
  });
}

}  // namespace

void RegisterTextureBenchmarks() {
  const auto copies = [](const char* name, void (*through)(benchmark::State&, Pace), Pace pace) {
    return benchmark::RegisterBenchmark(
        name, [through, pace](benchmark::State& state) { through(state, pace); });
  };
  for (auto* benchmark : {
           benchmark::RegisterBenchmark("textures/1080p/memcpy", Memcpy),
           copies("textures/1080p/memcpy_pulled", CopyThroughLeastTexture, Pace::kPublishing),
           copies("textures/1080p/publish", CopyThroughFrameTexture, Pace::kPublishing),
           benchmark::RegisterBenchmark("textures/1080p/draw", DrawOnly),
           benchmark::RegisterBenchmark("textures/1080p/draw_pulled", DrawPulled),
           benchmark::RegisterBenchmark("textures/1080p/publish_fill", PublishFill),
           benchmark::RegisterBenchmark("textures/1080p/two_memcpys", TwoMemcpys),
           benchmark::RegisterBenchmark("textures/1080p/two_memcpys_turns", TwoMemcpysInTurns),
           copies("textures/1080p/whole_path", CopyThroughFrameTexture, Pace::kOneFrameAtATime),
           copies("textures/1080p/whole_path_least", CopyThroughLeastTexture,
                  Pace::kOneFrameAtATime),
           copies("textures/1080p/whole_path_stream", CopyThroughFrameTexture, Pace::kStream),
           copies("textures/1080p/whole_path_stream_least", CopyThroughLeastTexture, Pace::kStream),
       }) {
    WithMinimum(benchmark)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace velmoran_bench
