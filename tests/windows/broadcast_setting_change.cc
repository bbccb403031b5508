// A Windows program of the kit's checks: tells every top-level window that the setting
// ImmersiveColorSet changed, as the system does when the light or dark theme changes, by
// broadcasting WM_SETTINGCHANGE with the setting's name, and waits up to 5 seconds for each
// window to take it (a hung window is skipped). Exits 0 when the broadcast went out, 1 with the
// system's error code on one line of standard error otherwise.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

int main() {
  static const wchar_t kName[] = L"ImmersiveColorSet";
  DWORD_PTR result = 0;
  if (SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(kName),
                          SMTO_ABORTIFHUNG, 5000, &result) == 0) {
    std::fprintf(stderr, "broadcast_setting_change: SendMessageTimeoutW failed with error %lu\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  return 0;
}
