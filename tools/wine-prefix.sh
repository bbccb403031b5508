# Wine prefixes for the Windows test runs; sourced by tools/run-windows-tests and tools/check-kit.
# How a prefix is made (the null graphics driver, no crash dialog) is tools/wine-run's.
#
# Wine starts its desktop process (explorer.exe) for the first program that makes a window, even
# a message-only one as velmoran's task runner does, and ends it a moment after the last such
# program is gone. A program that needs the desktop while one is ending waits ten seconds for
# it (and a test program once failed without a word during such a wait). Run one test after
# another and that happens again and again, so a program of Wine's own keeps a window open for
# the whole run, and with it one desktop. On a machine without a display it needs Wine's null
# graphics driver.

# start_wine_prefix DIR: makes a fresh prefix in DIR (tools/wine-run makes it on its first run),
# exports VELMORAN_WINEPREFIX for tools/wine-run, and keeps the prefix's desktop up until
# stop_wine_prefix.
start_wine_prefix() {
  export VELMORAN_WINEPREFIX="$1"
  if [ -d "$VELMORAN_WINEPREFIX" ]; then
    WINEPREFIX="$VELMORAN_WINEPREFIX" /usr/lib/wine/wineserver -k 2> /dev/null || true
    rm -rf "$VELMORAN_WINEPREFIX"
  fi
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
