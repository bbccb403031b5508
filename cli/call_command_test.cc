// call, against the plugin library this build makes and against a plugin that misbehaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/plugin_session.h"
#include "tests/tool_run.h"

#if !defined(_WIN32)
#include "winver/winver_emulation.h"
#endif

namespace velmoran_host::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// --- call, against the plugin library this build makes -------------------------------------

class CallCommandTest : public ::testing::Test {
 protected:
  // The executable directory and file name are empty, so the plugin is looked up at the path this
  // build made; the three fields are the ones FindsThePluginBesideTheExecutableFirst varies.
  static HostEnvironment BuiltPlugin() {
    return HostEnvironment{"", "", VELMORAN_TEST_PLUGIN_PATH};
  }

#if !defined(_WIN32)
  // Records what the emulated system reports before each test, and the destructor resets it so one
  // test's emulation cannot leak into the next.
  CallCommandTest() : version_before_(VelmoranGetEmulatedWindowsVersion()) {}
  ~CallCommandTest() override { VelmoranResetEmulatedWindowsVersion(); }

  // The tool puts back the version the emulated system reported before it.
  void ExpectVersionRestored() const {
    VelmoranWindowsVersion now = VelmoranGetEmulatedWindowsVersion();
    EXPECT_EQ(now.major_version, version_before_.major_version);
    EXPECT_EQ(now.minor_version, version_before_.minor_version);
    EXPECT_EQ(now.build_number, version_before_.build_number);
    EXPECT_EQ(now.service_pack_major, version_before_.service_pack_major);
  }

  VelmoranWindowsVersion version_before_;
#endif
};

#if !defined(_WIN32)
// Windows 10 and 11 both answer "10", 6.3 and 6.2 answer "8", and 6.1 answers "7" with or without
// a service pack; 6.0 and older answer an empty string.
TEST_F(CallCommandTest, AnswersGetPlatformVersionForTheEmulatedWindows) {
  const struct {
    const char* version;
    const char* answer;
  } kCases[] = {
      {"10.0", "\"10\"\n"}, {"11.0", "\"10\"\n"}, {"6.3", "\"8\"\n"},
      {"6.2", "\"8\"\n"},   {"6.1", "\"7\"\n"},   {"6.1.1", "\"7\"\n"},
      {"6.0.2", "\"\"\n"},  {"6.0", "\"\"\n"},    {"5.1.3", "\"\"\n"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.version);
    ToolRun run =
        RunTool({"call", "--windows-version", row.version, "getPlatformVersion"}, BuiltPlugin());
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, row.answer);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.diagnostics, IsEmpty());
    // Checked on every row, so each call must have restored the version before the next row
    // starts.
    ExpectVersionRestored();
  }
}

TEST_F(CallCommandTest, ArgumentsDoNotChangeTheAnswer) {
  for (const char* arguments : {"null", "{\"a\": [1, 2.5]}", "[\"x\"]", "\"text\""}) {
    SCOPED_TRACE(arguments);
    // Uses the --name=value form and names the plugin with --plugin, over an environment that
    // names none.
    ToolRun run = RunTool({"call", "--windows-version=6.2", "--plugin", VELMORAN_TEST_PLUGIN_PATH,
                           "getPlatformVersion", arguments},
                          NoPluginEnvironment());
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, "\"8\"\n");
  }
}
#endif

// Method names must match exactly: a change of case, a trailing space, an empty name or an unknown
// name all get the not implemented answer with exit code 0.
TEST_F(CallCommandTest, OtherMethodsAreNotImplemented) {
  for (const char* method : {"getplatformversion", "getPlatformVersion ", "", "foo"}) {
    SCOPED_TRACE(method);
    ToolRun run = RunTool({"call", method}, BuiltPlugin());
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, "not implemented\n");
    EXPECT_EQ(run.err, "");
  }
}

// The engine answers a call on a channel without a handler as not implemented; the tool says
// instead that nothing listens there, and where the plugin does listen.
TEST_F(CallCommandTest, AChannelNobodyListensOnIsReportedWithItsOwnExitCode) {
  ToolRun run = RunTool({"call", "--channel", "elsewhere", "getPlatformVersion"}, BuiltPlugin());
  // A channel without a handler gets its own exit code, not the not implemented answer the engine
  // would give.
  ExpectOneLineReport(run, kExitNoHandler);
  EXPECT_EQ(run.err,
            "velmoran-host: nothing listens on channel \"elsewhere\"; the plugin listens on "
            "\"velmoran\"\n");
  // A plugin whose channel is not the default one, called without --channel.
  run = RunTool({"call", "--entry", kStreamEntry, "cancel"},
                HostEnvironment{"", "", VELMORAN_TEST_STREAM_PLUGIN_PATH});
  // Here the unheard channel is the default one, and the report lists both channels that plugin
  // listens on.
  ExpectOneLineReport(run, kExitNoHandler);
  EXPECT_EQ(run.err,
            "velmoran-host: nothing listens on channel \"velmoran\"; the plugin listens on "
            "\"velmoran_test/echo\", \"velmoran_test/events\"\n");
}

TEST_F(CallCommandTest, FindsThePluginBesideTheExecutableFirst) {
  std::string plugin = VELMORAN_TEST_PLUGIN_PATH;
  std::string directory = plugin.substr(0, plugin.find_last_of("/\\"));
  std::string file_name = plugin.substr(plugin.find_last_of("/\\") + 1);
  // Each row gives the executable directory, the file name looked for beside it and the built
  // plugin path, in that order.
  const struct {
    const char* name;
    HostEnvironment environment;
    int exit_code;
  } kCases[] = {
      // The built path names a library without the entry point: only the one beside answers.
      {"beside the executable", {directory, file_name, VELMORAN_TEST_HOST_LIBRARY_PATH}, kExitOk},
      {"not beside it: the built one", {directory, "absent-plugin.so", plugin}, kExitOk},
      {"no executable directory: the built one", {"", file_name, plugin}, kExitOk},
      {"neither", {directory, "absent-plugin.so", ""}, kExitLoadFailure},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    // Any plugin that loads answers unknownMethod as not implemented, so the rows differ only in
    // whether loading worked.
    ToolRun run = RunTool({"call", "unknownMethod"}, row.environment);
    EXPECT_EQ(run.exit_code, row.exit_code);
    if (row.exit_code == kExitOk) {
      EXPECT_EQ(run.out, "not implemented\n");
    } else {
      ExpectOneLineReport(run, row.exit_code);
    }
  }
}

TEST_F(CallCommandTest, LibrariesThatCannotServeAreRefusedWithExitCodeTwo) {
  // The rows are a path with nothing there, this test's own source file, and the host library,
  // which has no registration function.
  const struct {
    const char* name;
    std::string plugin;
    const char* report;
  } kCases[] = {
      {"missing", "/nonexistent/velmoran_plugin_library", "no plugin library at "},
      {"not a library", __FILE__, "cannot load "},
      {"without a registration function", VELMORAN_TEST_HOST_LIBRARY_PATH,
       "exports no function whose name ends in RegisterWithRegistrar"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    ToolRun run = RunTool({"call", "--plugin", row.plugin, "getPlatformVersion"}, BuiltPlugin());
    ExpectOneLineReport(run, kExitLoadFailure);
    EXPECT_THAT(run.err, HasSubstr(row.report));
    // Every report must also name the path it refused.
    EXPECT_THAT(run.err, HasSubstr(row.plugin));
  }
}

// Input is checked before anything is loaded, so a bad call sets nothing up.
TEST_F(CallCommandTest, BadInputIsRefusedBeforeLoading) {
  const struct {
    std::vector<std::string> arguments;
    const char* report;
  } kCases[] = {
      {{"call", "getPlatformVersion", "[1,"}, "ARGS: malformed JSON"},
      {{"call", "getPlatformVersion", "-9223372036854775809"}, "outside the signed 64-bit"},
      {{"call", "--windows-version", "6.x", "getPlatformVersion"}, "--windows-version"},
      {{"call", "--windows-version", "6.1.1.1", "getPlatformVersion"}, "--windows-version"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.report);
    ToolRun run = RunTool(row.arguments, BuiltPlugin());
    ExpectOneLineReport(run, kExitUsage);
    EXPECT_THAT(run.err, HasSubstr(row.report));
  }
}

// --- call, against a plugin that answers what a well-made plugin never does ----------------

TEST(CallAnswerTest, PrintsEveryKindOfAnswer) {
  // Each channel of the misbehaving plugin answers in its own way: an error envelope, an empty
  // response printed as null, and a typed list printed as int32[5].
  const struct {
    const char* channel;
    const char* out;
  } kCases[] = {
      {"error", "error {\"code\": \"E\", \"message\": \"M\", \"details\": [7]}\n"},
      {"empty", "null\n"},
      {"typed", "int32[5]\n"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.channel);
    ToolRun run = RunTool({"call", "--channel", row.channel, "anyMethod"}, MisbehavingPlugin());
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(CallAnswerTest, WrongAnswersGetExitCodeThree) {
  // garbage prints in hex the bytes it got, silent names the 50 ms the wait lasted, and twice
  // still prints its first answer on standard output.
  const struct {
    const char* channel;
    const char* out;
    const char* report;
  } kCases[] = {
      {"garbage", "", "velmoran-host: the answer is not a response envelope: 02 01\n"},
      {"silent", "", "velmoran-host: no answer on channel \"silent\" within 50 ms\n"},
      // The first answer counts; the second is the engine misuse the host reports.
      {"twice", "true\n", "velmoran-host: the plugin misused the engine: "},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.channel);
    ToolRun run = RunTool({"call", "--channel", row.channel, "anyMethod"}, MisbehavingPlugin());
    EXPECT_EQ(run.exit_code, kExitPluginFault);
    EXPECT_EQ(run.out, row.out);
    EXPECT_THAT(run.err, StartsWith(row.report));
    // Exactly one newline, so each fault is reported on a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// The tool runs the platform thread's loop while it waits, and an answer given on another thread
// ends the wait as it comes.
TEST(CallAnswerTest, AnAnswerFromAnotherThreadEndsTheWaitAtOnce) {
  HostEnvironment environment = MisbehavingPlugin();
  environment.answer_timeout = std::chrono::seconds(30);
  // Had the wait run out its 30 s instead, the answer would be the tool's report of no answer.
  ToolRun run = RunTool({"call", "--channel", "late", "anyMethod"}, environment);
  EXPECT_EQ(run.exit_code, kExitOk);
  EXPECT_EQ(run.out, "true\n");
  EXPECT_EQ(run.err, "");
}

TEST(CallAnswerTest, ASendOffThePlatformThreadIsReported) {
  // The answer still reaches standard output as null, yet the run ends with the plugin fault code
  // because the send happened off the platform thread.
  ToolRun run = RunTool({"call", "--channel", "off-thread", "anyMethod"}, MisbehavingPlugin());
  EXPECT_EQ(run.exit_code, kExitPluginFault);
  EXPECT_EQ(run.out, "null\n");
  EXPECT_EQ(run.err,
            "velmoran-host: the plugin misused the engine: FlutterDesktopMessengerSend called off "
            "the platform thread\n");
}

TEST(CallAnswerTest, TheRegistrationFunctionIsChosenWithEntry) {
  HostEnvironment stream_plugin{"", "", VELMORAN_TEST_STREAM_PLUGIN_PATH};
  // --entry names the stream plugin's registration function directly, in place of a search through
  // its exports.
  ToolRun run = RunTool({"call", "--entry", "VelmoranStreamTestPluginRegisterWithRegistrar",
                         "--channel", "velmoran_test/events", "cancel"},
                        stream_plugin);
  EXPECT_EQ(run.exit_code, kExitOk);
  EXPECT_EQ(run.out,
            "error {\"code\": \"error\", \"message\": \"No active stream to cancel\", "
            "\"details\": null}\n");
  EXPECT_EQ(run.err, "");

  // Without --entry the one function whose name ends in RegisterWithRegistrar is found.
  ToolRun found = RunTool({"call", "--channel", "velmoran_test/events", "cancel"}, stream_plugin);
  EXPECT_EQ(found.exit_code, kExitOk);
  EXPECT_EQ(found.out, run.out);
  EXPECT_EQ(found.err, "");

  // Naming a function the library does not export is a load failure, even though the library has a
  // registration function of its own.
  run = RunTool({"call", "--entry", "VelmoranPluginRegisterWithRegistrar", "--channel",
                 "velmoran_test/events", "cancel"},
                stream_plugin);
  ExpectOneLineReport(run, kExitLoadFailure);
  EXPECT_THAT(run.err, HasSubstr("does not export VelmoranPluginRegisterWithRegistrar"));
}

// The registration function is the one export whose name ends in RegisterWithRegistrar.
TEST(RegistrationFunctionTest, IsTheOneExportNamedSo) {
  // Only a name ending in the suffix counts: RegisterWithRegistrarLater and RegisterWithRegistrars
  // do not, the bare suffix does, and two matches are refused with both names listed.
  const struct {
    std::vector<std::string> exports;
    const char* entry;  // null: refused
    const char* report;
  } kCases[] = {
      {{"VelmoranPluginRegisterWithRegistrar"}, "VelmoranPluginRegisterWithRegistrar", ""},
      {{"Tick", "ARegisterWithRegistrar", "RegisterWithRegistrarLater"},
       "ARegisterWithRegistrar",
       ""},
      {{"RegisterWithRegistrar"}, "RegisterWithRegistrar", ""},
      {{},
       nullptr,
       "exports no function whose name ends in RegisterWithRegistrar; name its "
       "registration function with --entry"},
      {{"RegisterWithRegistrars", "Register"}, nullptr, "exports no function"},
      {{"ARegisterWithRegistrar", "BRegisterWithRegistrar"},
       nullptr,
       "exports 2 functions whose names end in RegisterWithRegistrar (ARegisterWithRegistrar, "
       "BRegisterWithRegistrar); name one with --entry"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(::testing::PrintToString(row.exports));
    std::string entry;
    std::string error;
    // The result must agree with whether the row expects an entry; entry is compared only on
    // success, and error only on refusal.
    EXPECT_EQ(FindRegistrationFunction(row.exports, &entry, &error), row.entry != nullptr);
    if (row.entry != nullptr) {
      EXPECT_EQ(entry, row.entry);
    } else {
      EXPECT_THAT(error, StartsWith(row.report));
    }
  }
}

// The exports are read from the loaded library as the system lists them.
TEST(RegistrationFunctionTest, TheExportsOfALoadedLibraryAreListed) {
  std::string error;
  std::unique_ptr<SharedLibrary> library =
      SharedLibrary::Load(VELMORAN_TEST_STREAM_PLUGIN_PATH, &error);
  // The test stops here if loading fails, since the library is used below.
  ASSERT_NE(library, nullptr) << error;
  std::vector<std::string> exports;
  ASSERT_TRUE(library->ExportedFunctionNames(&exports, &error)) << error;
  // A superset rather than equality, so any other exports the library has do not fail the test.
  EXPECT_THAT(exports, ::testing::IsSupersetOf({"VelmoranStreamTestPluginRegisterWithRegistrar",
                                                "VelmoranStreamTestPluginTick"}));
  // What the library uses from elsewhere is not its export.
  EXPECT_THAT(exports, ::testing::Not(::testing::Contains("FlutterDesktopMessengerSend")));
}

#if defined(_WIN32)
TEST_F(CallCommandTest, TheWindowsVersionCannotBeChosenOnWindows) {
  // On Windows the option is refused as a usage error even though its value would parse.
  ToolRun run = RunTool({"call", "--windows-version", "6.1", "getPlatformVersion"}, BuiltPlugin());
  ExpectOneLineReport(run, kExitUsage);
  EXPECT_THAT(run.err, HasSubstr("not available on Windows"));
}
#endif

}  // namespace
}  // namespace velmoran_host::cli
