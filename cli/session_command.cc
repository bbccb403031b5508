// session: one plugin, loaded once, and commands read from standard input one a line.
//
// The platform thread runs the engine's loop the whole time, so that the plugin's events print
// as they arrive; a reader thread reads the lines and hands each to the platform thread through
// a task runner, which wakes the loop as a posted message would.

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/event_stream.h"
#include "engine/platform_task_runner.h"

namespace velmoran_host::cli {

namespace {

using Clock = std::chrono::steady_clock;

// A stream the session listened to: active until it ends, its count is reached, its time is up,
// or cancel. It is kept after that, so that a wait on it sees what it printed.
struct Stream {
  EventPrinter printer;
  Clock::time_point deadline;  // of --seconds; max() without
  bool active = true;
  // The events that the session's waits on the stream have taken so far, at most those printed.
  uint64_t waited = 0;
};

// The lines read so far and whether the input has ended; platform thread only.
struct Input {
  std::deque<std::string> lines;
  bool ended = false;
};

// Reads in on a thread of its own and hands each line to the platform thread, until the end of
// the input or a line "quit" (which it hands over too); then the end.
class LineReader {
 public:
  LineReader(std::istream& in, Input* input)
      : runner_(flutter::PlatformTaskRunner::CreateForCurrentThread()),
        thread_([&in, input, runner = runner_] {
          std::string line;
          while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const bool quit = SplitLine(line).size() == 1 && SplitLine(line)[0] == "quit";
            runner->RunOnPlatformThread([input, line] { input->lines.push_back(line); });
            if (quit) break;
          }
          runner->RunOnPlatformThread([input] { input->ended = true; });
        }) {}

  // Platform thread, once the input has ended: by then the thread has handed over its last
  // task, so joining it does not wait for input.
  ~LineReader() {
    thread_.join();
    runner_->Close();
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The words of a line, split at whitespace as a shell would: 'single quotes' keep their text
  // as it is, without the quotes; "double quotes" keep spaces inside a JSON string, with the
  // quotes, so that JSON can be written as it is.
  static std::vector<std::string> SplitLine(const std::string& line);

 private:
  std::shared_ptr<flutter::PlatformTaskRunner> runner_;
  std::thread thread_;
};

std::vector<std::string> LineReader::SplitLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const size_t end = line.find('\'', i + 1);
      const size_t stop = end == std::string::npos ? line.size() : end;
      word.append(line, i + 1, stop - i - 1);
      i = stop;
    } else if (c == '"') {
      word += c;
      for (++i; i < line.size(); ++i) {
        word += line[i];
        if (line[i] == '\\' && i + 1 < line.size()) {
          word += line[++i];
        } else if (line[i] == '"') {
          break;
        }
      }
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The session's state and its steps; platform thread only.
class Session {
 public:
  Session(PluginSession& plugin, std::ostream& out, std::ostream& err)
      : plugin_(plugin), out_(out), err_(err) {}

  // Reads and carries out the lines until the input ends or a line says quit, printing events
  // as they arrive meanwhile. At the end of the input it waits for the streams listened to with
  // a limit (--count or --seconds); then, and at once after quit, it cancels the streams still
  // listened to. Returns the exit code of the last line that failed, kExitOk when none did.
  int Run(std::istream& in) {
    Input input;
    bool quit = false;
    {
      LineReader reader(in, &input);
      const auto input_came = [&input] { return !input.lines.empty() || input.ended; };
      while (!quit) {
        PrintArrivedEvents();
        if (!input.lines.empty()) {
          const std::string line = std::move(input.lines.front());
          input.lines.pop_front();
          quit = CarryOut(line);
          continue;
        }
        if (input.ended) break;
        RunLoopUntil(input_came, Clock::time_point::max());
      }
      // The reader is done only once the input ended; after a quit it may still be reading.
      RunLoopUntil([&input] { return input.ended; }, Clock::time_point::max());
    }
    if (!quit) {
      for (auto& [channel, stream] : streams_) {
        if (stream.active) Note(WaitForLimit(channel, stream));
      }
    }
    for (auto& [channel, stream] : streams_) {
      if (!stream.active) continue;
      stream.active = false;
      Note(CancelStream(plugin_, channel, err_));
    }
    return exit_code_;
  }

 private:
  // Runs the loop, printing the events as they arrive and ending the streams whose count is
  // reached or whose time is up, until done() is true or the time until; returns done().
  bool RunLoopUntil(const std::function<bool()>& done, Clock::time_point until) {
    const auto print_and_ask = [&] {
      PrintArrivedEvents();
      return done();
    };
    for (;;) {
      if (print_and_ask()) return true;
      const Clock::time_point now = Clock::now();
      if (now >= until) return false;
      // Waits are taken an hour at a time, and end early where a stream's time is up.
      Clock::time_point wake = std::min(until, now + std::chrono::hours(1));
      for (const auto& [channel, stream] : streams_) {
        if (stream.active) wake = std::min(wake, stream.deadline);
      }
      plugin_.engine().RunUntil(
          print_and_ask, std::chrono::ceil<std::chrono::milliseconds>(
                             std::max<Clock::duration>(wake - now, Clock::duration::zero())));
    }
  }

  // Prints what the active streams sent, ends the streams that ended, and cancels those whose
  // count is reached or whose time is up.
  void PrintArrivedEvents() {
    const Clock::time_point now = Clock::now();
    for (auto& [channel, stream] : streams_) {
      if (!stream.active) continue;
      EventPrinter& printer = stream.printer;
      printer.PrintArrived(plugin_.engine(), out_, err_);
      if (printer.ended()) {
        out_ << channel << " event: end of stream\n" << std::flush;
        Note(printer.exit_code());
        stream.active = false;
      } else if (printer.done() || now >= stream.deadline) {
        Note(printer.exit_code());
        stream.active = false;
        Note(CancelStream(plugin_, channel, err_));
      }
    }
  }

  // Waits until the stream has printed target events or is no longer active. Each event is
  // waited for up to the answer time; a stream silent for that long is reported, and stays
  // listened to. from is what the stream had printed for earlier waits, for the report.
  int WaitForEvents(const std::string& channel, const Stream& stream, uint64_t target,
                    uint64_t from) {
    for (;;) {
      const uint64_t printed = stream.printer.printed();
      if (!stream.active || printed >= target) return kExitOk;
      plugin_.NoteWait(EventOn(channel));
      const bool moved =
          RunLoopUntil([&] { return !stream.active || stream.printer.printed() != printed; },
                       Clock::now() + plugin_.environment().answer_timeout);
      if (!moved) {
        return Report(err_, kExitPluginFault,
                      EventsRanOut(plugin_, channel, printed - from, target - from));
      }
    }
  }

  // At the end of the input: waits for an active stream listened to with a limit until the limit
  // ends it. Its --seconds bound the wait; a --count alone is waited for as wait events waits.
  int WaitForLimit(const std::string& channel, const Stream& stream) {
    if (stream.deadline != Clock::time_point::max()) {
      RunLoopUntil([&stream] { return !stream.active; }, Clock::time_point::max());
      return kExitOk;
    }
    if (!stream.printer.count()) return kExitOk;
    return WaitForEvents(channel, stream, *stream.printer.count(), 0);
  }

  // Carries out one line; true for quit.
  bool CarryOut(const std::string& line) {
    std::vector<std::string> words = LineReader::SplitLine(line);
    if (words.empty() || words[0][0] == '#') return false;
    const std::string& command = words[0];
    if (command == "quit" && words.size() == 1) return true;
    if (std::find(words.begin() + 1, words.end(), "-") != words.end()) {
      Note(Report(err_, kExitUsage,
                  "in a session, arguments are written on the line; - reads nothing"));
      return false;
    }
    std::istringstream no_input;
    if (command == "call") {
      CallRequest request;
      if (!Read(words, kCallOptions, [&](const CommandLine& command_line) {
            return ReadCallRequest(command_line, no_input, err_, &request);
          })) {
        return false;
      }
      Note(CallPlugin(plugin_, request, request.channel + ": ", out_, err_));
    } else if (command == "send") {
      SendRequest request;
      if (!Read(words, kSendOptions, [&](const CommandLine& command_line) {
            return ReadSendRequest(command_line, no_input, err_, &request);
          })) {
        return false;
      }
      Note(SendToPlugin(plugin_, request, request.channel + ": ", out_, err_));
    } else if (command == "listen") {
      ListenRequest request;
      if (Read(words, kListenOptions, [&](const CommandLine& command_line) {
            return ReadListenRequest(command_line, no_input, err_, &request);
          })) {
        Listen(request);
      }
    } else if (command == "texture") {
      TextureRequest request;
      if (!Read(words, kTextureOptions, [&](const CommandLine& command_line) {
            return ReadTextureRequest(command_line, no_input, err_, &request);
          })) {
        return false;
      }
      Note(PrintTextureFrames(plugin_, request, request.channel + ": ", out_, err_));
    } else if (command == "window") {
      WindowRequest request;
      if (!Read(words, kWindowOptions, [&](const CommandLine& command_line) {
            return ReadWindowRequest(command_line, err_, &request);
          })) {
        return false;
      }
      Note(SendWindowMessageToPlugins(plugin_, request, "window: ", out_));
    } else if (command == "wait") {
      Wait(words);
    } else if (command == "cancel") {
      Cancel(words);
    } else {
      Note(Report(err_, kExitUsage,
                  "unknown session command \"" + command +
                      "\" (call, listen, cancel, send, texture, window, wait or quit; " + kProgram +
                      " --help)"));
    }
    return false;
  }

  // Parses the line's options and operands and reads the request; false after a report.
  template <typename ReadRequest>
  bool Read(const std::vector<std::string>& words, const std::vector<std::string>& options,
            const ReadRequest& read_request) {
    CommandLine command_line;
    std::string error;
    if (!ParseCommandLine(words, options, &command_line, &error)) {
      Note(Report(err_, kExitUsage, error));
      return false;
    }
    const int refused = read_request(command_line);
    Note(refused);
    return refused == kExitOk;
  }

  // The active stream listened to on channel, or null.
  Stream* ActiveStream(const std::string& channel) {
    auto found = streams_.find(channel);
    return found == streams_.end() || !found->second.active ? nullptr : &found->second;
  }

  void Listen(const ListenRequest& request) {
    if (ActiveStream(request.channel) != nullptr) {
      Note(Report(err_, kExitUsage,
                  "the session listens on channel \"" + request.channel + "\" already"));
      return;
    }
    const std::string prefix = request.channel + ": ";
    bool started = false;
    if (int refused = StartStream(plugin_, request.channel, request.arguments, prefix, out_, err_,
                                  &started)) {
      Note(refused);
      return;
    }
    if (!started) return;
    out_ << prefix << "listening\n" << std::flush;
    const Clock::time_point deadline =
        request.seconds ? Clock::now() + *request.seconds : Clock::time_point::max();
    streams_.insert_or_assign(
        request.channel,
        Stream{EventPrinter(request.channel, request.channel + " event: ", request.count),
               deadline});
  }

  void Cancel(const std::vector<std::string>& words) {
    if (words.size() != 2) {
      Note(Report(err_, kExitUsage, "cancel takes the CHANNEL of a listen, and nothing else"));
      return;
    }
    const std::string& channel = words[1];
    Stream* stream = ActiveStream(channel);
    if (stream == nullptr) {
      Note(Report(err_, kExitUsage, "the session does not listen on channel \"" + channel + "\""));
      return;
    }
    stream->active = false;
    CallAnswer cancelled;
    if (int fault =
            plugin_.Ask(channel, EncodeCall("cancel", nullptr), " to cancel", err_, &cancelled)) {
      Note(fault);
      return;
    }
    out_ << channel << ": " << velmoran::FormatEnvelope(cancelled.answer) << '\n' << std::flush;
  }

  // wait DURATION, or wait events N CHANNEL: the loop runs meanwhile, and the events that arrive
  // print.
  void Wait(const std::vector<std::string>& words) {
    const std::string usage = "wait takes a DURATION such as 500ms or 2s, or events N CHANNEL";
    std::chrono::milliseconds duration{};
    if (words.size() == 2 && ParseDuration(words[1], &duration)) {
      RunLoopUntil([] { return false; }, Clock::now() + duration);
      return;
    }
    if (words.size() != 4 || words[1] != "events") {
      Note(Report(err_, kExitUsage,
                  usage + (words.size() == 2 ? ", not \"" + words[1] + "\"" : std::string())));
      return;
    }
    uint64_t count = 0;
    if (!ParseDecimal(words[2], 0xFFFFFFFFu, &count) || count == 0) {
      Note(Report(
          err_, kExitUsage,
          "wait events takes a whole number from 1 to 4294967295, not \"" + words[2] + "\""));
      return;
    }
    const std::string& channel = words[3];
    auto found = streams_.find(channel);
    if (found == streams_.end()) {
      Note(Report(err_, kExitUsage, "the session has not listened on channel \"" + channel + "\""));
      return;
    }
    Stream& stream = found->second;
    // Events that came before the line and that no earlier wait took count too, so that a
    // script's waits do not depend on the pace of the events.
    const uint64_t from = stream.waited;
    const uint64_t target = from + count;
    const int waited = WaitForEvents(channel, stream, target, from);
    stream.waited = std::min(target, stream.printer.printed());
    Note(waited);
  }

  void Note(int exit_code) {
    if (exit_code != kExitOk) exit_code_ = exit_code;
  }

  PluginSession& plugin_;
  std::ostream& out_;
  std::ostream& err_;
  std::map<std::string, Stream> streams_;
  int exit_code_ = kExitOk;
};

}  // namespace

int RunSession(const std::vector<std::string>& arguments, const HostEnvironment& environment,
               std::istream& in, std::ostream& out, std::ostream& err) {
  return RunPluginCommand(
      arguments, {}, environment, err,
      [&](const CommandLine& command_line) {
        if (command_line.operands.empty()) return static_cast<int>(kExitOk);
        return Report(err, kExitUsage,
                      "session reads its commands from standard input, not from the command line");
      },
      [&](PluginSession& session) { return Session(session, out, err).Run(in); });
}

}  // namespace velmoran_host::cli
