/*
 * Checks that TextureRegistrarImpl hands the engine byte-exact texture records, routes each of the
 * engine's frame pulls to the right caller-owned variant, and forwards marks and unregistrations
 * with the engine's own answers. Each test runs against a headless engine fixture whose call log
 * names the engine texture functions reached. Tests take that log after each step, so every check
 * sees only that step's calls. A texture still registered at the end must be unregistered, or its
 * registrar ended, before its variant leaves the stack, because the engine keeps only the
 * variant's address. Completions run only when the fixture's CompleteUnregistrations is called.
 */
#include "engine/texture_registrar_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/headless_engine_test.h"
#include "tests/stderr_capture.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using velmoran_testing::StderrLinesOf;

// The diagnostic line that RegisterTexture writes to stderr for a null or valueless variant;
// captured lines are compared against it exactly.
const char kUnknownVariant[] = "Attempting to register unknown texture variant.";
// Names the call log records for each engine texture function reached; tests compare the log
// against sequences of these.
const char kRegister[] = "FlutterDesktopTextureRegistrarRegisterExternalTexture";
const char kMark[] = "FlutterDesktopTextureRegistrarMarkExternalTextureFrameAvailable";
const char kUnregister[] = "FlutterDesktopTextureRegistrarUnregisterExternalTexture";

// The texture record exactly as the engine reads it.
using RecordBytes = std::array<unsigned char, 40>;

// Copies the record byte for byte, so padding and unused union bytes are compared too. The
// static_assert stops the build if the record is no longer 40 bytes, the size the offsets below
// assume.
RecordBytes BytesOf(const FlutterDesktopTextureInfo& info) {
  static_assert(sizeof info == std::tuple_size<RecordBytes>::value, "record size");
  RecordBytes bytes;
  std::memcpy(bytes.data(), &info, bytes.size());
  return bytes;
}

// Writes value's object representation with memcpy, so alignment and aliasing rules don't apply;
// with 8-byte pointers, Put(bytes, 8, callback) fills bytes 8 to 15.
template <typename T>
void Put(RecordBytes& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// What the engine must get for a pixel-buffer texture: kind 0, callback at 8, user data at 16,
// every other byte zero.
RecordBytes PixelBufferImage(FlutterDesktopPixelBufferTextureCallback callback, void* user_data) {
  // Starts all zero, so any byte the registrar sets outside the listed fields makes the comparison
  // fail.
  RecordBytes bytes{};
  Put(bytes, 0, int32_t{0});
  Put(bytes, 8, callback);
  Put(bytes, 16, user_data);
  return bytes;
}

// What the engine must get for a GPU-surface texture: kind 1, record size 32 at 8, surface
// type at 16, callback at 24, user data at 32, every other byte zero.
RecordBytes GpuSurfaceImage(int32_t surface_type, FlutterDesktopGpuSurfaceTextureCallback callback,
                            void* user_data) {
  RecordBytes bytes{};
  Put(bytes, 0, int32_t{1});
  Put(bytes, 8, uint64_t{32});
  Put(bytes, 16, surface_type);
  Put(bytes, 24, callback);
  Put(bytes, 32, user_data);
  return bytes;
}

// Stand-ins for buffers and descriptors. The registrar passes the pointers on unread, so
// distinct addresses are all they need to be; the pixel buffers are empty frames, since the
// host's raster thread reads what it pulls.
FlutterDesktopPixelBuffer fake_buffers[2] = {};
// Aligned for any scalar type, so the reinterpret_cast in FakeSurface yields a suitably aligned
// descriptor pointer.
struct alignas(std::max_align_t) FakeDescription {
  unsigned char bytes[16];
};
FakeDescription fake_descriptions[2];

// n must be 0 or 1, the size of each array; the returned address alone shows which texture
// answered.
const FlutterDesktopPixelBuffer* FakeBuffer(size_t n) { return &fake_buffers[n]; }
const FlutterDesktopGpuSurfaceDescriptor* FakeSurface(size_t n) {
  return reinterpret_cast<const FlutterDesktopGpuSurfaceDescriptor*>(&fake_descriptions[n]);
}

// Captures n by value, so the texture keeps answering with the same buffer, whatever size is
// asked, after the caller's n is gone.
PixelBufferTexture ConstantPixelBuffer(size_t n) {
  return PixelBufferTexture([n](size_t, size_t) { return FakeBuffer(n); });
}

// Leaves variant holding neither alternative, as a failed change of alternative does: the old
// texture is destroyed, then making the new one fails.
void MakeValueless(TextureVariant& variant) {
  // emplace destroys the old alternative before this conversion runs, so the throw leaves the
  // variant valueless; catching int keeps the throw inside the helper.
  struct FailingSource {
    operator PixelBufferTexture() const { throw 0; }
  };
  try {
    variant.emplace<PixelBufferTexture>(FailingSource{});
  } catch (int) {
  }
}

using Request = std::pair<size_t, size_t>;  // width, height

// Each test gets a fresh plugin registrar from the headless engine and a TextureRegistrarImpl over
// that registrar's texture handle; registrar_ is kept so the helpers can read what the engine
// stores for it.
class TextureRegistrarTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  TextureRegistrarTest()
      : registrar_(engine().CreateRegistrar()),
        textures_(std::make_unique<TextureRegistrarImpl>(engine().texture_registrar(registrar_))) {
    // Discards the calls made while setting up, so each test's log starts empty.
    engine().TakeCallLog();
  }

  // Fails the test, without stopping it, when the engine's failure id -1 comes back.
  int64_t Register(TextureVariant& texture) {
    int64_t id = textures_->RegisterTexture(&texture);
    EXPECT_NE(id, -1);
    return id;
  }

  // The record the engine holds for the texture id, if it is registered.
  std::optional<FlutterDesktopTextureInfo> RecordOf(int64_t id) const {
    // Reads the engine's own list for this registrar, so the record is what the engine stored, not
    // what the registrar meant to send.
    for (const velmoran_host::RegisteredTexture& texture : engine_->textures(registrar_)) {
      if (texture.id == id) return texture.info;
    }
    return std::nullopt;
  }

  // Ids come in the engine's list order; tests with more than one id that don't depend on the
  // order use UnorderedElementsAre.
  std::vector<int64_t> RegisteredIds() const {
    std::vector<int64_t> ids;
    for (const velmoran_host::RegisteredTexture& texture : engine_->textures(registrar_)) {
      ids.push_back(texture.id);
    }
    return ids;
  }

  // Ends the registrar, as the engine does, before the test's textures go: the engine may call a
  // texture still registered until then (the host pulls each one once more as it ends).
  void EndRegistrar() { engine().DestroyRegistrar(registrar_); }

  // Declared before textures_, so it is initialized first; the constructor's initializer for
  // textures_ reads it.
  FlutterDesktopPluginRegistrarRef registrar_;
  std::unique_ptr<TextureRegistrarImpl> textures_;
};

// Both textures share one callback, so only the user data (each variant's address) tells the
// engine's pulls apart; the whole 40-byte image is compared to catch stray bytes.
TEST_F(TextureRegistrarTest, APixelBufferTextureReachesTheEngineAsKindZeroWithItsAddress) {
  TextureVariant first{ConstantPixelBuffer(0)};
  TextureVariant second{ConstantPixelBuffer(1)};
  const int64_t first_id = textures_->RegisterTexture(&first);
  const int64_t second_id = textures_->RegisterTexture(&second);

  EXPECT_THAT(engine().TakeCallLog(), ElementsAre(kRegister, kRegister));
  EXPECT_THAT(RegisteredIds(), UnorderedElementsAre(first_id, second_id))
      << "the ids are the engine's, unchanged";
  const std::optional<FlutterDesktopTextureInfo> first_record = RecordOf(first_id);
  const std::optional<FlutterDesktopTextureInfo> second_record = RecordOf(second_id);
  ASSERT_TRUE(first_record.has_value());
  ASSERT_TRUE(second_record.has_value());
  // The callback is one function for every texture, which finds its texture by the user data;
  // that it reaches the right function is checked through the engine below.
  FlutterDesktopPixelBufferTextureCallback callback = first_record->pixel_buffer_config.callback;
  ASSERT_NE(callback, nullptr);
  // Both images use the first record's callback, so the second comparison also proves the callback
  // is shared.
  EXPECT_EQ(BytesOf(*first_record), PixelBufferImage(callback, &first));
  EXPECT_EQ(BytesOf(*second_record), PixelBufferImage(callback, &second));
  EndRegistrar();
}

// Zero, small values, -1 and both int32 extremes show that the surface type lands in its four
// bytes unchanged, with no range check or conversion.
TEST_F(TextureRegistrarTest, AGpuSurfaceTextureReachesTheEngineAsKindOneWithItsTypeUnchanged) {
  const int32_t kSurfaceTypes[] = {
      0, 1, 2, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  for (int32_t surface_type : kSurfaceTypes) {
    SCOPED_TRACE(surface_type);
    TextureVariant texture{
        GpuSurfaceTexture(surface_type, [](size_t, size_t) { return FakeSurface(0); })};
    const int64_t id = textures_->RegisterTexture(&texture);

    EXPECT_THAT(engine().TakeCallLog(), ElementsAre(kRegister));
    const std::optional<FlutterDesktopTextureInfo> record = RecordOf(id);
    ASSERT_TRUE(record.has_value()) << "not registered under the id returned";
    FlutterDesktopGpuSurfaceTextureCallback callback = record->gpu_surface_config.callback;
    ASSERT_NE(callback, nullptr);
    EXPECT_EQ(BytesOf(*record), GpuSurfaceImage(surface_type, callback, &texture));

    // Without this, the engine would keep the address of a variant that this iteration destroys.
    textures_->UnregisterTexture(id);  // before the variant goes
    // Drops the unregister call, so the next iteration's log holds only its register call.
    engine().TakeCallLog();
  }
}

// Each row pulls one texture and checks that only that texture's function saw the size, unchanged,
// and that its answer reached the engine; sizes of 0 and SIZE_MAX show no clamping or wraparound
// on the way.
TEST_F(TextureRegistrarTest, TheEngineReachesEachTexturesFunctionWithItsSizeAndGetsItsAnswer) {
  std::vector<Request> requests[3];
  TextureVariant first{PixelBufferTexture([&](size_t width, size_t height) {
    requests[0].emplace_back(width, height);
    return FakeBuffer(0);
  })};
  TextureVariant second{PixelBufferTexture([&](size_t width, size_t height) {
    requests[1].emplace_back(width, height);
    return FakeBuffer(1);
  })};
  TextureVariant surface{GpuSurfaceTexture(7, [&](size_t width, size_t height) {
    requests[2].emplace_back(width, height);
    return FakeSurface(0);
  })};
  // ids, answers and requests share one order, so row.texture indexes all three.
  const int64_t ids[] = {Register(first), Register(second), Register(surface)};
  const void* const answers[] = {FakeBuffer(0), FakeBuffer(1), FakeSurface(0)};

  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  struct Row {
    size_t texture;
    size_t width;
    size_t height;
  };
  const Row rows[] = {{0, 640, 480}, {1, 0, 0}, {2, 1920, 1080}, {0, kMax, 1}, {2, 1, kMax}};
  for (const Row& row : rows) {
    SCOPED_TRACE("texture " + std::to_string(row.texture) + " at " + std::to_string(row.width) +
                 " x " + std::to_string(row.height));
    // Cleared each row, so a request left over from an earlier row can't satisfy this one's check.
    for (std::vector<Request>& seen : requests) seen.clear();

    // Index 2 is the GPU surface texture and goes through the GPU surface pull; indexes 0 and 1
    // use the pixel-buffer pull.
    const void* answer = row.texture == 2
                             ? static_cast<const void*>(engine().RequestGpuSurface(
                                   registrar_, ids[2], row.width, row.height))
                             : static_cast<const void*>(engine().RequestPixelBuffer(
                                   registrar_, ids[row.texture], row.width, row.height));

    EXPECT_EQ(answer, answers[row.texture]);
    for (size_t texture = 0; texture < 3; ++texture) {
      std::vector<Request> expected;
      if (texture == row.texture) expected.emplace_back(row.width, row.height);
      EXPECT_EQ(requests[texture], expected) << "requests reaching texture " << texture;
    }
  }
  EndRegistrar();
}

// A null pointer and a valueless variant both return -1 and write one diagnostic line, with no
// engine call made and nothing registered.
TEST_F(TextureRegistrarTest, WhatIsNoTextureIsRefusedWithoutAskingTheEngine) {
  TextureVariant valueless{ConstantPixelBuffer(0)};
  MakeValueless(valueless);
  // Confirms the helper worked, so a pass below can't come from registering an ordinary texture.
  ASSERT_TRUE(valueless.valueless_by_exception());

  struct Row {
    const char* name;
    TextureVariant* texture;
  };
  const Row rows[] = {{"null pointer", nullptr}, {"valueless variant", &valueless}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int64_t id = 0;
    std::vector<std::string> lines =
        StderrLinesOf([&] { id = textures_->RegisterTexture(row.texture); });
    EXPECT_EQ(id, -1);
    EXPECT_THAT(lines, ElementsAre(kUnknownVariant));
    EXPECT_THAT(engine().TakeCallLog(), IsEmpty());
    EXPECT_THAT(RegisteredIds(), IsEmpty());
  }
}

// The registrar returns whatever the engine answers, and still calls the engine for an
// unregistered id, an id never issued, and -1.
TEST_F(TextureRegistrarTest, MarkingAFrameAvailablePassesOnTheEnginesAnswer) {
  TextureVariant texture{ConstantPixelBuffer(0)};
  TextureVariant gone{ConstantPixelBuffer(1)};
  const int64_t id = Register(texture);
  const int64_t gone_id = Register(gone);
  textures_->UnregisterTexture(gone_id);
  engine().TakeCallLog();

  struct Row {
    const char* name;
    int64_t id;
    bool known;
  };
  // The registered id appears twice to show that repeated marks each reach the engine; these two
  // are the count of 2 checked after the loop. id + gone_id + 1000 exceeds both issued ids.
  const Row rows[] = {{"registered", id, true},
                      {"registered, again", id, true},
                      {"unregistered", gone_id, false},
                      {"never registered", id + gone_id + 1000, false},
                      {"the failure id", -1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(textures_->MarkTextureFrameAvailable(row.id), row.known);
    EXPECT_THAT(engine().TakeCallLog(), ElementsAre(kMark));
  }
  EXPECT_EQ(engine().frames_marked_available(registrar_, id), 2);
  EndRegistrar();
}

// A missing, empty or null completion each makes exactly one unregister call and leaves nothing
// for CompleteUnregistrations to run; the bystander, registered throughout, shows that only the
// named texture goes.
TEST_F(TextureRegistrarTest, UnregisteringWithoutACompletionAsksForNoCallback) {
  struct Row {
    const char* name;
    std::function<void(TextureRegistrar&, int64_t)> unregister;
  };
  const Row rows[] = {
      {"no completion",
       [](TextureRegistrar& textures, int64_t id) { EXPECT_TRUE(textures.UnregisterTexture(id)); }},
      {"empty completion",
       [](TextureRegistrar& textures, int64_t id) {
         // This row and the null row both pass a std::function that holds no target, built two
         // ways.
         textures.UnregisterTexture(id, std::function<void()>());
       }},
      {"null completion",
       [](TextureRegistrar& textures, int64_t id) { textures.UnregisterTexture(id, nullptr); }},
  };
  TextureVariant bystander{ConstantPixelBuffer(1)};
  const int64_t bystander_id = Register(bystander);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TextureVariant texture{ConstantPixelBuffer(0)};
    const int64_t id = Register(texture);
    engine().TakeCallLog();

    row.unregister(*textures_, id);

    EXPECT_THAT(engine().TakeCallLog(), ElementsAre(kUnregister));
    EXPECT_THAT(RegisteredIds(), ElementsAre(bystander_id));
    EXPECT_EQ(engine().CompleteUnregistrations(), 0u) << "a completion callback was given";
  }
  EndRegistrar();
}

// The completion-less overload reports true even for an id the engine never issued, and still
// calls the engine.
TEST_F(TextureRegistrarTest, UnregisteringAnUnknownTextureStillReportsTrue) {
  EXPECT_TRUE(textures_->UnregisterTexture(4242));
  EXPECT_THAT(engine().TakeCallLog(), ElementsAre(kUnregister));
  EXPECT_EQ(engine().CompleteUnregistrations(), 0u);
}

// A registrar that handles unregistration itself, in the slot with the completion.
class UnregistrationRecorder : public TextureRegistrarImpl {
 public:
  using TextureRegistrarImpl::TextureRegistrarImpl;
  using TextureRegistrarImpl::UnregisterTexture;

  // Records the call instead of reaching the engine, so the test below can see whether the
  // one-argument overload routes through this virtual.
  void UnregisterTexture(int64_t texture_id, std::function<void()> completion) override {
    calls.emplace_back(texture_id, static_cast<bool>(completion));
  }

  std::vector<std::pair<int64_t, bool>> calls;  // id, whether a completion was given
};

// The one-argument call, made through the base reference, reaches the override with no completion
// and makes no engine call of its own, yet still returns true.
TEST_F(TextureRegistrarTest, UnregisteringWithoutACompletionGoesThroughTheOverridableSlot) {
  UnregistrationRecorder recorder(engine().texture_registrar(registrar_));
  engine().TakeCallLog();
  TextureRegistrar& textures = recorder;

  EXPECT_TRUE(textures.UnregisterTexture(42));

  EXPECT_THAT(recorder.calls, ElementsAre(std::make_pair(int64_t{42}, false)));
  EXPECT_THAT(engine().TakeCallLog(), IsEmpty());
}

// The engine is held inside a pull of the first texture while both are unregistered. Completions
// must wait for CompleteUnregistrations, run in unregistration order, and each be destroyed after
// its single call.
TEST_F(TextureRegistrarTest, ACompletionRunsOnceWhenTheEngineIsDoneAndNotBefore) {
  TextureVariant first{ConstantPixelBuffer(0)};
  TextureVariant second{ConstantPixelBuffer(1)};
  const int64_t first_id = Register(first);
  const int64_t second_id = Register(second);
  // The engine is busy with a frame of the first texture while both are unregistered.
  engine().HoldNextPull(registrar_, first_id);
  ASSERT_TRUE(textures_->MarkTextureFrameAvailable(first_id));
  // The 30-second bound makes a pull that never starts fail the test instead of hanging it.
  ASSERT_TRUE(engine().WaitForHeldPull(std::chrono::seconds(30)).has_value());
  engine().TakeCallLog();
  // Only the first completion captures this. A use count of 2 means the engine still holds the
  // moved completion; 1 means it has been destroyed.
  auto witness = std::make_shared<int>(0);
  std::vector<std::string> completed;  // written on the engine's raster thread

  textures_->UnregisterTexture(first_id, [witness, &completed] { completed.push_back("first"); });
  textures_->UnregisterTexture(second_id, [&completed] { completed.push_back("second"); });

  EXPECT_THAT(engine().TakeCallLog(), ElementsAre(kUnregister, kUnregister));
  EXPECT_THAT(RegisteredIds(), IsEmpty());
  EXPECT_THAT(completed, IsEmpty()) << "a completion ran during a pull";
  EXPECT_EQ(witness.use_count(), 2) << "the completion was not kept for the engine";
  engine().ReleaseHeldPull();
  EXPECT_EQ(engine().CompleteUnregistrations(), 2u);
  EXPECT_THAT(completed, ElementsAre("first", "second"));
  EXPECT_EQ(witness.use_count(), 1) << "the completion was not destroyed after its call";

  // A second round finds nothing left, so each completion reached the engine once.
  EXPECT_EQ(engine().CompleteUnregistrations(), 0u);
  EXPECT_EQ(completed.size(), 2u);
}

// An exception from a texture's function or a completion ends the process where the engine
// called in, rather than unwind through the engine's C frames. The functions throw only once
// armed, which happens in the dying process alone.
using TextureRegistrarDeathTest = TextureRegistrarTest;

// Each case sets armed inside EXPECT_DEATH's child process only, so armed stays false here and the
// textures answer normally when the registrar ends.
TEST_F(TextureRegistrarDeathTest, AnExceptionFromATextureOrACompletionEndsTheProcess) {
  bool armed = false;
  TextureVariant pixels{PixelBufferTexture([&](size_t, size_t) {
    if (armed) throw 1;
    return FakeBuffer(0);
  })};
  TextureVariant surface{GpuSurfaceTexture(1, [&](size_t, size_t) {
    if (armed) throw 2;
    return FakeSurface(0);
  })};
  const int64_t pixels_id = Register(pixels);
  const int64_t surface_id = Register(surface);
  const struct {
    const char* name;
    std::function<void()> engine_calls_in;
  } kCases[] = {
      {"pixel buffer", [&] { engine().RequestPixelBuffer(registrar_, pixels_id, 1, 1); }},
      {"GPU surface", [&] { engine().RequestGpuSurface(registrar_, surface_id, 1, 1); }},
      {"completion",
       [&] {
         // The completion runs only when CompleteUnregistrations calls it, so the throw happens on
         // the engine's callback path, not inside UnregisterTexture.
         textures_->UnregisterTexture(pixels_id, [&] {
           if (armed) throw 3;
         });
         engine().CompleteUnregistrations();
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          armed = true;
          c.engine_calls_in();
        },
        velmoran_testing::kTerminatedByException);
  }
  EXPECT_FALSE(armed);
  EndRegistrar();
}

// A second registrar on the same handle and the fixture's own are both destroyed while a texture
// is still registered; the engine sees no calls and still pulls the texture through its variant.
TEST_F(TextureRegistrarTest, CreatingAndDestroyingTheRegistrarTellsTheEngineNothing) {
  TextureVariant texture{ConstantPixelBuffer(0)};
  const int64_t id = Register(texture);
  FlutterDesktopTextureRegistrarRef handle = engine().texture_registrar(registrar_);
  engine().TakeCallLog();

  auto other = std::make_unique<TextureRegistrarImpl>(handle);
  EXPECT_EQ(other->engine_texture_registrar(), handle);
  other.reset();
  // Leaves textures_ null; only engine calls follow, so nothing here uses it again.
  textures_.reset();

  EXPECT_THAT(engine().TakeCallLog(), IsEmpty());
  EXPECT_THAT(RegisteredIds(), ElementsAre(id)) << "textures outlive the registrar object";
  EXPECT_EQ(engine().RequestPixelBuffer(registrar_, id, 1, 1), FakeBuffer(0));
  EndRegistrar();
}

// Registration takes a texture as it is; if it cannot answer when the engine asks, because it
// holds no function or no longer holds the kind it was registered as, the engine gets null
// instead of the process ending.
TEST_F(TextureRegistrarTest, ATextureThatCannotAnswerGivesTheEngineNull) {
  // Stays 0 only if a pull for one kind never reaches a texture that now holds the other kind.
  int replacement_calls = 0;
  auto pixel_replacement = [&](size_t, size_t) {
    ++replacement_calls;
    return FakeBuffer(1);
  };
  auto surface_replacement = [&](size_t, size_t) {
    ++replacement_calls;
    return FakeSurface(1);
  };
  struct Row {
    const char* name;
    TextureVariant registered;
    std::function<void(TextureVariant&)> change;  // after registration
  };
  const Row rows[] = {
      {"pixel buffer texture without a function", TextureVariant{PixelBufferTexture(nullptr)},
       [](TextureVariant&) {}},
      {"GPU surface texture without a function", TextureVariant{GpuSurfaceTexture(1, nullptr)},
       [](TextureVariant&) {}},
      {"pixel buffer texture replaced by a GPU surface texture",
       TextureVariant{ConstantPixelBuffer(0)},
       [&](TextureVariant& texture) {
         texture.emplace<GpuSurfaceTexture>(1, surface_replacement);
       }},
      {"GPU surface texture replaced by a pixel buffer texture",
       TextureVariant{GpuSurfaceTexture(1, [](size_t, size_t) { return FakeSurface(0); })},
       [&](TextureVariant& texture) { texture.emplace<PixelBufferTexture>(pixel_replacement); }},
      {"pixel buffer texture left valueless", TextureVariant{ConstantPixelBuffer(0)},
       [](TextureVariant& texture) {
         MakeValueless(texture);
         ASSERT_TRUE(texture.valueless_by_exception());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A copy, since the rows are const, so each row registers and changes a variant of its own.
    TextureVariant texture = row.registered;
    // Taken before the change, because the engine pulls by the kind that was registered, not the
    // kind the variant holds afterwards.
    const bool pixel_buffer = texture.index() == 0;
    const int64_t id = Register(texture);
    row.change(texture);

    const void* answer =
        pixel_buffer ? static_cast<const void*>(engine().RequestPixelBuffer(registrar_, id, 4, 4))
                     : static_cast<const void*>(engine().RequestGpuSurface(registrar_, id, 4, 4));

    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(replacement_calls, 0) << "the engine reached a texture of the other kind";
    // Unregistered before this iteration's copy is destroyed.
    textures_->UnregisterTexture(id);
  }
}

}  // namespace
}  // namespace flutter
