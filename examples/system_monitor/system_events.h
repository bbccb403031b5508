#ifndef SYSTEM_EVENTS_H_
#define SYSTEM_EVENTS_H_

// The application's window as the plugin sees it: the event channel
// "system_monitor/system_events", fed by a window procedure delegate of the top-level window, and
// the method getWindowInfo on the plugin's method channel.
//
// One event per message of the top-level window that tells of a change of the system, a map:
//   WM_POWERBROADCAST  {"event": "power", "kind": KIND}: "suspend" for PBT_APMSUSPEND, "resume"
//                      for PBT_APMRESUMEAUTOMATIC and PBT_APMRESUMESUSPEND, "powerSourceChange"
//                      for PBT_APMPOWERSTATUSCHANGE; no event for other kinds
//   WM_SETTINGCHANGE   {"event": "setting", "name": NAME}: the setting's name that lParam points
//                      to, in UTF-8 (e.g. "ImmersiveColorSet" when the light or dark theme
//                      changes); no event for a null lParam
//   WM_DISPLAYCHANGE   {"event": "display", "width": LOWORD(lParam), "height": HIWORD(lParam),
//                      "bitsPerPixel": wParam}
// The delegate observes and never handles: the other plugins' delegates and the window's own
// handling see every message as if it were not there.

#include <memory>
#include <optional>

#include <velmoran/sdk.h>

namespace system_monitor {

// What the name of WM_SETTINGCHANGE is made of: a null-terminated UTF-16 string. On Windows that
// is the system's wide string (wchar_t, 2 bytes there); on other hosts, where wchar_t has 4 bytes,
// a char16_t string, so that a test sends the name in the form the system sends it.
#if defined(_WIN32)
using SettingNameChar = wchar_t;
#else
using SettingNameChar = char16_t;
#endif

// Owns the event channel's handler, the sink of the stream while it is listened to, and the
// window procedure delegate, from construction to destruction. Everything here runs on the
// platform thread: the channel's handler and the delegate are called there.
class SystemEvents {
 public:
  // Installs the event channel's handler, adds getWindowInfo to methods and registers the
  // delegate. methods must outlive this object. When this goes, the delegate is unregistered
  // first, so that no message reaches the stream's sink while it goes, then the channel's
  // handler is removed.
  SystemEvents(flutter::PluginRegistrarWindows& registrar, velmoran::Methods& methods);
  SystemEvents(const SystemEvents&) = delete;
  SystemEvents& operator=(const SystemEvents&) = delete;

 private:
  // The delegate: sends the message's event, if it has one and the stream is listened to.
  // Returns nullopt always, so that the message goes on.
  std::optional<LRESULT> Observe(UINT message, WPARAM wparam, LPARAM lparam);

  std::unique_ptr<flutter::EventSink<>> sink_;  // from listen to cancel
  velmoran::HandlerRegistration channel_;
  velmoran::WindowProcRegistration delegate_;  // last, so that it goes first
};

}  // namespace system_monitor

#endif  // SYSTEM_EVENTS_H_
