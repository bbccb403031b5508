/*
 * Table-driven checks of the buffer reader and writer. Each reader case runs a script over the
 * first size bytes of a five-byte array. After every step it compares position, remaining bytes,
 * the captured stderr lines and the destination bytes. Writer cases check padding measured from
 * the vector's start, appending, growth counted through capacity changes, and that a Batch leaves
 * the same bytes as plain writer calls. A subclass shows that padding is routed through the
 * virtual WriteByte.
 */
#include "codec/byte_streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/stderr_capture.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using velmoran_testing::StderrLinesOf;

// Held as a std::string so that ElementsAre can match it against the captured stderr lines; a
// failing step must produce exactly this one line and no other.
const std::string kInvalidRead(kInvalidReadDiagnostic);

// One step of a reader script and what it must do.
enum class Op { kReadByte, kReadBytes, kSkip };
// A script row gives the operation, its argument and the state it must leave. kReadByte ignores
// argument, and position and remaining are checked whether or not the step fails.
struct Step {
  Op op;
  uint64_t argument;     // length for kReadBytes, alignment for kSkip
  uint64_t position;     // position afterwards
  uint64_t remaining;    // RemainingBytes afterwards
  bool reports_failure;  // writes the invalid-read line
};

TEST(ByteBufferStreamReaderTest, PositionsRemainingBytesAndFailures) {
  // Five distinct bytes, so reading from a wrong offset changes the data; each case exposes only
  // the first size of them to the reader.
  const uint8_t kBytes[] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  // In the skip case the reader at 1 of 2 bytes aligns to 8 and ends past the end, with 0
  // remaining and no diagnostic; only the next read reports it, even one of zero bytes. Positions
  // 0 and 4 already sit on a multiple of 4 and do not move; 5 moves to 8.
  const struct {
    const char* name;
    uint64_t size;
    std::vector<Step> steps;
  } kCases[] = {
      {"empty buffer", 0, {{Op::kReadByte, 0, 0, 0, true}, {Op::kReadBytes, 0, 0, 0, false}}},
      {"reads to the end",
       3,
       {{Op::kReadByte, 0, 1, 2, false},
        {Op::kReadBytes, 2, 3, 0, false},
        {Op::kReadBytes, 0, 3, 0, false},
        {Op::kReadBytes, 1, 3, 0, true},
        {Op::kReadByte, 0, 3, 0, true}}},
      {"a failed read leaves the position, a later fitting read succeeds",
       3,
       {{Op::kReadBytes, 4, 0, 3, true}, {Op::kReadBytes, 3, 3, 0, false}}},
      {"skip past the end is silent; the next read reports it",
       2,
       {{Op::kReadByte, 0, 1, 1, false},
        {Op::kSkip, 8, 8, 0, false},
        {Op::kReadBytes, 0, 8, 0, true}}},
      {"skip at and off alignment",
       5,
       {{Op::kSkip, 4, 0, 5, false},
        {Op::kReadBytes, 4, 4, 1, false},
        {Op::kSkip, 4, 4, 1, false},
        {Op::kReadByte, 0, 5, 0, false},
        {Op::kSkip, 4, 8, 0, false}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ByteBufferStreamReader reader(kBytes, c.size);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      // The old position indexes kBytes for the expected data; a failing step must leave the
      // position as it was, so failure rows repeat it.
      uint64_t before = reader.position();
      // Eight bytes of 0xEE, at least as long as any read in the table, so a failing read that
      // writes anything is caught by comparing with a fresh fill.
      std::vector<uint8_t> destination(8, 0xEE);
      // -1 is outside the byte range; a failed ReadByte must give 0 and a successful one the byte
      // at before.
      int read_byte = -1;
      // Runs the step inside StderrLinesOf and keeps the lines it returns, so each step's
      // diagnostics are checked on their own.
      auto lines = StderrLinesOf([&] {
        switch (step.op) {
          case Op::kReadByte:
            read_byte = reader.ReadByte();
            break;
          case Op::kReadBytes:
            reader.ReadBytes(destination.data(), step.argument);
            break;
          case Op::kSkip:
            reader.SkipToAlignment(static_cast<uint8_t>(step.argument));
            break;
        }
      });
      EXPECT_EQ(reader.position(), step.position);
      EXPECT_EQ(reader.RemainingBytes(), step.remaining);
      if (step.reports_failure) {
        EXPECT_THAT(lines, ElementsAre(kInvalidRead));
        if (step.op == Op::kReadByte) {
          EXPECT_EQ(read_byte, 0);
        }
        EXPECT_EQ(destination, std::vector<uint8_t>(8, 0xEE));  // untouched
      } else {
        EXPECT_THAT(lines, ElementsAre());
        if (step.op == Op::kReadByte) {
          // A successful ReadByte implies before was below the case's size, at most 5, so the
          // index stays inside kBytes.
          EXPECT_EQ(read_byte, kBytes[before]);
        }
        if (step.op == Op::kReadBytes) {
          // Only the first argument bytes are compared; a zero-length read compares two empty
          // ranges and passes.
          EXPECT_TRUE(
              std::equal(kBytes + before, kBytes + before + step.argument, destination.begin()));
        }
      }
    }
  }
}

// Padding counts from the start of the vector, not from where the writer began: 9 existing bytes
// aligned to 8 gain 7 zeros to reach 16, and 5 aligned to 4 gain 3. Sizes that are already a
// multiple, including 0 and any size at alignment 1, gain none.
TEST(ByteBufferStreamWriterTest, AppendsAndPadsFromTheStartOfTheVector) {
  const struct {
    size_t initial_size;
    uint8_t alignment;
    size_t padding;
  } kCases[] = {{9, 8, 7}, {16, 8, 0}, {0, 8, 0}, {5, 4, 3}, {1, 1, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.initial_size) + " aligned to " + std::to_string(c.alignment));
    std::vector<uint8_t> buffer(c.initial_size, 0xFF);
    ByteBufferStreamWriter writer(&buffer);
    writer.PadToAlignment(c.alignment);
    // ASSERT rather than EXPECT, since the slice below would reach outside the vector if it were
    // shorter than expected.
    ASSERT_EQ(buffer.size(), c.initial_size + c.padding);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + c.initial_size, buffer.end()),
              std::vector<uint8_t>(c.padding, 0));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + c.initial_size,
                            [](uint8_t b) { return b == 0xFF; }));
  }

  // Writes append after the existing byte 9; a null pointer with length zero must add nothing.
  std::vector<uint8_t> buffer = {9};
  ByteBufferStreamWriter writer(&buffer);
  const uint8_t kRun[] = {1, 2, 3};
  writer.WriteByte(4);
  writer.WriteBytes(kRun, 3);
  writer.WriteBytes(nullptr, 0);
  EXPECT_THAT(buffer, ElementsAre(9, 4, 1, 2, 3));
}

// Messages are written a byte or a few at a time; the vector must still grow geometrically, or
// writing a large value would copy it over and over. Short messages, the usual ones, should
// cost a single allocation.
TEST(ByteBufferStreamWriterTest, GrowsGeometricallyAndKeepsEveryByte) {
  const struct {
    size_t initial_size;
    size_t chunk;
    size_t total;
  } kCases[] = {
      {0, 1, 10000},
      {0, 3, 10000},
      {0, 1000, 100000},
      {5, 1, 10000},
      {100, 7, 5000},
      {0, 1, ByteBufferStreamWriter::kFirstCapacity},
      {0, 9, ByteBufferStreamWriter::kFirstCapacity},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.total) + " bytes in chunks of " + std::to_string(c.chunk) +
                 " after " + std::to_string(c.initial_size));
    std::vector<uint8_t> expected(c.initial_size, 0xEE);
    std::vector<uint8_t> buffer = expected;
    // Asks the vector to drop spare capacity so the first write has to allocate; a capacity change
    // is how each reallocation is detected below.
    buffer.shrink_to_fit();
    ByteBufferStreamWriter writer(&buffer);
    std::vector<uint8_t> chunk(c.chunk);
    int reallocations = 0;
    size_t written = 0;
    while (written < c.total) {
      const size_t length = std::min(c.chunk, c.total - written);
      // Each byte is its running offset cut to 8 bits, so a lost, doubled or misplaced chunk
      // changes the final comparison.
      for (size_t i = 0; i < length; ++i) chunk[i] = static_cast<uint8_t>(written + i);
      const size_t capacity_before = buffer.capacity();
      // Single bytes go through WriteByte and longer chunks through WriteBytes; for example,
      // writing 10000 bytes 3 at a time ends with a 1-byte WriteByte.
      if (length == 1) {
        writer.WriteByte(chunk[0]);
      } else {
        writer.WriteBytes(chunk.data(), length);
      }
      if (buffer.capacity() != capacity_before) ++reallocations;
      expected.insert(expected.end(), chunk.begin(), chunk.begin() + length);
      written += length;
    }
    EXPECT_EQ(buffer, expected);
    int doublings = 1;
    // Finds the smallest d of at least 1 for which kFirstCapacity shifted left by d reaches the
    // final size; for a final size just over 4 times kFirstCapacity, d is 3.
    while ((size_t{ByteBufferStreamWriter::kFirstCapacity} << doublings) < expected.size()) {
      ++doublings;
    }
    // One allocation of the first capacity plus one per doubling: for d of 3, at most 4 capacity
    // changes.
    EXPECT_LE(reallocations, doublings + 1);
    // Everything, the initial bytes included, fits in the first capacity, so the allocation forced
    // by the missing spare room must be the only one.
    if (c.initial_size + c.total <= ByteBufferStreamWriter::kFirstCapacity) {
      EXPECT_EQ(reallocations, 1);
    }
  }
}

// A batch writes the same bytes as the writer's own operations would, whatever the mix of
// pieces, and leaves nothing of the room it grew ahead behind once it ends.
TEST(ByteBufferStreamWriterBatchTest, WritesWhatTheWriterWouldAndTrimsTheRest) {
  enum class Op { kByte, kBytes, kPad };
  struct Step {
    Op op;
    size_t length;  // bytes to write, or the alignment to pad to
  };
  // kStep sizes the pieces below: runs of 4*kStep+3 and kStep-1 bytes, and 3*kStep/5 pieces of 7
  // bytes, about 4.2 steps in all.
  const size_t kLarge = ByteBufferStreamWriter::Batch::kStep;
  std::vector<Step> every_short_length;  // short pieces are copied by length class
  for (size_t length = 1; length <= 20; ++length)
    every_short_length.push_back({Op::kBytes, length});
  const struct {
    const char* name;
    size_t initial_size;
    std::vector<Step> steps;
  } kCases[] = {
      {"nothing", 3, {}},
      {"one byte", 0, {{Op::kByte, 1}}},
      {"padding from an odd start", 5, {{Op::kPad, 8}, {Op::kBytes, 8}, {Op::kPad, 4}}},
      {"small pieces past several steps", 0,
       std::vector<Step>(3 * kLarge / 5, Step{Op::kBytes, 7})},
      {"a large run between small pieces",
       1,
       {{Op::kByte, 1},
        {Op::kPad, 8},
        {Op::kBytes, 4 * kLarge + 3},
        {Op::kBytes, 2},
        {Op::kPad, 8},
        {Op::kBytes, kLarge - 1},
        {Op::kByte, 1}}},
      {"a large run first", 0, {{Op::kBytes, kLarge}, {Op::kByte, 1}}},
      {"pieces of every short length", 2, every_short_length},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> expected(c.initial_size, 0xEE);
    std::vector<uint8_t> batched = expected;
    ByteBufferStreamWriter plain_writer(&expected);
    ByteBufferStreamWriter batch_writer(&batched);
    {
      // The batch is destroyed at the closing brace, before the comparison; vector equality also
      // compares sizes, so any room left behind fails it.
      ByteBufferStreamWriter::Batch batch(&batch_writer);
      // Wraps after 255, which does no harm since both writers receive the same bytes.
      uint8_t next = 1;
      for (const Step& step : c.steps) {
        // For kPad rows the piece only advances next; kByte rows have length 1, so piece[0]
        // exists.
        std::vector<uint8_t> piece(step.length);
        for (uint8_t& byte : piece) byte = next++;
        switch (step.op) {
          case Op::kByte:
            plain_writer.WriteByte(piece[0]);
            batch.Byte(piece[0]);
            break;
          case Op::kBytes:
            plain_writer.WriteBytes(piece.data(), piece.size());
            batch.Bytes(piece.data(), piece.size());
            break;
          case Op::kPad:
            plain_writer.PadToAlignment(static_cast<uint8_t>(step.length));
            batch.Pad(static_cast<uint8_t>(step.length));
            break;
        }
      }
    }
    EXPECT_EQ(batched, expected);
  }
}

// A writer that overrides WriteByte sees every padding byte too.
class CountingWriter : public ByteBufferStreamWriter {
 public:
  using ByteBufferStreamWriter::ByteBufferStreamWriter;
  // Counts the call, then delegates so the byte is still appended.
  void WriteByte(uint8_t byte) override {
    ++bytes_written;
    ByteBufferStreamWriter::WriteByte(byte);
  }
  int bytes_written = 0;
};

// 3 bytes aligned to 8 need 5 padding bytes; the count reaches 5 only if every one passes through
// the overriding WriteByte.
TEST(ByteBufferStreamWriterTest, PaddingGoesThroughWriteByte) {
  std::vector<uint8_t> buffer(3);
  CountingWriter writer(&buffer);
  writer.PadToAlignment(8);
  EXPECT_EQ(writer.bytes_written, 5);
}

}  // namespace
}  // namespace flutter
