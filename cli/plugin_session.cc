#include "cli/plugin_session.h"

#include <mutex>
#include <utility>

#include "channel/method_call.h"
#include "channel/standard_method_codec.h"
#include "cli/system_paths.h"
#include "inspect/hex.h"
#include "inspect/value_text.h"

namespace velmoran_host::cli {

namespace {

constexpr char kRegistrationSuffix[] = "RegisterWithRegistrar";

using RegisterFunction = void (*)(FlutterDesktopPluginRegistrarRef);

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
  MisuseCollector()
      : reports_(std::make_shared<Reports>()),
        previous_(SetMisuseHandler([reports = reports_](const std::string& description) {
          std::lock_guard<std::mutex> guard(reports->mutex);
          reports->descriptions.push_back(description);
        })) {}
  ~MisuseCollector() { SetMisuseHandler(previous_); }
  MisuseCollector(const MisuseCollector&) = delete;
  MisuseCollector& operator=(const MisuseCollector&) = delete;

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

int ChoosePlugin(const CommandLine& command_line, const HostEnvironment& environment,
                 std::ostream& err, PluginChoice* choice) {
  const std::string* entry_option = command_line.Option("--entry");
  if (entry_option != nullptr && entry_option->empty()) {
    return Report(err, kExitUsage, "--entry needs the name of a function");
  }
  choice->entry = entry_option != nullptr ? *entry_option : std::string();
  const std::string* plugin_option = command_line.Option("--plugin");
  choice->path = plugin_option != nullptr ? *plugin_option : DefaultPluginPath(environment);
  if (choice->path.empty()) {
    return Report(err, kExitLoadFailure,
                  "this build has no plugin library; name one with --plugin");
  }
  if (!PathExists(choice->path)) {
    return Report(err, kExitLoadFailure, "no plugin library at " + choice->path);
  }
  return kExitOk;
}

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
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
      flutter::MethodCall<flutter::EncodableValue>(method, std::move(arguments)));
}

PluginSession::PluginSession(const HostEnvironment& environment,
                             std::unique_ptr<MisuseCollector> misuses)
    : environment_(environment), misuses_(std::move(misuses)) {}

std::unique_ptr<PluginSession> PluginSession::Open(const PluginChoice& choice,
                                                   const HostEnvironment& environment,
                                                   std::ostream& err, int* exit_code) {
  std::unique_ptr<PluginSession> session(
      new PluginSession(environment, std::make_unique<MisuseCollector>()));
  std::string error;
  session->library_ = SharedLibrary::Load(choice.path, &error);
  if (session->library_ == nullptr) {
    *exit_code = Report(err, kExitLoadFailure, "cannot load " + choice.path + ": " + error);
    return nullptr;
  }
  std::string entry = choice.entry;
  if (entry.empty()) {
    std::vector<std::string> exports;
    if (!session->library_->ExportedFunctionNames(&exports, &error)) {
      *exit_code =
          Report(err, kExitLoadFailure, error + "; name the registration function with --entry");
      return nullptr;
    }
    if (!FindRegistrationFunction(exports, &entry, &error)) {
      *exit_code = Report(err, kExitLoadFailure, choice.path + " " + error);
      return nullptr;
    }
  }
  auto register_with_registrar = session->library_->FindFunction<RegisterFunction>(entry.c_str());
  if (register_with_registrar == nullptr) {
    *exit_code = Report(err, kExitLoadFailure, choice.path + " does not export " + entry);
    return nullptr;
  }
  session->engine_ = std::make_unique<HeadlessEngine>();
  session->registrar_ = session->engine_->CreateRegistrar();
  register_with_registrar(session->registrar_);
  *exit_code = kExitOk;
  return session;
}

PluginSession::~PluginSession() { TearDown(); }

void PluginSession::TearDown() {
  if (engine_ != nullptr) {
    // Fires the plugin's destruction handler, which destroys the plugin.
    engine_->DestroyRegistrar(registrar_);
    engine_.reset();
  }
  library_.reset();
}

int PluginSession::Close(std::ostream& err) {
  TearDown();
  int exit_code = kExitOk;
  for (const std::string& misuse : misuses_->Take()) {
    exit_code = Report(err, kExitPluginFault, "the plugin misused the engine: " + misuse);
  }
  return exit_code;
}

bool PluginSession::AwaitResponse(const Delivery& delivery) {
  return engine_->RunUntil([&delivery] { return delivery.responded(); },
                           environment_.answer_timeout);
}

int PluginSession::ReportNobodyListens(const std::string& channel, std::ostream& err) const {
  std::string listened;
  for (const std::string& name : engine_->ChannelNames(registrar_)) {
    listened += (listened.empty() ? "" : ", ") + velmoran::QuoteString(name);
  }
  return Report(err, kExitNoHandler,
                "nothing listens on channel " + velmoran::QuoteString(channel) + "; " +
                    (listened.empty() ? "the plugin set no handler on any channel"
                                      : "the plugin listens on " + listened));
}

std::string PluginSession::NoAnswerReport(const std::string& to_what,
                                          const std::string& channel) const {
  return "no answer" + to_what + " on channel \"" + channel + "\" within " +
         std::to_string(environment_.answer_timeout.count()) + " ms";
}

int PluginSession::Ask(const std::string& channel, std::vector<uint8_t> call,
                       const std::string& to_what, std::ostream& err, CallAnswer* answer) {
  Delivery delivery = engine_->Deliver(channel, std::move(call), registrar_);
  answer->handled = delivery.handled();
  if (!AwaitResponse(delivery)) {
    return Report(err, kExitPluginFault, NoAnswerReport(to_what, channel));
  }
  const std::vector<uint8_t> response = delivery.response();
  answer->answer = velmoran::Envelope::Decode(response);
  if (answer->answer.kind() != velmoran::Envelope::Kind::kMalformed) return kExitOk;
  return Report(
      err, kExitPluginFault,
      "the answer" + to_what + " is not a response envelope: " + velmoran::FormatHex(response));
}

int TalkToPlugin(const PluginChoice& choice, const HostEnvironment& environment, std::ostream& err,
                 const Conversation& conversation) {
  int exit_code = kExitOk;
  std::unique_ptr<PluginSession> session =
      PluginSession::Open(choice, environment, err, &exit_code);
  if (session == nullptr) return exit_code;
  exit_code = conversation(*session);
  const int closed = session->Close(err);
  return closed != kExitOk ? closed : exit_code;
}

}  // namespace velmoran_host::cli
