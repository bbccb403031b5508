# Wine prefixes for the Windows test runs; sourced by tools/run-windows-tests and tools/check-kit.
#
# Wine starts its desktop process (explorer.exe) for the first program that makes a window, even
# a message-only one as velmoran's task runner does, and ends it a moment after the last such
# program is gone. A program that needs the desktop while one is ending waits ten seconds for
# it (and a test program once failed without a word during such a wait). Run one test after
# another and that happens again and again, so a program of Wine's own keeps a window open for
# the whole run, and with it one desktop. On a machine without a display it needs Wine's null
# graphics driver.

# start_wine_prefix DIR: makes a fresh prefix in DIR, exports VELMORAN_WINEPREFIX for
# tools/wine-run, and keeps the prefix's desktop up until stop_wine_prefix.
start_wine_prefix() {
  export VELMORAN_WINEPREFIX="$1"
  if [ -d "$VELMORAN_WINEPREFIX" ]; then
    WINEPREFIX="$VELMORAN_WINEPREFIX" /usr/lib/wine/wineserver -k 2> /dev/null || true
    rm -rf "$VELMORAN_WINEPREFIX"
  fi
  tools/wine-run wineboot --init > /dev/null 2>&1
  tools/wine-run reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f > /dev/null 2>&1
  # A program that crashes starts Wine's debugger, which would otherwise wait on a crash dialog
  # that no one sees: it prints the backtrace and lets the program end, with its crash status.
  tools/wine-run reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    > /dev/null 2>&1
  # The desktop that the set-up started keeps the driver it started with.
  WINEPREFIX="$VELMORAN_WINEPREFIX" /usr/lib/wine/wineserver -w
  tools/wine-run notepad.exe > /dev/null 2>&1 &
  wine_desktop_keeper=$!
}

# stop_wine_prefix: closes the window that keeps the desktop and waits until the prefix's
# wineserver has nothing left to run, so that its settings can be changed.
stop_wine_prefix() {
  if [ -n "${wine_desktop_keeper:-}" ]; then
    kill "$wine_desktop_keeper" 2> /dev/null || true
    wait "$wine_desktop_keeper" 2> /dev/null || true
    wine_desktop_keeper=
  fi
  WINEPREFIX="$VELMORAN_WINEPREFIX" /usr/lib/wine/wineserver -w
}
