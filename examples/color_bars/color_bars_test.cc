// The color_bars plugin through velmoran::testing: registered as the application registers it,
// its frames read as the engine pulls them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <testing/plugin_test.h>
#include <velmoran/sdk.h>

#include "color_bars.h"
#include "color_bars_plugin.h"

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using velmoran_testing::Envelope;

// Builds a map argument from key and value pairs, with the keys as string values; a repeated key
// keeps the last value given.
EncodableValue Arguments(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map[EncodableValue(key)] = value;
  return EncodableValue(map);
}

// Pins single pixels of DrawFrame to fixed colours for chosen frame numbers and positions, so a
// change to the drawing shows up here first.
TEST(DrawFrameTest, PixelsFollowTheFrameNumber) {
  const struct {
    uint64_t n;
    size_t x;
    size_t y;
    std::vector<uint8_t> rgba;
  } kCases[] = {
      {0, 0, 0, {0, 0, 0, 255}},
      {1, 2, 3, {3, 3, 4, 255}},
      {100, 200, 300, {44, 44, 144, 255}},
      {257, 255, 1, {0, 1, 4, 255}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("frame " + std::to_string(c.n));
    // The frame is just large enough to hold the checked pixel at (x, y).
    const size_t width = c.x + 1;
    const size_t height = c.y + 1;
    // The 8 spare bytes per row put pixels in the wrong place for a drawing that ignored stride.
    const size_t stride = width * 4 + 8;  // rows need not be packed
    std::vector<uint8_t> frame(stride * height);
    color_bars::DrawFrame(c.n, width, height, frame.data(), stride);
    // For frame 1 at (2, 3) the frame is 3 by 4 with stride 20, so the pixel starts at byte 3 * 20
    // + 2 * 4 = 68.
    const uint8_t* pixel = frame.data() + c.y * stride + c.x * 4;
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), c.rgba);
  }
}

// Each test registers the plugin through its C export, as the application does, so calls go over
// the real "color_bars" channel.
class ColorBarsTest : public velmoran_testing::PluginTest {
 protected:
  void SetUp() override { RegisterPlugin(ColorBarsPluginRegisterWithRegistrar); }

  // Calls start and returns the texture id from a success answer. Any other answer records a
  // failure with the whole envelope printed and yields -1, which Start never stores, so later
  // calls on it fail instead of crashing.
  int64_t Start(const EncodableValue& arguments) {
    Envelope answer = Call("color_bars", "start", arguments);
    const std::optional<int64_t> id =
        answer.kind() == Envelope::Kind::kSuccess ? answer.value().AsInt64() : std::nullopt;
    EXPECT_TRUE(id.has_value()) << ::testing::PrintToString(answer);
    return id.value_or(-1);
  }
};

// For the defaults and for a small size, the first frame the engine pulls has the requested
// dimensions, is packed RGBA, and matches DrawFrame for its own frame number.
TEST_F(ColorBarsTest, TheEngineGetsWholeFramesOfTheBars) {
  const struct {
    const char* name;
    EncodableValue arguments;
    size_t width;
    size_t height;
  } kCases[] = {
      {"defaults", EncodableValue(), 640, 360},
      {"small and fast",
       Arguments({{"width", EncodableValue(7)},
                  {"height", EncodableValue(3)},
                  {"fps", EncodableValue(240)}}),
       7, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int64_t id = Start(c.arguments);
    TextureFrame frame = WaitForFrame(id);
    ASSERT_EQ(frame.width, c.width);
    ASSERT_EQ(frame.height, c.height);
    ASSERT_EQ(frame.pixels.size(), c.width * c.height * 4);
    // The frame's number, as far as the picture shows it, is the red of its first pixel.
    std::vector<uint8_t> expected(frame.pixels.size());
    // The engine's pixels are packed, so the expected frame is drawn with a stride of exactly
    // width * 4 so the two can be compared byte for byte.
    color_bars::DrawFrame(frame.pixels[0], c.width, c.height, expected.data(), c.width * 4);
    EXPECT_EQ(frame.pixels, expected);
  }
}

TEST_F(ColorBarsTest, StatsAddUpAndStopUnregisters) {
  const int64_t id = Start(Arguments({{"width", EncodableValue(16)},
                                      {"height", EncodableValue(16)},
                                      {"fps", EncodableValue(240)}}));
  WaitForFrame(id, 3);
  Envelope stats = Call("color_bars", "stats", Arguments({{"id", EncodableValue(id)}}));
  ASSERT_EQ(stats.kind(), Envelope::Kind::kSuccess) << ::testing::PrintToString(stats);
  const auto& counts = std::get<EncodableMap>(stats.value());
  const int64_t published = counts.at(EncodableValue("published")).AsInt64().value_or(-1);
  const int64_t drawn = counts.at(EncodableValue("drawn")).AsInt64().value_or(-1);
  const int64_t dropped = counts.at(EncodableValue("dropped")).AsInt64().value_or(-1);
  EXPECT_GE(drawn, 1);
  // The counters are read while the worker may still be publishing, so the check allows one
  // published frame not yet counted as drawn or dropped.
  EXPECT_TRUE(published == drawn + dropped || published == drawn + dropped + 1)
      << published << " published, " << drawn << " drawn, " << dropped << " dropped";

  EXPECT_EQ(Call("color_bars", "stop", Arguments({{"id", EncodableValue(id)}})),
            Envelope::Success());
  // After stop, no texture of this registrar remains with the engine, and stats on the old id is
  // refused.
  EXPECT_TRUE(engine().textures(registrar()).empty());
  EXPECT_EQ(Call("color_bars", "stats", Arguments({{"id", EncodableValue(id)}})).kind(),
            Envelope::Kind::kError);
}

// Each refusal must give both the code and the exact message; out-of-range, wrong-type,
// wrong-shape, missing and unknown-id arguments all go through the same channel.
TEST_F(ColorBarsTest, BadArgumentsAreRefused) {
  const struct {
    const char* method;
    EncodableValue arguments;
    const char* code;
    const char* message;
  } kCases[] = {
      {"start", Arguments({{"width", EncodableValue(0)}}), "bad_arguments",
       "width: expected an integer from 1 to 4096, got the integer 0"},
      {"start", Arguments({{"height", EncodableValue(4097)}}), "bad_arguments",
       "height: expected an integer from 1 to 4096, got the integer 4097"},
      {"start", Arguments({{"fps", EncodableValue("30")}}), "bad_arguments",
       "fps: expected an integer from 1 to 240, got the string \"30\""},
      {"start", EncodableValue(30), "bad_arguments",
       "arguments: expected null or a map, got the integer 30"},
      {"stop", EncodableValue(), "bad_arguments", "id: expected an integer, got nothing"},
      {"stats", Arguments({{"id", EncodableValue(1.0)}}), "bad_arguments",
       "id: expected an integer, got the double 1.0"},
      {"stop", Arguments({{"id", EncodableValue(99)}}), "unknown_texture",
       "no texture of this plugin has that id"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    Envelope answer = Call("color_bars", c.method, c.arguments);
    ASSERT_EQ(answer.kind(), Envelope::Kind::kError) << ::testing::PrintToString(answer);
    EXPECT_EQ(answer.code(), c.code);
    EXPECT_EQ(answer.message(), c.message);
  }
  // None of the refused starts left a texture registered.
  EXPECT_TRUE(engine().textures(registrar()).empty());
}

}  // namespace
