#ifndef VELMORAN_CLI_PLUGIN_SESSION_H_
#define VELMORAN_CLI_PLUGIN_SESSION_H_

// Plugin libraries loaded as an application loads them, each registered on a registrar of its own
// of one headless engine, for the commands that talk to a plugin. Everything here runs on the
// thread that opened the session, which is the engine's platform thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/host_command.h"
#include "cli/shared_library.h"
#include "codec/encodable_value.h"
#include "host/headless_engine.h"
#include "readout/envelope.h"

namespace velmoran_host::cli {

// A plugin library a command talks to and the name of its registration function, from --plugin
// and --entry; an empty entry is found among the library's exports once it is loaded.
struct PluginChoice {
  std::string path;
  std::string entry;
};

// The one exported function whose name ends in RegisterWithRegistrar, as a plugin library's
// registration function is named. False, with a one-line reason that suggests --entry, when
// there is none or more than one.
bool FindRegistrationFunction(const std::vector<std::string>& exports, std::string* entry,
                              std::string* error);

// The options every command that talks to a plugin takes, each as often as there are plugins.
extern const std::vector<std::string> kPluginOptions;

// Reads the --plugin and --entry options, in the order given: the n-th --entry names the
// registration function of the n-th --plugin, so each --plugin has an --entry or none has. Without
// --plugin, the default library, once per --entry (or once). Returns kExitOk, or the exit code of
// the report it wrote.
int ChoosePlugins(const CommandLine& command_line, const HostEnvironment& environment,
                  std::ostream& err, std::vector<PluginChoice>* choices);

// A method call as the application encodes it.
std::vector<uint8_t> EncodeCall(const std::string& method,
                                std::unique_ptr<flutter::EncodableValue> arguments);

// One method call delivered to the plugin and its answer, as the application reads it.
struct CallAnswer {
  bool handled = false;  // whether anything listened on the channel
  velmoran::Envelope answer = velmoran::Envelope::Empty();  // kEmpty: not implemented
};

// Owns, in this order, the collection of the engine's misuse reports, the libraries, the engine
// and the registrars the plugins are registered on, one per plugin. Closing destroys the
// registrars, the last registered first (which destroys the plugins), and the engine before it
// gives the libraries back, then reports every misuse of the engine the plugins committed
// meanwhile on a line of its own.
class PluginSession {
 public:
  // Loads the chosen libraries (a library named twice is loaded once more, as the system counts
  // it) and finds their registration functions; then registers each plugin, in the order chosen,
  // through its function on a registrar of its own of one fresh headless engine. Null, with the
  // report written to err and *exit_code set, when a library cannot be loaded or lacks the
  // function; then no plugin was registered.
  static std::unique_ptr<PluginSession> Open(const std::vector<PluginChoice>& choices,
                                             const HostEnvironment& environment, std::ostream& err,
                                             int* exit_code);
  // Closes the session if Close has not, without reports.
  ~PluginSession();
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  HeadlessEngine& engine() { return *engine_; }
  const HostEnvironment& environment() const { return environment_; }

  // The registrar whose plugin listens on channel: the last registered of those with a handler
  // for it, as the engine's one messenger keeps the handler set last. Null when none listens.
  FlutterDesktopPluginRegistrarRef RegistrarFor(const std::string& channel) const;

  // Delivers message on channel to the plugin that listens on it, or, when none does, to the
  // engine, which answers with an empty response itself (the delivery is not handled).
  Delivery Deliver(const std::string& channel, std::vector<uint8_t> message);

  // Told of each message delivered to the plugins (to_plugin) and of each answer to one, with
  // its channel and bytes, on the platform thread as it goes. serve keeps its traffic this way.
  using TrafficObserver = std::function<void(bool to_plugin, const std::string& channel,
                                             const std::vector<uint8_t>& bytes)>;
  // Replaces the observer; an empty one hears nothing. Platform thread only.
  void SetTrafficObserver(TrafficObserver observer) { traffic_observer_ = std::move(observer); }

  // The delivery's response bytes, of which the traffic observer hears (as an answer on
  // channel). Once the delivery has responded.
  std::vector<uint8_t> TakeResponse(const std::string& channel, const Delivery& delivery);

  // "answer[ to_what] on channel "NAME"": what a wait for the answer to a delivery waits for.
  static std::string AnswerOn(const std::string& to_what, const std::string& channel);

  // Waits for the delivery's response while running the platform thread's loop, so that what
  // the plugin hands to the platform thread meanwhile runs (on Windows through GetMessageW and
  // DispatchMessageW, as in an application). what names the answer, as AnswerOn does, for
  // NoteWait. False when the answer time ran out first.
  bool AwaitResponse(const Delivery& delivery, const std::string& what);

  // Delivers call on channel and reads the answer. Returns kExitOk, or kExitPluginFault after
  // reporting that no answer came in time or that it is no envelope; to_what names the call in
  // the report (" to listen"; empty for a call of the user's).
  int Ask(const std::string& channel, std::vector<uint8_t> call, const std::string& to_what,
          std::ostream& err, CallAnswer* answer);

  // The channels the plugins have set handlers on, in order.
  std::set<std::string> ChannelNames() const;

  // Reports with kExitNoHandler that nothing listens on the channel, and names the channels the
  // plugins do listen on.
  int ReportNobodyListens(const std::string& channel, std::ostream& err) const;

  // Tells the environment's on_wait, if any, that a wait for what begins: the tool is about to
  // run the loop until the plugin gives it, for up to the answer time or a limit of the user's.
  void NoteWait(const std::string& what) const;

  // "no WHAT within N ms", N the answer time: the report of a wait for what that ran out.
  std::string RanOut(const std::string& what) const;

  // Tears everything down as described above. Returns kExitPluginFault when a plugin misused the
  // engine, kExitOk otherwise.
  int Close(std::ostream& err);

 private:
  class MisuseCollector;
  PluginSession(const HostEnvironment& environment, std::unique_ptr<MisuseCollector> misuses);
  void TearDown();

  HostEnvironment environment_;
  std::unique_ptr<MisuseCollector> misuses_;
  std::vector<std::unique_ptr<SharedLibrary>> libraries_;
  std::unique_ptr<HeadlessEngine> engine_;
  std::vector<FlutterDesktopPluginRegistrarRef> registrars_;  // in the order registered
  TrafficObserver traffic_observer_;
};

// What a command does with the plugins once they are registered; returns the exit code.
using Conversation = std::function<int(PluginSession& session)>;

// Opens a session, holds the conversation and closes the session. The exit code is the
// conversation's, or the failure to open, or kExitPluginFault when a plugin misused the engine.
int TalkToPlugin(const std::vector<PluginChoice>& choices, const HostEnvironment& environment,
                 std::ostream& err, const Conversation& conversation);

// Reads what a command that talks to plugins is given, then talks to them: parses arguments with
// the command's own options and kPluginOptions, hands the parsed line to read_request (which
// returns kExitOk or the exit code of its report), chooses the plugins and holds the
// conversation with them as TalkToPlugin does. Returns the first exit code that is not kExitOk,
// or the conversation's.
int RunPluginCommand(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& command_options,
                     const HostEnvironment& environment, std::ostream& err,
                     const std::function<int(const CommandLine& command_line)>& read_request,
                     const Conversation& conversation);

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_PLUGIN_SESSION_H_
