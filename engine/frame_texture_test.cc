// velmoran::FrameTexture against the headless host's raster thread: the latest frame drawn,
// nothing written or freed under an open pull, notifications coalesced, the counts, and four
// publishers racing the texture's end and the registrar's.

#include "engine/frame_texture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/plugin_registrar_manager.h"
#include "testing/headless_engine_test.h"

namespace velmoran {
namespace {

using velmoran_host::TextureFrame;

// A guard against a hang, never a measure: every wait here ends as soon as its event comes.
constexpr std::chrono::seconds kPatience(60);

// A frame whose every byte is value.
std::vector<uint8_t> Uniform(size_t width, size_t height, uint8_t value) {
  return std::vector<uint8_t>(width * height * 4, value);
}

class FrameTextureTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  FrameTextureTest()
      : handle_(engine().CreateRegistrar()),
        registrar_(flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(handle_)) {}

  ~FrameTextureTest() override {
    if (handle_ != nullptr) engine().DestroyRegistrar(handle_);
  }

  void DestroyRegistrar() {
    engine().DestroyRegistrar(handle_);
    handle_ = nullptr;
  }

  // Publishes a uniform frame through the fill form.
  static bool PublishUniform(FrameTexture& texture, size_t width, size_t height, uint8_t value) {
    return texture.Publish(width, height, [&](uint8_t* rgba, size_t stride) {
      EXPECT_EQ(stride, width * 4);
      for (size_t y = 0; y < height; ++y) std::fill_n(rgba + y * stride, width * 4, value);
    });
  }

  FlutterDesktopPluginRegistrarRef handle_;
  flutter::PluginRegistrar* registrar_;
};

TEST_F(FrameTextureTest, TheEngineDrawsTheLatestFrameAndNothingIsWrittenUnderAnOpenPull) {
  std::shared_ptr<FrameTexture> texture = FrameTexture::Register(*registrar_);
  ASSERT_NE(texture->id(), -1);
  engine().HoldNextPull(handle_, texture->id());
  ASSERT_TRUE(PublishUniform(*texture, 4, 3, 1));
  std::optional<TextureFrame> held = engine().WaitForHeldPull(kPatience);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->pixels, Uniform(4, 3, 1));

  // While the engine reads frame 1, three more come: the first of them is announced, the two
  // after it replace it, and none is written into the buffer under the pull.
  for (uint8_t value = 2; value <= 4; ++value) ASSERT_TRUE(PublishUniform(*texture, 4, 3, value));
  EXPECT_EQ(engine().frames_marked_available(handle_, texture->id()), 2);
  std::optional<TextureFrame> copied = engine().ReleaseHeldPull();
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->pixels, held->pixels) << "the buffer under the pull was written";

  ASSERT_TRUE(engine().WaitForPulls(handle_, texture->id(), 2, kPatience));
  std::optional<TextureFrame> last = engine().LastFrame(handle_, texture->id());
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->pixels, Uniform(4, 3, 4)) << "not the latest frame";
  const FrameTexture::Stats stats = texture->stats();
  EXPECT_EQ(stats.published, 4u);
  EXPECT_EQ(stats.drawn, 2u);
  EXPECT_EQ(stats.dropped, 2u);
}

TEST_F(FrameTextureTest, PublishCopiesRowsOfAnyStrideAndRefusesWhatIsNoFrame) {
  std::shared_ptr<FrameTexture> texture = FrameTexture::Register(*registrar_);
  // 2 x 2 pixels in rows 12 bytes apart; the 4 bytes after each row are not the frame's.
  const std::vector<uint8_t> source = {1,  2,  3,  4,  5,  6,  7,  8,  99, 99, 99, 99,
                                       11, 12, 13, 14, 15, 16, 17, 18, 99, 99, 99, 99};
  struct Row {
    const char* name;
    const uint8_t* rgba;
    size_t width;
    size_t height;
    size_t stride;
    bool accepted;
    std::vector<uint8_t> drawn;
  };
  const Row rows[] = {
      {"rows with a gap",
       source.data(),
       2,
       2,
       12,
       true,
       {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18}},
      {"packed rows", source.data(), 3, 2, 12, true, {1,  2,  3,  4,  5,  6,  7,  8,
                                                      99, 99, 99, 99, 11, 12, 13, 14,
                                                      15, 16, 17, 18, 99, 99, 99, 99}},
      {"one row", source.data() + 12, 1, 1, 0, false, {}},
      {"stride shorter than a row", source.data(), 2, 2, 7, false, {}},
      {"no pixels", nullptr, 2, 2, 8, false, {}},
      {"empty frame", nullptr, 0, 0, 0, true, {}},
      {"larger than memory", source.data(), size_t{1} << 62, 1, size_t{1} << 62, false, {}},
  };
  int64_t pulls = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(texture->Publish(row.rgba, row.width, row.height, row.stride), row.accepted);
    if (!row.accepted) continue;
    ASSERT_TRUE(engine().WaitForPulls(handle_, texture->id(), ++pulls, kPatience));
    std::optional<TextureFrame> last = engine().LastFrame(handle_, texture->id());
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->width, row.width);
    EXPECT_EQ(last->height, row.height);
    EXPECT_EQ(last->pixels, row.drawn);
  }
  EXPECT_EQ(texture->stats().published, 3u);
}

TEST_F(FrameTextureTest, AfterTheEndNothingIsPublishedAndTheBuffersOutliveTheEnginesPull) {
  enum class End { kUnregister, kUnregisterOnAnotherThread, kLastReference, kRegistrarGone };
  const struct {
    const char* name;
    End end;
  } kCases[] = {{"Unregister", End::kUnregister},
                {"Unregister on another thread", End::kUnregisterOnAnotherThread},
                {"last reference", End::kLastReference},
                {"registrar destroyed", End::kRegistrarGone}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (handle_ == nullptr) {
      handle_ = engine().CreateRegistrar();
      registrar_ = flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(handle_);
    }
    std::shared_ptr<FrameTexture> texture = FrameTexture::Register(*registrar_);
    const int64_t id = texture->id();
    std::shared_ptr<FrameTexture> worker_copy = texture;
    engine().HoldNextPull(handle_, id);
    ASSERT_TRUE(PublishUniform(*texture, 8, 8, 50));
    std::optional<TextureFrame> held = engine().WaitForHeldPull(kPatience);
    ASSERT_TRUE(held.has_value());

    switch (c.end) {
      case End::kUnregister:
        texture->Unregister();
        break;
      case End::kUnregisterOnAnotherThread:
        std::thread([worker_copy] { worker_copy->Unregister(); }).join();
        break;
      case End::kLastReference:
        worker_copy.reset();
        texture.reset();
        break;
      case End::kRegistrarGone:
        break;  // below, once the pull is released: destroying the registrar waits for it
    }
    if (c.end != End::kRegistrarGone) {
      EXPECT_TRUE(engine().textures(handle_).empty()) << "still registered";
      // The engine still copies from the buffer it was given: freed early, the sanitizer sees it.
      std::optional<TextureFrame> copied = engine().ReleaseHeldPull();
      ASSERT_TRUE(copied.has_value());
      EXPECT_EQ(copied->pixels, held->pixels);
      EXPECT_EQ(engine().CompleteUnregistrations(), 1u);
    } else {
      ASSERT_TRUE(engine().ReleaseHeldPull().has_value());
      DestroyRegistrar();
    }
    for (const std::shared_ptr<FrameTexture>& still : {texture, worker_copy}) {
      if (!still) continue;
      EXPECT_FALSE(PublishUniform(*still, 8, 8, 51));
      EXPECT_FALSE(still->Publish(held->pixels.data(), 8, 8, 32));
      EXPECT_EQ(still->stats().published, 1u);
    }
  }
}

// Four threads publish while the host pulls; mid-stream the texture is unregistered (on this
// thread or on a publisher's) or its registrar destroyed; a thousand rounds. Each round holds the
// first pull open while the publishers go on, and the engine's copy must be the frame it was
// given, whole. After the end every publish fails, and the counts add up. Freeing a buffer early
// is what the sanitizer builds catch.
TEST_F(FrameTextureTest, ConcurrentPublishersWhileTheTextureOrItsRegistrarEnds) {
  constexpr int kRounds = 1000;
  constexpr size_t kSide = 8;
  enum End { kUnregisterHere, kUnregisterOnAPublisher, kRegistrarGone, kEnds };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const End end = static_cast<End>(round % kEnds);
    if (handle_ == nullptr) {
      handle_ = engine().CreateRegistrar();
      registrar_ = flutter::PluginRegistrarManager::GetInstance()->GetRegistrar(handle_);
    }
    std::shared_ptr<FrameTexture> texture = FrameTexture::Register(*registrar_);
    const int64_t id = texture->id();
    ASSERT_NE(id, -1);
    FlutterDesktopPluginRegistrarRef handle = handle_;
    engine().HoldNextPull(handle, id);

    std::atomic<bool> ended{false};
    std::atomic<uint64_t> accepted{0};
    std::atomic<uint64_t> accepted_after_end{0};
    std::vector<std::thread> publishers;
    for (int thread = 0; thread < 4; ++thread) {
      publishers.emplace_back([&, thread, texture] {
        std::vector<uint8_t> frame;
        for (uint32_t n = 0;; ++n) {
          const bool after_end = ended.load();
          const auto value = static_cast<uint8_t>(thread * 64 + n % 64);
          bool published;
          if (n % 2 == 0) {
            published = PublishUniform(*texture, kSide, kSide, value);
          } else {
            frame.assign(kSide * kSide * 4, value);
            published = texture->Publish(frame.data(), kSide, kSide, kSide * 4);
          }
          if (!published) return;
          ++accepted;
          if (after_end) ++accepted_after_end;
          if (end == kUnregisterOnAPublisher && thread == 0 && n >= 8 &&
              engine().pulls(handle, id) >= 2) {
            texture->Unregister();
            ended = true;
          }
          // Room for the puller and the thread that ends the round, on a machine of few cores.
          std::this_thread::yield();
        }
      });
    }

    std::optional<TextureFrame> held = engine().WaitForHeldPull(kPatience);
    ASSERT_TRUE(held.has_value());
    const uint64_t published_at_hold = texture->stats().published;
    while (texture->stats().published < published_at_hold + 4) std::this_thread::yield();
    std::optional<TextureFrame> copied = engine().ReleaseHeldPull();
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->pixels, held->pixels) << "written under the pull";
    EXPECT_EQ(copied->pixels, Uniform(kSide, kSide, copied->pixels.front())) << "a torn frame";
    ASSERT_TRUE(engine().WaitForPulls(handle, id, 2, kPatience));

    switch (end) {
      case kUnregisterHere:
        texture->Unregister();
        ended = true;
        break;
      case kRegistrarGone:
        DestroyRegistrar();
        ended = true;
        break;
      default:
        break;
    }
    for (std::thread& publisher : publishers) publisher.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(accepted_after_end, 0u);
    EXPECT_FALSE(PublishUniform(*texture, kSide, kSide, 0));

    if (end != kRegistrarGone) {
      EXPECT_EQ(engine().CompleteUnregistrations(), 1u);
      std::optional<TextureFrame> last = engine().LastFrame(handle, id);
      ASSERT_TRUE(last.has_value());
      EXPECT_EQ(last->pixels, Uniform(kSide, kSide, last->pixels.front())) << "a torn frame";
    }
    const FrameTexture::Stats stats = texture->stats();
    EXPECT_EQ(stats.published, accepted.load());
    EXPECT_GE(stats.drawn, 2u);
    const uint64_t accounted = stats.drawn + stats.dropped;
    EXPECT_TRUE(stats.published == accounted || stats.published == accounted + 1)
        << stats.published << " published, " << stats.drawn << " drawn, " << stats.dropped
        << " dropped";
  }
}

}  // namespace
}  // namespace velmoran
