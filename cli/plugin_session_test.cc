// Several plugins on one engine: --plugin and --entry given once per plugin, and every command
// reaching the channels of each.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool_run.h"

namespace velmoran_host::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The registration functions the counter and texture test plugins export; each is paired by
// position with the --plugin option just before it in the vectors below.
constexpr char kCounterEntry[] = "VelmoranCounterTestPluginRegisterWithRegistrar";
constexpr char kTextureEntry[] = "VelmoranTextureTestPluginRegisterWithRegistrar";

// Each plugin's options as one --plugin and --entry group, which CommandLineOf splices into the
// command line in whatever order a test chooses.
const std::vector<std::string> kStreamPlugin = {"--plugin", VELMORAN_TEST_STREAM_PLUGIN_PATH,
                                                "--entry", kStreamEntry};
const std::vector<std::string> kCounterPlugin = {"--plugin", VELMORAN_TEST_COUNTER_PLUGIN_PATH,
                                                 "--entry", kCounterEntry};
const std::vector<std::string> kTexturePlugin = {"--plugin", VELMORAN_TEST_TEXTURE_PLUGIN_PATH,
                                                 "--entry", kTextureEntry};

// command, the plugins' options in the order given, then the command's own arguments.
std::vector<std::string> CommandLineOf(const std::string& command,
                                       const std::vector<std::vector<std::string>>& plugins,
                                       const std::vector<std::string>& rest) {
  // The command word comes first. For example, ("call", {kCounterPlugin}, {"total"}) gives call,
  // --plugin, the counter path, --entry, kCounterEntry, total.
  std::vector<std::string> arguments = {command};
  for (const auto& plugin : plugins)
    arguments.insert(arguments.end(), plugin.begin(), plugin.end());
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  return arguments;
}

// Each command targets a channel owned by a different plugin: the counter's, the stream plugin's
// echo and events, or the texture's. Each case runs under both orders, so the owning plugin is
// once first or middle and once last.
TEST(SeveralPluginsTest, EachCommandReachesTheChannelsOfEveryPlugin) {
  const struct {
    const char* command;
    std::vector<std::string> rest;
    const char* out;
  } kCases[] = {
      {"call", {"--channel", "velmoran_test/counter", "increment", "5"}, "5\n"},
      {"send", {"velmoran_test/echo", R"({"a": [1]})"}, "{\"a\": [1]}\n"},
      {"listen", {"--count", "2", "velmoran_test/events", R"({"events": [7, "x"]})"}, "7\n\"x\"\n"},
      {"texture",
       {"--channel", "velmoran_test/texture", "single", R"({"width": 2, "height": 1, "value": 7})"},
       "frame 1: 2x1 crc32 4cd8290e\n"},
  };
  // Whichever plugin comes first, and whichever owns the channel.
  const std::vector<std::vector<std::vector<std::string>>> kOrders = {
      {kStreamPlugin, kCounterPlugin, kTexturePlugin},
      {kTexturePlugin, kCounterPlugin, kStreamPlugin},
  };
  for (const auto& row : kCases) {
    for (size_t order = 0; order < kOrders.size(); ++order) {
      // Four cases times two orders make eight runs, so the trace names the command and the
      // order's index to show which run failed.
      SCOPED_TRACE(std::string(row.command) + ", order " + std::to_string(order));
      ToolRun run = RunTool(CommandLineOf(row.command, kOrders[order], row.rest));
      // The error text is streamed with a failed check, so a wrong exit code shows the report
      // behind it.
      EXPECT_EQ(run.exit_code, kExitOk) << run.err;
      EXPECT_EQ(run.out, row.out);
      EXPECT_EQ(run.err, "");
      EXPECT_THAT(run.diagnostics, IsEmpty());
    }
  }
}

// One session on standard input drives both plugins. It listens on the counter's totals stream
// before the increment of 2, so that call's answer is followed by a totals event of 2. The stream
// plugin then echoes and sends its single event.
TEST(SeveralPluginsTest, ASessionReachesEveryPlugin) {
  ToolRun run = RunTool(CommandLineOf("session", {kCounterPlugin, kStreamPlugin}, {}),
                        "listen velmoran_test/counter/totals\n"
                        "call --channel velmoran_test/counter increment 2\n"
                        "send velmoran_test/echo [true]\n"
                        "listen --count 1 velmoran_test/events {\"events\": [9]}\n");
  EXPECT_EQ(run.exit_code, kExitOk) << run.err;
  EXPECT_EQ(run.out,
            "velmoran_test/counter/totals: listening\n"
            "velmoran_test/counter: 2\n"
            "velmoran_test/counter/totals event: 2\n"
            "velmoran_test/echo: [true]\n"
            "velmoran_test/events: listening\n"
            "velmoran_test/events event: 9\n");
  EXPECT_EQ(run.err, "");
}

// A channel none of the plugins listens on still exits 4, and the report names the channels of
// all of them.
TEST(SeveralPluginsTest, AChannelNobodyListensOnIsReportedWithEveryPluginsChannels) {
  // The four commands that name a channel; each must fail the same way when no loaded plugin
  // handles it.
  const struct {
    const char* command;
    std::vector<std::string> rest;
  } kCases[] = {
      {"call", {"--channel", "nowhere", "increment"}},
      {"listen", {"nowhere"}},
      {"send", {"nowhere", "1"}},
      {"texture", {"--channel", "nowhere", "single"}},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.command);
    // Only the counter and stream plugins are loaded, so the expected report lists their five
    // channels and no texture channel.
    ToolRun run = RunTool(CommandLineOf(row.command, {kCounterPlugin, kStreamPlugin}, row.rest));
    ExpectOneLineReport(run, kExitNoHandler);
    EXPECT_THAT(run.err, HasSubstr("nothing listens on channel \"nowhere\"; the plugins listen on "
                                   "\"velmoran_test/counter\", \"velmoran_test/counter/ticks\", "
                                   "\"velmoran_test/counter/totals\", \"velmoran_test/echo\", "
                                   "\"velmoran_test/events\""));
  }
}

TEST(SeveralPluginsTest, PluginsAndEntriesThatDoNotPairAreRefused) {
  // Held as std::string so the missing-library case can build its path with +.
  const std::string kStream = VELMORAN_TEST_STREAM_PLUGIN_PATH;
  const std::string kCounter = VELMORAN_TEST_COUNTER_PLUGIN_PATH;
  // The missing-library case gives two --plugin and no --entry at all, yet it fails only at load.
  // Zero entries therefore passes the pairing check that two plugins with one entry fails.
  const struct {
    const char* name;
    std::vector<std::string> plugins;
    int exit_code;
    const char* report;
  } kCases[] = {
      {"an --entry missing",
       {"--plugin", kStream, "--plugin", kCounter, "--entry", kStreamEntry},
       kExitUsage,
       "2 --plugin but 1 --entry"},
      {"an --entry too many",
       {"--plugin", kCounter, "--entry", kCounterEntry, "--entry", kStreamEntry},
       kExitUsage,
       "1 --plugin but 2 --entry"},
      {"an empty --entry among others",
       {"--plugin", kStream, "--entry", kStreamEntry, "--plugin", kCounter, "--entry="},
       kExitUsage,
       "--entry needs the name of a function"},
      {"the second library missing",
       {"--plugin", kCounter, "--plugin", kCounter + ".missing"},
       kExitLoadFailure,
       "no plugin library at "},
      {"the second entry not exported: entries pair in order",
       {"--plugin", kStream, "--entry", kStreamEntry, "--plugin", kCounter, "--entry",
        kStreamEntry},
       kExitLoadFailure,
       "does not export VelmoranStreamTestPluginRegisterWithRegistrar"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    // The row's options form a single group, so they reach the command line in the row's own
    // interleaving, unchanged.
    ToolRun run = RunTool(
        CommandLineOf("call", {row.plugins}, {"--channel", "velmoran_test/counter", "total"}));
    ExpectOneLineReport(run, row.exit_code);
    EXPECT_THAT(run.err, HasSubstr(row.report));
  }
}

}  // namespace
}  // namespace velmoran_host::cli
