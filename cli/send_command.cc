/*
 * Implements the send command. It takes a channel and a JSON message from the operands, encodes
 * the message with the standard message codec and delivers it to the session's plugins. It then
 * waits for the reply and prints it decoded on one line. ReadSendRequest fills the request that
 * SendToPlugin later reads. RunSend joins the two through RunPluginCommand, and serve reuses both
 * for its pages.
 */
#include <memory>
#include <utility>

#include "cli/commands.h"
#include "codec/standard_message_codec.h"
#include "readout/hex.h"
#include "readout/value_text.h"

namespace velmoran_host::cli {

// send has no options of its own; serve parses a page's send with this same empty list.
const std::vector<std::string> kSendOptions = {};

int ReadSendRequest(const CommandLine& command_line, std::istream& in, std::ostream& err,
                    SendRequest* request) {
  if (command_line.operands.size() < 2) {
    return Report(err, kExitUsage,
                  "send needs a CHANNEL and a JSON message (" + std::string(kProgram) + " --help)");
  }
  request->channel = command_line.operands[0];
  std::string error;
  if (!ParseJsonOperand(command_line.operands, 1, in, "JSON", &request->message, &error)) {
    return Report(err, kExitUsage, error);
  }
  return kExitOk;
}

int SendToPlugin(PluginSession& session, const SendRequest& request, const std::string& prefix,
                 std::ostream& out, std::ostream& err) {
  const flutter::StandardMessageCodec& codec = flutter::StandardMessageCodec::GetInstance();
  Delivery delivery =
      session.Deliver(request.channel, std::move(*codec.EncodeMessage(request.message)));
  // No plugin handles the channel: the session writes its own report and picks the exit code.
  if (!delivery.handled()) return session.ReportNobodyListens(request.channel, err);
  const std::string what = PluginSession::AnswerOn("", request.channel);
  // When AwaitResponse returns false, RanOut builds the report from the same description, and it
  // counts as a plugin fault.
  if (!session.AwaitResponse(delivery, what)) {
    return Report(err, kExitPluginFault, session.RanOut(what));
  }
  // An empty answer is the null value, as the application reads it.
  const std::vector<uint8_t> response = session.TakeResponse(request.channel, delivery);
  std::unique_ptr<flutter::EncodableValue> answer =
      codec.DecodeMessage(response.empty() ? nullptr : response.data(), response.size());
  // A reply that does not decode is reported as its bytes in hex rather than dropped.
  if (answer == nullptr) {
    return Report(err, kExitPluginFault,
                  "the answer is no standard-codec message: " + velmoran::FormatHex(response));
  }
  // Callers use the prefix to label the line, and send on its own passes an empty one. The flush
  // writes the answer before the command returns.
  out << prefix << velmoran::FormatValue(*answer) << '\n' << std::flush;
  return kExitOk;
}

int RunSend(const std::vector<std::string>& arguments, const HostEnvironment& environment,
            std::istream& in, std::ostream& out, std::ostream& err) {
  // The first lambda fills the request while parsing, and the second reads it once the session is
  // open, so it lives here, outside both.
  SendRequest request;
  return RunPluginCommand(
      arguments, kSendOptions, environment, err,
      [&](const CommandLine& command_line) {
        return ReadSendRequest(command_line, in, err, &request);
      },
      [&](PluginSession& session) { return SendToPlugin(session, request, "", out, err); });
}

}  // namespace velmoran_host::cli
