#ifndef VELMORAN_HOST_APPLICATION_WINDOW_H_
#define VELMORAN_HOST_APPLICATION_WINDOW_H_

// The engine's application window, as HeadlessEngine makes it: on Windows real windows of the
// platform thread, elsewhere windows of the stand-in in winuser/. Private to the host library;
// everything here runs on the platform thread.

#include <cstdint>
#include <optional>

#include "engine/flutter_windows.h"

namespace velmoran_host {
namespace internal {

struct EngineState;

// The top-level window, whose messages go to engine's window procedure delegates (on Windows,
// then to the default handling). A normal window, not shown: messages broadcast to top-level
// windows reach it.
HWND CreateTopLevelWindow(EngineState* engine);
// A view's window: a child of parent.
HWND CreateChildWindow(HWND parent);
// Destroys a window made here; the top-level window runs no delegate any more from the moment
// this is called.
void DestroyHostWindow(HWND window);
void SetHostClientSize(HWND window, int32_t width, int32_t height);
// Sends the top-level window the message and returns what its delegates made of it.
std::optional<LRESULT> SendToTopLevelWindow(EngineState& engine, UINT message, WPARAM wparam,
                                            LPARAM lparam);

}  // namespace internal
}  // namespace velmoran_host

#endif  // VELMORAN_HOST_APPLICATION_WINDOW_H_
