#ifndef VELMORAN_CLI_COMMANDS_H_
#define VELMORAN_CLI_COMMANDS_H_

// velmoran-host's commands, each in a file of its own, run by RunHostCommand with the arguments
// from the command name on. Each writes results to out and one-line reports to err, reads from in
// where an argument is "-", and returns the exit code; the platform thread is the caller's.
//
// The commands that talk to a plugin come in two steps, so that a session runs the same commands
// on a plugin it keeps: reading the request from a parsed command line, then carrying it out on a
// PluginSession.

#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/host_command.h"
#include "cli/plugin_session.h"
#include "codec/encodable_value.h"
#include "engine/flutter_windows.h"

namespace velmoran_host::cli {

using CommandFunction = int (*)(const std::vector<std::string>& arguments,
                                const HostEnvironment& environment, std::istream& in,
                                std::ostream& out, std::ostream& err);

// call: a method call on a method channel (call_command.cc).
struct CallRequest {
  std::string channel;
  std::string method;
  std::optional<flutter::EncodableValue> arguments;
  std::optional<WindowsVersion> windows_version;  // only where the version check is emulated
};
// The options call takes besides --plugin and --entry.
extern const std::vector<std::string> kCallOptions;
int ReadCallRequest(const CommandLine& command_line, std::istream& in, std::ostream& err,
                    CallRequest* request);
// Makes the call and prints the answer on one line, after prefix.
int CallPlugin(PluginSession& session, const CallRequest& request, const std::string& prefix,
               std::ostream& out, std::ostream& err);
int RunCall(const std::vector<std::string>& arguments, const HostEnvironment& environment,
            std::istream& in, std::ostream& out, std::ostream& err);

// listen: the events of an event channel (listen_command.cc, with the steps in event_stream.h).
struct ListenRequest {
  std::string channel;
  std::optional<flutter::EncodableValue> arguments;
  std::optional<uint64_t> count;                     // stop after that many events
  std::optional<std::chrono::milliseconds> seconds;  // stop that long after listen
};
extern const std::vector<std::string> kListenOptions;
int ReadListenRequest(const CommandLine& command_line, std::istream& in, std::ostream& err,
                      ListenRequest* request);
int RunListen(const std::vector<std::string>& arguments, const HostEnvironment& environment,
              std::istream& in, std::ostream& out, std::ostream& err);

// send: a plain message of the standard message codec (send_command.cc).
struct SendRequest {
  std::string channel;
  flutter::EncodableValue message;
};
extern const std::vector<std::string> kSendOptions;
int ReadSendRequest(const CommandLine& command_line, std::istream& in, std::ostream& err,
                    SendRequest* request);
// Sends the message and prints the answer on one line, after prefix.
int SendToPlugin(PluginSession& session, const SendRequest& request, const std::string& prefix,
                 std::ostream& out, std::ostream& err);
int RunSend(const std::vector<std::string>& arguments, const HostEnvironment& environment,
            std::istream& in, std::ostream& out, std::ostream& err);

// texture: the frames of a texture whose id a method call answers (texture_command.cc).
struct TextureRequest {
  std::string channel;
  std::string method;
  std::optional<flutter::EncodableValue> arguments;
  std::optional<uint64_t> count;                     // stop after that many frames
  std::optional<std::chrono::milliseconds> seconds;  // stop that long after the call
  std::string png;                                   // where to write the last frame; or empty
};
extern const std::vector<std::string> kTextureOptions;
int ReadTextureRequest(const CommandLine& command_line, std::istream& in, std::ostream& err,
                       TextureRequest* request);
// Calls the method and reads its answer as the id of a pixel-buffer texture registered with the
// texture registrar of the plugin that answered; sets *registrar and *texture_id. Any other answer
// is reported at once with kExitPluginFault: there is no frame to wait for.
int AskForTexture(PluginSession& session, const TextureRequest& request, std::ostream& err,
                  FlutterDesktopPluginRegistrarRef* registrar, int64_t* texture_id);
// Makes the call and prints a line per frame pulled, after prefix, until the request's limits.
// An answer that is no pixel-buffer texture of the plugin that answered is reported at once with
// kExitPluginFault; for a texture, each frame is waited for up to the answer time unless
// --seconds bounds the whole.
int PrintTextureFrames(PluginSession& session, const TextureRequest& request,
                       const std::string& prefix, std::ostream& out, std::ostream& err);
int RunTexture(const std::vector<std::string>& arguments, const HostEnvironment& environment,
               std::istream& in, std::ostream& out, std::ostream& err);

// window: one message to the application's top-level window, which the plugins' window procedure
// delegates see (window_command.cc).
// What a string LPARAM is made of, as the system passes one (WM_SETTINGCHANGE's setting name): a
// null-terminated UTF-16 string, the system's wchar_t on Windows and char16_t elsewhere, where
// wchar_t has 4 bytes.
#if defined(_WIN32)
using WindowStringChar = wchar_t;
#else
using WindowStringChar = char16_t;
#endif
using WindowString = std::basic_string<WindowStringChar>;

struct WindowRequest {
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;  // unless lparam_string is set
  // With --lparam-string, the text LPARAM points to while the message is sent.
  std::optional<WindowString> lparam_string;
};
extern const std::vector<std::string> kWindowOptions;
// Reads MESSAGE [WPARAM [LPARAM]], each decimal or 0x hex: MESSAGE up to 32 bits, the others up
// to the width of a pointer, LPARAM as its bits; or, with --lparam-string TEXT (UTF-8), MESSAGE
// [WPARAM] and LPARAM pointing to TEXT in UTF-16.
int ReadWindowRequest(const CommandLine& command_line, std::ostream& err, WindowRequest* request);
// text, UTF-8, in UTF-16; false when it is no well-formed UTF-8 or holds a NUL character, which
// would end the string early.
bool WindowStringOfUtf8(const std::string& text, WindowString* string);
// Sends the message and prints "handled RESULT" or "not handled" on one line, after prefix.
int SendWindowMessageToPlugins(PluginSession& session, const WindowRequest& request,
                               const std::string& prefix, std::ostream& out);
int RunWindow(const std::vector<std::string>& arguments, const HostEnvironment& environment,
              std::istream& in, std::ostream& out, std::ostream& err);

// session: the plugin loaded once, and call, listen, cancel, send, texture, window and wait read
// from in one a line (session_command.cc).
int RunSession(const std::vector<std::string>& arguments, const HostEnvironment& environment,
               std::istream& in, std::ostream& out, std::ostream& err);

// serve: the plugins loaded (from copies, so that the page can reload them) and a page on the
// loopback interface to call them, listen to their streams, send them messages and window
// messages and show their textures, until Ctrl-C or the page's stop (serve_command.cc,
// page_server.h).
extern const std::vector<std::string> kServeOptions;
int RunServe(const std::vector<std::string>& arguments, const HostEnvironment& environment,
             std::istream& in, std::ostream& out, std::ostream& err);

// decode and encode: standard-codec bytes and their text (codec_commands.cc).
int RunDecode(const std::vector<std::string>& arguments, const HostEnvironment& environment,
              std::istream& in, std::ostream& out, std::ostream& err);
int RunEncode(const std::vector<std::string>& arguments, const HostEnvironment& environment,
              std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_COMMANDS_H_
