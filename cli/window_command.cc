/*
 * Turns the window command's operands into a WindowRequest, sends it as one window message to the
 * loaded plugins and prints whether it was handled. ReadWindowRequest checks the operand count,
 * converts an optional --lparam-string from UTF-8 into a WindowString and reads MESSAGE, WPARAM
 * and LPARAM, each 0 when absent. SendWindowMessageToPlugins passes either those numbers or a
 * pointer to the string through the session's engine. RunWindow shares one request between its
 * parsing lambda and its sending lambda.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "cli/commands.h"
#include "readout/value_text.h"

namespace velmoran_host::cli {

namespace {

// Reads the operand at index as a number up to limit, or leaves *number when there is none.
int ReadWindowNumber(const CommandLine& command_line, size_t index, const char* name,
                     uint64_t limit, std::ostream& err, uint64_t* number) {
  // An absent optional operand keeps the caller's 0. Callers stop on any nonzero return, so
  // success has to come back as kExitOk.
  if (index >= command_line.operands.size()) return kExitOk;
  const std::string& text = command_line.operands[index];
  if (ParseNumber(text, limit, number)) return kExitOk;
  return Report(err, kExitUsage,
                std::string(name) + " takes a whole number from 0 to " + std::to_string(limit) +
                    ", decimal or 0x hex, not \"" + text + "\"");
}

}  // namespace

const std::vector<std::string> kWindowOptions = {"--lparam-string"};

// Returns false, leaving *string untouched, on a NUL or on a sequence that Utf8SequenceLength
// refuses. The result is built locally and moved out only on success.
bool WindowStringOfUtf8(const std::string& text, WindowString* string) {
  WindowString result;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // A NUL would end the string where the text does not.
    if (lead == 0) return false;
    size_t length = 1;
    uint32_t code = lead;
    if (lead >= 0x80) {
      length = velmoran::Utf8SequenceLength(text, i);
      if (length == 0) return false;
      // Keeps the lead byte's payload bits. For length 2 the mask is 0xFF >> 3 = 0x1F, so é (C3
      // A9) gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is 233.
      code = lead & (0xFFu >> (length + 1));
      for (size_t k = 1; k < length; ++k) {
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
      }
    }
    // Past U+FFFF the code point becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = 55357 and 0xDC00 + 0x200 = 56832.
    if (code >= 0x10000) {
      code -= 0x10000;
      result += static_cast<WindowStringChar>(0xD800 + (code >> 10));
      result += static_cast<WindowStringChar>(0xDC00 + (code & 0x3FF));
    } else {
      result += static_cast<WindowStringChar>(code);
    }
    i += length;
  }
  *string = std::move(result);
  return true;
}

int ReadWindowRequest(const CommandLine& command_line, std::ostream& err, WindowRequest* request) {
  const size_t operands = command_line.operands.size();
  const std::string* lparam_string = command_line.Option("--lparam-string");
  // Without this check, three operands would pass the general count below, and an LPARAM would be
  // read even though the string replaces it when sending.
  if (lparam_string != nullptr && (operands == 0 || operands > 2)) {
    return Report(err, kExitUsage,
                  "window --lparam-string TEXT takes a MESSAGE, optionally WPARAM, and no LPARAM "
                  "(" +
                      std::string(kProgram) + " --help)");
  }
  if (operands == 0 || operands > 3) {
    return Report(err, kExitUsage,
                  "window takes a MESSAGE, optionally WPARAM and LPARAM (" + std::string(kProgram) +
                      " --help)");
  }
  // The text is converted before any number is read, so bad text is reported even when the numbers
  // are also bad.
  if (lparam_string != nullptr) {
    WindowString text;
    if (!WindowStringOfUtf8(*lparam_string, &text)) {
      return Report(err, kExitUsage, "--lparam-string takes UTF-8 text without NUL characters");
    }
    request->lparam_string = std::move(text);
  }
  uint64_t message = 0;
  uint64_t wparam = 0;
  uint64_t lparam = 0;
  // LPARAM is read as its bits, as the system passes it: 0xFFFFFFFFFFFFFFFF is -1.
  const uint64_t pointer_limit = std::numeric_limits<uintptr_t>::max();
  if (int refused = ReadWindowNumber(command_line, 0, "MESSAGE", std::numeric_limits<UINT>::max(),
                                     err, &message)) {
    return refused;
  }
  if (int refused = ReadWindowNumber(command_line, 1, "WPARAM", pointer_limit, err, &wparam)) {
    return refused;
  }
  if (int refused = ReadWindowNumber(command_line, 2, "LPARAM", pointer_limit, err, &lparam)) {
    return refused;
  }
  // MESSAGE was bounded to UINT's range when read, so this cast loses nothing.
  request->message = static_cast<UINT>(message);
  request->wparam = static_cast<WPARAM>(wparam);
  request->lparam = static_cast<LPARAM>(static_cast<uintptr_t>(lparam));
  return kExitOk;
}

int SendWindowMessageToPlugins(PluginSession& session, const WindowRequest& request,
                               const std::string& prefix, std::ostream& out) {
  // The string lives in the request for as long as the message is handled, as the system's
  // string does for WM_SETTINGCHANGE.
  const LPARAM lparam = request.lparam_string
                            ? reinterpret_cast<LPARAM>(request.lparam_string->c_str())
                            : request.lparam;
  // An empty result means no delegate handled the message. A value is the handler's LRESULT,
  // printed signed through int64_t.
  const std::optional<LRESULT> result =
      session.engine().SendWindowMessage(request.message, request.wparam, lparam);
  if (result) {
    out << prefix << "handled " << static_cast<int64_t>(*result) << '\n' << std::flush;
  } else {
    out << prefix << "not handled\n" << std::flush;
  }
  return kExitOk;
}

int RunWindow(const std::vector<std::string>& arguments, const HostEnvironment& environment,
              std::istream&, std::ostream& out, std::ostream& err) {
  WindowRequest request;
  // The first lambda fills request from the parsed command line and the second sends it, so both
  // capture the same request by reference.
  return RunPluginCommand(
      arguments, kWindowOptions, environment, err,
      [&](const CommandLine& command_line) {
        return ReadWindowRequest(command_line, err, &request);
      },
      [&](PluginSession& session) {
        return SendWindowMessageToPlugins(session, request, "", out);
      });
}

}  // namespace velmoran_host::cli
