/*
 * Turns messages of the top-level window into events on the system_monitor/system_events event
 * channel, and adds getWindowInfo to the method table it is given. The constructor installs a
 * stream handler whose listen keeps the event sink and whose cancel drops it. It also registers a
 * window-procedure delegate that hands each message it receives to Observe. Observe sends an event
 * only while a sink is held. EventOf maps power broadcasts, setting changes and display changes to
 * maps tagged by an "event" key, and maps other messages to nothing.
 */
#include "system_events.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include <winuser/winuser.h>

namespace system_monitor {

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

// The messages and power kinds observed, as the system numbers them (<windows.h> on Windows;
// the same numbers are written here so that other hosts, which lack that header, build too).
constexpr UINT kSettingChange = 0x001A;       // WM_SETTINGCHANGE
constexpr UINT kDisplayChange = 0x007E;       // WM_DISPLAYCHANGE
constexpr UINT kPowerBroadcast = 0x0218;      // WM_POWERBROADCAST
constexpr WPARAM kPowerSuspend = 4;           // PBT_APMSUSPEND
constexpr WPARAM kPowerResumeSuspend = 7;     // PBT_APMRESUMESUSPEND
constexpr WPARAM kPowerStatusChange = 10;     // PBT_APMPOWERSTATUSCHANGE
constexpr WPARAM kPowerResumeAutomatic = 18;  // PBT_APMRESUMEAUTOMATIC
#if defined(_WIN32)
// On Windows the compiler checks the hand-written numbers against the system headers.
static_assert(kSettingChange == WM_SETTINGCHANGE && kDisplayChange == WM_DISPLAYCHANGE &&
                  kPowerBroadcast == WM_POWERBROADCAST && kPowerSuspend == PBT_APMSUSPEND &&
                  kPowerResumeSuspend == PBT_APMRESUMESUSPEND &&
                  kPowerStatusChange == PBT_APMPOWERSTATUSCHANGE &&
                  kPowerResumeAutomatic == PBT_APMRESUMEAUTOMATIC,
              "the system's numbers");
#endif

constexpr char kChannel[] = "system_monitor/system_events";

void AppendUtf8(uint32_t code_point, std::string* text) {
  // Standard UTF-8 encoding by range: U+00E9 becomes C3 A9, and U+1F600 becomes F0 9F 98 80.
  if (code_point < 0x80) {
    *text += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    *text += static_cast<char>(0xC0 | (code_point >> 6));
    *text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *text += static_cast<char>(0xE0 | (code_point >> 12));
    *text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (code_point >> 18));
    *text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The null-terminated UTF-16 string in UTF-8; a surrogate without its other half reads as
// U+FFFD, as the system's own conversion reads it.
std::string Utf8OfUtf16(const SettingNameChar* name) {
  std::string text;
  for (size_t i = 0; name[i] != 0; ++i) {
    // Going through char16_t keeps each unit to 16 bits, whatever type SettingNameChar is.
    const uint32_t unit = static_cast<char16_t>(name[i]);
    uint32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const uint32_t next = static_cast<char16_t>(name[i + 1]);  // the terminator at the latest
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // A high and a low surrogate combine: D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200 =
        // U+1F600, and the low unit is consumed.
        code_point = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        // A lone high surrogate becomes U+FFFD, but the next unit is left to be read on its own,
        // so the terminator still ends the loop.
        code_point = 0xFFFD;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      code_point = 0xFFFD;
    }
    AppendUtf8(code_point, &text);
  }
  return text;
}

// "suspend", "resume" or "powerSourceChange"; null for the kinds not observed.
const char* PowerKind(WPARAM kind) {
  switch (kind) {
    case kPowerSuspend:
      return "suspend";
    case kPowerResumeAutomatic:
    // Both resume notifications map to the same kind.
    case kPowerResumeSuspend:
      return "resume";
    case kPowerStatusChange:
      return "powerSourceChange";
    default:
      return nullptr;
  }
}

// The event of a message of the top-level window, if it has one.
std::optional<EncodableValue> EventOf(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kPowerBroadcast: {
      const char* kind = PowerKind(wparam);
      if (kind == nullptr) return std::nullopt;
      return EncodableValue(EncodableMap{{EncodableValue("event"), EncodableValue("power")},
                                         {EncodableValue("kind"), EncodableValue(kind)}});
    }
    case kSettingChange: {
      // A setting change without a name string produces no event.
      if (lparam == 0) return std::nullopt;
      const auto* name = reinterpret_cast<const SettingNameChar*>(lparam);
      return EncodableValue(
          EncodableMap{{EncodableValue("event"), EncodableValue("setting")},
                       {EncodableValue("name"), EncodableValue(Utf8OfUtf16(name))}});
    }
    case kDisplayChange: {
      // The new size is packed into lparam, with the width in the low word and the height in the
      // high word, so 0x04380780 gives 1920 by 1080; wparam carries the colour depth.
      const auto size = static_cast<uintptr_t>(lparam);
      return EncodableValue(EncodableMap{
          {EncodableValue("event"), EncodableValue("display")},
          {EncodableValue("width"), EncodableValue(static_cast<int32_t>(size & 0xFFFF))},
          {EncodableValue("height"), EncodableValue(static_cast<int32_t>((size >> 16) & 0xFFFF))},
          {EncodableValue("bitsPerPixel"), EncodableValue(static_cast<int64_t>(wparam))}});
    }
    default:
      return std::nullopt;
  }
}

// The answer to getWindowInfo.
struct WindowInfo {
  bool hasWindow = false;            // the view has a window
  bool hasTopLevelAncestor = false;  // its top-level ancestor is a window other than itself
  int32_t clientWidth = 0;           // the view's client area; 0 by 0 without a window
  int32_t clientHeight = 0;
  static constexpr auto Fields() {
    return std::make_tuple(velmoran::Field("hasWindow", &WindowInfo::hasWindow),
                           velmoran::Field("hasTopLevelAncestor", &WindowInfo::hasTopLevelAncestor),
                           velmoran::Field("clientWidth", &WindowInfo::clientWidth),
                           velmoran::Field("clientHeight", &WindowInfo::clientHeight));
  }
};

WindowInfo ReadWindowInfo(const flutter::FlutterView* view) {
  WindowInfo info;
  const HWND window = view != nullptr ? view->GetNativeWindow() : nullptr;
  // Without a view, or with a handle that no longer names a window, the answer is all false and 0
  // by 0.
  if (window == nullptr || !IsWindow(window)) return info;
  info.hasWindow = true;
  const HWND top_level = GetAncestor(window, GA_ROOT);
  // For a window that is itself top-level, GA_ROOT gives back the same handle, which counts as no
  // ancestor.
  info.hasTopLevelAncestor = top_level != nullptr && top_level != window;
  RECT client{};
  // If the client area cannot be read, the window is still reported, with a size of 0 by 0.
  if (GetClientRect(window, &client)) {
    info.clientWidth = client.right - client.left;
    info.clientHeight = client.bottom - client.top;
  }
  return info;
}

}  // namespace

SystemEvents::SystemEvents(flutter::PluginRegistrarWindows& registrar, velmoran::Methods& methods)
    : channel_(velmoran::InstallStreamHandler(
          registrar.GetMessenger(), kChannel,
          std::make_unique<flutter::StreamHandlerFunctions<>>(
              [this](const EncodableValue*, std::unique_ptr<flutter::EventSink<>> events) {
                // Listening stores the sink and replaces any earlier one; cancelling drops it,
                // which turns event sending off.
                sink_ = std::move(events);
              },
              [this](const EncodableValue*) { sink_.reset(); }))),
      delegate_(registrar, [this](HWND, UINT message, WPARAM wparam, LPARAM lparam) {
        return Observe(message, wparam, lparam);
      }) {
  // The registrar is captured by reference, so it has to outlive this handler; the view is looked
  // up again on each call.
  methods.On("getWindowInfo", [&registrar]() -> velmoran::Outcome<WindowInfo> {
    return ReadWindowInfo(registrar.GetView());
  });
}

std::optional<LRESULT> SystemEvents::Observe(UINT message, WPARAM wparam, LPARAM lparam) {
  // Returns no result of its own for any message, whether or not the message produced an event.
  if (sink_ == nullptr) return std::nullopt;
  if (std::optional<EncodableValue> event = EventOf(message, wparam, lparam)) {
    sink_->Success(*event);
  }
  return std::nullopt;
}

}  // namespace system_monitor
