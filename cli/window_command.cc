#include <cstdint>
#include <limits>
#include <string>

#include "cli/commands.h"

namespace velmoran_host::cli {

namespace {

// Reads the operand at index as a number up to limit, or leaves *number when there is none.
int ReadWindowNumber(const CommandLine& command_line, size_t index, const char* name,
                     uint64_t limit, std::ostream& err, uint64_t* number) {
  if (index >= command_line.operands.size()) return kExitOk;
  const std::string& text = command_line.operands[index];
  if (ParseNumber(text, limit, number)) return kExitOk;
  return Report(err, kExitUsage,
                std::string(name) + " takes a whole number from 0 to " + std::to_string(limit) +
                    ", decimal or 0x hex, not \"" + text + "\"");
}

}  // namespace

const std::vector<std::string> kWindowOptions = {};

int ReadWindowRequest(const CommandLine& command_line, std::ostream& err, WindowRequest* request) {
  const size_t operands = command_line.operands.size();
  if (operands == 0 || operands > 3) {
    return Report(err, kExitUsage,
                  "window takes a MESSAGE, optionally WPARAM and LPARAM (" + std::string(kProgram) +
                      " --help)");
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
  request->message = static_cast<UINT>(message);
  request->wparam = static_cast<WPARAM>(wparam);
  request->lparam = static_cast<LPARAM>(static_cast<uintptr_t>(lparam));
  return kExitOk;
}

int SendWindowMessageToPlugins(PluginSession& session, const WindowRequest& request,
                               const std::string& prefix, std::ostream& out) {
  const std::optional<LRESULT> result =
      session.engine().SendWindowMessage(request.message, request.wparam, request.lparam);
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
