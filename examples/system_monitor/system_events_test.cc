// The system's events and getWindowInfo, with the top-level window's messages sent as the system
// sends them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <testing/plugin_test.h>
#include <velmoran/sdk.h>

#include "system_events.h"
#include "system_monitor_plugin.h"

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;
using system_monitor::SettingNameChar;
using velmoran_testing::Envelope;

constexpr char kChannel[] = "system_monitor";
constexpr char kEventChannel[] = "system_monitor/system_events";

// The system's numbers for the messages.
constexpr UINT kSettingChange = 0x001A;
constexpr UINT kDisplayChange = 0x007E;
constexpr UINT kPowerBroadcast = 0x0218;
constexpr UINT kSize = 0x0005;

// A setting's name as the system passes it: a null-terminated UTF-16 string.
std::basic_string<SettingNameChar> SettingName(const std::u16string& units) {
  std::basic_string<SettingNameChar> name;
  for (char16_t unit : units) name += static_cast<SettingNameChar>(unit);
  return name;
}

// Builds a map from string keys; a repeated key keeps the last value, since each entry assigns.
EncodableValue Event(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map[EncodableValue(key)] = value;
  return EncodableValue(map);
}

EncodableValue Power(const char* kind) {
  return Event({{"event", EncodableValue("power")}, {"kind", EncodableValue(kind)}});
}

EncodableValue Setting(const std::string& name) {
  return Event({{"event", EncodableValue("setting")}, {"name", EncodableValue(name)}});
}

EncodableValue Display(int32_t width, int32_t height, int64_t bits_per_pixel) {
  return Event({{"event", EncodableValue("display")},
                {"width", EncodableValue(width)},
                {"height", EncodableValue(height)},
                {"bitsPerPixel", EncodableValue(bits_per_pixel)}});
}

// Every test of this fixture starts with the plugin registered, so its delegate is already on the
// top-level window.
class SystemEventsTest : public velmoran_testing::PluginTest {
 protected:
  void SetUp() override { RegisterPlugin(SystemMonitorPluginRegisterWithRegistrar); }
};

TEST_F(SystemEventsTest, EachObservedMessageIsOneEventAndNoneIsHandled) {
  const std::basic_string<SettingNameChar> theme = SettingName(u"ImmersiveColorSet");
  const std::basic_string<SettingNameChar> accented = SettingName(u"Th\u00e8me \U0001F600");
  const std::basic_string<SettingNameChar> lone_high = SettingName({0xD800, u'x'});
  const std::basic_string<SettingNameChar> lone_low = SettingName({u'a', 0xDC00});
  const std::basic_string<SettingNameChar> high_last = SettingName({u'a', 0xD83D});
  const std::basic_string<SettingNameChar> empty = SettingName(u"");
  // The LPARAM is a pointer into a string declared above, so those strings must outlive kCases and
  // every message sent from it.
  const auto name = [](const std::basic_string<SettingNameChar>& text) {
    return reinterpret_cast<LPARAM>(text.c_str());
  };
  // Each row is one message: its wparam and lparam as the system would send them, and the one
  // event expected, or nullopt when none may come.
  const struct {
    const char* name;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    std::optional<EncodableValue> event;
  } kCases[] = {
      {"suspend", kPowerBroadcast, 4, 0, Power("suspend")},
      {"resume, automatic", kPowerBroadcast, 18, 0, Power("resume")},
      {"resume after a suspend the user caused", kPowerBroadcast, 7, 0, Power("resume")},
      {"power source change", kPowerBroadcast, 10, 0, Power("powerSourceChange")},
      {"a power setting change: not observed", kPowerBroadcast, 0x8013, 0, std::nullopt},
      {"battery low, of old systems: not observed", kPowerBroadcast, 9, 0, std::nullopt},
      {"the theme", kSettingChange, 0, name(theme), Setting("ImmersiveColorSet")},
      {"a name beyond ASCII", kSettingChange, 0x2A, name(accented),
       Setting("Th\xC3\xA8me \xF0\x9F\x98\x80")},
      {"a high surrogate alone", kSettingChange, 0, name(lone_high), Setting("\xEF\xBF\xBDx")},
      {"a low surrogate alone", kSettingChange, 0, name(lone_low), Setting("a\xEF\xBF\xBD")},
      {"a high surrogate last", kSettingChange, 0, name(high_last), Setting("a\xEF\xBF\xBD")},
      {"an empty name", kSettingChange, 0, name(empty), Setting("")},
      {"no name", kSettingChange, 0x2F, 0, std::nullopt},
      {"display", kDisplayChange, 32, (1080 << 16) | 1920, Display(1920, 1080, 32)},
      {"display at the largest", kDisplayChange, 24, 0xFFFFFFFF, Display(65535, 65535, 24)},
      {"display: only the low 32 bits of lParam", kDisplayChange, 16,
       static_cast<LPARAM>((uint64_t{7} << 32) | (600 << 16) | 800), Display(800, 600, 16)},
      {"another message", kSize, 0, (600 << 16) | 800, std::nullopt},
  };
  // Listened to once for all rows, so a row with no event shows that the message itself is
  // ignored, not that the stream is closed.
  ASSERT_EQ(Listen(kEventChannel), Envelope::Success());
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    // nullopt means no delegate handled the message, which is the plugin's promise for every
    // message, observed or not.
    EXPECT_EQ(SendWindowMessage(row.message, row.wparam, row.lparam), std::nullopt);
    std::vector<Envelope> expected;
    if (row.event) expected.push_back(Envelope::Success(*row.event));
    // TakeEvents empties the queue, so each row sees only its own event and a stray event fails
    // the row that caused it.
    EXPECT_EQ(TakeEvents(kEventChannel), expected);
  }
}

TEST_F(SystemEventsTest, NothingIsSentWhileTheStreamIsNotListenedTo) {
  const std::basic_string<SettingNameChar> theme = SettingName(u"ImmersiveColorSet");
  const LPARAM name = reinterpret_cast<LPARAM>(theme.c_str());
  // Before any listen there is no sink, so an observed message is dropped rather than queued for a
  // later listener.
  EXPECT_EQ(SendWindowMessage(kSettingChange, 0, name), std::nullopt);
  EXPECT_TRUE(TakeEvents(kEventChannel).empty());

  ASSERT_EQ(Listen(kEventChannel), Envelope::Success());
  SendWindowMessage(kPowerBroadcast, 4);
  EXPECT_EQ(TakeEvents(kEventChannel), std::vector<Envelope>{Envelope::Success(Power("suspend"))});
  ASSERT_EQ(Cancel(kEventChannel), Envelope::Success());
  // Cancel drops the sink; the same message that made an event while listened to now makes none.
  EXPECT_EQ(SendWindowMessage(kSettingChange, 0, name), std::nullopt);
  EXPECT_TRUE(TakeEvents(kEventChannel).empty());

  // A new listen starts the events again.
  ASSERT_EQ(Listen(kEventChannel), Envelope::Success());
  SendWindowMessage(kSettingChange, 0, name);
  EXPECT_EQ(TakeEvents(kEventChannel),
            std::vector<Envelope>{Envelope::Success(Setting("ImmersiveColorSet"))});
}

// Handles every message, with the result 42, and counts them.
bool HandleAll(HWND, UINT, WPARAM, LPARAM, void* user_data, LRESULT* result) {
  // user_data is the test's int counter; returning true with result 42 makes this delegate the one
  // that handles the message.
  ++*static_cast<int*>(user_data);
  *result = 42;
  return true;
}

// The plugin's delegate, registered first, lets every message go on to the delegates after it.
TEST_F(SystemEventsTest, TheMessagesGoOnToTheDelegatesAfterIt) {
  ASSERT_EQ(Listen(kEventChannel), Envelope::Success());
  // A second registrar's delegate is added after the plugin's, so it sees a message only if the
  // plugin's delegate let it through.
  FlutterDesktopPluginRegistrarRef other = engine().CreateRegistrar();
  int seen = 0;
  FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(other, HandleAll, &seen);
  for (UINT message : {kPowerBroadcast, kDisplayChange, kSize}) {
    SCOPED_TRACE(message);
    const int seen_before = seen;
    // 42 can only come from HandleAll, so this proves the message went past the plugin's delegate;
    // wparam 4 with power broadcast also makes a suspend event.
    EXPECT_EQ(SendWindowMessage(message, 4, 0), std::optional<LRESULT>(42));
    EXPECT_EQ(seen, seen_before + 1);
  }
  // Two of the three messages are observed; kSize gives no event while still reaching HandleAll.
  EXPECT_EQ(TakeEvents(kEventChannel).size(), 2u) << "the power and display events";
  // The delegate is unregistered before its registrar is destroyed, so that the counter is not
  // reached after this test.
  FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(other, HandleAll);
  engine().DestroyRegistrar(other);
}

// The plugin's delegate lives as long as the plugin: when the registrar goes, so does the
// delegate, and the window's messages reach nothing of the plugin any more.
TEST_F(SystemEventsTest, TheDelegateGoesWithThePlugin) {
  // The plugin registers exactly one delegate on the top-level window.
  EXPECT_EQ(engine().window_proc_delegate_count(), 1u);
  ASSERT_EQ(Listen(kEventChannel), Envelope::Success());
  // Destroying the registrar destroys the plugin, and with it SystemEvents, which unregisters the
  // delegate.
  engine().DestroyRegistrar(registrar());
  EXPECT_EQ(engine().window_proc_delegate_count(), 0u);
  // With no delegate left, the message is unhandled and no event reaches the stream that was
  // listened to.
  EXPECT_EQ(SendWindowMessage(kPowerBroadcast, 4), std::nullopt);
  EXPECT_TRUE(TakeEvents(kEventChannel).empty());
}

// Reuses Event only to build a map of string keys; this answer has no "event" key.
EncodableValue WindowInfo(bool has_window, bool has_top_level_ancestor, int32_t width,
                          int32_t height) {
  return Event({{"hasWindow", EncodableValue(has_window)},
                {"hasTopLevelAncestor", EncodableValue(has_top_level_ancestor)},
                {"clientWidth", EncodableValue(width)},
                {"clientHeight", EncodableValue(height)}});
}

TEST_F(SystemEventsTest, GetWindowInfoAnswersTheViewsWindowAndItsSize) {
  const HWND view_window = FlutterDesktopViewGetHWND(engine().view(registrar()));
  ASSERT_NE(view_window, nullptr);
  const struct {
    int32_t width;
    int32_t height;
  } kSizes[] = {{800, 600}, {1, 0}, {0, 0}, {3840, 2160}};
  for (const auto& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    // Sizes include zero and a one-pixel width, so a size of zero is answered as a size rather
    // than as no window.
    engine().SetClientSize(view_window, size.width, size.height);
    // The top-level window's own size is not the view's.
    engine().SetClientSize(engine().top_level_window(), size.width + 16, size.height + 39);
    EXPECT_EQ(Call(kChannel, "getWindowInfo"),
              Envelope::Success(WindowInfo(true, true, size.width, size.height)));
  }
}

// An engine that started without a view: the plugin registers as well, answers that there is
// no window, and still observes the top-level window.
class SystemEventsWithoutViewTest : public velmoran_testing::PluginTest {};

TEST_F(SystemEventsWithoutViewTest, GetWindowInfoAnswersNoWindow) {
  // This fixture does not register in SetUp, so the view is removed before the plugin ever sees
  // the registrar.
  ASSERT_TRUE(engine().RemoveView(0));
  RegisterPlugin(SystemMonitorPluginRegisterWithRegistrar);
  // Without a view, both flags are false and the client size is reported as 0x0.
  EXPECT_EQ(Call(kChannel, "getWindowInfo"), Envelope::Success(WindowInfo(false, false, 0, 0)));
  ASSERT_EQ(Listen(kEventChannel), Envelope::Success());
  // The delegate still works without a view: wparam 10 gives the power source change event.
  EXPECT_EQ(SendWindowMessage(kPowerBroadcast, 10), std::nullopt);
  EXPECT_EQ(TakeEvents(kEventChannel),
            std::vector<Envelope>{Envelope::Success(Power("powerSourceChange"))});
}

}  // namespace
