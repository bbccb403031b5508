// The command line as a whole: help, commands and options.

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

using flutter::EncodableValue;
using ::testing::HasSubstr;
using velmoran::FormatHex;

// --- the command line ---------------------------------------------------------------------

TEST(CommandLineTest, HelpPrintsTheUsage) {
  // The help word sits in a different place in each row: alone, as the command, after a command,
  // and after an operand. All of them must print exactly the usage text with nothing on err,
  // because the help scan runs before any command parses its options.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"},
                                                    {"-h"},
                                                    {"help"},
                                                    {"call", "--help"},
                                                    {"decode", "00", "--help"}}) {
    // The last argument is the help word in every row, so it names the failing case.
    SCOPED_TRACE(arguments.back());
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, UsageText());
    EXPECT_EQ(run.err, "");
  }
  // The usage must mention at least these commands, so a help text that lost a section is caught.
  EXPECT_THAT(UsageText(), HasSubstr("velmoran-host call"));
  EXPECT_THAT(UsageText(), HasSubstr("velmoran-host decode"));
  EXPECT_THAT(UsageText(), HasSubstr("velmoran-host encode"));
  EXPECT_THAT(UsageText(), HasSubstr("velmoran-host session"));
}

// Each row pairs an argument list with a fragment that the single report line on err must contain;
// every row must exit with kExitUsage. For example, "18446744073709551615" is one above the signed
// 64-bit maximum.
TEST(CommandLineTest, BadInputGetsOneLineAndExitCodeOne) {
  const struct {
    std::vector<std::string> arguments;
    const char* report;
  } kCases[] = {
      {{}, "no command"},
      {{"frob"}, "unknown command \"frob\""},
      {{"encode", "--as", "call", "1"}, "encode has no option --as"},
      {{"decode", "--plugin", "x", "00"}, "decode has no option --plugin"},
      {{"call", "--bogus", "m"}, "call has no option --bogus"},
      {{"call", "--channel", "a", "--channel=b", "m"}, "--channel is given twice"},
      {{"call", "m", "--plugin"}, "--plugin needs a value"},
      {{"call"}, "call needs a METHOD"},
      {{"encode"}, "encode needs JSON"},
      {{"decode"}, "decode needs HEX"},
      {{"decode", "--as", "blob", "00"}, "--as takes value, call or envelope, not \"blob\""},
      {{"encode", "[1,"}, "malformed JSON"},
      {{"encode", "18446744073709551615"}, "outside the signed 64-bit range"},
      {{"decode", "0d1"}, "malformed hex"},
      {{"decode", "0d", "0g"}, "malformed hex"},
      {{"call", "m", "{\"a\":"}, "ARGS: malformed JSON"},
      {{"call", "--windows-version", "6", "m"}, "--windows-version"},
  };
  // The same check runs for every row, so adding a case needs only a new row.
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.report);
    ToolRun run = RunTool(row.arguments);
    ExpectOneLineReport(run, kExitUsage);
    EXPECT_THAT(run.err, HasSubstr(row.report));
  }
}

// Operands that start with a dash are not options: negative numbers, and "--" ends options.
TEST(CommandLineTest, OnlyDoubleDashWordsAreOptions) {
  // "-1" is an operand read as the JSON number -1, which fits 32 bits and so encodes as int32_t.
  // After "--", the quoted word "--as" is a JSON string, not an option.
  EXPECT_EQ(RunTool({"encode", "-1"}).out, FormatHex(Encode(EncodableValue(int32_t{-1}))) + "\n");
  EXPECT_EQ(RunTool({"encode", "--", "\"--as\""}).out,
            FormatHex(Encode(EncodableValue("--as"))) + "\n");
}

}  // namespace
}  // namespace velmoran_host::cli
