// The plugin library as an application uses it: loaded at run time, registered through its one
// export with a registrar of the headless engine, and driven with messages on its channel.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channel/standard_method_codec.h"
#include "codec/byte_streams.h"
#include "testing/headless_engine_test.h"
#include "tests/stderr_capture.h"
#include "winver/winver_emulation.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmoran_testing::StderrLinesOf;

using RegisterFunction = void (*)(FlutterDesktopPluginRegistrarRef);

// Loaded once and kept: the plugin's registrars are all destroyed by the engines of the tests
// before the process ends.
RegisterFunction LoadPlugin() {
  // The lambda runs once, on the first call, and the library handle is never closed; a failed
  // dlopen or dlsym leaves null here, which SetUp then reports along with dlerror.
  static RegisterFunction entry_point = [] {
    void* library = dlopen(VELMORAN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return RegisterFunction{nullptr};
    return reinterpret_cast<RegisterFunction>(
        dlsym(library, "VelmoranPluginRegisterWithRegistrar"));
  }();
  return entry_point;
}

// Arguments left null give a call with no arguments; the codec's result is dereferenced, so each
// test compares the raw bytes the engine would see.
std::vector<uint8_t> EncodeCall(const std::string& method,
                                std::unique_ptr<EncodableValue> arguments = nullptr) {
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
      flutter::MethodCall<>(method, std::move(arguments)));
}

// The bytes a successful answer must equal: the given string as the result inside a success
// envelope.
std::vector<uint8_t> SuccessEnvelope(const std::string& text) {
  EncodableValue value(text);
  return *flutter::StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(&value);
}

class PluginEndToEndTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  PluginEndToEndTest() : register_plugin_(LoadPlugin()) {}
  // Resetting the emulation lets the next test start from the default release, which the tests
  // that emulate nothing expect to answer "10".
  ~PluginEndToEndTest() override { VelmoranResetEmulatedWindowsVersion(); }

  // The ASSERT stops the test before a null entry point is called; after that, each test starts
  // with one registrar on which the plugin is registered once.
  void SetUp() override {
    ASSERT_NE(register_plugin_, nullptr)
        << "cannot load " << VELMORAN_PLUGIN_PATH << ": " << dlerror();
    registrar_ = engine().CreateRegistrar();
    register_plugin_(registrar_);
  }

  // Sends bytes on "velmoran" and returns the response with the lines written meanwhile.
  std::vector<uint8_t> Send(const std::vector<uint8_t>& message,
                            std::vector<std::string>* lines = nullptr,
                            FlutterDesktopPluginRegistrarRef registrar = nullptr) {
    std::vector<uint8_t> response;
    // The expectations run inside the capture, so a message left unhandled or unanswered fails the
    // test right there; a null registrar means the fixture's own.
    auto written = StderrLinesOf([&] {
      velmoran_host::Delivery delivery =
          engine().Deliver("velmoran", message, registrar ? registrar : registrar_);
      EXPECT_TRUE(delivery.handled());
      EXPECT_TRUE(delivery.responded());
      response = delivery.response();
    });
    if (lines != nullptr) *lines = written;
    return response;
  }

  RegisterFunction register_plugin_;
  FlutterDesktopPluginRegistrarRef registrar_ = nullptr;
};

// Each case sets the version before sending: 6.3 and 6.2 both answer "8", 6.1 answers "7" whatever
// the service pack, and 6.0 answers an empty string, all without writing to stderr.
TEST_F(PluginEndToEndTest, AnswersTheEmulatedWindowsRelease) {
  const struct {
    uint32_t major;
    uint32_t minor;
    uint16_t service_pack;
    const char* expected;
  } kCases[] = {{10, 0, 0, "10"}, {6, 3, 0, "8"}, {6, 2, 0, "8"},
                {6, 1, 1, "7"},   {6, 1, 0, "7"}, {6, 0, 2, ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    VelmoranEmulateWindowsVersion(c.major, c.minor, c.service_pack);
    std::vector<std::string> lines;
    EXPECT_EQ(Send(EncodeCall("getPlatformVersion"), &lines), SuccessEnvelope(c.expected));
    EXPECT_THAT(lines, IsEmpty());
  }
}

TEST_F(PluginEndToEndTest, OtherMethodsAreNotImplemented) {
  // Only the exact name answers: a change of case, a trailing space, a NUL followed by more bytes
  // (20 in all), an empty name and a prefix all get the empty not-implemented response.
  const std::string kNames[] = {"getplatformversion",
                                "GetPlatformVersion",
                                "getPlatformVersion ",
                                std::string("getPlatformVersion\0x", 20),
                                "",
                                "getPlatform"};
  for (const std::string& name : kNames) {
    // The size tells apart cases whose names would print alike.
    SCOPED_TRACE("name of " + std::to_string(name.size()) + " bytes");
    std::vector<std::string> lines;
    EXPECT_THAT(Send(EncodeCall(name), &lines), IsEmpty());
    EXPECT_THAT(lines, IsEmpty());
  }
}

TEST_F(PluginEndToEndTest, ArgumentsChangeNothing) {
  // 6.3 is set so that the expected "8" differs from the default answer; maps, lists, strings,
  // float lists and null are all ignored.
  VelmoranEmulateWindowsVersion(6, 3, 0);
  const EncodableValue kArguments[] = {
      EncodableValue(EncodableMap{{"a", 1}}), EncodableValue(EncodableList{1, "two"}),
      EncodableValue("text"), EncodableValue(std::vector<float>{1.0f}), EncodableValue()};
  for (const EncodableValue& arguments : kArguments) {
    // The variant index names the argument type when a case fails.
    SCOPED_TRACE(arguments.index());
    EXPECT_EQ(Send(EncodeCall("getPlatformVersion", std::make_unique<EncodableValue>(arguments))),
              SuccessEnvelope("8"));
  }
}

TEST_F(PluginEndToEndTest, MessagesThatAreNoCallGetAnEmptyResponse) {
  const std::string kInvalidRead(flutter::kInvalidReadDiagnostic);
  const std::string kNotAString = "Invalid method call; method name is not a string.";
  const std::string kChannel = "Unable to construct method call from message on channel velmoran";
  // Each case lists the exact stderr lines in order, and the channel's line comes last every time,
  // after the codec's own diagnostics.
  const struct {
    const char* name;
    std::vector<uint8_t> message;
    std::vector<std::string> lines;
  } kCases[] = {
      {"empty", {}, {kInvalidRead, kNotAString, kChannel}},
      {"an integer", {0x03, 0x01, 0x00, 0x00, 0x00}, {kNotAString, kChannel}},
      {"an unknown type",
       {0x2A},
       {"Unknown type in StandardCodecSerializer::ReadValueOfType: 42", kNotAString, kChannel}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    EXPECT_THAT(Send(c.message, &lines), IsEmpty());
    EXPECT_EQ(lines, c.lines);
  }
  // A name cut short still is a name, and the call goes through.
  std::vector<uint8_t> cut = EncodeCall("getPlatformVersion");
  // With the last byte dropped, the reader reports one invalid read, yet the call is still decoded
  // and answered with the default "10".
  cut.pop_back();
  std::vector<std::string> lines;
  EXPECT_EQ(Send(cut, &lines), SuccessEnvelope("10"));
  EXPECT_THAT(lines, ElementsAre(kInvalidRead));
}

TEST_F(PluginEndToEndTest, RegisteringTwiceOnOneRegistrarKeepsOneAnswer) {
  // Both lookups use the same registrar, so equal user data means the second registration reused
  // the handler instead of adding a second one.
  auto first = engine().GetChannelCallback("velmoran", registrar_);
  register_plugin_(registrar_);
  auto second = engine().GetChannelCallback("velmoran", registrar_);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->user_data, second->user_data) << "the handler is replaced in place";
  EXPECT_EQ(Send(EncodeCall("getPlatformVersion")), SuccessEnvelope("10"));
}

TEST_F(PluginEndToEndTest, EachRegistrarAnswersOnItsOwn) {
  // The second registrar has its own messenger, and destroying the first leaves it still
  // answering.
  FlutterDesktopPluginRegistrarRef other = engine().CreateRegistrar();
  register_plugin_(other);
  EXPECT_NE(engine().messenger(other), engine().messenger(registrar_));
  EXPECT_EQ(Send(EncodeCall("getPlatformVersion"), nullptr, other), SuccessEnvelope("10"));

  engine().DestroyRegistrar(registrar_);
  EXPECT_EQ(Send(EncodeCall("getPlatformVersion"), nullptr, other), SuccessEnvelope("10"));
}

TEST_F(PluginEndToEndTest, TheEnginesDestructionTearsDownQuietlyAndAllowsAFreshStart) {
  // Emptying the log first leaves only the calls made during destruction.
  engine().TakeCallLog();
  engine().DestroyRegistrar(registrar_);
  EXPECT_THAT(engine().TakeCallLog(), IsEmpty()) << "teardown must not call the engine";

  // The same handle is expected back, and the log below then shows the plugin building its
  // registrar anew for a handle whose registrar was destroyed.
  FlutterDesktopPluginRegistrarRef again = engine().CreateRegistrar({registrar_, true});
  ASSERT_EQ(again, registrar_);
  register_plugin_(again);
  EXPECT_THAT(engine().TakeCallLog(),
              ElementsAre("FlutterDesktopPluginRegistrarGetMessenger",
                          "FlutterDesktopRegistrarGetTextureRegistrar",
                          "FlutterDesktopPluginRegistrarGetView",
                          "FlutterDesktopPluginRegistrarSetDestructionHandler",
                          "FlutterDesktopMessengerSetCallback"))
      << "a fresh registrar is built for the handle";
  EXPECT_EQ(Send(EncodeCall("getPlatformVersion")), SuccessEnvelope("10"));
}

}  // namespace
