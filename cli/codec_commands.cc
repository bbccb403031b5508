/*
 * Implements the decode and encode commands, which convert between standard-codec bytes and
 * readable text. decode reads hex from its operands or from standard input and writes each value
 * annotated in the layout --as chooses. encode parses JSON the same way and prints the serialized
 * bytes as hex. Neither uses the host environment or loads a plugin.
 */
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_value.h"
#include "cli/message_annotation.h"
#include "codec/byte_streams.h"
#include "codec/standard_codec_serializer.h"
#include "readout/hex.h"

namespace velmoran_host::cli {

int RunDecode(const std::vector<std::string>& arguments, const HostEnvironment&, std::istream& in,
              std::ostream& out, std::ostream& err) {
  CommandLine command_line;
  std::string error;
  if (!ParseCommandLine(arguments, {"--as"}, &command_line, &error)) {
    return Report(err, kExitUsage, error);
  }
  // Without --as the bytes are read as plain values.
  MessageLayout layout = MessageLayout::kValues;
  if (const std::string* name = command_line.Option("--as")) {
    if (!ParseMessageLayout(*name, &layout)) {
      return Report(err, kExitUsage, "--as takes value, call or envelope, not \"" + *name + "\"");
    }
  }
  if (command_line.operands.empty()) {
    return Report(err, kExitUsage, "decode needs HEX, or - to read it from standard input");
  }
  // Operands are joined with spaces, or read from standard input when the only one is -, before
  // the hex is parsed.
  velmoran::ParsedHex hex = velmoran::ParseHex(OperandText(command_line.operands, 0, in));
  if (!hex.ok) return Report(err, kExitUsage, hex.error);
  WriteAnnotatedMessage(hex.bytes.data(), hex.bytes.size(), layout, out);
  return kExitOk;
}

int RunEncode(const std::vector<std::string>& arguments, const HostEnvironment&, std::istream& in,
              std::ostream& out, std::ostream& err) {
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
  // Writes the whole value into bytes, which is then printed on one line.
  flutter::StandardCodecSerializer::GetInstance().WriteValue(parsed.value, &writer);
  out << velmoran::FormatHex(bytes) << '\n';
  return kExitOk;
}

}  // namespace velmoran_host::cli
