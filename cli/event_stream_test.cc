/*
 * Checks that EventPrinter::Print, told to write out only the latest events, counts, reports and
 * ends exactly as it does when writing out all of them. The helpers encode success and error
 * envelopes with the standard method codec. They wrap each as a message on channel "c" and print
 * them with no prefix and no count limit, so only `shown` differs between the two runs.
 */
#include "cli/event_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "channel/standard_method_codec.h"

namespace velmoran_host::cli {
namespace {

std::vector<uint8_t> Success(int64_t number) {
  const flutter::EncodableValue value(number);
  return *flutter::StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(&value);
}

// An error envelope with the given code and a fixed message; the printer counts it as an ordinary
// event.
std::vector<uint8_t> Failure(const std::string& code) {
  return *flutter::StandardMethodCodec::GetInstance().EncodeErrorEnvelope(code, "it failed");
}

// Splits the output into lines, without their newlines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Printed {
  std::vector<std::string> lines;
  std::string errors;
  uint64_t count;
  bool ended;
};

// Collects what one Print call wrote to out and err, together with the printer's count and end
// flag afterwards.
Printed PrintEvents(const std::vector<std::vector<uint8_t>>& messages, size_t shown) {
  std::vector<SentMessage> events;
  for (const std::vector<uint8_t>& message : messages) events.emplace_back("c", message, nullptr);
  EventPrinter printer("c", "", std::nullopt);
  std::ostringstream out;
  std::ostringstream err;
  printer.Print(events, out, err, shown);
  return Printed{Lines(out.str()), err.str(), printer.printed(), printer.ended()};
}

// Printing only the latest events of a batch counts, reports and ends exactly as printing them
// all does, and writes out the last lines of what printing them all writes.
TEST(EventPrinterTest, PrintingOnlyTheLatestEventsCountsThemAll) {
  // Two bytes that this test uses as an event that is no envelope.
  const std::vector<uint8_t> malformed = {9, 9};
  // The empty message, which ends the stream.
  const std::vector<uint8_t> end = {};
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> messages;
    size_t shown;
  };
  // In the ending case, printing everything writes lines for 1 and 2 and stops at the end, so
  // shown 1 writes only the line for 2. In the last case, 1 is printed, the bad event is reported,
  // and 3 is skipped, so the count is 1.
  const Case cases[] = {
      {"more events than shown", {Success(1), Success(2), Failure("E"), Success(4), Success(5)}, 2},
      {"fewer events than shown", {Success(1), Success(2)}, 5},
      {"none shown", {Success(1), Success(2)}, 0},
      {"the stream ends in the batch", {Success(1), Success(2), end, Success(4)}, 1},
      {"an event that is no envelope stops the count", {Success(1), malformed, Success(3)}, 1},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const Printed all = PrintEvents(test_case.messages, static_cast<size_t>(-1));
    const Printed latest = PrintEvents(test_case.messages, test_case.shown);
    EXPECT_EQ(latest.count, all.count);
    EXPECT_EQ(latest.ended, all.ended);
    EXPECT_EQ(latest.errors, all.errors);
    // Without a limit, every counted event has its own line.
    ASSERT_EQ(all.lines.size(), all.count);
    // For example, shown 5 against 2 lines expects 2, and shown 0 expects none.
    const size_t expected = std::min<size_t>(test_case.shown, all.lines.size());
    // The latest run must write exactly the tail of the unlimited run's lines.
    EXPECT_EQ(latest.lines,
              std::vector<std::string>(all.lines.end() - static_cast<std::ptrdiff_t>(expected),
                                       all.lines.end()));
  }
}

}  // namespace
}  // namespace velmoran_host::cli
