// Plugins that remove their handlers in their destructors, as published plugins do, torn down
// through the engine's C interface: the engine destroys the registrar through the destruction
// handler the registrar manager gave it, and may have stopped taking messages by then.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "channel/basic_message_channel.h"
#include "channel/event_channel.h"
#include "channel/method_channel.h"
#include "channel/standard_method_codec.h"
#include "codec/standard_message_codec.h"
#include "engine/plugin.h"
#include "engine/plugin_registrar_manager.h"
#include "testing/headless_engine_test.h"
#include "tests/hex.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmoran_testing::Hex;

// A plugin with one channel of each kind; its stream handler hands each sink to the test.
class ThreeChannelPlugin : public Plugin {
 public:
  ThreeChannelPlugin(BinaryMessenger* messenger, std::vector<std::unique_ptr<EventSink<>>>* sinks)
      : events_(messenger, "events", &StandardMethodCodec::GetInstance()),
        calls_(messenger, "calls", &StandardMethodCodec::GetInstance()),
        messages_(messenger, "messages", &StandardMessageCodec::GetInstance()) {
    events_.SetStreamHandler(std::make_unique<StreamHandlerFunctions<>>(
        [sinks](const EncodableValue*, std::unique_ptr<EventSink<>> events) {
          sinks->push_back(std::move(events));
          return nullptr;
        },
        nullptr));
    calls_.SetMethodCallHandler(
        [](const MethodCall<>&, std::unique_ptr<MethodResult<>> result) { result->Success(); });
    messages_.SetMessageHandler(
        [](const EncodableValue& message, const MessageReply<>& reply) { reply(message); });
  }

  ~ThreeChannelPlugin() override {
    events_.SetStreamHandler(nullptr);
    calls_.SetMethodCallHandler(nullptr);
    messages_.SetMessageHandler(nullptr);
  }

 private:
  EventChannel<> events_;
  MethodChannel<> calls_;
  BasicMessageChannel<> messages_;
};

// Where the registration function puts the sinks; the test owns them, so they outlive the
// registrar.
std::vector<std::unique_ptr<EventSink<>>>* g_sinks = nullptr;

// The plugin's registration function, as an application calls it with the engine's handle.
void RegisterThreeChannelPlugin(FlutterDesktopPluginRegistrarRef engine_registrar) {
  PluginRegistrar* registrar =
      PluginRegistrarManager::GetInstance()->GetRegistrar(engine_registrar);
  registrar->AdoptPlugin(std::make_unique<ThreeChannelPlugin>(registrar->GetMessenger(), g_sinks));
}

class ChannelLifetimeTest : public velmoran_testing::HeadlessEngineTest {
 protected:
  ChannelLifetimeTest() { g_sinks = &sinks_; }
  ~ChannelLifetimeTest() override { g_sinks = nullptr; }

  std::vector<std::unique_ptr<EventSink<>>> sinks_;
};

TEST_F(ChannelLifetimeTest, RemovalsInPluginDestructorsReachTheEngineOnlyWhileItTakesMessages) {
  const std::vector<std::string> kRemoval = {
      "FlutterDesktopMessengerLock", "FlutterDesktopMessengerIsAvailable",
      "FlutterDesktopMessengerSetCallback", "FlutterDesktopMessengerUnlock"};
  const std::vector<std::string> kForgetOnly = {"FlutterDesktopMessengerLock",
                                                "FlutterDesktopMessengerIsAvailable",
                                                "FlutterDesktopMessengerUnlock"};
  const struct {
    const char* name;
    bool engine_takes_messages;
    std::vector<std::string> per_removal;
  } kCases[] = {
      {"the engine still takes messages", true, kRemoval},
      {"the engine has detached the messenger", false, kForgetOnly},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sinks_.clear();
    FlutterDesktopPluginRegistrarRef registrar = engine().CreateRegistrar();
    RegisterThreeChannelPlugin(registrar);
    ASSERT_EQ(engine().Deliver("events", Hex("07 06 6C 69 73 74 65 6E 00"), registrar).response(),
              Hex("00 00"));
    ASSERT_EQ(sinks_.size(), 1u);
    sinks_[0]->Success(EncodableValue(1));
    ASSERT_EQ(engine().TakeSentMessages().size(), 1u);

    engine().SetAvailable(c.engine_takes_messages);
    engine().TakeCallLog();
    engine().DestroyRegistrar(registrar);
    std::vector<std::string> expected;
    for (int removal = 0; removal < 3; ++removal) {
      expected.insert(expected.end(), c.per_removal.begin(), c.per_removal.end());
    }
    EXPECT_EQ(engine().TakeCallLog(), expected);

    // The stream ended with the registrar: its sink reaches nothing, not even the engine.
    sinks_[0]->Success(EncodableValue(2));
    sinks_[0]->Error("E");
    sinks_[0]->EndOfStream();
    EXPECT_THAT(engine().TakeCallLog(), IsEmpty());
    EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());
    engine().SetAvailable(true);
  }
}

TEST_F(ChannelLifetimeTest, EventsWhileTheEngineTakesNoMessagesAreDropped) {
  FlutterDesktopPluginRegistrarRef registrar = engine().CreateRegistrar();
  RegisterThreeChannelPlugin(registrar);
  engine().Deliver("events", Hex("07 06 6C 69 73 74 65 6E 00"), registrar);
  ASSERT_EQ(sinks_.size(), 1u);
  engine().SetAvailable(false);
  engine().TakeCallLog();
  sinks_[0]->Success(EncodableValue(1));
  sinks_[0]->EndOfStream();
  std::vector<std::string> log = engine().TakeCallLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "FlutterDesktopMessengerSend"), 0);
  EXPECT_THAT(engine().TakeSentMessages(), IsEmpty());
}

}  // namespace
}  // namespace flutter
