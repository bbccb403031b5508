#ifndef VELMORAN_WINUSER_WINUSER_H_
#define VELMORAN_WINUSER_WINUSER_H_

// What a plugin asks the system about windows: IsWindow, GetAncestor (GA_PARENT, GA_ROOT,
// GA_ROOTOWNER) and GetClientRect with its RECT. On Windows this is the system's own
// <windows.h>. Elsewhere it declares the same names, with the same types, layout and constants,
// implemented by the velmoran_winuser library, which stands in for the system's windows: the
// headless host makes its application window there (the top-level window, and each view's
// window as its child), so that a plugin can ask about the handles the engine gives it on any
// host. winuser_emulation.h makes and sizes the windows.

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#else  // !_WIN32

#include <stdint.h>

// The stand-in library is built with hidden symbols; only these functions leave it.
#if defined(__GNUC__) || defined(__clang__)
#define VELMORAN_WINUSER_EXPORT __attribute__((visibility("default")))
#else
#define VELMORAN_WINUSER_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// As engine/flutter_windows.h declares them off Windows: the same types, repeated.
typedef struct HWND__* HWND;
typedef unsigned int UINT;
typedef int BOOL;
typedef int32_t LONG;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;

// GetAncestor's flags.
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3

// Nonzero when hWnd is a window that exists.
VELMORAN_WINUSER_EXPORT BOOL IsWindow(HWND hWnd);

// The window's parent (GA_PARENT), or the top-level window it belongs to, itself for a
// top-level window (GA_ROOT, and GA_ROOTOWNER: the stand-in's windows have no owners). Null for
// a window that does not exist, a top-level window's parent, and an unknown flag.
VELMORAN_WINUSER_EXPORT HWND GetAncestor(HWND hwnd, UINT gaFlags);

// The window's client area: left and top 0, right and bottom its width and height. Zero, with
// *lpRect untouched, for a window that does not exist or a null lpRect.
VELMORAN_WINUSER_EXPORT BOOL GetClientRect(HWND hWnd, LPRECT lpRect);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(RECT) == 16, "RECT must match the Windows layout");
#endif  // __cplusplus

#endif  // _WIN32

#endif  // VELMORAN_WINUSER_WINUSER_H_
