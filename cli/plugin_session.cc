/*
 * Turns a command line into loaded plugin libraries registered on one headless engine, then
 * carries method calls to them and their answers back. RunPluginCommand parses the arguments and
 * hands the parsed line to read_request; ChoosePlugins pairs each --plugin with its --entry;
 * TalkToPlugin opens a session, runs the conversation and always closes the session. Within a
 * session, Ask goes through Deliver, AwaitResponse and TakeResponse, and the traffic observer
 * hears the message going in and the response coming out. A MisuseCollector lives as long as the
 * session, so Close can print the misuses gathered during registration and conversation after
 * everything is torn down.
 */
#include "cli/plugin_session.h"

#include <mutex>
#include <set>
#include <utility>

#include "channel/method_call.h"
#include "channel/standard_method_codec.h"
#include "cli/system_paths.h"
#include "readout/hex.h"
#include "readout/value_text.h"

namespace velmoran_host::cli {

namespace {

constexpr char kRegistrationSuffix[] = "RegisterWithRegistrar";

using RegisterFunction = void (*)(FlutterDesktopPluginRegistrarRef);

// Prefers the plugin file beside the executable, but only when both the directory and the file
// name are known and the file exists. Otherwise it returns built_plugin_path, and ChoosePlugins
// treats an empty result as a build with no plugin library.
std::string DefaultPluginPath(const HostEnvironment& environment) {
  if (!environment.executable_directory.empty() && !environment.plugin_file_name.empty()) {
    std::string beside = JoinPath(environment.executable_directory, environment.plugin_file_name);
    if (PathExists(beside)) return beside;
  }
  return environment.built_plugin_path;
}

}  // namespace

// Collects the engine's misuse reports for the life of the session, instead of the default of
// aborting, so that the tool can still tear everything down and say what went wrong.
class PluginSession::MisuseCollector {
 public:
  // reports_ is declared before previous_, so it already exists when the lambda copies it. The
  // lambda holds its own shared reference, so the reports outlive the collector if the handler is
  // called late. The mutex guards the list between the handler and Take.
  MisuseCollector()
      : reports_(std::make_shared<Reports>()),
        previous_(SetMisuseHandler([reports = reports_](const std::string& description) {
          std::lock_guard<std::mutex> guard(reports->mutex);
          reports->descriptions.push_back(description);
        })) {}
  // Restores whatever handler was installed before this session, so the default behaviour comes
  // back once the session is gone.
  ~MisuseCollector() { SetMisuseHandler(previous_); }
  MisuseCollector(const MisuseCollector&) = delete;
  MisuseCollector& operator=(const MisuseCollector&) = delete;

  // Hands back the reports gathered so far and leaves the stored list moved from.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(reports_->mutex);
    return std::move(reports_->descriptions);
  }

 private:
  struct Reports {
    std::mutex mutex;
    std::vector<std::string> descriptions;
  };
  std::shared_ptr<Reports> reports_;
  MisuseHandler previous_;
};

// RunPluginCommand appends these to each command's own options and also passes them as
// ParseCommandLine's fourth argument.
const std::vector<std::string> kPluginOptions = {"--plugin", "--entry"};

int ChoosePlugins(const CommandLine& command_line, const HostEnvironment& environment,
                  std::ostream& err, std::vector<PluginChoice>* choices) {
  const std::vector<std::string> entries = command_line.Values("--entry");
  for (const std::string& entry : entries) {
    // An empty --entry is refused as a usage error before any path is looked at.
    if (entry.empty()) return Report(err, kExitUsage, "--entry needs the name of a function");
  }
  std::vector<std::string> paths = command_line.Values("--plugin");
  if (paths.empty()) {
    const std::string path = DefaultPluginPath(environment);
    if (path.empty()) {
      return Report(err, kExitLoadFailure,
                    "this build has no plugin library; name one with --plugin");
    }
    // Without --plugin, the default library is repeated once per --entry. For example, two --entry
    // options give two choices on the same path, and no --entry gives one choice with an empty
    // entry.
    paths.assign(entries.empty() ? 1 : entries.size(), path);
  } else if (!entries.empty() && entries.size() != paths.size()) {
    return Report(err, kExitUsage,
                  std::to_string(paths.size()) + " --plugin but " + std::to_string(entries.size()) +
                      " --entry; give each --plugin its --entry, in the same order, or none");
  }
  // choices is cleared only after the arguments check out. A missing path later returns with
  // choices partly filled.
  choices->clear();
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!PathExists(paths[i])) {
      return Report(err, kExitLoadFailure, "no plugin library at " + paths[i]);
    }
    choices->push_back(PluginChoice{paths[i], entries.empty() ? std::string() : entries[i]});
  }
  return kExitOk;
}

// Matches by suffix, so a name that is exactly the suffix also counts. For example, the exports
// {"FooPluginRegisterWithRegistrar", "Bar"} give entry "FooPluginRegisterWithRegistrar"; two
// matches fail, and the error lists them separated by ", ".
bool FindRegistrationFunction(const std::vector<std::string>& exports, std::string* entry,
                              std::string* error) {
  const std::string suffix = kRegistrationSuffix;
  std::vector<std::string> found;
  for (const std::string& name : exports) {
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(name);
    }
  }
  if (found.size() == 1) {
    *entry = found[0];
    return true;
  }
  if (found.empty()) {
    *error = "exports no function whose name ends in " + suffix +
             "; name its registration function with --entry";
    return false;
  }
  std::string listed;
  for (const std::string& name : found) listed += (listed.empty() ? "" : ", ") + name;
  *error = "exports " + std::to_string(found.size()) + " functions whose names end in " + suffix +
           " (" + listed + "); name one with --entry";
  return false;
}

std::vector<uint8_t> EncodeCall(const std::string& method,
                                std::unique_ptr<flutter::EncodableValue> arguments) {
  // Dereferences the encoded buffer that the codec returns and returns the bytes as a vector.
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
      flutter::MethodCall<flutter::EncodableValue>(method, std::move(arguments)));
}

PluginSession::PluginSession(const HostEnvironment& environment,
                             std::unique_ptr<MisuseCollector> misuses)
    : environment_(environment), misuses_(std::move(misuses)) {}

std::unique_ptr<PluginSession> PluginSession::Open(const std::vector<PluginChoice>& choices,
                                                   const HostEnvironment& environment,
                                                   std::ostream& err, int* exit_code) {
  // The collector is made first, so misuses committed while the plugins register are caught too.
  std::unique_ptr<PluginSession> session(
      new PluginSession(environment, std::make_unique<MisuseCollector>()));
  // Every library is loaded and every function found before any engine exists, so a failure leaves
  // nothing registered. The returned null session is destroyed, and its TearDown unloads the
  // libraries loaded so far.
  std::vector<RegisterFunction> registrations;
  for (const PluginChoice& choice : choices) {
    std::string error;
    std::unique_ptr<SharedLibrary> library = SharedLibrary::Load(choice.path, &error);
    if (library == nullptr) {
      *exit_code = Report(err, kExitLoadFailure, "cannot load " + choice.path + ": " + error);
      return nullptr;
    }
    std::string entry = choice.entry;
    if (entry.empty()) {
      std::vector<std::string> exports;
      if (!library->ExportedFunctionNames(&exports, &error)) {
        *exit_code =
            Report(err, kExitLoadFailure, error + "; name the registration function with --entry");
        return nullptr;
      }
      if (!FindRegistrationFunction(exports, &entry, &error)) {
        *exit_code = Report(err, kExitLoadFailure, choice.path + " " + error);
        return nullptr;
      }
    }
    auto register_with_registrar = library->FindFunction<RegisterFunction>(entry.c_str());
    if (register_with_registrar == nullptr) {
      *exit_code = Report(err, kExitLoadFailure, choice.path + " does not export " + entry);
      return nullptr;
    }
    registrations.push_back(register_with_registrar);
    // The session keeps each library so that the function pointer taken from it stays valid.
    session->libraries_.push_back(std::move(library));
  }
  session->engine_ = std::make_unique<HeadlessEngine>();
  for (RegisterFunction register_with_registrar : registrations) {
    // Registrars are created in the order chosen. RegistrarFor and TearDown rely on registrars_
    // keeping that order.
    FlutterDesktopPluginRegistrarRef registrar = session->engine_->CreateRegistrar();
    session->registrars_.push_back(registrar);
    register_with_registrar(registrar);
  }
  *exit_code = kExitOk;
  return session;
}

PluginSession::~PluginSession() { TearDown(); }

// The engine and the plugins go before the libraries that hold their code. A second call finds
// engine_ null and libraries_ empty, so Close followed by the destructor does nothing twice.
void PluginSession::TearDown() {
  if (engine_ != nullptr) {
    // Fires each plugin's destruction handler, which destroys the plugin.
    for (auto it = registrars_.rbegin(); it != registrars_.rend(); ++it) {
      engine_->DestroyRegistrar(*it);
    }
    registrars_.clear();
    engine_.reset();
  }
  libraries_.clear();
}

int PluginSession::Close(std::ostream& err) {
  TearDown();
  int exit_code = kExitOk;
  // Each misuse becomes its own report line, and every one sets kExitPluginFault.
  for (const std::string& misuse : misuses_->Take()) {
    exit_code = Report(err, kExitPluginFault, "the plugin misused the engine: " + misuse);
  }
  return exit_code;
}

FlutterDesktopPluginRegistrarRef PluginSession::RegistrarFor(const std::string& channel) const {
  // Scans from the last registered to the first. If plugins A and then B both handle "x", B's
  // registrar is returned.
  for (auto it = registrars_.rbegin(); it != registrars_.rend(); ++it) {
    if (engine_->GetChannelCallback(channel, *it).has_value()) return *it;
  }
  return nullptr;
}

Delivery PluginSession::Deliver(const std::string& channel, std::vector<uint8_t> message) {
  FlutterDesktopPluginRegistrarRef registrar = RegistrarFor(channel);
  // The observer sees the bytes before they are moved into the engine.
  if (traffic_observer_) traffic_observer_(true, channel, message);
  // The engine's own messenger has no handlers, so there the engine answers for itself.
  return engine_->Deliver(channel, std::move(message), registrar);
}

std::vector<uint8_t> PluginSession::TakeResponse(const std::string& channel,
                                                 const Delivery& delivery) {
  // Copies the response, so the delivery still holds its bytes afterwards.
  std::vector<uint8_t> response = delivery.response();
  if (traffic_observer_) traffic_observer_(false, channel, response);
  return response;
}

std::string PluginSession::AnswerOn(const std::string& to_what, const std::string& channel) {
  // to_what is joined with no space, so it carries its own leading space. With to_what " to
  // listen", the result reads "answer to listen on channel ..."; with an empty to_what, "answer on
  // channel ...".
  return "answer" + to_what + " on channel " + velmoran::QuoteString(channel);
}

bool PluginSession::AwaitResponse(const Delivery& delivery, const std::string& what) {
  // An answer given during delivery itself returns at once, without telling on_wait about a wait.
  if (delivery.responded()) return true;
  NoteWait(what);
  return engine_->RunUntil([&delivery] { return delivery.responded(); },
                           environment_.answer_timeout);
}

void PluginSession::NoteWait(const std::string& what) const {
  if (environment_.on_wait) environment_.on_wait(what);
}

std::string PluginSession::RanOut(const std::string& what) const {
  // Uses the count of answer_timeout. With a count of 5000 and what set to "answer on channel X",
  // the result is "no answer on channel X within 5000 ms".
  return "no " + what + " within " + std::to_string(environment_.answer_timeout.count()) + " ms";
}

std::set<std::string> PluginSession::ChannelNames() const {
  // The set sorts the names and drops duplicates, so a channel handled by two plugins is listed
  // once.
  std::set<std::string> names;
  for (FlutterDesktopPluginRegistrarRef registrar : registrars_) {
    for (std::string& name : engine_->ChannelNames(registrar)) names.insert(std::move(name));
  }
  return names;
}

int PluginSession::ReportNobodyListens(const std::string& channel, std::ostream& err) const {
  std::string listened;
  for (const std::string& name : ChannelNames()) {
    listened += (listened.empty() ? "" : ", ") + velmoran::QuoteString(name);
  }
  // "several" counts plugins, not listeners. With one plugin that handles "a" and "b", the report
  // ends "the plugin listens on" followed by both quoted names.
  const bool several = registrars_.size() > 1;
  const std::string plugins = several ? "the plugins " : "the plugin ";
  return Report(err, kExitNoHandler,
                "nothing listens on channel " + velmoran::QuoteString(channel) + "; " + plugins +
                    (listened.empty() ? "set no handler on any channel"
                                      : (several ? "listen on " : "listens on ") + listened));
}

int PluginSession::Ask(const std::string& channel, std::vector<uint8_t> call,
                       const std::string& to_what, std::ostream& err, CallAnswer* answer) {
  Delivery delivery = Deliver(channel, std::move(call));
  // handled is recorded before the wait, so it is set even when the wait runs out and answer keeps
  // its previous envelope.
  answer->handled = delivery.handled();
  const std::string what = AnswerOn(to_what, channel);
  if (!AwaitResponse(delivery, what)) return Report(err, kExitPluginFault, RanOut(what));
  const std::vector<uint8_t> response = TakeResponse(channel, delivery);
  answer->answer = velmoran::Envelope::Decode(response);
  // A malformed answer is reported with its raw bytes in hex.
  if (answer->answer.kind() != velmoran::Envelope::Kind::kMalformed) return kExitOk;
  return Report(
      err, kExitPluginFault,
      "the answer" + to_what + " is not a response envelope: " + velmoran::FormatHex(response));
}

int TalkToPlugin(const std::vector<PluginChoice>& choices, const HostEnvironment& environment,
                 std::ostream& err, const Conversation& conversation) {
  int exit_code = kExitOk;
  std::unique_ptr<PluginSession> session =
      PluginSession::Open(choices, environment, err, &exit_code);
  if (session == nullptr) return exit_code;
  // Close runs whatever the conversation returned. A failing Close overrides that result: a
  // conversation ending in kExitNoHandler with a recorded misuse yields kExitPluginFault.
  exit_code = conversation(*session);
  const int closed = session->Close(err);
  return closed != kExitOk ? closed : exit_code;
}

int RunPluginCommand(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& command_options,
                     const HostEnvironment& environment, std::ostream& err,
                     const std::function<int(const CommandLine& command_line)>& read_request,
                     const Conversation& conversation) {
  // The caller's option list is copied, so the plugin options are added without changing it.
  std::vector<std::string> options = command_options;
  options.insert(options.end(), kPluginOptions.begin(), kPluginOptions.end());
  CommandLine command_line;
  std::string error;
  if (!ParseCommandLine(arguments, options, kPluginOptions, &command_line, &error)) {
    return Report(err, kExitUsage, error);
  }
  // Any nonzero return stops here. The request is therefore read before the plugin paths are
  // checked.
  if (int refused = read_request(command_line)) return refused;
  std::vector<PluginChoice> plugins;
  if (int refused = ChoosePlugins(command_line, environment, err, &plugins)) return refused;
  return TalkToPlugin(plugins, environment, err, conversation);
}

}  // namespace velmoran_host::cli
