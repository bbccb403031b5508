// Frames of 1920x1080 RGBA (8 MB) through velmoran::FrameTexture and the headless host's raster
// thread, in wall-clock time, beside the copies they cannot beat:
//   textures/1080p/memcpy         one memcpy of the frame into a buffer allocated beforehand;
//   textures/1080p/publish        FrameTexture::Publish copying the frame, on this thread, while
//                                 the host's raster thread pulls (copies) what it is told of;
//   textures/1080p/draw           drawing a frame (a pattern computed per pixel) into a buffer;
//   textures/1080p/publish_fill   the fill form drawing the same frame into the texture;
//   textures/1080p/two_memcpys    two memcpys of the frame, the least the whole path copies;
//   textures/1080p/whole_path     publish, then wait until the raster thread has copied that
//                                 frame: frames per second from plugin to engine.
// publish and publish_fill report allocations per frame (allocs_per_op) on this thread.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "bench/benchmarks.h"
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

void Publish(benchmark::State& state) {
  const std::vector<uint8_t> source = SourceFrame();
  TextureBench bench;
  // Every buffer once at its size before the count starts.
  for (int i = 0; i < 4; ++i) bench.texture->Publish(source.data(), kWidth, kHeight, kWidth * 4);
  const uint64_t allocations = AllocationCount();
  for (auto _ : state) {
    if (!bench.texture->Publish(source.data(), kWidth, kHeight, kWidth * 4)) {
      state.SkipWithError("publish refused");
      break;
    }
  }
  ReportAllocations(state, allocations);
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

void PublishFill(benchmark::State& state) {
  TextureBench bench;
  uint64_t n = 0;
  const auto fill = [&n](uint8_t* rgba, size_t stride) { Draw(n, rgba, stride); };
  for (int i = 0; i < 4; ++i) bench.texture->Publish(kWidth, kHeight, fill);
  const uint64_t allocations = AllocationCount();
  for (auto _ : state) {
    ++n;
    if (!bench.texture->Publish(kWidth, kHeight, fill)) {
      state.SkipWithError("publish refused");
      break;
    }
  }
  ReportAllocations(state, allocations);
}

void WholePath(benchmark::State& state) {
  const std::vector<uint8_t> source = SourceFrame();
  TextureBench bench;
  const int64_t id = bench.texture->id();
  int64_t pulls = 0;
  for (auto _ : state) {
    bench.texture->Publish(source.data(), kWidth, kHeight, kWidth * 4);
    // The pull that copies this frame may still be ahead of one already under way.
    while (bench.texture->stats().drawn < bench.texture->stats().published) {
      bench.engine.WaitForPulls(bench.handle, id, pulls + 1, std::chrono::seconds(10));
      pulls = bench.engine.pulls(bench.handle, id);
    }
    if (bench.engine.pulls(bench.handle, id) == 0) {
      state.SkipWithError("no pull");
      break;
    }
  }
}

}  // namespace

void RegisterTextureBenchmarks() {
  for (auto* benchmark : {
           benchmark::RegisterBenchmark("textures/1080p/memcpy", Memcpy),
           benchmark::RegisterBenchmark("textures/1080p/publish", Publish),
           benchmark::RegisterBenchmark("textures/1080p/draw", DrawOnly),
           benchmark::RegisterBenchmark("textures/1080p/publish_fill", PublishFill),
           benchmark::RegisterBenchmark("textures/1080p/two_memcpys", TwoMemcpys),
           benchmark::RegisterBenchmark("textures/1080p/whole_path", WholePath),
       }) {
    WithMinimum(benchmark)->UseRealTime()->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace velmoran_bench
