/*
 * Runs the texture command. It reads a method, its arguments, a channel and the --count, --seconds
 * and --png options, calls the method on the plugin over that channel, and takes the integer
 * answer as a texture id. The id must belong to a pixel-buffer texture registered under that
 * channel's registrar. Each engine pull that yields a frame then prints one line with its size and
 * CRC-32, and a frame can be written as a PNG. RunTexture hands the work to RunPluginCommand,
 * which gives ReadTextureRequest the command line and PrintTextureFrames the session;
 * PrintTextureFrames gets its checked id from AskForTexture.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "cli/commands.h"
#include "cli/texture_frames.h"
#include "readout/envelope.h"

namespace velmoran_host::cli {

namespace {

using Clock = std::chrono::steady_clock;

// This channel is used when --channel is not given.
constexpr char kDefaultChannel[] = "velmoran";

// The ids of the textures, in the order the engine lists them: " (its textures: 1, 3)", or
// " (it has none registered)".
std::string RegisteredIds(const std::vector<RegisteredTexture>& textures) {
  if (textures.empty()) return " (it has none registered)";
  std::string ids;
  for (const RegisteredTexture& texture : textures) {
    ids += (ids.empty() ? "" : ", ") + std::to_string(texture.id);
  }
  return " (its textures: " + ids + ")";
}

// What a texture that gave no frame in time did: the report's end.
std::string WhyNoFrame(PluginSession& session, FlutterDesktopPluginRegistrarRef registrar,
                       int64_t id, uint64_t printed, uint64_t count) {
  // When some frames came but fewer than the count, the ending reads like "; 2 of 3 frames came".
  if (printed > 0) {
    return "; " + std::to_string(printed) + " of " + std::to_string(count) + " frames came";
  }
  // With no frame printed, the engine's own counts tell a plugin that never marked a frame
  // available apart from one whose texture gave nothing when pulled.
  const int64_t marked = session.engine().frames_marked_available(registrar, id);
  if (marked == 0) return "; the plugin marked no frame of it available";
  return "; the plugin marked a frame available " + std::to_string(marked) +
         " times, and the texture gave none in " +
         std::to_string(session.engine().pulls(registrar, id)) + " pulls";
}

}  // namespace

int AskForTexture(PluginSession& session, const TextureRequest& request, std::ostream& err,
                  FlutterDesktopPluginRegistrarRef* registrar, int64_t* texture_id) {
  std::unique_ptr<flutter::EncodableValue> arguments;
  // The arguments are copied because EncodeCall takes ownership of them through the unique_ptr.
  if (request.arguments) arguments = std::make_unique<flutter::EncodableValue>(*request.arguments);
  *registrar = session.RegistrarFor(request.channel);
  CallAnswer called;
  // A nonzero result from Ask is already an exit code and is passed on unchanged.
  if (int fault = session.Ask(request.channel, EncodeCall(request.method, std::move(arguments)), "",
                              err, &called)) {
    return fault;
  }
  if (!called.handled) return session.ReportNobodyListens(request.channel, err);
  // Only a success answer that AsInt64 can read becomes an id. A string, a list, null, an error or
  // not implemented all give no id and are reported without the registered ids.
  const std::optional<int64_t> id = called.answer.kind() == velmoran::Envelope::Kind::kSuccess
                                        ? called.answer.value().AsInt64()
                                        : std::nullopt;
  const std::string answered =
      request.method + " answered " + velmoran::FormatEnvelope(called.answer);
  if (!id) {
    return Report(err, kExitPluginFault, answered + ", which is no texture of this plugin");
  }
  const int64_t wanted = *id;
  // An integer answer must match a texture registered under the same registrar. An answer of 87
  // from a plugin with none gives "... (it has none registered)".
  const std::vector<RegisteredTexture> textures = session.engine().textures(*registrar);
  const auto texture = std::find_if(
      textures.begin(), textures.end(),
      [wanted](const RegisteredTexture& registered) { return registered.id == wanted; });
  if (texture == textures.end()) {
    return Report(err, kExitPluginFault,
                  answered + ", which is no texture of this plugin" + RegisteredIds(textures));
  }
  // Only pixel-buffer textures give frames this command can copy, so a GPU surface texture is
  // refused before any wait.
  if (texture->info.type != kFlutterDesktopPixelBufferTexture) {
    return Report(err, kExitPluginFault,
                  answered +
                      ", a GPU surface texture; texture shows the frames of pixel-buffer "
                      "textures only");
  }
  *texture_id = wanted;
  return kExitOk;
}

int PrintTextureFrames(PluginSession& session, const TextureRequest& request,
                       const std::string& prefix, std::ostream& out, std::ostream& err) {
  FlutterDesktopPluginRegistrarRef registrar = nullptr;
  int64_t id = 0;
  if (int refused = AskForTexture(session, request, err, &registrar, &id)) return refused;
  HeadlessEngine& engine = session.engine();
  // Without --count one frame is printed. With --seconds the count becomes UINT64_MAX, so only the
  // deadline ends the loop.
  const uint64_t count = request.count.value_or(request.seconds ? UINT64_MAX : 1);
  const Clock::time_point deadline =
      request.seconds ? Clock::now() + *request.seconds : Clock::time_point::max();
  const std::string what = "frame of texture " + std::to_string(id);
  std::optional<TextureFrame> last;
  int64_t seen = 0;
  for (uint64_t printed = 0; printed < count;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    // Under --seconds each wait is the time left, rounded up to whole milliseconds so it is not
    // zero before the deadline. Otherwise each frame gets the environment's answer_timeout.
    const auto wait = request.seconds ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                                      : session.environment().answer_timeout;
    // The wait is noted only when no pull beyond those already seen has happened, so a frame that
    // was already pulled prints without a note.
    if (engine.pulls(registrar, id) <= seen) session.NoteWait(what);
    if (!engine.WaitForPulls(registrar, id, seen + 1, wait)) {
      // Running out of time under --seconds is the normal end, with exit 0. Without --seconds a
      // missing frame is a plugin fault, reported with WhyNoFrame.
      if (request.seconds) break;
      return Report(err, kExitPluginFault,
                    session.RanOut(what) + WhyNoFrame(session, registrar, id, printed, count));
    }
    // Pulls that came meanwhile are one line: the frame is the last one copied.
    seen = engine.pulls(registrar, id);
    last = engine.LastFrame(registrar, id);
    if (!last) continue;  // pulled, but the texture gave no frame
    // Lines are numbered by pull count, not by frames printed, so pulls 1, 4 and 7 print as frames
    // 1, 4 and 7.
    out << prefix << "frame " << seen << ": " << DescribeFrame(*last) << '\n' << std::flush;
    ++printed;
  }
  // The PNG is written from last. With no frame there is nothing to write, and a failed write,
  // such as an empty 0x3 frame, is a usage error.
  if (!request.png.empty()) {
    if (!last) return Report(err, kExitPluginFault, "no frame to write to " + request.png);
    std::string error;
    if (!WritePngFile(*last, request.png, &error)) return Report(err, kExitUsage, error);
  }
  return kExitOk;
}

// These are the options texture accepts, handed to RunPluginCommand.
const std::vector<std::string> kTextureOptions = {"--channel", "--count", "--seconds", "--png"};

int ReadTextureRequest(const CommandLine& command_line, std::istream& in, std::ostream& err,
                       TextureRequest* request) {
  if (int refused = ReadNameAndArguments(command_line, in, err, "texture needs a METHOD",
                                         &request->method, &request->arguments)) {
    return refused;
  }
  const std::string* channel = command_line.Option("--channel");
  request->channel = channel != nullptr ? *channel : kDefaultChannel;
  if (int refused = ReadCountAndSeconds(command_line, 1, err, &request->count, &request->seconds)) {
    return refused;
  }
  if (const std::string* png = command_line.Option("--png")) {
    // An empty --png value is refused instead of being used as a file path.
    if (png->empty()) return Report(err, kExitUsage, "--png needs a FILE");
    request->png = *png;
  }
  return kExitOk;
}

int RunTexture(const std::vector<std::string>& arguments, const HostEnvironment& environment,
               std::istream& in, std::ostream& out, std::ostream& err) {
  TextureRequest request;
  // The two lambdas share request by reference: the first fills it from the command line and the
  // second prints frames for it, so the second relies on the first having succeeded.
  return RunPluginCommand(
      arguments, kTextureOptions, environment, err,
      [&](const CommandLine& command_line) {
        return ReadTextureRequest(command_line, in, err, &request);
      },
      [&](PluginSession& session) { return PrintTextureFrames(session, request, "", out, err); });
}

}  // namespace velmoran_host::cli
