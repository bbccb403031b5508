#ifndef VELMORAN_WINUSER_WINUSER_EMULATION_H_
#define VELMORAN_WINUSER_WINUSER_EMULATION_H_

// Control of the stand-in for the system's windows (winuser.h) on hosts other than Windows:
// making, sizing and destroying windows. The headless host makes its application window with
// these; tests may make windows of their own. The windows live once per process in the shared
// velmoran_winuser library, so a host program and the plugin it loads see the same ones. All
// functions are safe to call from any thread.

#ifdef _WIN32
#error "winuser_emulation.h exists only where the system's windows are emulated"
#endif

#include "winuser/winuser.h"

#ifdef __cplusplus
extern "C" {
#endif

// Makes a window with a client area of width x height (negative sizes count as 0): a top-level
// window when parent is null, else a child of parent. Null when parent does not exist. Handles
// are tokens, never reused in the process, so a destroyed window's handle stays unknown.
VELMORAN_WINUSER_EXPORT HWND VelmoranCreateWindow(HWND parent, LONG width, LONG height);

// Destroys the window and its children, as DestroyWindow does. Zero for a window that does
// not exist.
VELMORAN_WINUSER_EXPORT BOOL VelmoranDestroyWindow(HWND window);

// Sets the window's client area to width x height (negative sizes count as 0). Zero for a
// window that does not exist.
VELMORAN_WINUSER_EXPORT BOOL VelmoranSetClientSize(HWND window, LONG width, LONG height);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VELMORAN_WINUSER_WINUSER_EMULATION_H_
