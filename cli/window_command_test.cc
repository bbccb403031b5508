// window, against the tests' window plugin.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace velmoran_host::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The window event test plugin's registration function, passed with --entry on every run against
// VELMORAN_TEST_WINDOW_EVENT_PLUGIN_PATH.
constexpr char kWindowEntry[] = "VelmoranWindowEventTestPluginRegisterWithRegistrar";

ToolRun RunWindow(const std::vector<std::string>& operands, const std::string& plugin,
                  const std::string& entry, const std::string& input = "") {
  // The first operand is the command name and goes before --plugin and --entry, with the rest
  // after them. So {"window", "1"} runs window --plugin P --entry E 1, and no operands run a bare
  // window.
  std::vector<std::string> arguments = {operands.empty() ? "window" : operands[0], "--plugin",
                                        plugin, "--entry", entry};
  arguments.insert(arguments.end(), operands.begin() + (operands.empty() ? 0 : 1), operands.end());
  return RunTool(arguments, NoPluginEnvironment(), input);
}

TEST(WindowCommandTest, PrintsTheResultOfTheHandlerOrNotHandled) {
  // For message 0x8000 every expected result equals WPARAM minus LPARAM read as signed, such as 5
  // - 3 = 2 and 0 - (-1) = 1. Messages 0x400, 0 and 0x8001 are left unhandled.
  const struct {
    std::vector<std::string> operands;
    const char* out;
  } kCases[] = {
      {{"window", "0x8000", "5", "3"}, "handled 2\n"},
      {{"window", "32768", "1", "3"}, "handled -2\n"},
      {{"window", "0X8000", "0xA"}, "handled 10\n"},
      {{"window", "0x8000", "0", "0xFFFFFFFFFFFFFFFF"}, "handled 1\n"},
      {{"window", "0x8000", "18446744073709551615"}, "handled -1\n"},
      {{"window", "0x8000"}, "handled 0\n"},
      {{"window", "0x400", "1", "2"}, "not handled\n"},
      {{"window", "0", "0"}, "not handled\n"},
      {{"window", "0x8001"}, "not handled\n"},
  };
  for (const auto& row : kCases) {
    // Each row's last operand tells a failing row apart in the output.
    SCOPED_TRACE(row.operands.back());
    ToolRun run = RunWindow(row.operands, VELMORAN_TEST_WINDOW_EVENT_PLUGIN_PATH, kWindowEntry);
    EXPECT_EQ(run.exit_code, kExitOk) << run.err;
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
    // A successful send writes no diagnostics either.
    EXPECT_THAT(run.diagnostics, IsEmpty());
  }
}

// A plugin without a delegate leaves every message to the window.
TEST(WindowCommandTest, APluginWithoutADelegateHandlesNothing) {
  ToolRun run = RunWindow({"window", "0x8000", "5"}, VELMORAN_TEST_COUNTER_PLUGIN_PATH,
                          "VelmoranCounterTestPluginRegisterWithRegistrar");
  EXPECT_EQ(run.exit_code, kExitOk) << run.err;
  EXPECT_EQ(run.out, "not handled\n");
  EXPECT_EQ(run.err, "");
}

TEST(WindowCommandTest, BadNumbersAreRefusedWithOneLine) {
  // Rows cover the operand count and values one past each limit (4294967296 for MESSAGE,
  // 18446744073709551616 for WPARAM). They also cover signs, spaces, exponents, bad hex and empty
  // text. For --lparam-string they cover a wrong count, a lone lead byte, an overlong encoding, an
  // encoded surrogate and an embedded NUL.
  const struct {
    std::vector<std::string> operands;
    const char* report;
  } kCases[] = {
      {{"window"}, "window takes a MESSAGE, optionally WPARAM and LPARAM"},
      {{"window", "1", "2", "3", "4"}, "window takes a MESSAGE, optionally WPARAM and LPARAM"},
      {{"window", "4294967296"}, "MESSAGE takes a whole number from 0 to 4294967295"},
      {{"window", "0x100000000"}, "MESSAGE takes a whole number"},
      {{"window", "-1"}, "MESSAGE takes a whole number"},
      {{"window", "0x"}, "MESSAGE takes a whole number"},
      {{"window", "0x1G"}, "MESSAGE takes a whole number"},
      {{"window", "1e3"}, "MESSAGE takes a whole number"},
      {{"window", ""}, "MESSAGE takes a whole number"},
      {{"window", "1", "18446744073709551616"}, "WPARAM takes a whole number"},
      {{"window", "1", "0x10000000000000000"}, "WPARAM takes a whole number"},
      {{"window", "1", "+2"}, "WPARAM takes a whole number"},
      {{"window", "1", "2", " 3"}, "LPARAM takes a whole number"},
      {{"window", "1", "2", "99999999999999999999"}, "LPARAM takes a whole number"},
      {{"window", "--lparam-string", "x"}, "window --lparam-string TEXT takes a MESSAGE"},
      {{"window", "--lparam-string", "x", "0x1A", "0", "5"},
       "window --lparam-string TEXT takes a MESSAGE, optionally WPARAM, and no LPARAM"},
      {{"window", "--lparam-string", "\xC3", "0x1A"}, "--lparam-string takes UTF-8 text"},
      {{"window", "--lparam-string", "\xC0\x80", "0x1A"}, "--lparam-string takes UTF-8 text"},
      {{"window", "--lparam-string", "\xED\xA0\x80", "0x1A"}, "--lparam-string takes UTF-8"},
      {{"window", "--lparam-string", std::string("a\0b", 3), "0x1A"},
       "--lparam-string takes UTF-8 text without NUL characters"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.operands.back());
    ToolRun run = RunWindow(row.operands, VELMORAN_TEST_WINDOW_EVENT_PLUGIN_PATH, kWindowEntry);
    ExpectOneLineReport(run, kExitUsage);
    // Reports are matched by substring, since some end with the help hint and the number reports
    // quote the operand.
    EXPECT_THAT(run.err, HasSubstr(row.report));
  }
  // Needs no plugin. --channel is not among the window command's options and is refused with the
  // same one-line usage report.
  ToolRun run = RunTool({"window", "--channel", "x", "1"});
  ExpectOneLineReport(run, kExitUsage);
  EXPECT_THAT(run.err, HasSubstr("window has no option --channel"));
}

// In a session, the delegates see every message, handled or not, and what they send meanwhile
// prints as it does for the other commands.
TEST(WindowCommandTest, ASessionSendsWindowMessagesToo) {
  // The session reads one command per input line. The bad WPARAM on the last line makes the run
  // exit with kExitUsage and adds nothing to the output.
  ToolRun run = RunWindow({"session"}, VELMORAN_TEST_WINDOW_EVENT_PLUGIN_PATH, kWindowEntry,
                          "listen velmoran_test/window_events\n"
                          "window 0x400 1 2\n"
                          "window 0x8000 7 0xFFFFFFFFFFFFFFFF\n"
                          "window 0x8000 x\n");
  EXPECT_EQ(run.exit_code, kExitUsage);
  // After each result comes the event the delegate sent while handling the message: the message in
  // decimal, WPARAM, and LPARAM read as signed. So 0xFFFFFFFFFFFFFFFF shows as -1, and 7 - (-1)
  // gives handled 8.
  EXPECT_EQ(run.out,
            "velmoran_test/window_events: listening\n"
            "window: not handled\n"
            "velmoran_test/window_events event: [1024, 1, 2]\n"
            "window: handled 8\n"
            "velmoran_test/window_events event: [32768, 7, -1]\n");
  EXPECT_THAT(run.err, HasSubstr("WPARAM takes a whole number"));
}

// --lparam-string: LPARAM points to the text in UTF-16, null-terminated, while the delegates see
// it, as the system sends WM_SETTINGCHANGE's setting name; characters past U+FFFF as surrogate
// pairs.
TEST(WindowCommandTest, AStringLparamReachesTheDelegateInUtf16) {
  // --lparam-string is accepted before or after the numbers and with an empty value after =.
  // Leaving it out makes LPARAM a plain 0.
  ToolRun run = RunWindow({"session"}, VELMORAN_TEST_WINDOW_EVENT_PLUGIN_PATH, kWindowEntry,
                          "listen velmoran_test/window_events\n"
                          "window --lparam-string ImmersiveColorSet 0x1A\n"
                          "window 0x1A 3 --lparam-string '\xC3\xA9\xF0\x9F\x98\x80'\n"
                          "window --lparam-string= 0x1A\n"
                          "window 0x1A\n");
  EXPECT_EQ(run.exit_code, kExitOk) << run.err;
  // The string arrives as UTF-16 code units: ImmersiveColorSet as its ASCII codes, é as 233,
  // U+1F600 as the pair 55357, 56832, and the empty string as an empty list. Without the option
  // the event shows the number 0 instead of a list.
  EXPECT_EQ(run.out,
            "velmoran_test/window_events: listening\n"
            "window: not handled\n"
            "velmoran_test/window_events event: [26, 0, [73, 109, 109, 101, 114, 115, 105, 118, "
            "101, 67, 111, 108, 111, 114, 83, 101, 116]]\n"
            "window: not handled\n"
            "velmoran_test/window_events event: [26, 3, [233, 55357, 56832]]\n"
            "window: not handled\n"
            "velmoran_test/window_events event: [26, 0, []]\n"
            "window: not handled\n"
            "velmoran_test/window_events event: [26, 0, 0]\n");
  EXPECT_EQ(run.err, "");
}

// Two plugins of one library, each registered through its own function on a registrar of its
// own: the first one's delegate lets the message go on, the second handles it.
TEST(WindowCommandTest, TwoPluginsOfOneLibraryBothSeeTheMessage) {
  const std::string library = VELMORAN_TEST_WINDOW_PLUGIN_PATH;
  // After the window message, each plugin is asked over its own channel what it saw.
  ToolRun run = RunTool({"session", "--plugin", library, "--entry",
                         "VelmoranWindowTestFirstPluginRegisterWithRegistrar", "--plugin", library,
                         "--entry", "VelmoranWindowTestSecondPluginRegisterWithRegistrar"},
                        "window 0x8001\n"
                        "call --channel velmoran_test/window/first seen\n"
                        "call --channel velmoran_test/window/second seen\n");
  EXPECT_EQ(run.exit_code, kExitOk) << run.err;
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // Exactly three lines: the window result and one reply per call.
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "window: handled 42");
  // What else the window got meanwhile (the system's own messages, on Windows) may be there too.
  EXPECT_THAT(lines[1], ::testing::StartsWith("velmoran_test/window/first: ["));
  // 32769 is 0x8001 in decimal. Each reply must include it, showing the first plugin saw the
  // message even though the second handled it.
  EXPECT_THAT(lines[1], HasSubstr("32769"));
  EXPECT_THAT(lines[2], ::testing::StartsWith("velmoran_test/window/second: ["));
  EXPECT_THAT(lines[2], HasSubstr("32769"));
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace velmoran_host::cli
