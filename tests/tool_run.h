#ifndef VELMORAN_TESTS_TOOL_RUN_H_
#define VELMORAN_TESTS_TOOL_RUN_H_

// For the tests of velmoran-host: the tool run in-process with what it printed and reported, and
// the values and bytes the tests compare with.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/host_command.h"
#include "cli/shared_library.h"
#include "codec/byte_streams.h"
#include "codec/diagnostic.h"
#include "codec/encodable_value.h"
#include "codec/standard_codec_serializer.h"
#include "readout/hex.h"
#include "tests/stderr_capture.h"

namespace velmoran_host::cli {

inline const std::string kInvalidRead(flutter::kInvalidReadDiagnostic);

inline std::vector<uint8_t> Encode(const flutter::EncodableValue& value) {
  std::vector<uint8_t> bytes;
  flutter::ByteBufferStreamWriter writer(&bytes);
  flutter::StandardCodecSerializer::GetInstance().WriteValue(value, &writer);
  return bytes;
}

inline flutter::EncodableValue Decode(const std::vector<uint8_t>& bytes) {
  flutter::ByteBufferStreamReader reader(bytes.data(), bytes.size());
  return flutter::StandardCodecSerializer::GetInstance().ReadValue(&reader);
}

inline std::vector<uint8_t> Bytes(const std::string& hex) {
  velmoran::ParsedHex parsed = velmoran::ParseHex(hex);
  EXPECT_TRUE(parsed.ok) << hex << ": " << parsed.error;
  return parsed.bytes;
}

inline flutter::EncodableValue List(std::initializer_list<flutter::EncodableValue> elements) {
  return flutter::EncodableValue(flutter::EncodableList(elements));
}

inline std::string Nested(const std::string& open, int depth, const std::string& inner,
                          const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// One run of the tool: what it printed, what it reported, and the library's own diagnostic lines.
struct ToolRun {
  int exit_code;
  std::string out;
  std::string err;
  std::vector<std::string> diagnostics;
};

inline ToolRun RunTool(const std::vector<std::string>& arguments,
                       const HostEnvironment& environment, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  run.diagnostics = velmoran_testing::StderrLinesOf(
      [&] { run.exit_code = RunHostCommand(arguments, environment, in, out, err); });
  run.out = out.str();
  run.err = err.str();
  return run;
}

inline HostEnvironment NoPluginEnvironment() { return HostEnvironment{}; }

inline ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& input = "") {
  return RunTool(arguments, NoPluginEnvironment(), input);
}

// Bad input is reported on exactly one line, and nothing is printed as a result.
inline void ExpectOneLineReport(const ToolRun& run, int exit_code) {
  EXPECT_EQ(run.exit_code, exit_code);
  EXPECT_EQ(run.out, "");
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_THAT(run.err, ::testing::StartsWith("velmoran-host: "));
}

// The tool run against a plugin that answers what a well-made plugin never does, with a short
// answer time since some of its channels never answer.
inline HostEnvironment MisbehavingPlugin() {
  HostEnvironment environment{"", "", VELMORAN_TEST_MISBEHAVING_PLUGIN_PATH};
  environment.answer_timeout = std::chrono::milliseconds(50);
  return environment;
}

// Runs commands against the tests' stream plugin and counts its stream handler's calls.
inline constexpr char kStreamEntry[] = "VelmoranStreamTestPluginRegisterWithRegistrar";

class StreamCommandTest : public ::testing::Test {
 protected:
  StreamCommandTest() {
    std::string error;
    library_ = SharedLibrary::Load(VELMORAN_TEST_STREAM_PLUGIN_PATH, &error);
    EXPECT_NE(library_, nullptr) << error;
    if (library_ != nullptr) {
      get_counts_ =
          library_->FindFunction<void (*)(int32_t*, int32_t*)>("VelmoranStreamTestPluginGetCounts");
    }
    EXPECT_NE(get_counts_, nullptr);
  }

  // Runs the command with the stream plugin and its registration function, and tells how often
  // the plugin's stream handler saw listen and cancel meanwhile.
  ToolRun Run(const std::string& command, std::vector<std::string> arguments,
              std::pair<int32_t, int32_t>* handler_calls = nullptr, const std::string& input = "") {
    arguments.insert(arguments.begin(), {command, "--entry", kStreamEntry});
    int32_t listens = 0;
    int32_t cancels = 0;
    if (get_counts_ != nullptr) get_counts_(&listens, &cancels);
    ToolRun run =
        RunTool(arguments, HostEnvironment{"", "", VELMORAN_TEST_STREAM_PLUGIN_PATH}, input);
    int32_t listens_after = 0;
    int32_t cancels_after = 0;
    if (get_counts_ != nullptr) get_counts_(&listens_after, &cancels_after);
    if (handler_calls != nullptr)
      *handler_calls = {listens_after - listens, cancels_after - cancels};
    return run;
  }

  std::unique_ptr<SharedLibrary> library_;
  void (*get_counts_)(int32_t*, int32_t*) = nullptr;
};

}  // namespace velmoran_host::cli

#endif  // VELMORAN_TESTS_TOOL_RUN_H_
