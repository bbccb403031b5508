// The sizes a texture's frames are shown at, and the pixels sent at them.

#include "cli/texture_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmoran_host::cli {
namespace {

// A frame whose pixel (x, y) is (x, y, x + y, 255), so that each pixel says where it came from.
TextureFrame Numbered(size_t width, size_t height) {
  TextureFrame frame{width, height, std::vector<uint8_t>(width * height * 4)};
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      uint8_t* pixel = &frame.pixels[(y * width + x) * 4];
      pixel[0] = static_cast<uint8_t>(x);
      pixel[1] = static_cast<uint8_t>(y);
      pixel[2] = static_cast<uint8_t>(x + y);
      pixel[3] = 255;
    }
  }
  return frame;
}

TEST(FitWidthTest, AFrameWiderThanTheLimitKeepsItsProportions) {
  const struct {
    size_t width, height, max_width, want_width, want_height;
  } kCases[] = {
      {1920, 1080, 0, 1920, 1080},  // no limit yet
      {1920, 1080, 1920, 1920, 1080},
      {320, 180, 369, 320, 180},  // fits
      {1920, 1080, 369, 369, 207},
      {1920, 1080, 960, 960, 540},
      {1000, 1, 10, 10, 1},  // never less than a row
      {0, 0, 10, 0, 0},
      {64, 0, 10, 64, 0},  // nothing to show
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(std::to_string(each.width) + "x" + std::to_string(each.height) + " in " +
                 std::to_string(each.max_width));
    const ShownSize size = FitWidth(each.width, each.height, each.max_width);
    EXPECT_EQ(size.width, each.want_width);
    EXPECT_EQ(size.height, each.want_height);
  }
}

// Every pixel sent is the frame's nearest one, at the frame's own size all of them as they are.
TEST(AppendPixelsAtTest, EachPixelIsTheFramesNearestOne) {
  const struct {
    size_t width, height;
    ShownSize size;
  } kCases[] = {{7, 5, {7, 5}}, {7, 5, {3, 2}}, {300, 200, {97, 64}}, {5, 3, {1, 1}}};
  for (const auto& each : kCases) {
    SCOPED_TRACE(std::to_string(each.width) + "x" + std::to_string(each.height) + " at " +
                 std::to_string(each.size.width) + "x" + std::to_string(each.size.height));
    const TextureFrame frame = Numbered(each.width, each.height);
    std::string out = "head";
    AppendPixelsAt(frame, each.size, &out);
    ASSERT_EQ(out.size(), 4 + each.size.width * each.size.height * 4);
    EXPECT_EQ(out.substr(0, 4), "head");
    for (size_t y = 0; y < each.size.height; ++y) {
      for (size_t x = 0; x < each.size.width; ++x) {
        const size_t from_x = x * each.width / each.size.width;
        const size_t from_y = y * each.height / each.size.height;
        const std::string got = out.substr(4 + (y * each.size.width + x) * 4, 4);
        const std::string want(
            reinterpret_cast<const char*>(&frame.pixels[(from_y * each.width + from_x) * 4]), 4);
        ASSERT_EQ(got, want) << "pixel (" << x << ", " << y << ")";
      }
    }
  }
}

}  // namespace
}  // namespace velmoran_host::cli
