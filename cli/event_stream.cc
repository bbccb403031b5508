/*
 * Carries out the steps of an event stream. StartStream drops what the engine captured on the
 * channel earlier, then asks the plugin to listen; CancelStream asks it to cancel. In between,
 * EventPrinter takes the messages the engine captured on the channel and decodes each as an
 * envelope. It keeps its own count of printed events, whether the stream ended, and the exit code
 * of the first fault. An empty message marks the end and stops reading the batch; once the printer
 * is done, the events that follow are skipped unread.
 */
#include "cli/event_stream.h"

#include <deque>
#include <memory>
#include <vector>

#include "cli/command_line.h"
#include "readout/envelope.h"
#include "readout/hex.h"
#include "readout/value_text.h"

namespace velmoran_host::cli {

using velmoran::Envelope;

std::string EventOn(const std::string& channel) {
  return "event on channel " + velmoran::QuoteString(channel);
}

std::string EventsRanOut(const PluginSession& session, const std::string& channel, uint64_t came,
                         uint64_t wanted) {
  // For example, with came 2 and wanted 5 this appends "; 2 of 5 came" to the session's ran-out
  // report.
  return session.RanOut(EventOn(channel)) + "; " + std::to_string(came) + " of " +
         std::to_string(wanted) + " came";
}

int StartStream(PluginSession& session, const std::string& channel,
                const std::optional<flutter::EncodableValue>& arguments, const std::string& prefix,
                std::ostream& out, std::ostream& err, bool* started) {
  *started = false;
  // The messages returned here are thrown away, so that only what follows listen is printed.
  session.engine().TakeSentMessages(channel);
  // Left null when no arguments were given, so listen is encoded without arguments.
  std::unique_ptr<flutter::EncodableValue> listen_arguments;
  if (arguments.has_value()) {
    listen_arguments = std::make_unique<flutter::EncodableValue>(*arguments);
  }
  CallAnswer listened;
  const int fault = session.Ask(channel, EncodeCall("listen", std::move(listen_arguments)),
                                " to listen", err, &listened);
  // The engine answers at once for a channel nobody listens on.
  if (!listened.handled) return session.ReportNobodyListens(channel, err);
  // This check comes after the handled check, so a channel nobody listens on is reported as such
  // even if Ask also returned a fault.
  if (fault) return fault;
  // An error answer, or not implemented, is printed on out as the stream's only line and returns
  // kExitOk with *started left false.
  if (listened.answer.kind() != Envelope::Kind::kSuccess) {
    // Not implemented, or the plugin refused: there is no stream, so nothing to cancel.
    out << prefix << velmoran::FormatEnvelope(listened.answer) << '\n' << std::flush;
    return kExitOk;
  }
  *started = true;
  return kExitOk;
}

// A fault from Ask is returned. An error answer is only written to err, so it still gives kExitOk.
// Any other answer is not printed.
int CancelStream(PluginSession& session, const std::string& channel, std::ostream& err) {
  CallAnswer cancelled;
  if (int fault =
          session.Ask(channel, EncodeCall("cancel", nullptr), " to cancel", err, &cancelled)) {
    return fault;
  }
  if (cancelled.answer.kind() == Envelope::Kind::kError) {
    err << kProgram << ": cancel was answered with " << velmoran::FormatEnvelope(cancelled.answer)
        << '\n';
  }
  return kExitOk;
}

void EventPrinter::PrintArrived(HeadlessEngine& engine, std::ostream& out, std::ostream& err) {
  Print(engine.TakeSentMessages(channel_), out, err);
}

void EventPrinter::Print(const std::vector<SentMessage>& events, std::ostream& out,
                         std::ostream& err, size_t shown) {
  // With a limit, the latest events are kept decoded and written out at the end: which are the
  // last printed is known only once an end or an event that is no envelope has been seen.
  const bool limited = shown != static_cast<size_t>(-1);
  std::deque<Envelope> latest;
  for (const SentMessage& event : events) {
    // The end is checked before done(), so an end after the count was reached still sets ended_
    // and nothing is left to cancel.
    if (event.message().empty()) {
      ended_ = true;
      break;
    }
    // Once done, events are skipped unread, but the loop goes on in case the end follows.
    if (done()) continue;
    Envelope envelope = Envelope::Decode(event.message());
    // The report sets exit_code_, which makes done() true, so the events after it are skipped and
    // the bad event itself is not counted.
    if (envelope.kind() == Envelope::Kind::kMalformed) {
      exit_code_ = Report(err, kExitPluginFault,
                          "an event on channel \"" + channel_ +
                              "\" is not an envelope: " + velmoran::FormatHex(event.message()));
      continue;
    }
    // Counted whether or not it ends up written out, so printed_ is the same for every value of
    // shown.
    ++printed_;
    if (!limited) {
      out << prefix_ << velmoran::FormatEnvelope(envelope) << '\n' << std::flush;
      continue;
    }
    latest.push_back(std::move(envelope));
    // Only the last `shown` envelopes are kept; a shown of 0 keeps none. With shown 2 and events
    // 1, 2, an error, 4 and 5, only 4 and 5 remain.
    if (latest.size() > shown) latest.pop_front();
  }
  // In the unlimited case latest stays empty, and only the flush follows.
  for (const Envelope& envelope : latest) {
    out << prefix_ << velmoran::FormatEnvelope(envelope) << '\n';
  }
  out << std::flush;
}

}  // namespace velmoran_host::cli
