/*
 * Checks the standard message codec byte for byte: the encoding of every value kind, the three
 * size forms, the calls a writer other than the plain buffer writer receives, WriteString and the
 * list and map start helpers, what oversized and custom values become, how damaged messages read,
 * round trips from every offset, derived serializers at every depth, and the stack used per
 * nesting level. Most cases run on both paths from BothPaths and must give the same bytes and
 * diagnostics. Encode and Decode can start after filler bytes so that padding is computed from
 * offsets other than zero, and StderrLinesOf captures diagnostics as lines to compare.
 */
#include "codec/standard_codec_serializer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#if defined(__unix__)
#include <pthread.h>
#endif

#include "tests/hex.h"
#include "tests/point_serializer.h"
#include "tests/stderr_capture.h"
#include "tests/string_recording_serializer.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using velmoran_testing::StderrLinesOf;

// The line a reader prints for each read that runs past the end of the message, held as a
// std::string so it compares equal to captured stderr lines.
const std::string kInvalidRead(kInvalidReadDiagnostic);
// The exact line WriteValue prints when it meets a CustomEncodableValue it cannot encode.
const std::string kUnhandledCustom =
    "Unhandled custom type in StandardCodecSerializer::WriteValue. "
    "Custom types require codec extensions.";

using velmoran_testing::Hex;

// Takes a by value so the joined copy can be returned; used to put a hex header in front of a
// payload built from text.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The default instance; every test that passes no serializer uses it, which is the path called
// "direct" in BothPaths.
const StandardCodecSerializer& Serializer() { return StandardCodecSerializer::GetInstance(); }

// Writes value after `prefix` bytes already in the message; returns the whole message.
std::vector<uint8_t> Encode(const EncodableValue& value, size_t prefix = 0,
                            const StandardCodecSerializer& serializer = Serializer()) {
  // The filler bytes stand for earlier parts of a message, so alignment padding is measured from a
  // nonzero offset; 0xAA makes them easy to spot in expected hex, as in "AA 04 ..." for a prefix
  // of 1.
  std::vector<uint8_t> bytes(prefix, 0xAA);
  ByteBufferStreamWriter writer(&bytes);
  serializer.WriteValue(value, &writer);
  return bytes;
}

// The value read and the reader's position afterwards, counted from the message's first byte with
// the prefix included, so a complete read of the whole message ends at bytes.size().
struct Decoded {
  EncodableValue value;
  uint64_t position;
};

// Reads one value starting `prefix` bytes into the message.
Decoded Decode(const std::vector<uint8_t>& bytes, size_t prefix = 0,
               const StandardCodecSerializer& serializer = Serializer()) {
  // The reader covers the whole message, prefix too, so padding during the read is computed from
  // the same offsets as during Encode.
  ByteBufferStreamReader reader(bytes.data(), bytes.size());
  // Skipping the prefix through the reader, not by starting later in the buffer, keeps the
  // position, and so the padding, relative to the message start.
  for (size_t i = 0; i < prefix; ++i) reader.ReadByte();
  EncodableValue value = serializer.ReadValue(&reader);
  return {std::move(value), reader.position()};
}

// Adds nothing, yet is not the standard serializer itself: values then go through the virtual
// operations at every depth rather than the direct path to the buffer, and both must agree.
class PassThroughSerializer : public StandardCodecSerializer {};

// Both ways a value reaches the buffer.
std::vector<std::pair<const char*, const StandardCodecSerializer*>> BothPaths() {
  // Static so the pointer handed out stays valid for every caller; an object of a derived type,
  // even an empty one, sends values through the virtual operations.
  static const PassThroughSerializer pass_through;
  return {{"direct", &Serializer()}, {"through virtual operations", &pass_through}};
}

// Builds a list value from mixed elements, each converted to EncodableValue by the initializer
// list.
EncodableValue List(std::initializer_list<EncodableValue> elements) {
  return EncodableValue(EncodableList(elements));
}

// Values whose encoding is fixed byte for byte, both ways.
TEST(StandardCodecSerializerTest, WireFormatOfEveryAlternative) {
  // Each hex string is the whole message, prefix included. Worked example: a double at prefix 0
  // has its type byte at 0, seven padding bytes up to offset 8, then eight payload bytes, 16 in
  // all; at prefix 7 the type byte ends exactly at 8, so no padding. Int64 values and byte lists
  // are never padded, while typed lists pad after their size, even when empty. The map case shows
  // entries written in the map's own key order, 1 before 2, whatever the order of the initializer.
  const struct {
    const char* name;
    EncodableValue value;
    size_t prefix;
    const char* hex;  // the whole message, prefix included
  } kCases[] = {
      {"null", EncodableValue(), 0, "00"},
      {"true", EncodableValue(true), 0, "01"},
      {"false", EncodableValue(false), 0, "02"},
      {"int32 1", EncodableValue(1), 0, "03 01 00 00 00"},
      {"int32 min", EncodableValue(INT32_MIN), 0, "03 00 00 00 80"},
      {"int64 -1", EncodableValue(int64_t{-1}), 0, "04 FF FF FF FF FF FF FF FF"},
      {"int64 is never aligned", EncodableValue(int64_t{2}), 1, "AA 04 02 00 00 00 00 00 00 00"},
      {"double 1.0", EncodableValue(1.0), 0, "06 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"double after one byte", EncodableValue(1.0), 1,
       "AA 06 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"double at offset 7", EncodableValue(-2.0), 7,
       "AA AA AA AA AA AA AA 06 00 00 00 00 00 00 00 C0"},
      {"empty string", EncodableValue(""), 0, "07 00"},
      {"string", EncodableValue("abc"), 0, "07 03 61 62 63"},
      {"string with zero byte", EncodableValue(std::string("a\0b", 3)), 0, "07 03 61 00 62"},
      {"bytes", EncodableValue(std::vector<uint8_t>{1, 2, 3}), 0, "08 03 01 02 03"},
      {"bytes are never aligned", EncodableValue(std::vector<uint8_t>{9}), 3, "AA AA AA 08 01 09"},
      {"int32 list", EncodableValue(std::vector<int32_t>{1, 2}), 0,
       "09 02 00 00 01 00 00 00 02 00 00 00"},
      {"int64 list", EncodableValue(std::vector<int64_t>{-1}), 0,
       "0A 01 00 00 00 00 00 00 FF FF FF FF FF FF FF FF"},
      {"double list", EncodableValue(std::vector<double>{1.0}), 0,
       "0B 01 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"float list", EncodableValue(std::vector<float>{1.0f}), 0, "0E 01 00 00 00 00 80 3F"},
      {"float list already aligned", EncodableValue(std::vector<float>{1.0f}), 2,
       "AA AA 0E 01 00 00 80 3F"},
      {"empty int32 list pads", EncodableValue(std::vector<int32_t>{}), 1, "AA 09 00 00"},
      {"empty int64 list pads", EncodableValue(std::vector<int64_t>{}), 0,
       "0A 00 00 00 00 00 00 00"},
      {"empty double list pads", EncodableValue(std::vector<double>{}), 0,
       "0B 00 00 00 00 00 00 00"},
      {"empty float list pads", EncodableValue(std::vector<float>{}), 0, "0E 00 00 00"},
      {"empty list", EncodableValue(EncodableList{}), 0, "0C 00"},
      {"empty map", EncodableValue(EncodableMap{}), 0, "0D 00"},
      {"list of list", List({List({1})}), 0, "0C 01 0C 01 03 01 00 00 00"},
      {"double in a list aligns from the message start", List({1.0}), 0,
       "0C 01 06 00 00 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"map in key order", EncodableValue(EncodableMap{{2, true}, {1, false}}), 0,
       "0D 02 03 01 00 00 00 02 03 02 00 00 00 01"},
      {"empty typed list followed by a value",
       List({EncodableValue(std::vector<int64_t>{}), EncodableValue(7)}), 0,
       "0C 02 0A 00 00 00 00 00 03 07 00 00 00"},
      {"mixed list",
       List({EncodableValue("k"), EncodableValue(std::vector<int32_t>{5}), EncodableValue(0.5)}), 0,
       "0C 03 07 01 6B 09 01 00 05 00 00 00 06 00 00 00 00 00 00 00 00 00 E0 3F"},
  };
  // In the mixed list the int32 list's size byte ends at offset 7, so one padding byte precedes 05
  // 00 00 00, and the double's type byte at 12 is followed by three padding bytes up to 16.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> expected = Hex(c.hex);
    std::vector<std::string> lines;
    std::vector<uint8_t> encoded;
    for (const auto& [path, serializer] : BothPaths()) {
      SCOPED_TRACE(path);
      // The encoding must not print anything: no case here is oversized or custom.
      lines = StderrLinesOf([&] { encoded = Encode(c.value, c.prefix, *serializer); });
      EXPECT_EQ(encoded, expected);
      EXPECT_THAT(lines, ElementsAre());

      Decoded decoded;
      // Decodes the expected bytes, not the freshly encoded ones, so a wrong encoder cannot hide a
      // matching wrong decoder.
      lines = StderrLinesOf([&] { decoded = Decode(expected, c.prefix, *serializer); });
      EXPECT_EQ(decoded.value, c.value);
      // Ending at the message's size shows that padding and payload were consumed exactly, no more
      // and no less.
      EXPECT_EQ(decoded.position, expected.size());
      EXPECT_THAT(lines, ElementsAre());
    }
  }
}

// Header worked numbers: 254 needs the 16-bit form, marker FE then FE 00 little-endian; 258 is
// 0x0102, so 02 01; 65536 needs the 32-bit form, marker FF then 00 00 01 00; 70000 is 0x11170, so
// 70 11 01 00.
TEST(StandardCodecSerializerTest, StringSizeForms) {
  const struct {
    size_t length;
    const char* header;
  } kCases[] = {{253, "07 FD"},         {254, "07 FE FE 00"},         {258, "07 FE 02 01"},
                {65535, "07 FE FF FF"}, {65536, "07 FF 00 00 01 00"}, {70000, "07 FF 70 11 01 00"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    // A last character that differs makes a payload that is cut short or shifted by one byte fail
    // the comparison.
    text.back() = 'y';
    std::vector<uint8_t> expected =
        Concat(Hex(c.header), std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(Encode(EncodableValue(text)), expected);
    EXPECT_EQ(Decode(expected).value, EncodableValue(text));
  }
}

// Sizes 254 and 255 cannot be single bytes since they are the markers, so 253 is the largest
// one-byte size; 0xFFFFFFFF is kMaxSize, the largest the 32-bit form holds.
TEST(StandardCodecSerializerTest, SizeFormBoundaries) {
  const struct {
    uint64_t size;
    const char* hex;
  } kCases[] = {{0, "00"},
                {253, "FD"},
                {254, "FE FE 00"},
                {258, "FE 02 01"},
                {65535, "FE FF FF"},
                {65536, "FF 00 00 01 00"},
                {0xFFFFFFFFu, "FF FF FF FF FF"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> bytes;
    ByteBufferStreamWriter writer(&bytes);
    Serializer().WriteSize(c.size, &writer);
    EXPECT_EQ(bytes, Hex(c.hex));
    ByteBufferStreamReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(Serializer().ReadSize(&reader), c.size);
    // The reader must consume exactly the bytes of the form it was given.
    EXPECT_EQ(reader.position(), bytes.size());
  }

  // Beyond 32 bits there is no form: nothing is written rather than a truncated size.
  std::vector<uint8_t> bytes;
  ByteBufferStreamWriter writer(&bytes);
  // 1 << 32 is kMaxSize + 1, the smallest size with no form, which is the 4294967296 in the
  // diagnostic.
  auto lines = StderrLinesOf([&] { Serializer().WriteSize(uint64_t{1} << 32, &writer); });
  EXPECT_TRUE(bytes.empty());
  EXPECT_THAT(lines,
              ElementsAre("Size out of range in StandardCodecSerializer::WriteSize: 4294967296"));
}

// Records each call a serializer makes on its writer, and assembles the bytes they write. A
// writer that is not exactly ByteBufferStreamWriter may be anyone's: it must see the calls the
// format gives, the type byte and a short size each through WriteByte.
class RecordingWriter : public ByteStreamWriter {
 public:
  // A single byte is recorded by content, so short sizes and type bytes show up as "byte xx"
  // entries.
  void WriteByte(uint8_t byte) override {
    calls.push_back("byte " + HexOf(&byte, 1));
    bytes.push_back(byte);
  }
  // Records a bulk write; the lists of expected calls tell which parts of the format arrive in one
  // WriteBytes call, such as a 16-bit size or a whole typed-list payload.
  void WriteBytes(const uint8_t* source, uint64_t length) override {
    // Short runs by content, long ones by length.
    calls.push_back("bytes " + (length <= 8 ? HexOf(source, static_cast<size_t>(length))
                                            : "[" + std::to_string(length) + "]"));
    bytes.insert(bytes.end(), source, source + length);
  }
  // Pads relative to the start of its own buffer, which here is the start of the message, so its
  // bytes can be compared with Encode's at prefix 0.
  void PadToAlignment(uint8_t alignment) override {
    calls.push_back("pad " + std::to_string(alignment));
    while (bytes.size() % alignment != 0) bytes.push_back(0);
  }

  // Each call in order, as a short text compared against the expected lists below.
  std::vector<std::string> calls;
  std::vector<uint8_t> bytes;

 private:
  // Upper-case hex pairs separated by spaces, the same notation as the expected strings.
  static std::string HexOf(const uint8_t* source, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      if (i > 0) text += ' ';
      text += kDigits[source[i] >> 4];
      text += kDigits[source[i] & 0xF];
    }
    return text;
  }
};

// Builds an expected call list: head, then repeated appended times times; for example a 300-null
// list gives the three header calls followed by 300 "byte 00" entries.
std::vector<std::string> Calls(std::vector<std::string> head, size_t times = 0,
                               const std::vector<std::string>& repeated = {}) {
  for (size_t i = 0; i < times; ++i) head.insert(head.end(), repeated.begin(), repeated.end());
  return head;
}

// 300 is 0x012C, hence "bytes 2C 01" after the FE marker; typed lists pad only after their size is
// written, and their whole payload (300 int32 values, 1200 bytes) arrives in one WriteBytes call.
TEST(StandardCodecSerializerTest, AnyOtherWriterSeesTheCallsOfTheFormat) {
  EncodableList nulls(300);
  EncodableMap flags;
  // 254 entries is the smallest count that needs the 16-bit size form.
  for (int32_t key = 0; key < 254; ++key) flags.emplace(key, true);
  const struct {
    const char* name;
    EncodableValue value;
    std::vector<std::string> calls;
  } kCases[] = {
      {"string", EncodableValue("abc"), Calls({"byte 07", "byte 03", "bytes 61 62 63"})},
      {"empty string", EncodableValue(""), Calls({"byte 07", "byte 00"})},
      {"string, 16-bit size", EncodableValue(std::string(300, 'x')),
       Calls({"byte 07", "byte FE", "bytes 2C 01", "bytes [300]"})},
      {"string, 32-bit size", EncodableValue(std::string(70000, 'x')),
       Calls({"byte 07", "byte FF", "bytes 70 11 01 00", "bytes [70000]"})},
      {"byte list", EncodableValue(std::vector<uint8_t>{1, 2, 3}),
       Calls({"byte 08", "byte 03", "bytes 01 02 03"})},
      {"byte list, 16-bit size", EncodableValue(std::vector<uint8_t>(300)),
       Calls({"byte 08", "byte FE", "bytes 2C 01", "bytes [300]"})},
      {"int32 list", EncodableValue(std::vector<int32_t>{1, 2}),
       Calls({"byte 09", "byte 02", "pad 4", "bytes 01 00 00 00 02 00 00 00"})},
      {"int32 list, 16-bit size", EncodableValue(std::vector<int32_t>(300)),
       Calls({"byte 09", "byte FE", "bytes 2C 01", "pad 4", "bytes [1200]"})},
      {"int64 list", EncodableValue(std::vector<int64_t>{-1}),
       Calls({"byte 0A", "byte 01", "pad 8", "bytes FF FF FF FF FF FF FF FF"})},
      {"int64 list, 32-bit size", EncodableValue(std::vector<int64_t>(70000)),
       Calls({"byte 0A", "byte FF", "bytes 70 11 01 00", "pad 8", "bytes [560000]"})},
      {"empty int64 list", EncodableValue(std::vector<int64_t>{}),
       Calls({"byte 0A", "byte 00", "pad 8"})},
      {"double list, 16-bit size", EncodableValue(std::vector<double>(300)),
       Calls({"byte 0B", "byte FE", "bytes 2C 01", "pad 8", "bytes [2400]"})},
      {"float list", EncodableValue(std::vector<float>{1.0f}),
       Calls({"byte 0E", "byte 01", "pad 4", "bytes 00 00 80 3F"})},
      {"float list, 16-bit size", EncodableValue(std::vector<float>(254)),
       Calls({"byte 0E", "byte FE", "bytes FE 00", "pad 4", "bytes [1016]"})},
      {"list", List({true, 1}),
       Calls({"byte 0C", "byte 02", "byte 01", "byte 03", "bytes 01 00 00 00"})},
      {"list, 16-bit size", EncodableValue(nulls),
       Calls({"byte 0C", "byte FE", "bytes 2C 01"}, 300, {"byte 00"})},
      {"map", EncodableValue(EncodableMap{{1, "a"}}),
       Calls({"byte 0D", "byte 01", "byte 03", "bytes 01 00 00 00", "byte 07", "byte 01",
              "bytes 61"})},
      {"double in a list", List({1.0}),
       Calls({"byte 0C", "byte 01", "byte 06", "pad 8", "bytes 00 00 00 00 00 00 F0 3F"})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, serializer] : BothPaths()) {
      SCOPED_TRACE(path);
      RecordingWriter writer;
      serializer->WriteValue(c.value, &writer);
      // Both paths must produce the same call sequence, so the pass-through serializer cannot
      // reach the writer any other way than the direct one does.
      EXPECT_EQ(writer.calls, c.calls);
      // The same bytes as the direct path writes into a buffer.
      EXPECT_EQ(writer.bytes, Encode(c.value));
    }
  }

  // The 254 entries of a map take the 16-bit size too; each entry is its key's calls, then its
  // mapped value's.
  RecordingWriter writer;
  Serializer().WriteValue(EncodableValue(flags), &writer);
  // Three header calls (type byte, marker, size bytes), then three per entry: the key's type byte,
  // its four int32 bytes, and the one-byte true; 3 + 254 * 3 = 765.
  ASSERT_EQ(writer.calls.size(), 3 + 254 * 3u);
  EXPECT_EQ(
      std::vector<std::string>(writer.calls.begin(), writer.calls.begin() + 6),
      Calls({"byte 0D", "byte FE", "bytes FE 00", "byte 03", "bytes 00 00 00 00", "byte 01"}));
  EXPECT_EQ(writer.bytes, Encode(EncodableValue(flags)));
}

using velmoran_testing::StringRecordingSerializer;

// Counts the bytes that pass through its own operations.
class CountingWriter : public ByteBufferStreamWriter {
 public:
  using ByteBufferStreamWriter::ByteBufferStreamWriter;
  // Derived from the buffer writer, so WriteString must treat it as possibly listening and route
  // every byte through these overrides.
  void WriteByte(uint8_t byte) override {
    ++bytes_seen;
    ByteBufferStreamWriter::WriteByte(byte);
  }
  void WriteBytes(const uint8_t* source, uint64_t length) override {
    bytes_seen += length;
    ByteBufferStreamWriter::WriteBytes(source, length);
  }
  // Counts only bytes written after construction, so the prefix already in the vector is not
  // included.
  uint64_t bytes_seen = 0;
};

TEST(StandardCodecSerializerTest, WriteStringWritesWhatWriteValueWrites) {
  // Lengths sit on both sides of the size-form boundaries, plus an empty text and one holding a
  // zero byte, which must not end the string.
  const std::string kTexts[] = {"",
                                "a",
                                std::string("a\0b", 3),
                                std::string(253, 'x'),
                                std::string(254, 'y'),
                                std::string(65535, 'z'),
                                std::string(65536, 'w')};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE("length " + std::to_string(text.size()));
    // Prefix 3 shifts the message off zero; strings are not padded, so the bytes only move.
    for (size_t prefix : {0, 3}) {
      SCOPED_TRACE("prefix " + std::to_string(prefix));
      const std::vector<uint8_t> expected = Encode(EncodableValue(text), prefix);

      std::vector<uint8_t> direct(prefix, 0xAA);
      ByteBufferStreamWriter writer(&direct);
      Serializer().WriteString(text, &writer);
      EXPECT_EQ(direct, expected);

      // A derived writer sees every byte; a derived serializer sees the string as a value.
      std::vector<uint8_t> counted(prefix, 0xAA);
      CountingWriter counting_writer(&counted);
      Serializer().WriteString(text, &counting_writer);
      EXPECT_EQ(counted, expected);
      // The count matching the payload length shows that no byte reached the buffer without
      // passing through the writer's overrides.
      EXPECT_EQ(counting_writer.bytes_seen, expected.size() - prefix);

      StringRecordingSerializer recording;
      std::vector<uint8_t> recorded(prefix, 0xAA);
      ByteBufferStreamWriter recorded_writer(&recorded);
      // A derived serializer must see the text as a string value, so the bytes stay the same while
      // its record gains the text once.
      recording.WriteString(text, &recorded_writer);
      EXPECT_EQ(recorded, expected);
      EXPECT_THAT(recording.strings, ElementsAre(text));
    }
  }
}

// A list or a map started by hand, then its elements: the bytes of the whole value, whatever
// the size form; a count beyond the size form is a null, as WriteValue writes one.
TEST(StandardCodecSerializerTest, ListAndMapStartsWriteWhatWriteValueWrites) {
  // Counts cover an empty container, the one-byte form, its last value 253, the first 16-bit count
  // 254, and the 32-bit form at 65536.
  for (size_t count : {0, 1, 253, 254, 65536}) {
    SCOPED_TRACE("count " + std::to_string(count));
    EncodableList list(count, EncodableValue(7));
    EncodableMap map;
    // Keys 0 to count - 1 are all distinct, so the map holds exactly count entries, written in key
    // order like Encode writes them.
    for (size_t i = 0; i < count; ++i) map.emplace(EncodableValue(static_cast<int32_t>(i)), true);

    std::vector<uint8_t> bytes;
    ByteBufferStreamWriter writer(&bytes);
    // ASSERT stops the case if the start fails, because elements written after a failed start
    // would not match.
    ASSERT_TRUE(Serializer().WriteListStart(count, &writer));
    for (const EncodableValue& element : list) Serializer().WriteValue(element, &writer);
    EXPECT_EQ(bytes, Encode(EncodableValue(list)));

    bytes.clear();
    ASSERT_TRUE(Serializer().WriteMapStart(count, &writer));
    for (const auto& entry : map) {
      Serializer().WriteValue(entry.first, &writer);
      Serializer().WriteValue(entry.second, &writer);
    }
    EXPECT_EQ(bytes, Encode(EncodableValue(map)));
  }
  std::vector<uint8_t> bytes;
  ByteBufferStreamWriter writer(&bytes);
  bool list_started = true;
  bool map_started = true;
  auto lines = StderrLinesOf([&] {
    // kMaxSize + 1 gives 4294967296; each start writes a null byte instead and returns false, so
    // the two calls leave exactly "00 00" and two diagnostics.
    list_started = Serializer().WriteListStart(StandardCodecSerializer::kMaxSize + 1, &writer);
    map_started = Serializer().WriteMapStart(StandardCodecSerializer::kMaxSize + 1, &writer);
  });
  EXPECT_FALSE(list_started);
  EXPECT_FALSE(map_started);
  EXPECT_EQ(bytes, Hex("00 00"));
  EXPECT_THAT(lines,
              ElementsAre("Size out of range in StandardCodecSerializer::WriteSize: 4294967296",
                          "Size out of range in StandardCodecSerializer::WriteSize: 4294967296"));
}

TEST(StandardCodecSerializerTest, TooLargeForTheSizeFormIsWrittenAsNull) {
  // 4 GiB and one byte: the smallest value the size form cannot carry.
  std::vector<uint8_t> huge(static_cast<size_t>(StandardCodecSerializer::kMaxSize) + 1);
  EncodableList list;
  list.emplace_back(std::move(huge));
  list.emplace_back(5);
  std::vector<uint8_t> encoded;
  auto lines = StderrLinesOf([&] { encoded = Encode(EncodableValue(std::move(list))); });
  // The oversized byte list becomes the single null byte 00, while the list keeps its count of two
  // and the 5 after it is still written in full.
  EXPECT_EQ(encoded, Hex("0C 02 00 03 05 00 00 00"));
  EXPECT_THAT(lines,
              ElementsAre("Size out of range in StandardCodecSerializer::WriteSize: 4294967296"));
}

TEST(StandardCodecSerializerTest, CustomValuesAreWrittenAsNullWithADiagnostic) {
  // The custom value, holding 3.5, stands in the list just before an ordinary value, so the test
  // shows that writing continues after it.
  EncodableValue value = List({EncodableValue(CustomEncodableValue(3.5)), EncodableValue(5)});
  std::vector<uint8_t> encoded;
  auto lines = StderrLinesOf([&] { encoded = Encode(value); });
  EXPECT_EQ(encoded, Hex("0C 02 00 03 05 00 00 00"));
  EXPECT_THAT(lines, ElementsAre(kUnhandledCustom));
  // Reading gives null in the custom value's place, so the list keeps its length and the 5 keeps
  // its index.
  EXPECT_EQ(Decode(encoded).value, List({EncodableValue(), EncodableValue(5)}));
}

// What reading gives for messages the writer never produces.
TEST(StandardCodecSerializerTest, ReadingUnusualAndDamagedMessages) {
  // Worked traces: "0C 02 0C 01" is an outer list of two whose first element is a list claiming
  // one element with no bytes left, so the inner list is refused empty with one diagnostic and the
  // outer list runs out with a second; "07 FE 00 01" announces 256 bytes with none left and reads
  // as an empty string; a double cut short still skips its padding to offset 8, then reads 0.0;
  // type byte 05 reads as a string just like 07; a duplicate key keeps its first value, though the
  // later value is still read whole.
  const struct {
    const char* name;
    const char* hex;
    EncodableValue expected;
    // Where the reader stands afterwards; for the empty float list it is 4, past the two bytes of
    // the message, because padding to 4 is skipped even though those bytes are missing.
    uint64_t position;
    // Diagnostics in the order they are printed; an empty list means the message read cleanly.
    std::vector<std::string> lines;
  } kCases[] = {
      {"unknown type 15",
       "0F",
       EncodableValue(),
       1,
       {"Unknown type in StandardCodecSerializer::ReadValueOfType: 15"}},
      {"unknown type 255 consumes nothing more",
       "FF 03 01 00 00 00",
       EncodableValue(),
       1,
       {"Unknown type in StandardCodecSerializer::ReadValueOfType: 255"}},
      {"second string form", "05 03 31 32 33", EncodableValue("123"), 5, {}},
      {"longer size form than needed", "07 FE 03 00 61 62 63", EncodableValue("abc"), 7, {}},
      {"longest size form for a short string", "07 FF 01 00 00 00 7A", EncodableValue("z"), 7, {}},
      {"duplicate map key keeps the first",
       "0D 02 03 01 00 00 00 01 03 01 00 00 00 02",
       EncodableValue(EncodableMap{{1, true}}),
       14,
       {}},
      {"duplicate string key keeps the first",
       "0D 02 07 01 61 01 07 01 61 02",
       EncodableValue(EncodableMap{{"a", true}}),
       10,
       {}},
      {"value of a duplicate key is read whole and dropped",
       "0D 03 03 01 00 00 00 0C 01 01 03 01 00 00 00 0D 01 07 01 62 0C 01 02 03 02 00 00 00 00",
       EncodableValue(EncodableMap{{1, List({true})}, {2, EncodableValue()}}),
       29,
       {}},
      {"keys out of order are all kept",
       "0D 03 07 01 62 01 07 01 61 02 07 01 63 00",
       EncodableValue(EncodableMap{{"a", false}, {"b", true}, {"c", EncodableValue()}}),
       14,
       {}},
      {"key in the second string form",
       "0D 01 05 01 61 01",
       EncodableValue(EncodableMap{{"a", true}}),
       6,
       {}},
      {"key that is a map",
       "0D 01 0D 01 07 01 6B 01 02",
       EncodableValue(EncodableMap{{EncodableMap{{"k", true}}, false}}),
       9,
       {}},
      {"padding bytes are skipped whatever they hold",
       "06 11 22 33 44 55 66 77 00 00 00 00 00 00 F0 3F",
       EncodableValue(1.0),
       16,
       {}},
      {"empty list no bytes left", "0C 00", EncodableValue(EncodableList{}), 2, {}},
      {"empty float list without its padding",
       "0E 00",
       EncodableValue(std::vector<float>{}),
       4,
       {kInvalidRead}},
      {"int32 cut short reads 0", "03 01 02", EncodableValue(0), 1, {kInvalidRead}},
      {"int64 cut short reads 0", "04 01", EncodableValue(int64_t{0}), 1, {kInvalidRead}},
      {"double cut short reads 0.0",
       "06 00 00 00 00 00 00 00 F0 3F",
       EncodableValue(0.0),
       8,
       {kInvalidRead}},
      {"size cut short reads 0", "07 FE 01", EncodableValue(""), 2, {kInvalidRead}},
      {"string claims 256 bytes that are missing",
       "07 FE 00 01",
       EncodableValue(""),
       4,
       {kInvalidRead}},
      {"list claims 3 elements with none left",
       "0C 03",
       EncodableValue(EncodableList{}),
       2,
       {kInvalidRead}},
      {"list runs out after its first element",
       "0C 02 0C 01",
       List({EncodableValue(EncodableList{})}),
       4,
       {kInvalidRead, kInvalidRead}},
      {"map runs out after its first entry",
       "0D 02 01 02",
       EncodableValue(EncodableMap{{true, false}}),
       4,
       {kInvalidRead}},
      {"map value cut short",
       "0D 01 01 03 01 00",
       EncodableValue(EncodableMap{{true, 0}}),
       4,
       {kInvalidRead}},
      {"empty message", "", EncodableValue(), 0, {kInvalidRead}},
  };
  // Each damaged message is read on both paths and must give the same value, position and lines on
  // each.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, serializer] : BothPaths()) {
      SCOPED_TRACE(path);
      Decoded decoded;
      auto lines = StderrLinesOf([&] { decoded = Decode(Hex(c.hex), 0, *serializer); });
      EXPECT_EQ(decoded.value, c.expected);
      EXPECT_EQ(decoded.position, c.position);
      EXPECT_EQ(lines, c.lines);
    }
  }
}

TEST(StandardCodecSerializerTest, EveryValueRoundTrips) {
  // Covers every value alternative, with a null key and a list key, and nests maps in lists, so
  // padding and typed lists appear at many offsets.
  EncodableMap record{
      {"id", int64_t{1} << 40},
      {"name", "velmoran"},
      {"score", 0.25},
      {"tags", List({"a", "b"})},
      {"pixels", std::vector<uint8_t>(300, 7)},
      {"samples", std::vector<float>{1.5f, -2.5f, 3.0f}},
      {"ids", std::vector<int64_t>{1, -2, 3}},
      {"weights", std::vector<double>{0.5, -0.25}},
      {"offsets", std::vector<int32_t>{-1, 0, 1}},
      {EncodableValue(), false},
      {List({1, 2}), EncodableMap{{"nested", true}}},
  };
  // An empty double list at the end still pads, so the end position depends on correct padding.
  EncodableValue value = List({record, record, "tail", std::vector<double>{}});
  // Prefixes 0 to 7 cover every remainder modulo 8, the largest alignment a typed list uses.
  for (size_t prefix = 0; prefix < 8; ++prefix) {
    SCOPED_TRACE("prefix " + std::to_string(prefix));
    std::vector<uint8_t> encoded = Encode(value, prefix);
    Decoded decoded = Decode(encoded, prefix);
    EXPECT_EQ(decoded.value, value);
    EXPECT_EQ(decoded.position, encoded.size());

    // Padding aligns list elements relative to the message's first byte, but a message need
    // not lie at an aligned address: typed lists must read the same from anywhere.
    for (size_t address_offset = 1; address_offset < 8; ++address_offset) {
      SCOPED_TRACE("message at address offset " + std::to_string(address_offset));
      // The message is copied behind address_offset spare bytes, so its first byte sits at an
      // address that is not aligned while offsets within the message stay the same.
      std::vector<uint8_t> storage(address_offset + encoded.size());
      std::copy(encoded.begin(), encoded.end(), storage.begin() + address_offset);
      // The reader is given the shifted start, so padding is still computed from the message's
      // first byte rather than from the address.
      ByteBufferStreamReader reader(storage.data() + address_offset, encoded.size());
      for (size_t i = 0; i < prefix; ++i) reader.ReadByte();
      EXPECT_EQ(Serializer().ReadValue(&reader), value);
      EXPECT_EQ(reader.position(), encoded.size());
    }
  }
}

using velmoran_testing::Point;
using velmoran_testing::PointSerializer;

// Null both when the value is not a custom value and when the custom value holds something other
// than a Point.
const Point* PointIn(const EncodableValue& value) {
  const auto* custom = value.GetIf<CustomEncodableValue>();
  return custom == nullptr ? nullptr : custom->TryGet<Point>();
}

TEST(StandardCodecSerializerTest, DerivedSerializerIsUsedAtEveryDepth) {
  PointSerializer serializer;
  EncodableValue value(EncodableMap{
      {"origin", CustomEncodableValue(Point{1, 2})},
      {"path", List({List({CustomEncodableValue(Point{3, 4})})})},
  });
  std::vector<uint8_t> encoded;
  // The derived serializer must handle the points inside the map and inside the doubly nested list
  // without any diagnostic.
  auto lines = StderrLinesOf([&] { encoded = Encode(value, 0, serializer); });
  EXPECT_THAT(lines, ElementsAre());
  // Each point is written as type byte 128 followed by its x and y as full int32 values, both at
  // the top level of the map and two lists down.
  EXPECT_EQ(encoded, Hex("0D 02 07 06 6F 72 69 67 69 6E 80 03 01 00 00 00 03 02 00 00 00 "
                         "07 04 70 61 74 68 0C 01 0C 01 80 03 03 00 00 00 03 04 00 00 00"));

  Decoded decoded = Decode(encoded, 0, serializer);
  EXPECT_EQ(decoded.position, encoded.size());
  const auto& map = std::get<EncodableMap>(decoded.value);
  const Point* origin = PointIn(map.at(EncodableValue("origin")));
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(origin->x, 1);
  EXPECT_EQ(origin->y, 2);
  const auto& path = std::get<EncodableList>(map.at(EncodableValue("path")));
  const Point* inner = PointIn(std::get<EncodableList>(path.at(0)).at(0));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->x, 3);
  EXPECT_EQ(inner->y, 4);

  // The default serializer does not know the type and says so.
  auto default_lines = StderrLinesOf([&] { Decode(encoded); });
  EXPECT_THAT(default_lines,
              testing::Contains("Unknown type in StandardCodecSerializer::ReadValueOfType: 128"));
}

// Records where the stack stands each time a type byte is read, by nesting depth.
class StackProbeReader : public ByteBufferStreamReader {
 public:
  using ByteBufferStreamReader::ByteBufferStreamReader;
  // marker's address stands for the stack pointer inside ReadByte at the current nesting depth;
  // being volatile, it stays in memory with a real address.
  uint8_t ReadByte() override {
    volatile char marker = 0;
    // The vector grows on first visit to a depth, so the slot for every depth reached gets the
    // most recent address read there.
    if (stack_at_depth.size() <= nesting_depth()) stack_at_depth.resize(nesting_depth() + 1);
    stack_at_depth[nesting_depth()] = reinterpret_cast<uintptr_t>(&marker);
    // Adding marker, always 0, uses the volatile variable so its store cannot be dropped.
    return static_cast<uint8_t>(ByteBufferStreamReader::ReadByte() + marker);
  }
  std::vector<uintptr_t> stack_at_depth;
};

// 64 nested one-element lists end in a null, so type bytes are read at depths 0 to 64.
TEST(StandardCodecSerializerTest, NestingBoundFitsASmallPartOfAOneMebibyteStack) {
  std::vector<uint8_t> message;
  // Each 0C 01 pair is a list of one element, whose element is the next list.
  for (int i = 0; i < 64; ++i) message.insert(message.end(), {0x0C, 0x01});
  message.push_back(0x00);
  StackProbeReader reader(message.data(), message.size());
  Serializer().ReadValue(&reader);
  ASSERT_GE(reader.stack_at_depth.size(), 64u);
  // Stacks grow downwards on every supported platform.
  uintptr_t per_level = (reader.stack_at_depth[8] - reader.stack_at_depth[40]) / 32;
  std::cout << "stack per nesting level: " << per_level << " bytes\n";
#if defined(__SANITIZE_ADDRESS__)
  const uintptr_t kBudget = 1024 * 1024;  // sanitizers inflate frames on purpose
#else
  const uintptr_t kBudget = 256 * 1024;
#endif
  // 128 levels must fit well under a quarter of a 1 MiB stack; the larger budget under
  // AddressSanitizer allows for its enlarged frames.
  EXPECT_LT(per_level * StandardCodecSerializer::kMaxNestingDepth, kBudget);
}

#if defined(__unix__)
// Runs read on a thread of its own whose stack is a buffer filled with a pattern, and returns
// how many bytes of that stack it touched at its deepest: stacks grow downwards, so the lowest
// byte that no longer holds the pattern marks the deepest point. This measures the direct path
// too, where no hook of ours runs inside the reader.
size_t StackBytesTouchedBy(const std::function<void()>& read) {
  // 4 MiB is far more than 128 levels use, so the read cannot overflow this stack and the
  // untouched end stays large.
  constexpr size_t kStackSize = 4 * 1024 * 1024;
  constexpr unsigned char kPattern = 0xA5;
  struct Stack {
    // Page-aligned storage, freed by the destructor on every return path after the thread has
    // finished.
    void* bytes = std::aligned_alloc(4096, kStackSize);
    ~Stack() { std::free(bytes); }
  } stack;
  // A zero result from here or from a failed thread start makes the caller's check that deep
  // exceeds shallow fail.
  if (stack.bytes == nullptr) return 0;
  // Every byte starts as the pattern, so any byte changed by the thread marks stack it used.
  std::memset(stack.bytes, kPattern, kStackSize);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, stack.bytes, kStackSize);
  pthread_t thread;
  // A captureless lambda converts to the plain function pointer pthread_create requires; it casts
  // its argument back to the callable.
  auto run = [](void* function) -> void* {
    (*static_cast<const std::function<void()>*>(function))();
    return nullptr;
  };
  const bool started =
      pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&read)) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return 0;
  // Joining before the scan ensures the thread has finished writing to its stack.
  pthread_join(thread, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(stack.bytes);
  size_t untouched = 0;
  while (untouched < kStackSize && bytes[untouched] == kPattern) ++untouched;
  return kStackSize - untouched;
}

// Stack bytes per nesting level when reading, on both paths: the difference between reading
// kMaxNestingDepth nested lists and reading a lone null, divided by the depth. To measure in an
// optimised build:
//   cmake -S . -B build/stack -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/stack --target velmoran_codec_test
//   build/stack/codec/velmoran_codec_test --gtest_filter='*StackPerNestingLevel*'
// (the figures in kMaxNestingDepth's comment; the dev preset gives those of a debug build).
TEST(StandardCodecSerializerTest, StackPerNestingLevelOnBothPaths) {
  // The full nesting limit is used, so the measured figure is what the worst accepted message
  // costs.
  const uint32_t depth = StandardCodecSerializer::kMaxNestingDepth;
  std::vector<uint8_t> nested;
  for (uint32_t i = 0; i < depth; ++i) nested.insert(nested.end(), {0x0C, 0x01});
  nested.push_back(0x00);
  const std::vector<uint8_t> lone_null = {0x00};
  for (const auto& [path, serializer] : BothPaths()) {
    SCOPED_TRACE(path);
    // The structured binding is copied into an init-capture, because a structured binding cannot
    // itself be captured in C++17.
    auto touched_reading = [serializer = serializer](const std::vector<uint8_t>& message) {
      return StackBytesTouchedBy([&] {
        ByteBufferStreamReader reader(message.data(), message.size());
        EncodableValue value = serializer->ReadValue(&reader);
        // The nested message must be read to its end, showing that the depth limit was not hit
        // before the innermost null.
        EXPECT_EQ(reader.position(), message.size());
      });
    };
    // Reading a lone null measures the fixed cost of the thread and of one read, which is
    // subtracted from the deep read.
    const size_t shallow = touched_reading(lone_null);
    const size_t deep = touched_reading(nested);
    ASSERT_GT(deep, shallow);
    // Worked number: if the deep read touches 40,000 bytes more than the lone null, per level is
    // 40,000 / 128 = 312 bytes.
    const size_t per_level = (deep - shallow) / depth;
    std::cout << path << ": " << per_level << " stack bytes per nesting level\n";
#if defined(__SANITIZE_ADDRESS__)
    const size_t kBudget = 1024 * 1024;  // sanitizers inflate frames on purpose
#else
    const size_t kBudget = 256 * 1024;
#endif
    // Same budget as the probe test, but measured on both paths, including the direct one where
    // the probe reader cannot be used.
    EXPECT_LT(per_level * depth, kBudget);
  }
}
#endif  // defined(__unix__)

TEST(StandardCodecSerializerTest, DefaultInstanceIsOneObject) {
  // Two calls must return one object, the same address each time.
  EXPECT_EQ(&StandardCodecSerializer::GetInstance(), &StandardCodecSerializer::GetInstance());
}

}  // namespace
}  // namespace flutter
