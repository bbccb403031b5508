// send, against the tests' stream plugin.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace velmoran_host::cli {
namespace {

using ::testing::IsEmpty;

// The echo channel hands back what it gets, so each line is the message's decoded value.
// 4294967296, one past the 32-bit range, prints unchanged, and the map's keys come back as a then
// b.
TEST_F(StreamCommandTest, SendPrintsTheAnswer) {
  const struct {
    const char* json;
    const char* out;
  } kCases[] = {
      {"null", "null\n"},
      {"\"10\"", "\"10\"\n"},
      {"4294967296", "4294967296\n"},
      {R"({"b": [true, 1.5], "a": {}})", R"({"a": {}, "b": [true, 1.5]})"
                                         "\n"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.json);
    ToolRun run = Run("send", {"velmoran_test/echo", row.json});
    EXPECT_EQ(run.exit_code, kExitOk) << run.err;
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.diagnostics, IsEmpty());
  }
}

}  // namespace
}  // namespace velmoran_host::cli
