// listen, against the tests' stream plugin and a plugin that misbehaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "tests/tool_run.h"

namespace velmoran_host::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The pair in each row counts the listen and cancel calls that the stream plugin saw. Cancel is 0
// when the stream ended by itself or listen was refused, and 1 when the tool stopped it through
// --count or --seconds. "--count 0" prints nothing but still listens once and cancels once.
// "--seconds 0" still prints what came with the listen answer, because the printer drains arrived
// events before the deadline is checked.
TEST_F(StreamCommandTest, ListenPrintsEachEventUntilTheStreamEndsOrTheLimit) {
  const std::string kStream = "velmoran_test/events";
  const std::string kThree = R"({"events": ["10", {"a": [1, 2.5]}, null]})";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* out;
    std::pair<int32_t, int32_t> handler_calls;  // listen, cancel
  } kCases[] = {
      {"to the end of the stream",
       {kStream, R"({"events": ["10", 3], "error": ["E", "M", [7]], "end": true})"},
       "\"10\"\n3\nerror {\"code\": \"E\", \"message\": \"M\", \"details\": [7]}\n",
       {1, 0}},
      {"an error event without details",
       {kStream, R"({"error": ["E", ""], "end": true})"},
       "error {\"code\": \"E\", \"message\": \"\", \"details\": null}\n",
       {1, 0}},
      {"--count stops and cancels",
       {"--count", "2", kStream, kThree},
       "\"10\"\n{\"a\": [1, 2.5]}\n",
       {1, 1}},
      {"--count 0", {"--count=0", kStream, kThree}, "", {1, 1}},
      {"--count reached with the end: nothing to cancel",
       {"--count", "2", kStream, R"({"events": [1, 2], "end": true})"},
       "1\n2\n",
       {1, 0}},
      {"--count beyond the end",
       {"--count", "5", kStream, R"({"events": [1], "end": true})"},
       "1\n",
       {1, 0}},
      {"--seconds",
       {"--seconds", "0.05", kStream, kThree},
       "\"10\"\n{\"a\": [1, 2.5]}\nnull\n",
       {1, 1}},
      {"--seconds 0 still prints what came with listen",
       {"--seconds", "0", kStream, kThree},
       "\"10\"\n{\"a\": [1, 2.5]}\nnull\n",
       {1, 1}},
      {"ARGS from standard input", {"--count", "1", kStream, "-"}, "\"10\"\n", {1, 1}},
      {"refused: the error is the one line, and nothing is cancelled",
       {kStream, R"({"refuse": ["busy", "try later", {"retry": 2}]})"},
       "error {\"code\": \"busy\", \"message\": \"try later\", \"details\": {\"retry\": 2}}\n",
       {1, 0}},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    std::pair<int32_t, int32_t> handler_calls;
    ToolRun run = Run("listen", row.arguments, &handler_calls, kThree);
    // Every row, a refusal included, exits 0 with an empty err; a refusal is printed on out in the
    // same error form that call uses.
    EXPECT_EQ(run.exit_code, kExitOk) << run.err;
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.diagnostics, IsEmpty());
    // The pair is compared as a whole, so a missing or extra cancel fails here.
    EXPECT_EQ(handler_calls, row.handler_calls);
  }
}

// Rows mix listen and send. An unknown channel exits with kExitNoHandler, and malformed options or
// JSON exit with kExitUsage. --count refuses -1 and 4294967296. --seconds refuses four decimals, a
// missing leading digit and plain text.
TEST_F(StreamCommandTest, BadInputIsRefusedWithOneLine) {
  const struct {
    const char* command;
    std::vector<std::string> arguments;
    int exit_code;
    const char* report;
  } kCases[] = {
      {"listen", {"nowhere"}, kExitNoHandler, "nothing listens on channel \"nowhere\""},
      {"send", {"nowhere", "1"}, kExitNoHandler, "nothing listens on channel \"nowhere\""},
      {"listen", {"velmoran_test/events", "{\"a\":"}, kExitUsage, "ARGS: malformed JSON"},
      {"send", {"velmoran_test/echo", "[1,"}, kExitUsage, "JSON: malformed JSON"},
      {"send", {"velmoran_test/echo", "18446744073709551615"}, kExitUsage, "outside the signed"},
      {"listen", {}, kExitUsage, "listen needs a CHANNEL"},
      {"send", {"velmoran_test/echo"}, kExitUsage, "send needs a CHANNEL and a JSON message"},
      {"listen", {"--count", "-1", "velmoran_test/events"}, kExitUsage, "--count takes"},
      {"listen", {"--count", "4294967296", "velmoran_test/events"}, kExitUsage, "--count takes"},
      {"listen", {"--seconds", "1.2345", "velmoran_test/events"}, kExitUsage, "--seconds takes"},
      {"listen", {"--seconds", ".5", "velmoran_test/events"}, kExitUsage, "--seconds takes"},
      {"listen", {"--seconds", "x", "velmoran_test/events"}, kExitUsage, "--seconds takes"},
      {"send", {"--channel", "x", "velmoran_test/echo", "1"}, kExitUsage, "send has no option"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(std::string(row.command) + ": " + row.report);
    ToolRun run = Run(row.command, row.arguments);
    ExpectOneLineReport(run, row.exit_code);
    EXPECT_THAT(run.err, HasSubstr(row.report));
  }
}

// --entry names the function to look up in the plugin. One the library does not export is a load
// failure (exit 2), while an empty name is a usage error (exit 1); both are checked for listen and
// for send.
TEST(StreamCommandLoadTest, APluginWithoutTheNamedFunctionIsRefused) {
  for (const char* command : {"listen", "send"}) {
    SCOPED_TRACE(command);
    ToolRun run = RunTool({command, "--entry", "NoSuchFunction", "--plugin",
                           VELMORAN_TEST_STREAM_PLUGIN_PATH, "velmoran_test/echo", "1"},
                          NoPluginEnvironment());
    ExpectOneLineReport(run, kExitLoadFailure);
    EXPECT_THAT(run.err, HasSubstr("does not export NoSuchFunction"));

    run = RunTool({command, "--entry=", "--plugin", VELMORAN_TEST_STREAM_PLUGIN_PATH,
                   "velmoran_test/echo", "1"},
                  NoPluginEnvironment());
    ExpectOneLineReport(run, kExitUsage);
    EXPECT_THAT(run.err, HasSubstr("--entry needs the name of a function"));
  }
}

// "velmoran" on the product plugin answers listen with "not implemented". Per ExitCode, any answer
// that arrived and was printed exits 0.
TEST(StreamCommandLoadTest, ListenOnAMethodChannelIsNotImplemented) {
  HostEnvironment product{"", "", VELMORAN_TEST_PLUGIN_PATH};
  ToolRun run = RunTool({"listen", "velmoran"}, product);
  EXPECT_EQ(run.exit_code, kExitOk);
  EXPECT_EQ(run.out, "not implemented\n");
  EXPECT_EQ(run.err, "");
}

// Ends the stream plugin's stream as the tool reports that it listens on, on the thread that
// writes the report, which is the platform thread.
class EndStreamOnReport : public std::streambuf {
 public:
  explicit EndStreamOnReport(void (*end_stream)()) : end_stream_(end_stream) {}
  const std::string& text() const { return text_; }

 protected:
  // No put area is ever set, so the stream hands over each character here one at a time; it is
  // kept, and the character is returned to signal success.
  int overflow(int c) override {
    if (c == traits_type::eof()) return c;
    text_ += static_cast<char>(c);
    // Once a finished line holds "listening on", the stream is ended. std::exchange clears the
    // pointer first, so the function runs once even if more lines follow.
    if (c == '\n' && text_.find("listening on") != std::string::npos && end_stream_ != nullptr) {
      std::exchange(end_stream_, nullptr)();
    }
    return c;
  }

 private:
  void (*end_stream_)();
  std::string text_;
};

// A listen without limits waits for the end of the stream, however long; when nothing came in
// the answer time, it says that it listens on.
TEST_F(StreamCommandTest, ListenWithoutLimitsSaysItListensOnToASilentStream) {
  // The end function is looked up in the stream plugin that the fixture loaded; without it the
  // test cannot end the stream, so it stops at the assertion.
  auto end_stream = library_ == nullptr
                        ? nullptr
                        : library_->FindFunction<void (*)()>("VelmoranStreamTestPluginEndStream");
  ASSERT_NE(end_stream, nullptr);
  HostEnvironment environment{"", "", VELMORAN_TEST_STREAM_PLUGIN_PATH};
  // A 50 ms answer time makes the silence report come quickly. Its text names the same 50 ms.
  environment.answer_timeout = std::chrono::milliseconds(50);
  EndStreamOnReport reports(end_stream);
  std::ostream err(&reports);
  std::istringstream in;
  std::ostringstream out;
  // The call returns only after the stream ends, which happens when the silence report is written.
  // That gives exit 0 with nothing printed on out.
  const int exit_code = RunHostCommand({"listen", "--entry", kStreamEntry, "velmoran_test/events"},
                                       environment, in, out, err);
  EXPECT_EQ(exit_code, kExitOk);
  EXPECT_EQ(out.str(), "");
  // err must hold exactly this one report, so a second report or any other line fails.
  EXPECT_EQ(reports.text(),
            "velmoran-host: no event on channel \"velmoran_test/events\" within 50 ms; listening "
            "on until the stream ends (--count or --seconds set a limit)\n");
}

// Each channel of the misbehaving plugin triggers one fault, and each must give exit 3, nothing on
// out and exactly one report line. "garbled-events" uses --seconds 0 so the test does not wait
// past the events that came with the answer.
TEST(StreamAnswerTest, WrongAnswersAndEventsGetExitCodeThree) {
  const struct {
    std::vector<std::string> arguments;
    const char* report;
  } kCases[] = {
      {{"listen", "garbage"},
       "velmoran-host: the answer to listen is not a response envelope: 02 01\n"},
      {{"listen", "silent"},
       "velmoran-host: no answer to listen on channel \"silent\" within 50 ms\n"},
      {{"listen", "--seconds", "0", "garbled-events"},
       "velmoran-host: an event on channel \"garbled-events\" is not an envelope: 02 01\n"},
      {{"send", "silent", "1"}, "velmoran-host: no answer on channel \"silent\" within 50 ms\n"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.report);
    ToolRun run = RunTool(row.arguments, MisbehavingPlugin());
    EXPECT_EQ(run.exit_code, kExitPluginFault);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, row.report);
  }
  // An error answer to listen is the plugin's refusal, printed as call prints it.
  ToolRun run = RunTool({"listen", "error"}, MisbehavingPlugin());
  EXPECT_EQ(run.exit_code, kExitOk);
  EXPECT_EQ(run.out, "error {\"code\": \"E\", \"message\": \"M\", \"details\": [7]}\n");
}

}  // namespace
}  // namespace velmoran_host::cli
