#include "cli/host_command.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "channel/method_call.h"
#include "channel/method_result.h"
#include "channel/standard_method_codec.h"
#include "cli/json_value.h"
#include "cli/message_annotation.h"
#include "cli/shared_library.h"
#include "cli/system_paths.h"
#include "codec/byte_streams.h"
#include "codec/encodable_value.h"
#include "codec/standard_codec_serializer.h"
#include "codec/standard_message_codec.h"
#include "host/headless_engine.h"
#include "inspect/envelope.h"
#include "inspect/hex.h"
#include "inspect/value_text.h"

#if !defined(_WIN32)
#include "winver/winver_emulation.h"
#endif

#if !defined(VELMORAN_PLUGIN_FILE_NAME)
#define VELMORAN_PLUGIN_FILE_NAME ""
#endif
#if !defined(VELMORAN_BUILT_PLUGIN_PATH)
#define VELMORAN_BUILT_PLUGIN_PATH ""
#endif

namespace velmoran_host::cli {

namespace {

using flutter::EncodableValue;
using velmoran::Envelope;
using velmoran::FormatEnvelope;
using velmoran::FormatHex;
using velmoran::FormatValue;
using velmoran::ParsedHex;
using velmoran::ParseHex;

constexpr char kProgram[] = "velmoran-host";
constexpr char kEntryPoint[] = "VelmoranPluginRegisterWithRegistrar";
constexpr char kDefaultChannel[] = "velmoran";

using RegisterFunction = void (*)(FlutterDesktopPluginRegistrarRef);

int Report(std::ostream& err, ExitCode code, const std::string& message) {
  err << kProgram << ": " << message << '\n';
  return code;
}

// The command line after the command name.
struct CommandLine {
  std::vector<std::pair<std::string, std::string>> options;  // name (with --), value
  std::vector<std::string> operands;

  const std::string* Option(const std::string& name) const {
    for (const auto& [option, value] : options) {
      if (option == name) return &value;
    }
    return nullptr;
  }
};

// Options are long ones only, as --name VALUE or --name=VALUE, so that operands such as the
// JSON number -1 or "-" for standard input never look like options. "--" ends the options.
bool ParseCommandLine(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& known_options, CommandLine* command_line,
                      std::string* error) {
  const std::string& command = arguments[0];
  bool options_ended = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || argument.size() <= 2 || argument.compare(0, 2, "--") != 0) {
      command_line->operands.push_back(argument);
      continue;
    }
    size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    bool known = false;
    for (const std::string& option : known_options) known = known || option == name;
    if (!known) {
      *error = command + " has no option " + name + " (" + kProgram + " --help lists them)";
      return false;
    }
    if (command_line->Option(name) != nullptr) {
      *error = name + " is given twice";
      return false;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      *error = name + " needs a value";
      return false;
    }
    command_line->options.emplace_back(name, std::move(value));
  }
  return true;
}

// The operands joined by single spaces, so that hex or JSON split by the shell reads as one
// text; "-" alone reads standard input instead.
std::string OperandText(const std::vector<std::string>& operands, size_t first, std::istream& in) {
  if (operands.size() == first + 1 && operands[first] == "-") {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string text;
  for (size_t i = first; i < operands.size(); ++i) {
    if (i > first) text += ' ';
    text += operands[i];
  }
  return text;
}

bool ParseDecimal(std::string_view text, uint64_t limit, uint64_t* number) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > limit) return false;
  *number = value;
  return true;
}

// Collects the engine's misuse reports for the duration of a call, instead of the default of
// aborting, so that the tool can still tear everything down and say what went wrong.
class MisuseCollector {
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

#if !defined(_WIN32)
// Makes the emulated system report a version for the duration of a call, then what it
// reported before.
class EmulatedWindowsVersion {
 public:
  explicit EmulatedWindowsVersion(const WindowsVersion& version)
      : previous_(VelmoranGetEmulatedWindowsVersion()) {
    VelmoranEmulateWindowsVersion(version.major, version.minor, version.service_pack_major);
  }
  ~EmulatedWindowsVersion() { VelmoranSetEmulatedWindowsVersion(&previous_); }
  EmulatedWindowsVersion(const EmulatedWindowsVersion&) = delete;
  EmulatedWindowsVersion& operator=(const EmulatedWindowsVersion&) = delete;

 private:
  VelmoranWindowsVersion previous_;
};
#endif

std::string DefaultPluginPath(const HostEnvironment& environment) {
  if (!environment.executable_directory.empty() && !environment.plugin_file_name.empty()) {
    std::string beside = JoinPath(environment.executable_directory, environment.plugin_file_name);
    if (PathExists(beside)) return beside;
  }
  return environment.built_plugin_path;
}

// The plugin library a command talks to and the name of its registration function, from
// --plugin and --entry.
struct PluginChoice {
  std::string path;
  std::string entry;
};

// Reads --plugin and --entry. Returns kExitOk, or the exit code of the report it wrote.
int ChoosePlugin(const CommandLine& command_line, const HostEnvironment& environment,
                 std::ostream& err, PluginChoice* choice) {
  const std::string* entry_option = command_line.Option("--entry");
  if (entry_option != nullptr && entry_option->empty()) {
    return Report(err, kExitUsage, "--entry needs the name of a function");
  }
  choice->entry = entry_option != nullptr ? *entry_option : kEntryPoint;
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

// What a command does with the plugin once it is registered on the registrar; returns the exit
// code.
using Conversation =
    std::function<int(HeadlessEngine& engine, FlutterDesktopPluginRegistrarRef registrar)>;

// Loads the chosen library, registers it through its registration function on a registrar of a
// fresh headless engine, holds the conversation, then destroys the registrar (which destroys the
// plugin) and the engine before giving the library back. Every misuse of the engine the plugin
// commits meanwhile is reported on a line of its own and makes the exit code kExitPluginFault.
int TalkToPlugin(const PluginChoice& choice, std::ostream& err, const Conversation& conversation) {
  MisuseCollector misuses;
  std::string error;
  std::unique_ptr<SharedLibrary> library = SharedLibrary::Load(choice.path, &error);
  if (library == nullptr) {
    return Report(err, kExitLoadFailure, "cannot load " + choice.path + ": " + error);
  }
  auto register_with_registrar = library->FindFunction<RegisterFunction>(choice.entry.c_str());
  if (register_with_registrar == nullptr) {
    return Report(err, kExitLoadFailure, choice.path + " does not export " + choice.entry);
  }
  int exit_code = kExitOk;
  {
    HeadlessEngine engine;
    FlutterDesktopPluginRegistrarRef registrar = engine.CreateRegistrar();
    register_with_registrar(registrar);
    exit_code = conversation(engine, registrar);
    // Fires the plugin's destruction handler, which destroys the plugin.
    engine.DestroyRegistrar(registrar);
  }
  library.reset();
  for (const std::string& misuse : misuses.Take()) {
    exit_code = Report(err, kExitPluginFault, "the plugin misused the engine: " + misuse);
  }
  return exit_code;
}

// The call as the application encodes it.
std::vector<uint8_t> EncodeCall(const std::string& method,
                                std::unique_ptr<EncodableValue> call_arguments) {
  return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
      flutter::MethodCall<EncodableValue>(method, std::move(call_arguments)));
}

std::string NoAnswerReport(const std::string& what, const std::string& channel,
                           const HostEnvironment& environment) {
  return "no answer" + what + " on channel \"" + channel + "\" within " +
         std::to_string(environment.answer_timeout.count()) + " ms";
}

std::string NobodyListensReport(const std::string& channel) {
  return "nothing listens on channel \"" + channel + "\"";
}

// One method call delivered to the plugin and its answer, as the application reads it.
struct CallAnswer {
  bool handled = false;                 // whether anything listened on the channel
  Envelope answer = Envelope::Empty();  // kEmpty for the empty response (not implemented)
};

// Waits for the delivery's response while running the platform thread's loop, so that what the
// plugin hands to the platform thread meanwhile runs (on Windows through GetMessageW and
// DispatchMessageW, as in an application). False when the time ran out first.
bool AwaitResponse(HeadlessEngine& engine, const Delivery& delivery,
                   const HostEnvironment& environment) {
  return engine.RunUntil([&delivery] { return delivery.responded(); }, environment.answer_timeout);
}

// Delivers call on channel and reads the answer. Returns kExitOk, or kExitPluginFault after
// reporting that no answer came in time or that it is no envelope; to_what names the call in
// the report (" to listen"; empty for a call of the user's).
int AskPlugin(HeadlessEngine& engine, FlutterDesktopPluginRegistrarRef registrar,
              const std::string& channel, std::vector<uint8_t> call, const std::string& to_what,
              const HostEnvironment& environment, std::ostream& err, CallAnswer* answer) {
  Delivery delivery = engine.Deliver(channel, std::move(call), registrar);
  answer->handled = delivery.handled();
  if (!AwaitResponse(engine, delivery, environment)) {
    return Report(err, kExitPluginFault, NoAnswerReport(to_what, channel, environment));
  }
  answer->answer = Envelope::Decode(delivery.response());
  if (answer->answer.kind() != Envelope::Kind::kMalformed) return kExitOk;
  return Report(
      err, kExitPluginFault,
      "the answer" + to_what + " is not a response envelope: " + FormatHex(delivery.response()));
}

// Reads the JSON operands from first on; the report says which operand it was.
bool ParseJsonOperand(const std::vector<std::string>& operands, size_t first, std::istream& in,
                      const char* name, EncodableValue* value, std::string* error) {
  ParsedValue parsed = ParseJsonValue(OperandText(operands, first, in));
  if (!parsed.ok) {
    *error = std::string(name) + ": " + parsed.error;
    return false;
  }
  *value = std::move(parsed.value);
  return true;
}

int RunCall(const std::vector<std::string>& arguments, const HostEnvironment& environment,
            std::istream& in, std::ostream& out, std::ostream& err) {
  CommandLine command_line;
  std::string error;
  if (!ParseCommandLine(arguments, {"--plugin", "--entry", "--windows-version", "--channel"},
                        &command_line, &error)) {
    return Report(err, kExitUsage, error);
  }
  if (command_line.operands.empty()) {
    return Report(err, kExitUsage, "call needs a METHOD (" + std::string(kProgram) + " --help)");
  }
  const std::string& method = command_line.operands[0];
  std::unique_ptr<EncodableValue> method_arguments;
  if (command_line.operands.size() > 1) {
    method_arguments = std::make_unique<EncodableValue>();
    if (!ParseJsonOperand(command_line.operands, 1, in, "ARGS", method_arguments.get(), &error)) {
      return Report(err, kExitUsage, error);
    }
  }

#if !defined(_WIN32)
  std::optional<WindowsVersion> windows_version;
#endif
  if (const std::string* text = command_line.Option("--windows-version")) {
#if defined(_WIN32)
    (void)text;
    return Report(err, kExitUsage,
                  "--windows-version is not available on Windows, where the plugin asks the "
                  "system itself");
#else
    WindowsVersion version;
    if (!ParseWindowsVersion(*text, &version, &error)) {
      return Report(err, kExitUsage, "--windows-version: " + error);
    }
    windows_version = version;
#endif
  }

  const std::string* channel_option = command_line.Option("--channel");
  std::string channel = channel_option != nullptr ? *channel_option : kDefaultChannel;
  PluginChoice plugin;
  if (int refused = ChoosePlugin(command_line, environment, err, &plugin)) return refused;

  std::vector<uint8_t> message = EncodeCall(method, std::move(method_arguments));

#if !defined(_WIN32)
  std::optional<EmulatedWindowsVersion> emulated_version;
  if (windows_version.has_value()) emulated_version.emplace(*windows_version);
#endif
  return TalkToPlugin(plugin, err,
                      [&](HeadlessEngine& engine, FlutterDesktopPluginRegistrarRef registrar) {
                        CallAnswer called;
                        if (int fault = AskPlugin(engine, registrar, channel, std::move(message),
                                                  "", environment, err, &called)) {
                          return fault;
                        }
                        const Envelope& answer = called.answer;
                        if (answer.kind() == Envelope::Kind::kEmpty) {
                          // The engine answers a message on a channel nobody listens on with an
                          // empty response itself; the application sees that as not implemented
                          // too.
                          if (!called.handled) {
                            err << kProgram << ": " << NobodyListensReport(channel)
                                << "; the engine answered for it\n";
                          }
                          out << "not implemented\n";
                          return static_cast<int>(kExitOk);
                        }
                        out << FormatEnvelope(answer) << '\n';
                        return static_cast<int>(kExitOk);
                      });
}

// "5" or "0.25": whole seconds, optionally with up to three decimals.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds* duration) {
  size_t dot = text.find('.');
  uint64_t whole = 0;
  uint64_t thousandths = 0;
  if (!ParseDecimal(std::string_view(text).substr(0, dot), 0xFFFFFFFFu, &whole)) return false;
  if (dot != std::string::npos) {
    std::string fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3) return false;
    fraction.resize(3, '0');
    if (!ParseDecimal(fraction, 999, &thousandths)) return false;
  }
  *duration = std::chrono::milliseconds(static_cast<int64_t>(whole * 1000 + thousandths));
  return true;
}

int RunListen(const std::vector<std::string>& arguments, const HostEnvironment& environment,
              std::istream& in, std::ostream& out, std::ostream& err) {
  CommandLine command_line;
  std::string error;
  if (!ParseCommandLine(arguments, {"--plugin", "--entry", "--count", "--seconds"}, &command_line,
                        &error)) {
    return Report(err, kExitUsage, error);
  }
  if (command_line.operands.empty()) {
    return Report(err, kExitUsage, "listen needs a CHANNEL (" + std::string(kProgram) + " --help)");
  }
  const std::string channel = command_line.operands[0];
  std::unique_ptr<EncodableValue> stream_arguments;
  if (command_line.operands.size() > 1) {
    stream_arguments = std::make_unique<EncodableValue>();
    if (!ParseJsonOperand(command_line.operands, 1, in, "ARGS", stream_arguments.get(), &error)) {
      return Report(err, kExitUsage, error);
    }
  }
  std::optional<uint64_t> count;
  if (const std::string* text = command_line.Option("--count")) {
    uint64_t number = 0;
    if (!ParseDecimal(*text, 0xFFFFFFFFu, &number)) {
      return Report(err, kExitUsage,
                    "--count takes a whole number from 0 to 4294967295, not \"" + *text + "\"");
    }
    count = number;
  }
  std::optional<std::chrono::milliseconds> seconds;
  if (const std::string* text = command_line.Option("--seconds")) {
    std::chrono::milliseconds duration{};
    if (!ParseSeconds(*text, &duration)) {
      return Report(err, kExitUsage,
                    "--seconds takes seconds such as 5 or 0.25, not \"" + *text + "\"");
    }
    seconds = duration;
  }
  PluginChoice plugin;
  if (int refused = ChoosePlugin(command_line, environment, err, &plugin)) return refused;

  std::vector<uint8_t> listen = EncodeCall("listen", std::move(stream_arguments));
  std::vector<uint8_t> cancel = EncodeCall("cancel", nullptr);
  return TalkToPlugin(
      plugin, err, [&](HeadlessEngine& engine, FlutterDesktopPluginRegistrarRef registrar) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline =
            seconds ? Clock::now() + *seconds : Clock::time_point::max();
        // Only what the plugin sends from listen on counts as the stream's.
        engine.TakeSentMessages(channel);
        CallAnswer listened;
        int listen_fault = AskPlugin(engine, registrar, channel, std::move(listen), " to listen",
                                     environment, err, &listened);
        // The engine answers at once for a channel nobody listens on.
        if (!listened.handled) return Report(err, kExitUsage, NobodyListensReport(channel));
        if (listen_fault) return listen_fault;
        const Envelope& answer = listened.answer;
        if (answer.kind() == Envelope::Kind::kEmpty) {
          out << "not implemented\n";
          return static_cast<int>(kExitOk);
        }
        if (answer.kind() == Envelope::Kind::kError) {
          // The plugin refused: there is no stream, so nothing to cancel.
          out << FormatEnvelope(answer) << '\n';
          return static_cast<int>(kExitOk);
        }

        // Events are printed as they arrive, each envelope on its line, until the stream ends, the
        // count is reached or the time is up. What arrived past the count or a fault is not
        // printed, but an end of the stream among it still means there is nothing to cancel.
        uint64_t printed = 0;
        bool ended = false;
        int exit_code = kExitOk;
        const auto done = [&] { return exit_code != kExitOk || (count && printed >= *count); };
        for (;;) {
          for (const SentMessage& event : engine.TakeSentMessages(channel)) {
            if (event.message().empty()) {
              ended = true;
              break;
            }
            if (done()) continue;
            Envelope event_value = Envelope::Decode(event.message());
            if (event_value.kind() == Envelope::Kind::kMalformed) {
              exit_code = Report(err, kExitPluginFault,
                                 "an event on channel \"" + channel +
                                     "\" is not an envelope: " + FormatHex(event.message()));
              continue;
            }
            out << FormatEnvelope(event_value) << '\n' << std::flush;
            ++printed;
          }
          if (ended || done()) break;
          const Clock::time_point now = Clock::now();
          if (now >= deadline) break;
          // Without --seconds the wait has no end but the stream's; it is taken an hour at a time.
          // On the platform thread the wait runs the loop (RunUntil), where the plugin's events
          // sent from its other threads arrive.
          const auto wait = std::min<Clock::duration>(deadline - now, std::chrono::hours(1));
          engine.WaitForSentMessage(channel, std::chrono::ceil<std::chrono::milliseconds>(wait));
        }
        if (ended) return exit_code;

        CallAnswer cancelled;
        if (int fault = AskPlugin(engine, registrar, channel, std::move(cancel), " to cancel",
                                  environment, err, &cancelled)) {
          return fault;
        }
        if (cancelled.answer.kind() == Envelope::Kind::kError) {
          err << kProgram << ": cancel was answered with " << FormatEnvelope(cancelled.answer)
              << '\n';
        }
        return exit_code;
      });
}

int RunSend(const std::vector<std::string>& arguments, const HostEnvironment& environment,
            std::istream& in, std::ostream& out, std::ostream& err) {
  CommandLine command_line;
  std::string error;
  if (!ParseCommandLine(arguments, {"--plugin", "--entry"}, &command_line, &error)) {
    return Report(err, kExitUsage, error);
  }
  if (command_line.operands.size() < 2) {
    return Report(err, kExitUsage,
                  "send needs a CHANNEL and a JSON message (" + std::string(kProgram) + " --help)");
  }
  const std::string channel = command_line.operands[0];
  EncodableValue value;
  if (!ParseJsonOperand(command_line.operands, 1, in, "JSON", &value, &error)) {
    return Report(err, kExitUsage, error);
  }
  PluginChoice plugin;
  if (int refused = ChoosePlugin(command_line, environment, err, &plugin)) return refused;

  const flutter::StandardMessageCodec& codec = flutter::StandardMessageCodec::GetInstance();
  std::vector<uint8_t> message = *codec.EncodeMessage(value);
  return TalkToPlugin(
      plugin, err, [&](HeadlessEngine& engine, FlutterDesktopPluginRegistrarRef registrar) {
        Delivery delivery = engine.Deliver(channel, std::move(message), registrar);
        if (!delivery.handled()) return Report(err, kExitUsage, NobodyListensReport(channel));
        if (!AwaitResponse(engine, delivery, environment)) {
          return Report(err, kExitPluginFault, NoAnswerReport("", channel, environment));
        }
        // An empty answer is the null value, as the application reads it.
        std::vector<uint8_t> response = delivery.response();
        std::unique_ptr<EncodableValue> answer =
            codec.DecodeMessage(response.empty() ? nullptr : response.data(), response.size());
        if (answer == nullptr) {
          return Report(err, kExitPluginFault,
                        "the answer is no standard-codec message: " + FormatHex(response));
        }
        out << FormatValue(*answer) << '\n';
        return static_cast<int>(kExitOk);
      });
}

int RunDecode(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
              std::ostream& err) {
  CommandLine command_line;
  std::string error;
  if (!ParseCommandLine(arguments, {"--as"}, &command_line, &error)) {
    return Report(err, kExitUsage, error);
  }
  MessageLayout layout = MessageLayout::kValues;
  if (const std::string* name = command_line.Option("--as")) {
    if (!ParseMessageLayout(*name, &layout)) {
      return Report(err, kExitUsage, "--as takes value, call or envelope, not \"" + *name + "\"");
    }
  }
  if (command_line.operands.empty()) {
    return Report(err, kExitUsage, "decode needs HEX, or - to read it from standard input");
  }
  ParsedHex hex = ParseHex(OperandText(command_line.operands, 0, in));
  if (!hex.ok) return Report(err, kExitUsage, hex.error);
  WriteAnnotatedMessage(hex.bytes.data(), hex.bytes.size(), layout, out);
  return kExitOk;
}

int RunEncode(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out,
              std::ostream& err) {
  CommandLine command_line;
  std::string error;
  if (!ParseCommandLine(arguments, {}, &command_line, &error)) {
    return Report(err, kExitUsage, error);
  }
  if (command_line.operands.empty()) {
    return Report(err, kExitUsage, "encode needs JSON, or - to read it from standard input");
  }
  ParsedValue parsed = ParseJsonValue(OperandText(command_line.operands, 0, in));
  if (!parsed.ok) return Report(err, kExitUsage, parsed.error);
  std::vector<uint8_t> bytes;
  flutter::ByteBufferStreamWriter writer(&bytes);
  flutter::StandardCodecSerializer::GetInstance().WriteValue(parsed.value, &writer);
  out << FormatHex(bytes) << '\n';
  return kExitOk;
}

}  // namespace

HostEnvironment DefaultHostEnvironment(const char* argv0) {
  HostEnvironment environment;
  environment.executable_directory = ExecutableDirectory(argv0);
  environment.plugin_file_name = VELMORAN_PLUGIN_FILE_NAME;
  environment.built_plugin_path = VELMORAN_BUILT_PLUGIN_PATH;
  return environment;
}

bool ParseWindowsVersion(std::string_view text, WindowsVersion* version, std::string* error) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) {
    *error = "\"" + std::string(text) + "\" is not MAJOR.MINOR or MAJOR.MINOR.SP";
    return false;
  }
  uint64_t numbers[3] = {0, 0, 0};
  const uint64_t limits[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFu};
  const char* names[3] = {"major version", "minor version", "service pack"};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!ParseDecimal(parts[i], limits[i], &numbers[i])) {
      *error = "the " + std::string(names[i]) + " \"" + std::string(parts[i]) +
               "\" is not a decimal number from 0 to " + std::to_string(limits[i]);
      return false;
    }
  }
  version->major = static_cast<uint32_t>(numbers[0]);
  version->minor = static_cast<uint32_t>(numbers[1]);
  version->service_pack_major = static_cast<uint16_t>(numbers[2]);
  return true;
}

std::string UsageText() {
  return R"(Usage:
  velmoran-host call [--plugin PATH] [--entry NAME] [--windows-version MAJOR.MINOR[.SP]]
                     [--channel NAME] METHOD [ARGS]
  velmoran-host listen [--plugin PATH] [--entry NAME] [--count N] [--seconds S] CHANNEL [ARGS]
  velmoran-host send [--plugin PATH] [--entry NAME] CHANNEL JSON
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
        it then sends cancel. Without --count and --seconds it waits for the end of the stream.
        If the plugin answers listen with an error, that is the one line printed.
send    Loads and registers the plugin as call does, sends the value JSON (or - to read it from
        standard input) on CHANNEL as a plain message in the standard codec, and prints the
        answer as call prints a value; an empty answer is null.
        --plugin PATH      the plugin library; by default the one next to velmoran-host, or
                           else the one this build made
        --entry NAME       the library's registration function, called with the registrar;
                           by default VelmoranPluginRegisterWithRegistrar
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

Exit codes: 0 done (for call and listen: whatever the answers were), 1 bad command line or
input, and for listen and send a CHANNEL nothing listens on, 2 the plugin library cannot be
loaded or does not export the registration function, 3 the plugin did not answer, answered
or sent something that is no response envelope or message, or misused the engine.
)";
}

int RunHostCommand(const std::vector<std::string>& arguments, const HostEnvironment& environment,
                   std::istream& in, std::ostream& out, std::ostream& err) {
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--help" || argument == "-h") {
      out << UsageText();
      return kExitOk;
    }
  }
  if (arguments.empty()) {
    return Report(err, kExitUsage, "no command (" + std::string(kProgram) + " --help)");
  }
  const std::string& command = arguments[0];
  if (command == "help") {
    out << UsageText();
    return kExitOk;
  }
  if (command == "call") return RunCall(arguments, environment, in, out, err);
  if (command == "listen") return RunListen(arguments, environment, in, out, err);
  if (command == "send") return RunSend(arguments, environment, in, out, err);
  if (command == "decode") return RunDecode(arguments, in, out, err);
  if (command == "encode") return RunEncode(arguments, in, out, err);
  return Report(err, kExitUsage,
                "unknown command \"" + command + "\" (" + kProgram + " --help lists them)");
}

}  // namespace velmoran_host::cli
