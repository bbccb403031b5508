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

// The counter plugin with a short answer time, for waits that run out; *waits gets what the tool
// waited for, in order.
HostEnvironment ImpatientCounterPlugin(std::vector<std::string>* waits) {
  HostEnvironment environment = CounterPlugin();
  environment.answer_timeout = std::chrono::milliseconds(50);
  environment.on_wait = [waits](const std::string& what) { waits->push_back(what); };
  return environment;
}

// The lines of text, without their ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr char kTicks[] = "velmoran_test/counter/ticks";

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

// A worker's events print while the session waits for them, and the lines after the wait run
// once they have come, however fast the worker is: the ticks print in order from 1, at least the
// two waited for before the call's answer, until the cancel.
TEST(SessionCommandTest, AWaitPrintsAWorkersEventsBeforeTheNextLine) {
  const std::string ticks = kTicks;
  ToolRun run = RunTool({"session"}, CounterPlugin(),
                        "listen " + ticks + "\n" + "wait events 2 " + ticks + "\n" +
                            "call --channel velmoran_test/counter total\n"
                            "cancel " +
                            ticks + "\n");
  EXPECT_EQ(run.exit_code, kExitOk) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_GE(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines.front(), ticks + ": listening");
  EXPECT_EQ(lines.back(), ticks + ": null");
  int64_t tick = 0;
  size_t answer = 0;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    if (lines[i] == "velmoran_test/counter: 0") {
      EXPECT_EQ(answer, 0u) << "one answer";
      answer = i;
      continue;
    }
    EXPECT_EQ(lines[i], ticks + " event: " + std::to_string(++tick));
  }
  EXPECT_GE(answer, 3u) << "two ticks before the answer\n" << run.out;
}

// At the end of the input a listen still short of its --count is waited for before the session
// ends; an event handed over from the plugin's own thread is waited for by a wait line.
TEST(SessionCommandTest, TheEndOfTheInputWaitsForTheCountOfAListen) {
  const std::string ticks = kTicks;
  ToolRun run = RunTool({"session"}, CounterPlugin(),
                        "listen velmoran_test/counter/totals\n"
                        "call --channel velmoran_test/counter incrementLater\n"
                        "wait events 1 velmoran_test/counter/totals\n"
                        "wait 1ms\n"
                        "wait 0s\n"
                        "call --channel velmoran_test/counter total\n"
                        "listen --count 3 " +
                            ticks + " {\"everyMs\": 2}\n");
  EXPECT_EQ(run.exit_code, kExitOk) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "velmoran_test/counter/totals: listening\n"
            "velmoran_test/counter: null\n"
            "velmoran_test/counter/totals event: 1\n"
            "velmoran_test/counter: 1\n" +
                ticks + ": listening\n" + ticks + " event: 1\n" + ticks + " event: 2\n" + ticks +
                " event: 3\n");
}

// wait events counts the stream's events from its listen: those that came before the line, and
// that no earlier wait took, count. A stream that is over ends the wait at once; one that stays
// silent for the answer time is reported, as is a listen whose count never comes by the end.
TEST(SessionCommandTest, WaitEventsCountsFromTheListenAndIsBounded) {
  std::vector<std::string> waits;
  ToolRun run = RunTool({"session"}, ImpatientCounterPlugin(&waits),
                        "listen velmoran_test/counter/totals\n"
                        "call --channel velmoran_test/counter increment\n"
                        "call --channel velmoran_test/counter increment\n"
                        "wait events 2 velmoran_test/counter/totals\n"
                        "wait events 1 velmoran_test/counter/totals\n"
                        "cancel velmoran_test/counter/totals\n"
                        "wait events 1 velmoran_test/counter/totals\n"
                        "listen --count 2 velmoran_test/counter/totals\n"
                        "call --channel velmoran_test/counter increment\n");
  EXPECT_EQ(run.exit_code, kExitPluginFault);
  EXPECT_EQ(run.out,
            "velmoran_test/counter/totals: listening\n"
            "velmoran_test/counter: 1\n"
            "velmoran_test/counter/totals event: 1\n"
            "velmoran_test/counter: 2\n"
            "velmoran_test/counter/totals event: 2\n"
            "velmoran_test/counter/totals: null\n"
            "velmoran_test/counter/totals: listening\n"
            "velmoran_test/counter: 3\n"
            "velmoran_test/counter/totals event: 3\n");
  EXPECT_EQ(
      run.err,
      "velmoran-host: no event on channel \"velmoran_test/counter/totals\" within 50 ms; 0 of 1 "
      "came\n"
      "velmoran-host: no event on channel \"velmoran_test/counter/totals\" within 50 ms; 1 of 2 "
      "came\n");
  // The first wait found its events there, the one after the cancel found the stream over.
  EXPECT_EQ(waits,
            std::vector<std::string>(2, "event on channel \"velmoran_test/counter/totals\""));
}

TEST(SessionCommandTest, ABadWaitIsReported) {
  const struct {
    const char* line;
    const char* report;
  } kCases[] = {
      {"wait", "wait takes a DURATION such as 500ms or 2s, or events N CHANNEL"},
      {"wait 5", "wait takes a DURATION such as 500ms or 2s, or events N CHANNEL, not \"5\""},
      {"wait 1min", "wait takes a DURATION such as 500ms or 2s, or events N CHANNEL, not \"1min\""},
      {"wait 1s 2s", "wait takes a DURATION such as 500ms or 2s, or events N CHANNEL"},
      {"wait events 1", "wait takes a DURATION such as 500ms or 2s, or events N CHANNEL"},
      {"wait events 0 velmoran_test/counter/totals",
       "wait events takes a whole number from 1 to 4294967295, not \"0\""},
      {"wait events x velmoran_test/counter/totals",
       "wait events takes a whole number from 1 to 4294967295, not \"x\""},
      {"wait events 1 velmoran_test/counter/totals",
       "the session has not listened on channel \"velmoran_test/counter/totals\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    ToolRun run = RunTool({"session"}, CounterPlugin(), std::string(c.line) + "\n");
    ExpectOneLineReport(run, kExitUsage);
    EXPECT_EQ(run.err, "velmoran-host: " + std::string(c.report) + "\n");
  }
}

}  // namespace
}  // namespace velmoran_host::cli
