// The stand-in for the system's windows on hosts other than Windows: a process-wide tree of
// windows, each with a parent (none for a top-level window) and a client size.

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "winuser/winuser.h"
#include "winuser/winuser_emulation.h"

namespace {

struct Window {
  uintptr_t parent;  // 0 for a top-level window
  LONG width;
  LONG height;
};

// Handles are tokens: never dereferenced, never reused, so that a destroyed window's handle is
// recognised however memory was reused since.
struct Windows {
  std::mutex mutex;
  std::map<uintptr_t, Window> windows;
  uintptr_t next = 0x1000;
};

Windows& TheWindows() {
  // Never destroyed: a window may be asked about while the process ends.
  static Windows* windows = new Windows;
  return *windows;
}

uintptr_t Token(HWND window) { return reinterpret_cast<uintptr_t>(window); }
HWND Handle(uintptr_t token) { return reinterpret_cast<HWND>(token); }

LONG NotNegative(LONG size) { return std::max<LONG>(size, 0); }

}  // namespace

extern "C" {

BOOL IsWindow(HWND hWnd) {
  Windows& all = TheWindows();
  std::lock_guard<std::mutex> guard(all.mutex);
  return all.windows.count(Token(hWnd)) != 0;
}

HWND GetAncestor(HWND hwnd, UINT gaFlags) {
  Windows& all = TheWindows();
  std::lock_guard<std::mutex> guard(all.mutex);
  auto found = all.windows.find(Token(hwnd));
  if (found == all.windows.end()) return nullptr;
  switch (gaFlags) {
    case GA_PARENT:
      return Handle(found->second.parent);
    case GA_ROOT:
    case GA_ROOTOWNER: {
      // A parent is always a window that exists: destroying a window destroys its children.
      uintptr_t token = found->first;
      while (all.windows.at(token).parent != 0) token = all.windows.at(token).parent;
      return Handle(token);
    }
    default:
      return nullptr;
  }
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  if (lpRect == nullptr) return 0;
  Windows& all = TheWindows();
  std::lock_guard<std::mutex> guard(all.mutex);
  auto found = all.windows.find(Token(hWnd));
  if (found == all.windows.end()) return 0;
  *lpRect = RECT{0, 0, found->second.width, found->second.height};
  return 1;
}

HWND VelmoranCreateWindow(HWND parent, LONG width, LONG height) {
  Windows& all = TheWindows();
  std::lock_guard<std::mutex> guard(all.mutex);
  if (parent != nullptr && all.windows.count(Token(parent)) == 0) return nullptr;
  const uintptr_t token = all.next;
  // Steps of 16, as real handles are aligned: a handle looks like one.
  all.next += 0x10;
  all.windows.emplace(token, Window{Token(parent), NotNegative(width), NotNegative(height)});
  return Handle(token);
}

BOOL VelmoranDestroyWindow(HWND window) {
  Windows& all = TheWindows();
  std::lock_guard<std::mutex> guard(all.mutex);
  if (all.windows.count(Token(window)) == 0) return 0;
  // The window and, level by level, its descendants.
  std::vector<uintptr_t> doomed = {Token(window)};
  for (size_t i = 0; i < doomed.size(); ++i) {
    for (const auto& entry : all.windows) {
      if (entry.second.parent == doomed[i]) doomed.push_back(entry.first);
    }
  }
  for (uintptr_t token : doomed) all.windows.erase(token);
  return 1;
}

BOOL VelmoranSetClientSize(HWND window, LONG width, LONG height) {
  Windows& all = TheWindows();
  std::lock_guard<std::mutex> guard(all.mutex);
  auto found = all.windows.find(Token(window));
  if (found == all.windows.end()) return 0;
  found->second.width = NotNegative(width);
  found->second.height = NotNegative(height);
  return 1;
}

}  // extern "C"
