// The engine's raster thread as the host plays it: pulls after frame-available, the copy and the
// release, unregistration completions after the pull under way, and what it reports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/flutter_windows.h"
#include "host/headless_engine.h"
#include "testing/headless_engine_test.h"

namespace velmoran_host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This is only a limit on waits that succeed at once when all goes well.
constexpr std::chrono::seconds kPatience(30);

// A pixel-buffer texture that gives the frame it holds, counting the engine's requests and
// releases, and recording the threads it was called on.
struct Source {
  std::mutex mutex;
  FlutterDesktopPixelBuffer record{};
  std::vector<uint8_t> pixels;
  // There is one entry per call to Give, so its size counts the pulls of this texture.
  std::vector<std::pair<size_t, size_t>> requested;  // the sizes asked for
  int64_t releases = 0;
  std::thread::id thread;
  // When set, Give returns no record, as a texture with no frame to give.
  bool give_null = false;

  void SetFrame(size_t width, size_t height, uint8_t first) {
    std::lock_guard<std::mutex> guard(mutex);
    pixels.resize(width * height * 4);
    // Byte i is first + i, wrapping past 255. For example, 2 x 1 from 40 gives 40 to 47.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(first + i);
    record.buffer = pixels.data();
    record.width = width;
    record.height = height;
    // A captureless lambda converts to the plain function pointer the record needs. The source
    // comes back through release_context.
    record.release_callback = [](void* context) {
      auto* source = static_cast<Source*>(context);
      std::lock_guard<std::mutex> guard(source->mutex);
      ++source->releases;
    };
    record.release_context = this;
  }

  static const FlutterDesktopPixelBuffer* Give(size_t width, size_t height, void* user_data) {
    auto* source = static_cast<Source*>(user_data);
    std::lock_guard<std::mutex> guard(source->mutex);
    source->requested.emplace_back(width, height);
    // This records the thread of the latest pull, so the tests can compare it with the test's own
    // thread.
    source->thread = std::this_thread::get_id();
    return source->give_null ? nullptr : &source->record;
  }
};

class TexturePullerTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  TexturePullerTest()
      : registrar_(engine().CreateRegistrar()), textures_(engine().texture_registrar(registrar_)) {}

  int64_t Register(Source& source) {
    FlutterDesktopTextureInfo info;
    std::memset(&info, 0, sizeof info);
    info.type = kFlutterDesktopPixelBufferTexture;
    info.pixel_buffer_config.callback = &Source::Give;
    info.pixel_buffer_config.user_data = &source;
    return FlutterDesktopTextureRegistrarRegisterExternalTexture(textures_, &info);
  }

  bool Mark(int64_t id) {
    return FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable(textures_, id);
  }

  // A source that lives until the registrar has gone: the engine may pull a registered texture
  // until then, the registrar's own end included.
  Source& NewSource() { return sources_.emplace_back(); }

  ~TexturePullerTest() override {
    // A test that destroys the registrar itself leaves this null.
    if (registrar_ != nullptr) engine().DestroyRegistrar(registrar_);
  }

  FlutterDesktopPluginRegistrarRef registrar_;
  FlutterDesktopTextureRegistrarRef textures_;
  // A deque keeps earlier sources where they are when a new one is added, so references from
  // NewSource stay valid.
  std::deque<Source> sources_;
};

TEST_F(TexturePullerTest, EachFrameAvailableIsPulledCopiedAndReleasedOnTheRasterThread) {
  Source& source = NewSource();
  const int64_t id = Register(source);
  struct Row {
    size_t width;
    size_t height;
  };
  // Two equal rows show that each mark is pulled again, and 0 x 0 shows an empty frame copied with
  // no bytes.
  const Row rows[] = {{3, 2}, {3, 2}, {1, 5}, {0, 0}};
  int64_t pulls = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
    source.SetFrame(row.width, row.height, static_cast<uint8_t>(pulls * 16));
    ASSERT_TRUE(Mark(id));
    // A pull count, not a sleep, tells when the raster thread has copied the frame.
    ASSERT_TRUE(engine().WaitForPulls(registrar_, id, ++pulls, kPatience));
    std::optional<TextureFrame> frame = engine().LastFrame(registrar_, id);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, row.width);
    EXPECT_EQ(frame->height, row.height);
    EXPECT_EQ(frame->pull, pulls);
    std::lock_guard<std::mutex> guard(source.mutex);
    EXPECT_EQ(frame->pixels, source.pixels);
    EXPECT_EQ(source.releases, pulls);
    EXPECT_NE(source.thread, std::this_thread::get_id()) << "pulled on the platform thread";
  }
  // Each pull asks for the size of the frame pulled before it.
  std::lock_guard<std::mutex> guard(source.mutex);
  // The first pull asks for 0 x 0 with no frame copied yet. Each later one asks for the size of
  // the row before.
  EXPECT_THAT(
      source.requested,
      ElementsAre(std::make_pair(size_t{0}, size_t{0}), std::make_pair(size_t{3}, size_t{2}),
                  std::make_pair(size_t{3}, size_t{2}), std::make_pair(size_t{1}, size_t{5})));
  EXPECT_EQ(engine().pulls(registrar_, id), 4);
}

TEST_F(TexturePullerTest, MarksBeforeAPullBeginsAreOnePullAndAHeldPullShowsItsFrame) {
  Source& source = NewSource();
  source.SetFrame(2, 2, 7);
  const int64_t id = Register(source);
  // The first pull then stops after its copy and before the release, so the test can look inside
  // it.
  engine().HoldNextPull(registrar_, id);
  ASSERT_TRUE(Mark(id));
  std::optional<TextureFrame> held = engine().WaitForHeldPull(kPatience);
  ASSERT_TRUE(held.has_value());
  {
    std::lock_guard<std::mutex> guard(source.mutex);
    EXPECT_EQ(held->pixels, source.pixels);
    EXPECT_EQ(source.releases, 0) << "released before the copy";
  }
  // These five marks queue one pull, since the held pull was already taken off the queue.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Mark(id));
  // The held pull has not been counted yet: counting comes after the copy made on release.
  EXPECT_EQ(engine().pulls(registrar_, id), 0) << "counted before the copy";
  std::optional<TextureFrame> copied = engine().ReleaseHeldPull();
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->pixels, held->pixels);

  // There are two pulls in all: the held one and the one the five marks queued.
  ASSERT_TRUE(engine().WaitForPulls(registrar_, id, 2, kPatience));
  EXPECT_EQ(engine().CompleteUnregistrations(), 0u);  // everything asked for is done
  EXPECT_EQ(engine().pulls(registrar_, id), 2);
  // Marks are counted apart from pulls: six marks, two pulls.
  EXPECT_EQ(engine().frames_marked_available(registrar_, id), 6);
  std::lock_guard<std::mutex> guard(source.mutex);
  EXPECT_EQ(source.releases, 2);
}

TEST_F(TexturePullerTest, AnUnregistrationCompletesOnTheRasterThreadAfterThePullUnderWay) {
  Source& source = NewSource();
  source.SetFrame(1, 1, 0);
  const int64_t id = Register(source);
  engine().HoldNextPull(registrar_, id);
  ASSERT_TRUE(Mark(id));
  ASSERT_TRUE(engine().WaitForHeldPull(kPatience).has_value());
  // This pull is queued while the held one blocks, and the unregistration then comes before it
  // runs.
  ASSERT_TRUE(Mark(id));  // a pull asked for, not begun before the unregistration
  struct Completion {
    std::atomic<bool> called{false};
    std::atomic<int64_t> releases_then{-1};
    std::thread::id thread;
    Source* source;
  } completion;
  completion.source = &source;
  ASSERT_TRUE(FlutterDesktopTextureRegistrarUnregisterExternalTexture(
      textures_, id,
      [](void* user_data) {
        auto* done = static_cast<Completion*>(user_data);
        std::lock_guard<std::mutex> guard(done->source->mutex);
        done->releases_then = done->source->releases;
        done->thread = std::this_thread::get_id();
        done->called = true;
      },
      &completion));
  // Unregistering returns without waiting for the raster thread, which is still blocked in the
  // held pull.
  EXPECT_FALSE(completion.called) << "completed under a pull";
  engine().ReleaseHeldPull();

  EXPECT_EQ(engine().CompleteUnregistrations(), 1u);
  EXPECT_TRUE(completion.called);
  // The held pull's release came before the completion ran.
  EXPECT_EQ(completion.releases_then, 1) << "completed before the pull's release";
  std::lock_guard<std::mutex> guard(source.mutex);
  EXPECT_EQ(completion.thread, source.thread) << "not on the raster thread";
  // The queued pull found its texture gone and returned before counting, so the count stays at the
  // held pull's one.
  EXPECT_EQ(engine().pulls(registrar_, id), 1) << "an unregistered texture was pulled";
}

TEST_F(TexturePullerTest, ARecordThatDescribesNoFrameIsReportedAndStillReleased) {
  Source& source = NewSource();
  const int64_t id = Register(source);
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  struct Row {
    const char* name;
    size_t width;
    size_t height;
    bool with_buffer;
    const char* misuse;  // null: none
  };
  // A null buffer is misuse only when the frame has bytes. The too-large row passes the overflow
  // check of the size in bytes.
  const Row rows[] = {
      {"no buffer", 4, 4, false, "pixel buffer without its buffer"},
      {"no buffer, empty frame", 0, 9, false, nullptr},
      {"too large", kMax / 2, 3, true,
       "pixel buffer of 9223372036854775807 x 3 pixels, more than memory holds"},
  };
  int64_t pulls = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> guard(source.mutex);
      static const uint8_t kByte = 0;
      // kByte gives a non-null buffer. The release callback counts into source.releases through
      // its context.
      source.record = {row.with_buffer ? &kByte : nullptr, row.width, row.height,
                       [](void* context) { ++*static_cast<int64_t*>(context); }, &source.releases};
    }
    ASSERT_TRUE(Mark(id));
    ASSERT_TRUE(engine().WaitForPulls(registrar_, id, ++pulls, kPatience));
    if (row.misuse != nullptr) {
      EXPECT_THAT(TakeMisuses(), ElementsAre(row.misuse));
    } else {
      EXPECT_THAT(TakeMisuses(), IsEmpty());
    }
    std::lock_guard<std::mutex> guard(source.mutex);
    // Each record is released even when it was reported and nothing was copied.
    EXPECT_EQ(source.releases, pulls);
  }
  // Its record still describes no frame: gone before the registrar's end would pull it again.
  FlutterDesktopTextureRegistrarUnregisterExternalTexture(textures_, id, nullptr, nullptr);
}

TEST_F(TexturePullerTest, APullThatGetsNoFrameCountsAndKeepsTheLastFrame) {
  Source& source = NewSource();
  source.SetFrame(2, 1, 40);
  const int64_t id = Register(source);
  ASSERT_TRUE(Mark(id));
  ASSERT_TRUE(engine().WaitForPulls(registrar_, id, 1, kPatience));
  {
    std::lock_guard<std::mutex> guard(source.mutex);
    // From now on Give returns no record, which the next pull must count without replacing the
    // frame.
    source.give_null = true;
  }
  ASSERT_TRUE(Mark(id));
  ASSERT_TRUE(engine().WaitForPulls(registrar_, id, 2, kPatience));
  std::optional<TextureFrame> frame = engine().LastFrame(registrar_, id);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->pixels, (std::vector<uint8_t>{40, 41, 42, 43, 44, 45, 46, 47}));
  // The kept frame still has the stamp of the pull that copied it, not the latest pull.
  EXPECT_EQ(frame->pull, 1) << "the frame is the first pull's";
  // An id that was never registered has no frame and no pulls.
  EXPECT_FALSE(engine().LastFrame(registrar_, id + 1).has_value());
  EXPECT_EQ(engine().pulls(registrar_, id + 1), 0);
}

// As the registrar goes, the raster thread pulls each texture still registered once more, as an
// engine's may be pulling at that moment, and only then is the destruction handler called: a
// plugin that freed a registered texture's memory before its handler is caught there, by the
// memory checkers, instead of by chance.
TEST_F(TexturePullerTest, ARegistrarThatGoesPullsItsTexturesOnceMoreBeforeItsHandler) {
  Source& registered = NewSource();
  registered.SetFrame(2, 1, 7);
  Source& unregistered = NewSource();
  unregistered.SetFrame(1, 1, 0);
  Register(registered);
  // Registered only to be unregistered at once, so the registrar's end must skip it.
  const int64_t gone = Register(unregistered);
  ASSERT_TRUE(
      FlutterDesktopTextureRegistrarUnregisterExternalTexture(textures_, gone, nullptr, nullptr));
  // What the handler saw; a plain function gets no user data.
  static Source* watched;
  static size_t pulls_at_handler;
  watched = &registered;
  pulls_at_handler = 0;
  FlutterDesktopPluginRegistrarSetDestructionHandler(
      registrar_, [](FlutterDesktopPluginRegistrarRef) {
        std::lock_guard<std::mutex> guard(watched->mutex);
        pulls_at_handler = watched->requested.size();
      });
  engine().DestroyRegistrar(std::exchange(registrar_, nullptr));
  // The one pull was made before the handler ran.
  EXPECT_EQ(pulls_at_handler, 1u);
  std::lock_guard<std::mutex> guard(registered.mutex);
  // The final pull released its record like any other.
  EXPECT_EQ(registered.releases, 1);
  EXPECT_NE(registered.thread, std::this_thread::get_id()) << "pulled on the platform thread";
  std::lock_guard<std::mutex> other(unregistered.mutex);
  // The unregistered texture was never asked for a frame, even at the registrar's end.
  EXPECT_THAT(unregistered.requested, IsEmpty()) << "an unregistered texture was pulled";
}

}  // namespace
}  // namespace velmoran_host
