// texture, against the tests' texture plugin; the CRC-32 and the PNG file it writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "cli/texture_frames.h"
#include "tests/tool_run.h"

namespace velmoran_host::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This is the channel the tests' texture plugin listens on, and every run below uses it.
constexpr char kChannel[] = "velmoran_test/texture";

// Runs texture with the texture plugin; *waits gets what the tool waited for, in order.
ToolRun RunTexture(std::vector<std::string> arguments,
                   std::chrono::milliseconds answer_timeout = std::chrono::seconds(30),
                   std::vector<std::string>* waits = nullptr) {
  // Each run becomes "texture --channel velmoran_test/texture" followed by the test's own
  // arguments.
  arguments.insert(arguments.begin(), {"texture", "--channel", kChannel});
  HostEnvironment environment{"", "", VELMORAN_TEST_TEXTURE_PLUGIN_PATH};
  environment.answer_timeout = answer_timeout;
  if (waits != nullptr) {
    waits->clear();
    // on_wait is called with each thing the tool waits for, such as "frame of texture 1", so a
    // test can prove that no wait happened.
    environment.on_wait = [waits](const std::string& what) { waits->push_back(what); };
  }
  return RunTool(arguments, environment);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A missing file gives an empty vector, which the tests use to show that no file was written.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

TEST(TextureFramesTest, Crc32IsZlibs) {
  const std::string check = "123456789";
  // 0xCBF43926 is the standard CRC-32 check value of "123456789", and empty input gives 0. A 2x1
  // frame has 8 bytes, four per pixel.
  EXPECT_EQ(Crc32(std::vector<uint8_t>(check.begin(), check.end())), 0xCBF43926u);
  EXPECT_EQ(Crc32({}), 0u);
  EXPECT_EQ(DescribeFrame({2, 1, std::vector<uint8_t>(8, 7)}), "2x1 crc32 4cd8290e");
}

TEST(TextureCommandTest, PrintsTheFrameAndWritesItAsAPng) {
  const std::string png = ::testing::TempDir() + "velmoran_texture_test.png";
  // Removing the file first keeps a PNG left by an earlier run from passing the test.
  std::remove(png.c_str());
  ToolRun run = RunTexture({"--png", png, "single", R"({"width": 2, "height": 1, "value": 7})"});
  EXPECT_EQ(run.exit_code, kExitOk) << run.err;
  EXPECT_EQ(run.out, "frame 1: 2x1 crc32 4cd8290e\n");
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.diagnostics, IsEmpty());

  const std::vector<uint8_t> bytes = ReadFile(png);
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                          &height, &channels, 4);
  ASSERT_NE(pixels, nullptr) << "no PNG file at " << png;
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  EXPECT_EQ(channels, 4);
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 8), std::vector<uint8_t>(8, 7));
  stbi_image_free(pixels);
  std::remove(png.c_str());
}

TEST(TextureCommandTest, PrintsALinePerPullOfAStreamUpToTheCount) {
  ToolRun run = RunTexture({"--count", "3", "stream", R"({"width": 16, "height": 8})"});
  EXPECT_EQ(run.exit_code, kExitOk) << run.err;
  // Every frame of the stream is whole: all its bytes are the frame's number.
  std::set<std::string> whole_frames;
  // Each stream frame fills all 16*8*4 = 512 bytes with one value from 0 to 255, so these 256
  // descriptions cover every whole frame. A line matching none of them would be a mixed frame.
  for (int value = 0; value < 256; ++value) {
    whole_frames.insert(DescribeFrame({16, 8, std::vector<uint8_t>(16 * 8 * 4, value)}));
  }
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  long long previous = 0;
  for (std::string line; std::getline(out, line);) {
    SCOPED_TRACE(line);
    long long pull = 0;
    char described[64] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "frame %lld: %63[^\n]", &pull, described), 2);
    // Pull numbers only grow, but they may skip, since pulls that come between two lines share one
    // line.
    EXPECT_GT(pull, previous);
    previous = pull;
    EXPECT_EQ(whole_frames.count(described), 1u);
    lines.push_back(line);
  }
  // --count 3 stops after exactly three lines.
  EXPECT_EQ(lines.size(), 3u);
}

TEST(TextureCommandTest, WhatGivesNoFrameIsReported) {
  // Under --seconds an idle texture just ends the run with exit 0, but a PNG asked for then has
  // nothing to write. An empty frame is still printed before its PNG is refused.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
    const char* err;  // empty: nothing
    const char* out = "";
  } kCases[] = {
      {"no pull in the answer time",
       {"idle"},
       kExitPluginFault,
       "velmoran-host: no frame of texture 1 within 50 ms; the plugin marked no frame of it "
       "available\n"},
      {"no pull within the seconds", {"--seconds", "0.05", "idle"}, kExitOk, ""},
      {"no pull, a picture asked for",
       {"--seconds", "0.05", "--png", "unwritten.png", "idle"},
       kExitPluginFault,
       "velmoran-host: no frame to write to unwritten.png\n"},
      {"an empty frame as a picture",
       {"--png", "unwritten.png", "single", R"({"width": 0, "height": 3, "value": 1})"},
       kExitUsage,
       "velmoran-host: the frame is empty (0x3), no picture to write\n",
       "frame 1: 0x3 crc32 00000000\n"},
      {"no count",
       {"--count", "0", "none"},
       kExitUsage,
       "velmoran-host: --count takes a whole number from 1 to 4294967295, not \"0\"\n"},
      {"no method",
       {},
       kExitUsage,
       "velmoran-host: texture needs a METHOD (velmoran-host --help)\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The 50 ms answer time keeps the failing cases short and appears in the message as "within 50
    // ms".
    ToolRun run = RunTexture(c.arguments, std::chrono::milliseconds(50));
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, c.out);
  }
  // No case may leave unwritten.png in the working directory.
  EXPECT_TRUE(ReadFile("unwritten.png").empty());
}

// An answer that names no texture of the plugin has no frame to wait for: it is reported at once,
// on one line that says what it was, and the tool waits for no frame. A texture that exists but
// gives no frame is waited for, and only then reported.
TEST(TextureCommandTest, AnAnswerThatIsNoTextureIsReportedWithoutAWait) {
  const std::string kNoTexture = ", which is no texture of this plugin";
  // Each answer here fails before any frame is waited for. Only an integer answer is checked
  // against the plugin's textures and gets their list appended, and "none" answers 0, which is
  // such an integer.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string err;
  } kCases[] = {
      {"a string", {"echo", "\"87\""}, "echo answered \"87\"" + kNoTexture},
      {"a list", {"echo", "[1]"}, "echo answered [1]" + kNoTexture},
      {"null", {"echo"}, "echo answered null" + kNoTexture},
      {"a number no texture has",
       {"echo", "87"},
       "echo answered 87" + kNoTexture + " (it has none registered)"},
      {"a number no texture has, with --seconds",
       {"--seconds", "5", "echo", "87"},
       "echo answered 87" + kNoTexture + " (it has none registered)"},
      {"no id", {"none"}, "none answered 0" + kNoTexture + " (it has none registered)"},
      {"an error",
       {"single", "{}"},
       "single answered error {\"code\": \"bad_arguments\", \"message\": \"width: expected an "
       "integer from 0 to 4096, got nothing\", \"details\": null}" +
           kNoTexture},
      {"not implemented", {"other"}, "other answered not implemented" + kNoTexture},
      {"a texture unregistered before the answer",
       {"unregistered"},
       "unregistered answered 1" + kNoTexture + " (it has none registered)"},
      {"a GPU surface texture",
       {"gpu"},
       "gpu answered 1, a GPU surface texture; texture shows the frames of pixel-buffer textures "
       "only"},
  };
  std::vector<std::string> waits;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ToolRun run = RunTexture(c.arguments, std::chrono::milliseconds(50), &waits);
    EXPECT_EQ(run.exit_code, kExitPluginFault);
    EXPECT_EQ(run.err, "velmoran-host: " + c.err + "\n");
    EXPECT_EQ(run.out, "");
    // An empty wait record means the report came before any frame was waited for.
    EXPECT_THAT(waits, IsEmpty());
  }

  // An idle texture does exist, so exactly one wait is noted before the no-frame report.
  ToolRun run = RunTexture({"idle"}, std::chrono::milliseconds(50), &waits);
  EXPECT_EQ(run.exit_code, kExitPluginFault);
  EXPECT_THAT(waits, ElementsAre("frame of texture 1"));
}

// A session's texture lines print their frames after the channel, as its other lines print; an
// answer that is a number beside the plugin's textures is reported with the textures it has.
TEST(TextureCommandTest, ASessionShowsTexturesToo) {
  HostEnvironment environment{"", "", VELMORAN_TEST_TEXTURE_PLUGIN_PATH};
  // The session runs three lines. The single texture prints one frame, the call to idle answers 2
  // as an ordinary call, and echo 3 then fails, listing textures 1 and 2 registered earlier in the
  // same session. That failure makes the exit code kExitPluginFault.
  ToolRun run = RunTool({"session"}, environment,
                        "texture --channel velmoran_test/texture single "
                        "{\"width\": 2, \"height\": 1, \"value\": 7}\n"
                        "call --channel velmoran_test/texture idle\n"
                        "texture --channel velmoran_test/texture echo 3\n");
  EXPECT_EQ(run.exit_code, kExitPluginFault);
  EXPECT_EQ(run.out,
            "velmoran_test/texture: frame 1: 2x1 crc32 4cd8290e\n"
            "velmoran_test/texture: 2\n");
  EXPECT_EQ(run.err,
            "velmoran-host: echo answered 3, which is no texture of this plugin (its textures: 1, "
            "2)\n");
}

}  // namespace
}  // namespace velmoran_host::cli
