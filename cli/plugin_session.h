#ifndef VELMORAN_CLI_PLUGIN_SESSION_H_
#define VELMORAN_CLI_PLUGIN_SESSION_H_

// A plugin library loaded as an application loads it and registered on a registrar of a headless
// engine, for the commands that talk to a plugin. Everything here runs on the thread that opened
// the session, which is the engine's platform thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/host_command.h"
#include "cli/shared_library.h"
#include "codec/encodable_value.h"
#include "host/headless_engine.h"
#include "inspect/envelope.h"

namespace velmoran_host::cli {

// The plugin library a command talks to and the name of its registration function, from
// --plugin and --entry; an empty entry is found among the library's exports once it is loaded.
struct PluginChoice {
  std::string path;
  std::string entry;
};

// The one exported function whose name ends in RegisterWithRegistrar, as a plugin library's
// registration function is named. False, with a one-line reason that suggests --entry, when
// there is none or more than one.
bool FindRegistrationFunction(const std::vector<std::string>& exports, std::string* entry,
                              std::string* error);

// Reads --plugin and --entry. Returns kExitOk, or the exit code of the report it wrote.
int ChoosePlugin(const CommandLine& command_line, const HostEnvironment& environment,
                 std::ostream& err, PluginChoice* choice);

// A method call as the application encodes it.
std::vector<uint8_t> EncodeCall(const std::string& method,
                                std::unique_ptr<flutter::EncodableValue> arguments);

// One method call delivered to the plugin and its answer, as the application reads it.
struct CallAnswer {
  bool handled = false;  // whether anything listened on the channel
  velmoran::Envelope answer = velmoran::Envelope::Empty();  // kEmpty: not implemented
};

// Owns, in this order, the collection of the engine's misuse reports, the library, the engine and
// the registrar the plugin is registered on. Closing destroys the registrar (which destroys the
// plugin) and the engine before it gives the library back, then reports every misuse of the
// engine the plugin committed meanwhile on a line of its own.
class PluginSession {
 public:
  // Loads the chosen library and registers it through its registration function on a registrar
  // of a fresh headless engine. Null, with the report written to err and *exit_code set, when
  // the library cannot be loaded or lacks the function.
  static std::unique_ptr<PluginSession> Open(const PluginChoice& choice,
                                             const HostEnvironment& environment, std::ostream& err,
                                             int* exit_code);
  // Closes the session if Close has not, without reports.
  ~PluginSession();
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  HeadlessEngine& engine() { return *engine_; }
  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }
  const HostEnvironment& environment() const { return environment_; }

  // Waits for the delivery's response while running the platform thread's loop, so that what
  // the plugin hands to the platform thread meanwhile runs (on Windows through GetMessageW and
  // DispatchMessageW, as in an application). False when the answer time ran out first.
  bool AwaitResponse(const Delivery& delivery);

  // Delivers call on channel and reads the answer. Returns kExitOk, or kExitPluginFault after
  // reporting that no answer came in time or that it is no envelope; to_what names the call in
  // the report (" to listen"; empty for a call of the user's).
  int Ask(const std::string& channel, std::vector<uint8_t> call, const std::string& to_what,
          std::ostream& err, CallAnswer* answer);

  // Reports with kExitNoHandler that nothing listens on the channel, and names the channels the
  // plugin does listen on.
  int ReportNobodyListens(const std::string& channel, std::ostream& err) const;

  // "no answer[ to_what] on channel "NAME" within N ms".
  std::string NoAnswerReport(const std::string& to_what, const std::string& channel) const;

  // Tears everything down as described above. Returns kExitPluginFault when the plugin misused
  // the engine, kExitOk otherwise.
  int Close(std::ostream& err);

 private:
  class MisuseCollector;
  PluginSession(const HostEnvironment& environment, std::unique_ptr<MisuseCollector> misuses);
  void TearDown();

  HostEnvironment environment_;
  std::unique_ptr<MisuseCollector> misuses_;
  std::unique_ptr<SharedLibrary> library_;
  std::unique_ptr<HeadlessEngine> engine_;
  FlutterDesktopPluginRegistrarRef registrar_ = nullptr;
};

// What a command does with the plugin once it is registered; returns the exit code.
using Conversation = std::function<int(PluginSession& session)>;

// Opens a session, holds the conversation and closes the session. The exit code is the
// conversation's, or the failure to open, or kExitPluginFault when the plugin misused the engine.
int TalkToPlugin(const PluginChoice& choice, const HostEnvironment& environment, std::ostream& err,
                 const Conversation& conversation);

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_PLUGIN_SESSION_H_
