// session, against the tests' counter plugin: a plugin loaded once and commands read one a line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "tests/tool_run.h"

namespace velmoran_host::cli {
namespace {

using ::testing::HasSubstr;

HostEnvironment CounterPlugin() {
  return HostEnvironment{"", "", VELMORAN_TEST_COUNTER_PLUGIN_PATH};
}

// A call, a listen, a call that feeds the stream, a cancel; the plugin's registration function
// found without --entry. JSON keeps the spaces inside its strings, written as it is or in single
// quotes.
TEST(SessionCommandTest, RunsAScriptOnOnePlugin) {
  ToolRun run = RunTool({"session"}, CounterPlugin(),
                        "call --channel velmoran_test/counter increment\n"
                        "listen velmoran_test/counter/totals\n"
                        "call --channel velmoran_test/counter increment 2\n"
                        "# a comment, and an empty line\n"
                        "\n"
                        "call --channel velmoran_test/counter increment {\"a\":  \"x  y\"}\n"
                        "call --channel velmoran_test/counter increment '\"x  y\"'\n"
                        "cancel velmoran_test/counter/totals\n"
                        "call --channel=velmoran_test/counter total\n");
  EXPECT_EQ(run.exit_code, kExitOk) << run.err;
  EXPECT_EQ(run.out,
            "velmoran_test/counter: 1\n"
            "velmoran_test/counter/totals: listening\n"
            "velmoran_test/counter: 3\n"
            "velmoran_test/counter/totals event: 3\n"
            "velmoran_test/counter: error {\"code\": \"bad_arguments\", \"message\": \"arguments: "
            "expected an integer, got a map of 1 entry\", \"details\": {\"a\": \"x  y\"}}\n"
            "velmoran_test/counter: error {\"code\": \"bad_arguments\", \"message\": \"arguments: "
            "expected an integer, got the string \\\"x  y\\\"\", \"details\": \"x  y\"}\n"
            "velmoran_test/counter/totals: null\n"
            "velmoran_test/counter: 3\n");
  EXPECT_EQ(run.err, "");
}

// Bad lines are reported one line each and the session goes on; its exit code is the last
// failure's. quit ends it, and what follows is not read.
TEST(SessionCommandTest, ABadLineIsReportedAndTheSessionGoesOn) {
  ToolRun run = RunTool({"session"}, CounterPlugin(),
                        "frobnicate\n"
                        "cancel velmoran_test/counter/totals\n"
                        "call --channel velmoran_test/counter increment [1,\n"
                        "call --channel velmoran_test/counter increment -\n"
                        "call --plugin x increment\n"
                        "call --channel nowhere increment\n"
                        "call --channel velmoran_test/counter increment 5\n"
                        "quit\n"
                        "call --channel velmoran_test/counter increment\n");
  EXPECT_EQ(run.exit_code, kExitNoHandler) << "the last failure's";
  EXPECT_EQ(run.out, "velmoran_test/counter: 5\n");
  std::vector<std::string> reports;
  for (size_t start = 0; start < run.err.size();) {
    size_t end = run.err.find('\n', start);
    reports.push_back(run.err.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(reports.size(), 6u) << run.err;
  EXPECT_THAT(reports[0], HasSubstr("unknown session command \"frobnicate\""));
  EXPECT_THAT(reports[1], HasSubstr("does not listen on channel \"velmoran_test/counter/totals\""));
  EXPECT_THAT(reports[2], HasSubstr("ARGS: malformed JSON"));
  EXPECT_THAT(reports[3], HasSubstr("- reads nothing"));
  EXPECT_THAT(reports[4], HasSubstr("call has no option --plugin"));
  EXPECT_THAT(reports[5], HasSubstr("nothing listens on channel \"nowhere\""));
}

// The tests' counter keeps its total within the 64-bit integers: a step past the end is refused
// and the total stays.
TEST(SessionCommandTest, TheCounterRefusesAStepPastTheIntegers) {
  ToolRun run = RunTool({"session"}, CounterPlugin(),
                        "call --channel velmoran_test/counter increment 9223372036854775807\n"
                        "call --channel velmoran_test/counter increment\n"
                        "call --channel velmoran_test/counter total\n");
  EXPECT_EQ(run.exit_code, kExitOk) << run.err;
  EXPECT_EQ(run.out,
            "velmoran_test/counter: 9223372036854775807\n"
            "velmoran_test/counter: error {\"code\": \"out_of_range\", \"message\": \"the total "
            "would leave the 64-bit integers\", \"details\": null}\n"
            "velmoran_test/counter: 9223372036854775807\n");
}

TEST(SessionCommandTest, TheExitCodeIsTheLastFailure) {
  ToolRun run = RunTool({"session"}, CounterPlugin(), "call --channel nowhere increment\n");
  EXPECT_EQ(run.exit_code, kExitNoHandler);
  run = RunTool({"session"}, CounterPlugin(), "listen velmoran_test/counter/totals --count x\n");
  EXPECT_EQ(run.exit_code, kExitUsage);
  run = RunTool({"session", "call"}, CounterPlugin());
  ExpectOneLineReport(run, kExitUsage);
}

// What the session printed so far, shared with the script that waits for it.
class WatchedOutput : public std::streambuf {
 public:
  // Waits until the output holds text, for at most a minute; false if it never did.
  bool WaitFor(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1),
                             [&] { return text_.find(text) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard<std::mutex> guard(mutex_);
    return text_;
  }

 protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) {
      std::lock_guard<std::mutex> guard(mutex_);
      text_ += static_cast<char>(c);
      changed_.notify_all();
    }
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

// Input given in parts: each part after the first waits until the output holds its cue, as a
// person at the keyboard waits to see something before typing on.
class CuedInput : public std::streambuf {
 public:
  struct Part {
    std::string cue;  // empty: no wait
    std::string text;
  };
  CuedInput(std::vector<Part> parts, WatchedOutput* output)
      : parts_(std::move(parts)), output_(output) {}

 protected:
  int underflow() override {
    while (next_ < parts_.size()) {
      Part& part = parts_[next_++];
      if (!part.cue.empty() && !output_->WaitFor(part.cue)) continue;
      if (part.text.empty()) continue;
      setg(part.text.data(), part.text.data(), part.text.data() + part.text.size());
      return traits_type::to_int_type(part.text[0]);
    }
    return traits_type::eof();
  }

 private:
  std::vector<Part> parts_;
  size_t next_ = 0;
  WatchedOutput* output_;
};

// An event sent from the plugin's own thread prints while the session waits for its next line:
// the next line is written only once the event is seen.
TEST(SessionCommandTest, EventsPrintWhileTheSessionWaitsForInput) {
  WatchedOutput output;
  CuedInput script(
      {{"",
        "listen velmoran_test/counter/totals\n"
        "call --channel velmoran_test/counter incrementLater\n"},
       {"velmoran_test/counter/totals event: 1\n", "call --channel velmoran_test/counter total\n"}},
      &output);
  std::istream in(&script);
  std::ostream out(&output);
  std::ostringstream err;
  const int exit_code = RunHostCommand({"session"}, CounterPlugin(), in, out, err);
  EXPECT_EQ(exit_code, kExitOk) << err.str();
  EXPECT_EQ(output.text(),
            "velmoran_test/counter/totals: listening\n"
            "velmoran_test/counter: null\n"
            "velmoran_test/counter/totals event: 1\n"
            "velmoran_test/counter: 1\n");
  EXPECT_EQ(err.str(), "");
}

TEST(SessionCommandTest, ListenStopsAfterItsCount) {
  ToolRun run = RunTool({"session"}, CounterPlugin(),
                        "listen --count 1 velmoran_test/counter/totals\n"
                        "call --channel velmoran_test/counter increment\n"
                        "call --channel velmoran_test/counter increment\n"
                        "cancel velmoran_test/counter/totals\n");
  EXPECT_EQ(run.exit_code, kExitUsage) << "the listen was over before the cancel";
  EXPECT_EQ(run.out,
            "velmoran_test/counter/totals: listening\n"
            "velmoran_test/counter: 1\n"
            "velmoran_test/counter/totals event: 1\n"
            "velmoran_test/counter: 2\n");
  EXPECT_THAT(run.err, HasSubstr("does not listen on channel \"velmoran_test/counter/totals\""));
}

}  // namespace
}  // namespace velmoran_host::cli
