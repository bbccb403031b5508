#ifndef VELMORAN_CLI_EVENT_STREAM_H_
#define VELMORAN_CLI_EVENT_STREAM_H_

// The steps of listening to an event channel, shared by listen and the session: start the stream,
// print its events as they arrive, cancel it. Platform thread only, as the session is.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/plugin_session.h"
#include "codec/encodable_value.h"

namespace velmoran_host::cli {

// Sends listen with the arguments to the event channel, after dropping what the plugin sent on
// the channel before, so that only what it sends from listen on counts as the stream's. Sets
// *started when the plugin answered with success. A refusal (an error answer) or not implemented
// is printed as the one line of the stream, after prefix; nothing listening on the channel is
// reported with kExitUsage.
int StartStream(PluginSession& session, const std::string& channel,
                const std::optional<flutter::EncodableValue>& arguments, const std::string& prefix,
                std::ostream& out, std::ostream& err, bool* started);

// Sends cancel to the event channel. An error answer is reported on err; the exit code is a
// fault's only.
int CancelStream(PluginSession& session, const std::string& channel, std::ostream& err);

// "event on channel "NAME"": what a wait for the stream's events waits for.
std::string EventOn(const std::string& channel);

// The report of a wait for events that ran out: "no event on channel "NAME" within N ms; CAME of
// WANTED came".
std::string EventsRanOut(const PluginSession& session, const std::string& channel, uint64_t came,
                         uint64_t wanted);

// Prints the events of one stream, each envelope on its line after prefix, until the stream
// ends, the count is reached or an event is no envelope (a plugin fault, reported). What arrives
// after that is not printed, but an end of the stream among it still means there is nothing to
// cancel.
class EventPrinter {
 public:
  EventPrinter(std::string channel, std::string prefix, std::optional<uint64_t> count)
      : channel_(std::move(channel)), prefix_(std::move(prefix)), count_(count) {}

  // Takes what the plugin sent on the channel since the last call and prints it.
  void PrintArrived(HeadlessEngine& engine, std::ostream& out, std::ostream& err);
  // Prints what the plugin sent on the channel, taken by the caller, oldest first. Only the last
  // `shown` of them are written out; the ones before are checked and counted as printed all the
  // same, for a view that shows the latest of a flood of events and their exact count.
  void Print(const std::vector<SentMessage>& events, std::ostream& out, std::ostream& err,
             size_t shown = static_cast<size_t>(-1));

  const std::string& channel() const { return channel_; }
  // The limit of events to print, if any.
  const std::optional<uint64_t>& count() const { return count_; }
  // The events printed so far.
  uint64_t printed() const { return printed_; }
  // The stream ended: the plugin sent the empty message.
  bool ended() const { return ended_; }
  // Nothing more will be printed: the count is reached or the plugin sent no envelope.
  bool done() const { return exit_code_ != kExitOk || (count_ && printed_ >= *count_); }
  int exit_code() const { return exit_code_; }

 private:
  std::string channel_;
  std::string prefix_;
  std::optional<uint64_t> count_;
  uint64_t printed_ = 0;
  bool ended_ = false;
  int exit_code_ = kExitOk;
};

}  // namespace velmoran_host::cli

#endif  // VELMORAN_CLI_EVENT_STREAM_H_
