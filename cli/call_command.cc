/*
 * Turns the call command's command line into a CallRequest and sends it to a loaded plugin as one
 * method call, then prints the response envelope the plugin answers with. RunCall hands
 * RunPluginCommand two lambdas that share one request: the first fills it from operands and
 * options, and the second sends it through the PluginSession. Outside Windows, a scoped object
 * makes the emulated system report the requested Windows version only while the call runs, and
 * puts the earlier version back afterwards.
 */
#include <memory>
#include <optional>
#include <utility>

#include "cli/commands.h"
#include "readout/envelope.h"

#if !defined(_WIN32)
#include "winver/winver_emulation.h"
#endif

namespace velmoran_host::cli {

namespace {

// Channel used when --channel is absent; the tests show the built plugin listens here.
constexpr char kDefaultChannel[] = "velmoran";

#if !defined(_WIN32)
// Makes the emulated system report a version for the duration of a call, then what it
// reported before.
class EmulatedWindowsVersion {
 public:
  // Saves what the emulated system reports before setting the new major, minor and service pack,
  // so the destructor can put the saved version back.
  explicit EmulatedWindowsVersion(const WindowsVersion& version)
      : previous_(VelmoranGetEmulatedWindowsVersion()) {
    VelmoranEmulateWindowsVersion(version.major, version.minor, version.service_pack_major);
  }
  ~EmulatedWindowsVersion() { VelmoranSetEmulatedWindowsVersion(&previous_); }
  // Copying is deleted so that only one object restores the saved version.
  EmulatedWindowsVersion(const EmulatedWindowsVersion&) = delete;
  EmulatedWindowsVersion& operator=(const EmulatedWindowsVersion&) = delete;

 private:
  VelmoranWindowsVersion previous_;
};
#endif

// Reads --windows-version, which only a build with the emulated version check has.
int ReadWindowsVersion(const CommandLine& command_line, std::ostream& err,
                       std::optional<WindowsVersion>* windows_version) {
  const std::string* text = command_line.Option("--windows-version");
  // When the option is absent, the request's optional stays empty and CallPlugin emulates nothing.
  if (text == nullptr) return kExitOk;
#if defined(_WIN32)
  (void)windows_version;
  return Report(err, kExitUsage,
                "--windows-version is not available on Windows, where the plugin asks the "
                "system itself");
#else
  WindowsVersion version;
  std::string error;
  // On a parse failure the optional is left untouched and the usage exit code is returned.
  if (!ParseWindowsVersion(*text, &version, &error)) {
    return Report(err, kExitUsage, "--windows-version: " + error);
  }
  *windows_version = version;
  return kExitOk;
#endif
}

}  // namespace

const std::vector<std::string> kCallOptions = {"--windows-version", "--channel"};

int ReadCallRequest(const CommandLine& command_line, std::istream& in, std::ostream& err,
                    CallRequest* request) {
  // Each step returns its nonzero exit code at once, so the first refusal wins and later options
  // are not looked at.
  if (int refused = ReadNameAndArguments(command_line, in, err, "call needs a METHOD",
                                         &request->method, &request->arguments)) {
    return refused;
  }
  if (int refused = ReadWindowsVersion(command_line, err, &request->windows_version)) {
    return refused;
  }
  const std::string* channel = command_line.Option("--channel");
  request->channel = channel != nullptr ? *channel : kDefaultChannel;
  return kExitOk;
}

int CallPlugin(PluginSession& session, const CallRequest& request, const std::string& prefix,
               std::ostream& out, std::ostream& err) {
#if !defined(_WIN32)
  // Declared before the call, so it stays alive through Ask; when it goes out of scope on any
  // return, it restores the version reported before.
  std::optional<EmulatedWindowsVersion> emulated_version;
  if (request.windows_version.has_value()) emulated_version.emplace(*request.windows_version);
#endif
  // Stays null when no ARGS were given; otherwise the arguments are copied, since the request is
  // const.
  std::unique_ptr<flutter::EncodableValue> arguments;
  if (request.arguments.has_value()) {
    arguments = std::make_unique<flutter::EncodableValue>(*request.arguments);
  }
  CallAnswer called;
  if (int fault = session.Ask(request.channel, EncodeCall(request.method, std::move(arguments)), "",
                              err, &called)) {
    return fault;
  }
  // The engine answers a message on a channel nobody listens on with an empty response itself,
  // which the application reads as not implemented; the tool knows better.
  if (!called.handled) return session.ReportNobodyListens(request.channel, err);
  // The envelope follows prefix on one line, which is flushed at once.
  out << prefix << velmoran::FormatEnvelope(called.answer) << '\n' << std::flush;
  return kExitOk;
}

int RunCall(const std::vector<std::string>& arguments, const HostEnvironment& environment,
            std::istream& in, std::ostream& out, std::ostream& err) {
  // Both lambdas capture this by reference, so what the first reads from the command line is what
  // the second sends.
  CallRequest request;
  return RunPluginCommand(
      arguments, kCallOptions, environment, err,
      [&](const CommandLine& command_line) {
        return ReadCallRequest(command_line, in, err, &request);
      },
      [&](PluginSession& session) { return CallPlugin(session, request, "", out, err); });
}

}  // namespace velmoran_host::cli
