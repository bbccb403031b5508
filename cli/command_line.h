#ifndef VELMORAN_CLI_COMMAND_LINE_H_
#define VELMORAN_CLI_COMMAND_LINE_H_

// Reading velmoran-host's command line: the options and operands of one command, the numbers and
// versions its options take, and the one-line reports of what was wrong. Plain functions of their
// arguments; any thread.

#include <chrono>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/host_command.h"
#include "codec/encodable_value.h"

namespace velmoran_host::cli {

// The tool's name, as its reports begin.
inline constexpr char kProgram[] = "velmoran-host";

// Writes "velmoran-host: MESSAGE" as one line to err and returns code.
int Report(std::ostream& err, ExitCode code, const std::string& message);

// The command line after the command name.
struct CommandLine {
  std::vector<std::pair<std::string, std::string>> options;  // name (with --), value
  std::vector<std::string> operands;

  // The value of the option of that name, or null when it was not given. For an option that may
  // be repeated, the first value.
  const std::string* Option(const std::string& name) const;
  // Every value of the option of that name, in the order given.
  std::vector<std::string> Values(const std::string& name) const;
};

// Reads arguments[1..] (arguments[0] is the command) into options and operands. Options are long
// ones only, as --name VALUE or --name=VALUE, so that operands such as the JSON number -1 or "-"
// for standard input never look like options; "--" ends the options. False, with a one-line
// reason, for an option not in known_options, one given twice, or one without its value.
bool ParseCommandLine(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& known_options, CommandLine* command_line,
                      std::string* error);
// The same, where the options in repeatable_options (known too) may be given several times.
bool ParseCommandLine(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& known_options,
                      const std::vector<std::string>& repeatable_options, CommandLine* command_line,
                      std::string* error);

// The operands from first on joined by single spaces, so that hex or JSON split by the shell
// reads as one text; "-" alone reads all of in instead.
std::string OperandText(const std::vector<std::string>& operands, size_t first, std::istream& in);

// The JSON operands from first on (as OperandText joins them) read as one value. False, with a
// one-line reason that begins with name, when they are no value.
bool ParseJsonOperand(const std::vector<std::string>& operands, size_t first, std::istream& in,
                      const char* name, flutter::EncodableValue* value, std::string* error);

// The operands NAME [ARGS] of call and listen: the first is the name, the rest (if any) JSON
// arguments. Returns kExitOk, or kExitUsage after reporting that the name is missing (with
// missing, e.g. "call needs a METHOD") or the arguments are no JSON.
int ReadNameAndArguments(const CommandLine& command_line, std::istream& in, std::ostream& err,
                         const char* missing, std::string* name,
                         std::optional<flutter::EncodableValue>* arguments);

// A decimal number of at most ten digits, no sign, not above limit.
bool ParseDecimal(std::string_view text, uint64_t limit, uint64_t* number);

// A whole number in decimal or, after 0x or 0X, in hex (digits of either case), no sign, not
// above limit; any number of digits, leading zeros included.
bool ParseNumber(std::string_view text, uint64_t limit, uint64_t* number);

// "5" or "0.25": whole seconds, optionally with up to three decimals.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds* duration);

// A duration with its unit: "500ms" (whole milliseconds, up to 4294967295) or "2s" and "0.25s"
// (seconds as ParseSeconds reads them).
bool ParseDuration(const std::string& text, std::chrono::milliseconds* duration);

// The limits of a command that prints as things arrive (listen, texture): --count, a whole
// number from minimum_count to 4294967295, and --seconds, as ParseSeconds reads it. Each is left
// as it is when not given. Returns kExitOk, or kExitUsage after reporting which one was wrong.
int ReadCountAndSeconds(const CommandLine& command_line, uint64_t minimum_count, std::ostream& err,
                        std::optional<uint64_t>* count,
                        std::optional<std::chrono::milliseconds>* seconds);

struct WindowsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint16_t service_pack_major = 0;
};

// "MAJOR.MINOR" or "MAJOR.MINOR.SP", decimal. False, with a one-line reason, otherwise.
bool ParseWindowsVersion(std::string_view text, WindowsVersion* version, std::string* error);

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_COMMAND_LINE_H_
