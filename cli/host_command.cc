/*
 * Dispatches the velmoran-host command line. RunHostCommand first scans every argument before "--"
 * for a help word, then takes the first argument as the command name and looks it up in a fixed
 * table of names and runners. The whole argument vector, environment and streams go to the runner.
 * DefaultHostEnvironment fills the plugin search places from two build-time macros, which fall
 * back to empty strings when the build does not define them.
 */
#include "cli/host_command.h"

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/system_paths.h"

#if !defined(VELMORAN_PLUGIN_FILE_NAME)
#define VELMORAN_PLUGIN_FILE_NAME ""
#endif
#if !defined(VELMORAN_BUILT_PLUGIN_PATH)
#define VELMORAN_BUILT_PLUGIN_PATH ""
#endif

namespace velmoran_host::cli {

namespace {

struct Command {
  const char* name;
  CommandFunction run;
};

// Matched by exact name in table order; a command is reachable only once it has a row here.
const Command kCommands[] = {
    {"call", RunCall},       {"listen", RunListen}, {"send", RunSend},
    {"session", RunSession}, {"decode", RunDecode}, {"encode", RunEncode},
    {"texture", RunTexture}, {"window", RunWindow}, {"serve", RunServe},
};

}  // namespace

HostEnvironment DefaultHostEnvironment(const char* argv0) {
  HostEnvironment environment;
  environment.executable_directory = ExecutableDirectory(argv0);
  environment.plugin_file_name = VELMORAN_PLUGIN_FILE_NAME;
  environment.built_plugin_path = VELMORAN_BUILT_PLUGIN_PATH;
  return environment;
}

int RunHostCommand(const std::vector<std::string>& arguments, const HostEnvironment& environment,
                   std::istream& in, std::ostream& out, std::ostream& err) {
  for (const std::string& argument : arguments) {
    // After "--" every word is an operand, so a later "--help" or "-h" is passed on to the command
    // rather than printing the usage.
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
  for (const Command& known : kCommands) {
    // The runner receives the full vector with the command name still at index 0, so it parses its
    // options from index 1 itself.
    if (command == known.name) return known.run(arguments, environment, in, out, err);
  }
  // An unknown name is a usage error (exit 1), and the report points to --help.
  return Report(err, kExitUsage,
                "unknown command \"" + command + "\" (" + kProgram + " --help lists them)");
}

}  // namespace velmoran_host::cli
