// Off Windows: the application window in the stand-in for the system's windows, which plugins
// ask about through winuser/winuser.h. Messages "sent" to it run the delegates directly.

#include "host/application_window.h"
#include "host/engine_objects.h"
#include "winuser/winuser_emulation.h"

namespace velmoran_host {
namespace internal {

namespace {

// The size a window starts with, as an application's first window might have it.
constexpr LONG kWidth = 800;
constexpr LONG kHeight = 600;

}  // namespace

HWND CreateTopLevelWindow(EngineState*) { return VelmoranCreateWindow(nullptr, kWidth, kHeight); }

HWND CreateChildWindow(HWND parent) { return VelmoranCreateWindow(parent, kWidth, kHeight); }

void DestroyHostWindow(HWND window) { VelmoranDestroyWindow(window); }

void SetHostClientSize(HWND window, int32_t width, int32_t height) {
  VelmoranSetClientSize(window, width, height);
}

std::optional<LRESULT> SendToTopLevelWindow(EngineState& engine, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  return engine.RunWindowProcs(engine.top_level_window, message, wparam, lparam);
}

}  // namespace internal
}  // namespace velmoran_host
