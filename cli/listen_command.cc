#include <algorithm>
#include <chrono>
#include <utility>

#include "cli/commands.h"
#include "cli/event_stream.h"

namespace velmoran_host::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Prints the events as they arrive until the printer is done, the stream ends or the deadline
// passes. On the platform thread the wait runs the loop, where the plugin's events sent from its
// other threads arrive. Without a deadline the wait has no end but the stream's or the count's
// (it is taken an hour at a time), since scripts rely on a listen that waits for its event as
// long as it takes. Without --count and --seconds, when nothing came within the answer time, one
// line says that the tool listens on, so that it does not sit there silent.
void PrintEventsUntilDone(PluginSession& session, const ListenRequest& request,
                          Clock::time_point deadline, EventPrinter* printer, std::ostream& out,
                          std::ostream& err) {
  HeadlessEngine& engine = session.engine();
  const std::string what = EventOn(request.channel);
  bool tell_silence = !request.count && !request.seconds;
  const Clock::time_point quiet_until = Clock::now() + session.environment().answer_timeout;
  for (;;) {
    printer->PrintArrived(engine, out, err);
    if (printer->ended() || printer->done()) return;
    if (printer->printed() > 0) tell_silence = false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return;
    if (tell_silence && now >= quiet_until) {
      Report(err, kExitOk,
             session.RanOut(what) +
                 "; listening on until the stream ends (--count or --seconds set a limit)");
      tell_silence = false;
    }
    Clock::time_point wake = std::min(deadline, now + std::chrono::hours(1));
    if (tell_silence) wake = std::min(wake, quiet_until);
    session.NoteWait(what);
    engine.WaitForSentMessage(request.channel,
                              std::chrono::ceil<std::chrono::milliseconds>(wake - now));
  }
}

// Starts the stream, prints its events, and cancels it unless it ended.
int Listen(PluginSession& session, const ListenRequest& request, std::ostream& out,
           std::ostream& err) {
  const Clock::time_point deadline =
      request.seconds ? Clock::now() + *request.seconds : Clock::time_point::max();
  bool started = false;
  if (int refused =
          StartStream(session, request.channel, request.arguments, "", out, err, &started)) {
    return refused;
  }
  if (!started) return kExitOk;
  EventPrinter printer(request.channel, "", request.count);
  PrintEventsUntilDone(session, request, deadline, &printer, out, err);
  if (printer.ended()) return printer.exit_code();
  if (int fault = CancelStream(session, request.channel, err)) return fault;
  return printer.exit_code();
}

}  // namespace

const std::vector<std::string> kListenOptions = {"--count", "--seconds"};

int ReadListenRequest(const CommandLine& command_line, std::istream& in, std::ostream& err,
                      ListenRequest* request) {
  if (int refused = ReadNameAndArguments(command_line, in, err, "listen needs a CHANNEL",
                                         &request->channel, &request->arguments)) {
    return refused;
  }
  return ReadCountAndSeconds(command_line, 0, err, &request->count, &request->seconds);
}

int RunListen(const std::vector<std::string>& arguments, const HostEnvironment& environment,
              std::istream& in, std::ostream& out, std::ostream& err) {
  ListenRequest request;
  return RunPluginCommand(
      arguments, kListenOptions, environment, err,
      [&](const CommandLine& command_line) {
        return ReadListenRequest(command_line, in, err, &request);
      },
      [&](PluginSession& session) { return Listen(session, request, out, err); });
}

}  // namespace velmoran_host::cli
