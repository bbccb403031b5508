#ifndef VELMORAN_CLI_HOST_COMMAND_H_
#define VELMORAN_CLI_HOST_COMMAND_H_

#include <chrono>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace velmoran_host::cli {

// Exit codes of velmoran-host.
enum ExitCode : int {
  // The command did its work. For call: an answer arrived and was printed, whatever it was
  // (a value, an error, or not implemented); for listen likewise with the events.
  kExitOk = 0,
  // The command line or its input was wrong: unknown command or option, malformed JSON or hex,
  // a bad --windows-version, --count or --seconds.
  kExitUsage = 1,
  // The plugin library could not be loaded, or does not export the registration function.
  kExitLoadFailure = 2,
  // The plugin misbehaved: no answer in time, an answer or event that is not a response
  // envelope, an answer to send that is no message, an answer to texture that is no pixel-buffer
  // texture of its own, no frame or event in time where the tool waited for one, or a misuse of
  // the engine interface.
  kExitPluginFault = 3,
  // Nothing listens on the channel that call, listen, send or texture named: the plugin set no
  // handler for it (often a misspelt channel, or a forgotten --channel).
  kExitNoHandler = 4,
};

// Where velmoran-host looks for the plugin when --plugin is not given: the plugin library next
// to the executable if there is one, else the one the build made.
struct HostEnvironment {
  std::string executable_directory;
  std::string plugin_file_name;   // velmoran_plugin.dll, libvelmoran_plugin.so, ...
  std::string built_plugin_path;  // where the build put it
  // How long the tool waits for an answer, and for each frame or event it expects when no other
  // limit is given. A plugin may answer later, from another thread; one that has not answered by
  // then is taken to never answer.
  std::chrono::milliseconds answer_timeout = std::chrono::seconds(10);
  // Told, on the platform thread, as each wait for the plugin begins, of what the tool waits for
  // as its report would name it if the time ran out (e.g. "a frame of texture 3"), so that a test
  // sees which waits a command made; nobody when empty.
  std::function<void(const std::string& what)> on_wait = nullptr;
  // Told, on the platform thread, the address serve printed once its server listens, so that a
  // test can open it; nobody when empty.
  std::function<void(const std::string& address)> on_serving = nullptr;
};

// The environment of the installed tool: its own directory, and the plugin of this build.
HostEnvironment DefaultHostEnvironment(const char* argv0);

// The text of velmoran-host --help.
std::string UsageText();

// Runs velmoran-host with the arguments after the program name: writes results to out and
// one-line reports of bad input to err, reads from in where an argument is "-", and returns the
// exit code. The library's own diagnostic lines go to the process's standard error as always.
// Whatever a call set up (plugin, registrar, engine, emulated Windows version, misuse handler)
// is torn down or restored before this returns.
int RunHostCommand(const std::vector<std::string>& arguments, const HostEnvironment& environment,
                   std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_HOST_COMMAND_H_
