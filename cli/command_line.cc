/*
 * Parses the tool's command lines and the small values that their options and operands carry.
 * ParseCommandLine splits the arguments once into named options and operands; the commands then
 * query the CommandLine with Option or Values and hand operands to OperandText, which can also
 * read standard input. ParseDecimal bounds the other number parsers, and Report writes every usage
 * error and returns the exit code, so a caller can return it directly.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <iterator>

#include "cli/json_value.h"

namespace velmoran_host::cli {

int Report(std::ostream& err, ExitCode code, const std::string& message) {
  // One line per message, prefixed with the program name.
  err << kProgram << ": " << message << '\n';
  return code;
}

// Returns the first value given for name, or null; options are kept in command-line order.
const std::string* CommandLine::Option(const std::string& name) const {
  for (const auto& [option, value] : options) {
    if (option == name) return &value;
  }
  return nullptr;
}

// Every value given for a repeatable option, in the order given.
std::vector<std::string> CommandLine::Values(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [option, value] : options) {
    if (option == name) values.push_back(value);
  }
  return values;
}

bool ParseCommandLine(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& known_options, CommandLine* command_line,
                      std::string* error) {
  return ParseCommandLine(arguments, known_options, {}, command_line, error);
}

bool ParseCommandLine(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& known_options,
                      const std::vector<std::string>& repeatable_options, CommandLine* command_line,
                      std::string* error) {
  // arguments[0] must be the command name; it is used only in messages.
  const std::string& command = arguments[0];
  bool options_ended = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Only the first -- ends options; any later -- is an operand.
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    // A lone - and anything not starting with -- is an operand, so - can stand for standard input.
    if (options_ended || argument.size() <= 2 || argument.compare(0, 2, "--") != 0) {
      command_line->operands.push_back(argument);
      continue;
    }
    size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    const auto named = [&name](const std::string& option) { return option == name; };
    // Unknown names are refused before the duplicate check, so an unknown option given twice is
    // reported as unknown.
    if (std::none_of(known_options.begin(), known_options.end(), named)) {
      *error = command + " has no option " + name + " (" + kProgram + " --help lists them)";
      return false;
    }
    // A second use of an option not listed as repeatable is refused; repeatable options keep every
    // value.
    if (command_line->Option(name) != nullptr &&
        std::none_of(repeatable_options.begin(), repeatable_options.end(), named)) {
      *error = name + " is given twice";
      return false;
    }
    std::string value;
    // The = form takes the text after the first =, which may be empty; otherwise the next argument
    // is consumed as the value, even if it starts with --.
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

std::string OperandText(const std::vector<std::string>& operands, size_t first, std::istream& in) {
  // Only a lone - at position first reads the whole stream; otherwise {"[1,", "2]"} is joined to
  // "[1, 2]", rebuilding what the shell split.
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
  // At most ten digits, so the value stays at or below 9999999999 and cannot overflow 64 bits
  // before the limit check; empty text, a sign or a space is refused.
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

bool ParseNumber(std::string_view text, uint64_t limit, uint64_t* number) {
  uint64_t base = 10;
  // The prefix needs a digit after it: "0x" alone stays decimal and then fails on the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      return false;
    }
    // Checked before multiplying: with limit 255 and base 10, a value of 25 takes digit 5 since
    // (255 - 5) / 10 = 25, but digit 6 gives 24, which 25 exceeds, so 256 is refused.
    if (digit > limit || value > (limit - digit) / base) return false;
    value = value * base + digit;
  }
  *number = value;
  return true;
}

bool ParseJsonOperand(const std::vector<std::string>& operands, size_t first, std::istream& in,
                      const char* name, flutter::EncodableValue* value, std::string* error) {
  ParsedValue parsed = ParseJsonValue(OperandText(operands, first, in));
  if (!parsed.ok) {
    *error = std::string(name) + ": " + parsed.error;
    return false;
  }
  *value = std::move(parsed.value);
  return true;
}

int ReadNameAndArguments(const CommandLine& command_line, std::istream& in, std::ostream& err,
                         const char* missing, std::string* name,
                         std::optional<flutter::EncodableValue>* arguments) {
  if (command_line.operands.empty()) {
    // The caller's message about the missing name is followed by a pointer to --help.
    return Report(err, kExitUsage, std::string(missing) + " (" + kProgram + " --help)");
  }
  *name = command_line.operands[0];
  // arguments stays as it was without a second operand; ARGS may span several operands or be - for
  // standard input.
  if (command_line.operands.size() > 1) {
    std::string error;
    flutter::EncodableValue value;
    if (!ParseJsonOperand(command_line.operands, 1, in, "ARGS", &value, &error)) {
      return Report(err, kExitUsage, error);
    }
    *arguments = std::move(value);
  }
  return kExitOk;
}

bool ParseSeconds(const std::string& text, std::chrono::milliseconds* duration) {
  size_t dot = text.find('.');
  uint64_t whole = 0;
  uint64_t thousandths = 0;
  // Up to 4294967295 whole seconds, so whole * 1000 fits in int64; the text before the dot must be
  // digits, so ".5" is refused.
  if (!ParseDecimal(std::string_view(text).substr(0, dot), 0xFFFFFFFFu, &whole)) return false;
  if (dot != std::string::npos) {
    std::string fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3) return false;
    // Pads to thousandths: "0.25" gives the fraction "250" and so 250 ms; "1." and more than three
    // decimals are refused.
    fraction.resize(3, '0');
    if (!ParseDecimal(fraction, 999, &thousandths)) return false;
  }
  *duration = std::chrono::milliseconds(static_cast<int64_t>(whole * 1000 + thousandths));
  return true;
}

bool ParseDuration(const std::string& text, std::chrono::milliseconds* duration) {
  const std::string_view view(text);
  constexpr std::string_view kMilliseconds = "ms";
  // Checked before the s suffix because ms also ends in s: "50ms" gives 50 ms, "2s" passes "2" to
  // ParseSeconds, and a bare "ms" or "s" is refused.
  if (view.size() > kMilliseconds.size() &&
      view.substr(view.size() - kMilliseconds.size()) == kMilliseconds) {
    uint64_t count = 0;
    if (!ParseDecimal(view.substr(0, view.size() - kMilliseconds.size()), 0xFFFFFFFFu, &count)) {
      return false;
    }
    *duration = std::chrono::milliseconds(static_cast<int64_t>(count));
    return true;
  }
  if (view.size() > 1 && view.back() == 's') {
    return ParseSeconds(text.substr(0, text.size() - 1), duration);
  }
  return false;
}

int ReadCountAndSeconds(const CommandLine& command_line, uint64_t minimum_count, std::ostream& err,
                        std::optional<uint64_t>* count,
                        std::optional<std::chrono::milliseconds>* seconds) {
  if (const std::string* text = command_line.Option("--count")) {
    uint64_t number = 0;
    // With a minimum of 1, "0" is refused, and the message gives both bounds.
    if (!ParseDecimal(*text, 0xFFFFFFFFu, &number) || number < minimum_count) {
      return Report(err, kExitUsage,
                    "--count takes a whole number from " + std::to_string(minimum_count) +
                        " to 4294967295, not \"" + *text + "\"");
    }
    *count = number;
  }
  if (const std::string* text = command_line.Option("--seconds")) {
    std::chrono::milliseconds duration{};
    // Takes plain seconds, without the s suffix that ParseDuration needs.
    if (!ParseSeconds(*text, &duration)) {
      return Report(err, kExitUsage,
                    "--seconds takes seconds such as 5 or 0.25, not \"" + *text + "\"");
    }
    *seconds = duration;
  }
  return kExitOk;
}

bool ParseWindowsVersion(std::string_view text, WindowsVersion* version, std::string* error) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    // Splits on every dot and keeps empty parts: "6." yields "6" and "", and the empty part later
    // fails ParseDecimal.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) {
    *error = "\"" + std::string(text) + "\" is not MAJOR.MINOR or MAJOR.MINOR.SP";
    return false;
  }
  // A missing service pack stays 0, so "6.1" means 6.1 with service pack 0.
  uint64_t numbers[3] = {0, 0, 0};
  // The service pack must fit 16 bits and major and minor must fit 32, so the casts below lose
  // nothing.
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

}  // namespace velmoran_host::cli
