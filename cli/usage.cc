/*
 * Returns the command-line tool's help text as one fixed raw string literal. The text covers each
 * subcommand's syntax, what it prints and its flags and defaults, then how JSON numbers map to
 * codec types, the default wait, and the exit codes. Nothing in it is computed, so each limit it
 * quotes (10 seconds, 1048576 bytes, 250 ms, nesting beyond 128, the exit code numbers) is plain
 * text and does not follow any constant the code uses.
 */
#include <string>

#include "cli/host_command.h"

namespace velmoran_host::cli {

// The literal uses the empty delimiter, so any ")" directly followed by a double quote inside the
// text would end the string early; everything else, including backslashes such as \xNN and the
// embedded double quotes, appears exactly as written.
std::string UsageText() {
  // The text starts with "Usage:" right after the opening delimiter, so there is no leading
  // newline, and it ends with one newline because the closing delimiter sits on its own line. Its
  // paragraph on JSON integers describes what ParseJsonValue's builder does: a value such as 5
  // becomes int32, 5000000000 becomes int64, and 1.5 becomes a double.
  return R"(Usage:
  velmoran-host call [--plugin PATH] [--entry NAME] [--windows-version MAJOR.MINOR[.SP]]
                     [--channel NAME] METHOD [ARGS]
  velmoran-host listen [--plugin PATH] [--entry NAME] [--count N] [--seconds S] CHANNEL [ARGS]
  velmoran-host send [--plugin PATH] [--entry NAME] CHANNEL JSON
  velmoran-host session [--plugin PATH] [--entry NAME]
  velmoran-host serve [--plugin PATH] [--entry NAME] [--port N] [--watch]
  velmoran-host texture [--plugin PATH] [--entry NAME] [--channel NAME] [--count N]
                        [--seconds S] [--png FILE] METHOD [ARGS]
  velmoran-host window [--plugin PATH] [--entry NAME] [--lparam-string TEXT]
                       MESSAGE [WPARAM [LPARAM]]
  velmoran-host decode [--as value|call|envelope] HEX|-
  velmoran-host encode JSON|-
  velmoran-host --help

call    Loads the plugin library as an application does, registers it with a headless engine,
        sends METHOD with the arguments ARGS (JSON, or - to read it from standard input; none
        when left out) on the channel, and prints the answer on one line:
          a success        its value: JSON where the value has a JSON form ("10", "", 1, 1.5,
                           [..], {"key": ..}), otherwise a readable form that is not JSON:
                           NaN, Infinity, typed lists as int32[1, 2] (also uint8, int64,
                           float32, float64), maps with other keys as {1: true}, string bytes
                           that are not UTF-8 as \xNN; null for a success without a value
          an error         error {"code": "..", "message": "..", "details": VALUE}
          not implemented  not implemented
        --windows-version  the Windows version the plugin sees, e.g. 6.1 or 6.1.1 (only where
                           the version check is emulated, not on Windows)
        --channel NAME     the method channel; by default velmoran
listen  Loads and registers the plugin as call does, sends listen with the arguments ARGS
        (JSON or -; none when left out) to the event channel CHANNEL, and prints each event the
        plugin sends on one line, as call prints an answer (an error event as error {..}).
        Stops at the end of the stream, after N events (--count N), or S seconds after it
        began (--seconds S, e.g. 5 or 0.25), whichever comes first; unless the stream ended,
        it then sends cancel. Without --seconds it waits for the events however long they
        take; without --count and --seconds it waits for the end of the stream, and says so
        on one line when nothing came in the first 10 seconds.
        If the plugin answers listen with an error, that is the one line printed.
send    Loads and registers the plugin as call does, sends the value JSON (or - to read it from
        standard input) on CHANNEL as a plain message in the standard codec, and prints the
        answer as call prints a value; an empty answer is null.
        --plugin PATH      the plugin library; by default the one next to velmoran-host, or
                           else the one this build made
        --entry NAME       the library's registration function, called with the registrar;
                           by default the one function the library exports whose name ends
                           in RegisterWithRegistrar
        Every command that loads a plugin takes --plugin PATH --entry NAME several times:
        each plugin is registered, in that order, on a registrar of its own of the one engine,
        and call, listen, send, session and texture reach the channels of any of them (the n-th
        --entry is the n-th --plugin's; give each --plugin one, or none).
texture Loads and registers the plugin as call does, calls METHOD with ARGS on the channel
        (--channel, as for call), takes its answer as the id of a pixel-buffer texture that the
        plugin registered, and prints a line for each frame the engine's raster thread pulls
        from it:
          frame 3: 640x360 crc32 8c3f1a2e
        the pull's number, the frame's size and the CRC-32 of its RGBA bytes (pulls that come
        faster than the lines are printed are one line, of the last frame). Stops after N frames
        (--count N; 1 by default) or S seconds after the call (--seconds S; then with no count
        of its own). Without --seconds, each frame is waited for up to 10 seconds. An answer
        that is not the id of one of the plugin's pixel-buffer textures (an error, a text, a
        number no such texture has) is reported at once. --png FILE writes the last frame as an
        RGBA PNG file.
window  Loads and registers the plugin as call does and sends the application's top-level window
        the message MESSAGE with WPARAM and LPARAM (0 when left out; each decimal or 0x hex,
        LPARAM as its bits, so 0xFFFFFFFFFFFFFFFF is -1), as the system sends it: the window
        procedure delegates the plugins registered see it in their order until one handles it.
        Prints "handled RESULT" (RESULT in decimal) or "not handled"; exits 0 for either.
        --lparam-string TEXT makes LPARAM point to TEXT as a null-terminated UTF-16 string, as
        the system sends WM_SETTINGCHANGE's setting name.
          velmoran-host window 0x218 4          WM_POWERBROADCAST, PBT_APMSUSPEND
          velmoran-host window --lparam-string ImmersiveColorSet 0x1A
session Loads and registers the plugin once, as call does, then reads commands from standard
        input, one a line, until the end of the input or a line quit:
          call [--windows-version V] [--channel NAME] METHOD [ARGS]
          listen [--count N] [--seconds S] CHANNEL [ARGS]
          cancel CHANNEL
          send CHANNEL JSON
          texture [--channel NAME] [--count N] [--seconds S] [--png FILE] METHOD [ARGS]
          window [--lparam-string TEXT] MESSAGE [WPARAM [LPARAM]]
          wait DURATION
          wait events N CHANNEL
        as on the command line, with ARGS and JSON written on the line (in 'single quotes' if
        need be; - reads nothing). Every line printed starts with its channel:
          CHANNEL: ANSWER        the answer to call, send, listen (listening) or cancel, and
                                 each frame line of texture
          window: RESULT         the result of window
          CHANNEL event: EVENT   an event of a listen, printed as it arrives, also while the
                                 session waits for input; "end of stream" when it ends
        A line runs as soon as it is read, so lines piped in run one after another at once.
        wait lets the plugin work in between, printing the events that arrive meanwhile:
          wait DURATION          for that long, e.g. 500ms, 2s or 0.25s
          wait events N CHANNEL  until N more events of the listen on CHANNEL have printed,
                                 or its stream is over (ended, cancelled, or at its limit).
                                 Its events count from the listen on, those printed before
                                 the line too, less those that earlier waits on it took, so
                                 that what a script prints does not depend on the plugin's
                                 pace. It gives up when no event comes for 10 seconds.
        A listen lasts until cancel, its end, --count events or --seconds. At the end of the
        input the session waits for the listens still short of their --count (as wait events
        waits) or --seconds, then cancels the streams still listened to; after quit it cancels
        them at once. A bad line is reported and the session goes on; empty lines and lines
        starting with # are skipped. The exit code is that of the last line that failed, 0 if
        none did. For example:
          printf '%s\n' 'listen counter/ticks' 'wait events 3 counter/ticks' \
              'call --channel counter total' | velmoran-host session --plugin ./counter.so
serve   Loads and registers the plugins once, as session does, and serves a page on 127.0.0.1
        (port N, or one the system picks) to call them and send their window messages, until
        Ctrl-C or the page's stop. Prints one line, the page's address with this run's token:
          http://127.0.0.1:PORT/?token=TOKEN
        Only requests with the token and a loopback Host get in; the live connection only from
        the page's own origin. Requests are limited to 1048576 bytes. The page's reload loads
        the libraries again, from fresh copies, so that a rebuilt plugin answers; --watch does
        so by itself once a library's file has changed and then stayed the same for 250 ms.
decode  Prints a standard-codec message given in hex (pairs of digits, optionally with 0x in
        front and whitespace between pairs; - reads standard input), one line per value:
          OFFSET  INDENT[ROLE ]type T NAME[, size N (FORM form)][, padding K at P][, NOTE][: VALUE]
        OFFSET is where the type byte is; INDENT two spaces per enclosing list or map; ROLE
        [i] for list elements, key[i] and value[i] for map entries, or the part of a call or
        envelope; FORM 1-byte, 0xFE + 16-bit or 0xFF + 32-bit; padding is the alignment skipped
        before the payload; NOTEs tell of reads past the end, refused sizes, lists and maps cut
        short, nesting beyond 128 and unknown types; VALUE is written as call prints it, for
        everything but lists and maps, whose elements follow on their own lines.
        --as value         values one after another (the default)
        --as call          a method call: method, arguments
        --as envelope      a response: flag, then result, or code, message and details
        Bytes left over are read as further values.
encode  Prints the standard-codec bytes of a JSON value in hex (- reads standard input).

JSON integers become 32-bit integers when they fit and 64-bit ones otherwise; other numbers
become doubles, arrays lists and objects maps with string keys.

The tool waits up to 10 seconds for each answer of the plugin, for each frame of texture and
for each event of a session's waits, unless --seconds bounds the wait; a plugin silent for that
long is reported.

Exit codes:
  0  done (for call and listen: whatever the answers were; for window: handled or not)
  1  bad command line or input
  2  the plugin library cannot be loaded or does not export the registration function
  3  the plugin did not answer in time; answered or sent something that is no response
     envelope or message; answered texture with what is no pixel-buffer texture of its own;
     sent no frame or event that the tool waited for in time; or misused the engine
  4  nothing listens on the channel that call, listen, send or texture named (the report
     names the channels the plugin listens on)
)";
}

}  // namespace velmoran_host::cli
