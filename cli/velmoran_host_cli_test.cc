// velmoran-host, run in-process: the JSON and hex it reads, the text it prints, the annotated
// decoder, and calls into the plugin library this build makes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "channel/standard_method_codec.h"
#include "cli/host_command.h"
#include "cli/json_value.h"
#include "cli/message_annotation.h"
#include "cli/shared_library.h"
#include "codec/byte_streams.h"
#include "codec/encodable_value.h"
#include "codec/standard_codec_serializer.h"
#include "inspect/hex.h"
#include "inspect/value_text.h"
#include "tests/stderr_capture.h"

#if !defined(_WIN32)
#include "winver/winver_emulation.h"
#endif

namespace velmoran_host::cli {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using velmoran::FormatHex;
using velmoran::FormatValue;
using velmoran::ParsedHex;
using velmoran::ParseHex;

// Copied into a std::string so it can sit in the vectors of expected diagnostic lines below and
// compare equal, element by element, with the captured lines. Most malformed-input cases expect
// one copy of it for each read that runs past the end.
const std::string kInvalidRead(flutter::kInvalidReadDiagnostic);

// Serializes one value with the same standard codec serializer the tool uses. This makes expected
// bytes follow the codec itself rather than hand-written hex, and gives the round trip in
// Decode(Encode(v)).
std::vector<uint8_t> Encode(const EncodableValue& value) {
  std::vector<uint8_t> bytes;
  flutter::ByteBufferStreamWriter writer(&bytes);
  flutter::StandardCodecSerializer::GetInstance().WriteValue(value, &writer);
  return bytes;
}

// Reads one value from the start of the bytes. The reader does not fail here: short or malformed
// input is reported through diagnostic lines, which callers collect with StderrLinesOf.
EncodableValue Decode(const std::vector<uint8_t>& bytes) {
  flutter::ByteBufferStreamReader reader(bytes.data(), bytes.size());
  return flutter::StandardCodecSerializer::GetInstance().ReadValue(&reader);
}

// Malformed hex fails the current test with both the text and the parser's error. It still returns
// whatever bytes were parsed, so the test goes on and reports its other mismatches too.
std::vector<uint8_t> Bytes(const std::string& hex) {
  ParsedHex parsed = ParseHex(hex);
  EXPECT_TRUE(parsed.ok) << hex << ": " << parsed.error;
  return parsed.bytes;
}

// Wraps the elements in an EncodableList value, which keeps the nested expectations in the tables
// short.
EncodableValue List(std::initializer_list<EncodableValue> elements) {
  return EncodableValue(EncodableList(elements));
}

// Builds depth copies of open, then inner, then depth copies of close. For example, Nested("[", 2,
// "7", "]") gives "[[7]]". The tests use it to sit exactly on the 128-level limit and one level
// past it.
std::string Nested(const std::string& open, int depth, const std::string& inner,
                   const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// One run of the tool: what it printed, what it reported, and the library's own diagnostic lines.
struct ToolRun {
  // Assigned inside the capture lambda, so it is only meaningful once RunTool returns.
  int exit_code;
  std::string out;
  std::string err;
  // Lines captured while the tool ran, kept apart from err. This separates the tool's own one-line
  // reports from what the loaded code or the codec writes.
  std::vector<std::string> diagnostics;
};

// Runs the whole command in-process with string streams for standard input, output and error. A
// test can then compare exact text and exit codes. The default empty input means a command told to
// read "-" sees an empty stream.
ToolRun RunTool(const std::vector<std::string>& arguments, const HostEnvironment& environment,
                const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  ToolRun run;
  // The run struct is declared before the lambda because the lambda writes the exit code into it
  // while the capture is active.
  run.diagnostics = velmoran_testing::StderrLinesOf(
      [&] { run.exit_code = RunHostCommand(arguments, environment, in, out, err); });
  run.out = out.str();
  run.err = err.str();
  return run;
}

// A value-initialized environment, used when a command loads nothing or when --plugin names the
// library explicitly.
HostEnvironment NoPluginEnvironment() { return HostEnvironment{}; }

// The common case: the tests for encode, decode and bad options need no plugin library.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& input = "") {
  return RunTool(arguments, NoPluginEnvironment(), input);
}

// Bad input is reported on exactly one line, and nothing is printed as a result.
void ExpectOneLineReport(const ToolRun& run, int exit_code) {
  // Every one-line report also carries the expected nonzero exit code and leaves standard output
  // empty.
  EXPECT_EQ(run.exit_code, exit_code);
  EXPECT_EQ(run.out, "");
  // ASSERT rather than EXPECT, because the next check computes size() - 1, which would wrap around
  // on an empty string.
  ASSERT_FALSE(run.err.empty());
  // The only newline must be the last character. For "velmoran-host: x\n", of size 17, find
  // returns 16, which equals 17 - 1; a second line would put the first newline earlier.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_THAT(run.err, StartsWith("velmoran-host: "));
}

// --- JSON to values -----------------------------------------------------------------------

TEST(ParseJsonValueTest, MapsEachKindOfJsonToItsAlternative) {
  // Held as int64_t so that kInt32Max + 1 and kInt32Min - 1 in the table do not overflow. They
  // become the 64-bit values 2147483648 and -2147483649, which must read as the int64 alternative.
  const int64_t kInt32Max = std::numeric_limits<int32_t>::max();
  const int64_t kInt32Min = std::numeric_limits<int32_t>::min();
  // Each row pairs JSON text with the value expected from it. Note that "-0" is an integer and
  // reads as int32 0, while "2147483648.0" has a fraction and stays a double even though it is
  // integral.
  const struct {
    const char* json;
    EncodableValue expected;
  } kCases[] = {
      {"0", EncodableValue(int32_t{0})},
      {"-0", EncodableValue(int32_t{0})},
      {"2147483647", EncodableValue(static_cast<int32_t>(kInt32Max))},
      {"2147483648", EncodableValue(kInt32Max + 1)},
      {"-2147483648", EncodableValue(static_cast<int32_t>(kInt32Min))},
      {"-2147483649", EncodableValue(kInt32Min - 1)},
      {"9223372036854775807", EncodableValue(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808", EncodableValue(std::numeric_limits<int64_t>::min())},
      {"1.0", EncodableValue(1.0)},
      {"-0.5", EncodableValue(-0.5)},
      {"1e2", EncodableValue(100.0)},
      {"2147483648.0", EncodableValue(2147483648.0)},
      {"\"\"", EncodableValue(std::string())},
      {"\"10\"", EncodableValue("10")},
      {"\"caf\\u00e9 \\\"q\\\"\"", EncodableValue("caf\xc3\xa9 \"q\"")},
      {"true", EncodableValue(true)},
      {"false", EncodableValue(false)},
      {"null", EncodableValue()},
      {"[]", EncodableValue(EncodableList())},
      {"{}", EncodableValue(EncodableMap())},
      {" [1, 4294967296, 0.25, \"x\", null] ",
       List({EncodableValue(int32_t{1}), EncodableValue(int64_t{4294967296}), EncodableValue(0.25),
             EncodableValue("x"), EncodableValue()})},
      {R"({"b": [true, {"c": []}], "a": 2})",
       EncodableValue(EncodableMap{
           {EncodableValue("a"), EncodableValue(int32_t{2})},
           {EncodableValue("b"),
            List({EncodableValue(true),
                  EncodableValue(
                      EncodableMap{{EncodableValue("c"), EncodableValue(EncodableList())}})})}})},
      // The last of duplicate keys wins, as JSON readers generally do.
      {R"({"k": 1, "k": 2})",
       EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(int32_t{2})}})},
  };
  // SCOPED_TRACE puts the JSON text into every failure message from the loop body.
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.json);
    ParsedValue parsed = ParseJsonValue(row.json);
    // ASSERT stops this row only, since it returns from the loop body; a refused row does not
    // compare an empty value.
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // Checked on its own so that a value equal in number but of the wrong alternative shows as its
    // own failure. An example is int64 2147483647 where int32 is expected.
    EXPECT_EQ(parsed.value.index(), row.expected.index());
    EXPECT_EQ(parsed.value, row.expected);
  }
}

// Rows give the input and a phrase the one-line error must contain. "1e400" is refused as
// malformed rather than out of range: the range rule is about integers, and this number overflows
// a double.
TEST(ParseJsonValueTest, RefusesWhatTheWireCannotCarryAndMalformedText) {
  const struct {
    std::string json;
    const char* reason;
  } kCases[] = {
      {"9223372036854775808", "outside the signed 64-bit range"},
      {"18446744073709551615", "outside the signed 64-bit range"},
      {"-9223372036854775809", "outside the signed 64-bit range"},
      {"123456789012345678901234567890", "outside the signed 64-bit range"},
      {"[1, 18446744073709551616]", "outside the signed 64-bit range"},
      {"1e400", "malformed JSON"},
      {"", "malformed JSON"},
      {"   ", "malformed JSON"},
      {"[1,", "malformed JSON"},
      {"[1,]", "malformed JSON"},
      {"{\"a\" 1}", "malformed JSON"},
      {"{1: 2}", "malformed JSON"},
      {"nul", "malformed JSON"},
      {"'x'", "malformed JSON"},
      {"1 2", "malformed JSON"},
      {"\"\xff\"", "malformed JSON"},
      {Nested("[", 129, "", "]"), "nested deeper than 128"},
      {Nested("{\"a\": ", 129, "1", "}"), "nested deeper than 128"},
  };
  // The trace is cut to 40 characters because the nesting rows are over 250 characters long.
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.json.substr(0, 40));
    ParsedValue parsed = ParseJsonValue(row.json);
    EXPECT_FALSE(parsed.ok);
    EXPECT_THAT(parsed.error, HasSubstr(row.reason));
    // The error must be a single line, since the tool prints it as its one-line report.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

// 128 levels is the deepest the parser accepts. Encoding and decoding that value back without any
// diagnostic shows the parser's limit is no looser than what the serializer reads.
TEST(ParseJsonValueTest, TheDeepestAcceptedValueReadsBackWhole) {
  ParsedValue parsed = ParseJsonValue(Nested("[", 128, "7", "]"));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  std::vector<std::string> diagnostics;
  EncodableValue decoded;
  // Captured so that any line the serializer writes for the depth limit shows up as a non-empty
  // vector.
  diagnostics = velmoran_testing::StderrLinesOf([&] { decoded = Decode(Encode(parsed.value)); });
  EXPECT_THAT(diagnostics, IsEmpty());
  EXPECT_EQ(decoded, parsed.value);
}

// --- values to text and back -------------------------------------------------------------

// What prints as JSON reads back as the same value, so printed answers can be fed back in.
TEST(FormatValueTest, JsonFormsReadBackAsTheSameValue) {
  // Values picked to stress each JSON form. 1 << 33 = 8589934592 does not fit 32 bits, so it must
  // come back as int64. 2.0 must print with a fraction to come back as a double. The double max
  // and denorm_min test shortest round-trip printing. The string needs escaping for its quote,
  // newline and the control byte 0x1f, and carries two-byte UTF-8.
  const EncodableValue kValues[] = {
      EncodableValue(int32_t{-7}),
      EncodableValue(int64_t{1} << 33),
      EncodableValue(2.0),
      EncodableValue(-1.5e-7),
      EncodableValue(123456789.125),
      EncodableValue(std::numeric_limits<double>::max()),
      EncodableValue(std::numeric_limits<double>::denorm_min()),
      EncodableValue("\"quoted\"\n\x1f caf\xc3\xa9"),
      List({EncodableValue(), EncodableValue(false), List({EncodableValue(0.5)})}),
      EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(EncodableMap{})}}),
  };
  for (const EncodableValue& value : kValues) {
    std::string text = FormatValue(value);
    SCOPED_TRACE(text);
    ParsedValue parsed = ParseJsonValue(text);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // Equality of EncodableValue includes the alternative, so int32 7 and double 7.0 would not
    // match here.
    EXPECT_EQ(parsed.value, value);
  }
}

// --- encode -------------------------------------------------------------------------------

TEST(EncodeCommandTest, PrintsTheCodecBytesOfTheValue) {
  // Compared against Encode of the expected value. These rows check that parsing picks the right
  // alternatives, not specific bytes; -2147483649 must be encoded as int64.
  const struct {
    const char* json;
    EncodableValue value;
  } kCases[] = {
      {"null", EncodableValue()},
      {"-1", EncodableValue(int32_t{-1})},
      {"-2147483649", EncodableValue(int64_t{-2147483649})},
      {"0.5", EncodableValue(0.5)},
      {"\"getPlatformVersion\"", EncodableValue("getPlatformVersion")},
      {R"([1, [2.5], {"k": false}])",
       List({EncodableValue(int32_t{1}), List({EncodableValue(2.5)}),
             EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(false)}})})},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.json);
    // Each JSON text is passed as a single argument, with no standard input.
    ToolRun run = RunTool({"encode", row.json});
    EXPECT_EQ(run.exit_code, kExitOk);
    // The output is the hex form of the codec bytes followed by exactly one newline, and nothing
    // goes to err.
    EXPECT_EQ(run.out, FormatHex(Encode(row.value)) + "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(EncodeCommandTest, MatchesTheWireFormatByteForByte) {
  // A 254-byte string: type 07, marker fe, then the 16-bit size 254 as fe 00, then 254 bytes of
  // 78. 253 would still fit the one-byte size form, as the annotated decoder test shows.
  std::string x254_hex = "07 fe fe 00";
  for (int i = 0; i < 254; ++i) x254_hex += " 78";
  // Fixed bytes, read as in the annotated tests. In "0d 01 07 01 61 03 01 00 00 00", 0d is a map
  // of size 01, 07 01 61 is the one-byte key, and 03 is an int32 whose four little-endian bytes
  // hold 1. "[1.0]" is padded with five zeros so that the double starts at offset 8.
  const struct {
    std::string json;
    std::string hex;
  } kCases[] = {
      {R"({"a": 1})", "0d 01 07 01 61 03 01 00 00 00"},
      {"[1.0]", "0c 01 06 00 00 00 00 00 00 00 00 00 00 00 f0 3f"},
      {"4294967296", "04 00 00 00 00 01 00 00 00"},
      {"\"\"", "07 00"},
      // 254 bytes take the 0xFE size form.
      {"\"" + std::string(254, 'x') + "\"", x254_hex},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.json.substr(0, 20));
    ToolRun run = RunTool({"encode", row.json});
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, row.hex + "\n");
  }
}

TEST(EncodeCommandTest, ReadsJsonFromStandardInputOrSplitOverArguments) {
  // With "-" the JSON comes from standard input and may span lines; here the newline sits inside
  // the object.
  EXPECT_EQ(RunTool({"encode", "-"}, "{\"a\":\n 1}\n").out, "0d 01 07 01 61 03 01 00 00 00\n");
  // As the shell splits [1, 2] without quotes.
  EXPECT_EQ(RunTool({"encode", "[1,", "2]"}).out, RunTool({"encode", "[1, 2]"}).out);
}

// --- decode -------------------------------------------------------------------------------

struct AnnotationCase {
  // Shown by SCOPED_TRACE so a failing row can be found.
  const char* name;
  // Chooses how the bytes are read: as a run of plain values, as a method call, or as a response
  // envelope.
  MessageLayout layout;
  std::vector<uint8_t> bytes;
  // The exact expected text. Each line has the offset right-aligned to the widest offset, two
  // spaces plus two more per nesting level, then the label, type and details.
  std::string lines;
  // Expected captured lines, in order; most rows expect none.
  std::vector<std::string> diagnostics;
};

// Runs the annotated writer on each row and requires both the printed text and the captured
// diagnostics to match exactly.
void ExpectAnnotations(const std::vector<AnnotationCase>& cases) {
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::ostringstream out;
    auto diagnostics = velmoran_testing::StderrLinesOf(
        [&] { WriteAnnotatedMessage(row.bytes.data(), row.bytes.size(), row.layout, out); });
    EXPECT_EQ(out.str(), row.lines);
    EXPECT_EQ(diagnostics, row.diagnostics);
  }
}

// Takes a by value, so the caller's vector is not changed and the appended copy is returned.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Padding is counted from the message start. A lone double has its type at 0, so it pads 7 bytes
// at offset 1 to start at 8; inside a list its type is at 2, so it pads 5 at 3. The typed lists
// align their data after the size byte: int32 data at 2 pads 2 to reach 4, and the float32 list at
// 12 pads 2 at 14 to reach 16.
TEST(AnnotatedDecoderTest, ShowsSizeFormsPaddingAndNesting) {
  // One byte past the largest one-byte size, which switches to the fe marker with a 16-bit size.
  const std::string x254(254, 'x');
  const std::string x253(253, 'x');
  ExpectAnnotations({
      {"double alone: 7 bytes of padding",
       MessageLayout::kValues,
       Encode(EncodableValue(1.0)),
       "0  type 6 double, padding 7 at 1: 1.0\n",
       {}},
      {"double in a list: padding counts from the message start",
       MessageLayout::kValues,
       Bytes("0c 01 06 00 00 00 00 00 00 00 00 00 00 00 f0 3f"),
       "0  type 12 list, size 1 (1-byte form)\n"
       "2    [0] type 6 double, padding 5 at 3: 1.0\n",
       {}},
      {"map",
       MessageLayout::kValues,
       Bytes("0d 01 07 01 61 03 01 00 00 00"),
       "0  type 13 map, size 1 (1-byte form)\n"
       "2    key[0] type 7 string, size 1 (1-byte form): \"a\"\n"
       "5    value[0] type 3 int32: 1\n",
       {}},
      {"253 bytes: still the 1-byte form",
       MessageLayout::kValues,
       Encode(EncodableValue(x253)),
       "0  type 7 string, size 253 (1-byte form): \"" + x253 + "\"\n",
       {}},
      {"254 bytes: the 0xFE form",
       MessageLayout::kValues,
       Encode(EncodableValue(x254)),
       "0  type 7 string, size 254 (0xFE + 16-bit form): \"" + x254 + "\"\n",
       {}},
      {"a size in a longer form than needed",
       MessageLayout::kValues,
       Bytes("08 ff 02 00 00 00 05 06"),
       "0  type 8 uint8 list, size 2 (0xFF + 32-bit form): uint8[5, 6]\n",
       {}},
      {"typed lists align after the size",
       MessageLayout::kValues,
       Bytes("09 02 00 00 01 00 00 00 02 00 00 00 0e 01 00 00 00 00 80 3f"),
       " 0  type 9 int32 list, size 2 (1-byte form), padding 2 at 2: int32[1, 2]\n"
       "12  type 14 float32 list, size 1 (1-byte form), padding 2 at 14: float32[1.0]\n",
       {}},
      {"second form of the string type",
       MessageLayout::kValues,
       Bytes("05 03 31 32 33"),
       "0  type 5 string, size 3 (1-byte form): \"123\"\n",
       {}},
      {"values after the first, at every depth",
       MessageLayout::kValues,
       Bytes("0c 02 0c 01 01 04 ff ff ff ff ff ff ff ff 02 00"),
       " 0  type 12 list, size 2 (1-byte form)\n"
       " 2    [0] type 12 list, size 1 (1-byte form)\n"
       " 4      [0] type 1 true: true\n"
       " 5    [1] type 4 int64: -1\n"
       "14  type 2 false: false\n"
       "15  type 0 null: null\n",
       {}},
  });
}

TEST(AnnotatedDecoderTest, ShowsWhatTheLibraryDoesWithMalformedInput) {
  // The exact line the serializer writes for the unknown type byte 0x0f in the second row.
  const std::string kUnknown15 = "Unknown type in StandardCodecSerializer::ReadValueOfType: 15";
  // 129 copies of "0c 01", a list of one element each, 258 bytes in all, with the k-th copy at
  // offset 2k.
  std::vector<uint8_t> too_deep;
  for (int i = 0; i < 129; ++i) too_deep = Concat(too_deep, Bytes("0c 01"));
  // The 128th list sits at offset 254 with 2 + 127 * 2 spaces of indent. The 129th, at 256, is not
  // read. Its size byte 01, at 257, is then read as a top-level true.
  std::string too_deep_last_lines = "254" + std::string(2 + 127 * 2, ' ') +
                                    "[0] type 12 list, size 1 (1-byte form)\n"
                                    "256" +
                                    std::string(2 + 128 * 2, ' ') +
                                    "[0] type 12 list, not read: nested deeper than 128\n"
                                    "257  type 1 true: true\n";

  // A failed read leaves the position where it was, so the bytes after it are read again as
  // values. In "03 01 02" the int32 needs 4 bytes but only 2 remain, so 01 and 02 then read as
  // true and false. Likewise, in "07 05 61" the refused string leaves 61 to be read as the unknown
  // type 97.
  ExpectAnnotations({
      {"empty message",
       MessageLayout::kValues,
       {},
       "0  type 0 null, read past the end: null\n",
       {kInvalidRead}},
      {"unknown type byte: read as null, nothing consumed",
       MessageLayout::kValues,
       Bytes("0f 01"),
       "0  type 15 unknown, not a type of the format, read as null: null\n"
       "1  type 1 true: true\n",
       {kUnknown15}},
      {"list announcing more elements than bytes are left",
       MessageLayout::kValues,
       Bytes("0c 03"),
       "0  type 12 list, size 3 (1-byte form), refused: announces 3 elements, 0 bytes left\n",
       {kInvalidRead}},
      {"list whose bytes run out",
       MessageLayout::kValues,
       Bytes("0c 02 03 01 00 00 00"),
       "0  type 12 list, size 2 (1-byte form), stopped after 1 of 2 elements: the bytes ran "
       "out\n"
       "2    [0] type 3 int32: 1\n",
       {kInvalidRead}},
      {"map whose bytes run out after a whole entry",
       MessageLayout::kValues,
       Bytes("0d 02 03 01 00 00 00 01"),
       "0  type 13 map, size 2 (1-byte form), stopped after 1 of 2 entries: the bytes ran out\n"
       "2    key[0] type 3 int32: 1\n"
       "7    value[0] type 1 true: true\n",
       {kInvalidRead}},
      {"map announcing more entries than bytes are left",
       MessageLayout::kValues,
       Bytes("0d 02 00"),
       "0  type 13 map, size 2 (1-byte form), refused: announces 2 entries, 1 byte left\n"
       "2  type 0 null: null\n",
       {kInvalidRead}},
      {"string announcing more bytes than are left",
       MessageLayout::kValues,
       Bytes("07 05 61"),
       "0  type 7 string, size 5 (1-byte form), refused: announces 5 bytes, 1 left: \"\"\n"
       "2  type 97 unknown, not a type of the format, read as null: null\n",
       {kInvalidRead, "Unknown type in StandardCodecSerializer::ReadValueOfType: 97"}},
      {"size cut short",
       MessageLayout::kValues,
       Bytes("07 fe 03"),
       "0  type 7 string, size 0 (0xFE + 16-bit form), size read past the end: \"\"\n"
       "2  type 3 int32, read past the end at 3: 0\n",
       {kInvalidRead, kInvalidRead}},
      {"int32 cut short: a failed read leaves the position, so its bytes read as values",
       MessageLayout::kValues,
       Bytes("03 01 02"),
       "0  type 3 int32, read past the end at 1: 0\n"
       "1  type 1 true: true\n"
       "2  type 2 false: false\n",
       {kInvalidRead}},
      {"empty typed list whose padding runs past the end",
       MessageLayout::kValues,
       Bytes("0b 00"),
       "0  type 11 float64 list, size 0 (1-byte form), padding 6 at 2, read past the end at 8: "
       "float64[]\n",
       {kInvalidRead}},
  });

  // The list the reader refuses leaves its size byte unread, which then reads as true.
  std::ostringstream out;
  // Run outside ExpectAnnotations because only the tail of the 130-line output is compared.
  auto diagnostics = velmoran_testing::StderrLinesOf([&] {
    WriteAnnotatedMessage(too_deep.data(), too_deep.size(), MessageLayout::kValues, out);
  });
  EXPECT_THAT(diagnostics,
              ElementsAre("Nesting deeper than 128 in StandardCodecSerializer::ReadValueOfType"));
  std::string text = out.str();
  // 129 list lines plus the one top-level true give 130 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 130);
  ASSERT_GE(text.size(), too_deep_last_lines.size());
  // Compares only the last lines, which hold the limit; the first 127 lines differ only by offset
  // and indent.
  EXPECT_EQ(text.substr(text.size() - too_deep_last_lines.size()), too_deep_last_lines);
}

// The codec's own encoders make the input, so the labels follow the method codec's layout. In the
// first row, the 18-character name takes offsets 0 to 19 with its type and size byte, the null
// arguments sit at 20, and the appended 01 at 21 is labelled extra.
TEST(AnnotatedDecoderTest, ReadsMethodCallsAndEnvelopesAsTheMethodCodecDoes) {
  // The message codec instance shared by every row below.
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  // Encodes as an int32 list, type 9. At offset 5 of the error envelope, its data must start at 8,
  // so 1 byte of padding at 7.
  EncodableValue details(std::vector<int32_t>{7});
  EncodableValue ten("10");
  ExpectAnnotations({
      {"call without arguments, and a byte the codec ignores",
       MessageLayout::kMethodCall,
       Concat(*codec.EncodeMethodCall(flutter::MethodCall<>("getPlatformVersion", nullptr)),
              {0x01}),
       " 0  method type 7 string, size 18 (1-byte form): \"getPlatformVersion\"\n"
       "20  arguments type 0 null: null\n"
       "21  extra type 1 true: true\n",
       {}},
      {"call whose name is not a string: the codec reads no arguments",
       MessageLayout::kMethodCall,
       Bytes("03 01 00 00 00 07 00"),
       "0  method type 3 int32, not a string, so no method call: 1\n"
       "5  extra type 7 string, size 0 (1-byte form): \"\"\n",
       {}},
      {"success envelope",
       MessageLayout::kEnvelope,
       *codec.EncodeSuccessEnvelope(&ten),
       "0  flag 0 (success)\n"
       "1  result type 7 string, size 2 (1-byte form): \"10\"\n",
       {}},
      {"error envelope with an empty message and details",
       MessageLayout::kEnvelope,
       *codec.EncodeErrorEnvelope("E", "", &details),
       "0  flag 1 (error)\n"
       "1  code type 7 string, size 1 (1-byte form): \"E\"\n"
       "4  message type 0 null: null\n"
       "5  details type 9 int32 list, size 1 (1-byte form), padding 1 at 7: int32[7]\n",
       {}},
      {"no envelope: the codec stops at the flag",
       MessageLayout::kEnvelope,
       Bytes("02 01"),
       "0  flag 2 (not an envelope)\n"
       "1  extra type 1 true: true\n",
       {}},
      {"empty response",
       MessageLayout::kEnvelope,
       {},
       "0  flag 0 (success), read past the end\n"
       "0  result type 0 null, read past the end: null\n",
       {kInvalidRead, kInvalidRead}},
  });
}

// Hex is accepted with a 0x prefix, split over several arguments, or spread over standard input
// with spaces and newlines. --as value, in either spelling, gives the same text as no --as.
TEST(DecodeCommandTest, ReadsHexFromArgumentsOrStandardInput) {
  const std::string kExpected =
      "0  type 12 list, size 1 (1-byte form)\n"
      "2    [0] type 6 double, padding 5 at 3: 1.0\n";
  // The same bytes as the "double in a list" annotation case, so kExpected repeats that case's
  // text.
  const std::string kHex = "0c 01 06 00 00 00 00 00 00 00 00 00 00 00 f0 3f";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
  } kCases[] = {
      {"one argument", {"decode", kHex}, ""},
      {"split by the shell", {"decode", "0x0c01", "06000000000000", "00", "00000000f03f"}, ""},
      {"standard input", {"decode", "-"}, "0c01 06000000000000\n0000000000 f03f\n"},
      {"--as value", {"decode", "--as", "value", kHex}, ""},
      {"--as=value", {"decode", "--as=value", kHex}, ""},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    ToolRun run = RunTool(row.arguments, row.input);
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, kExpected);
    EXPECT_EQ(run.err, "");
  }
}

// --- the command line ---------------------------------------------------------------------

TEST(CommandLineTest, HelpPrintsTheUsage) {
  // --help is honoured anywhere, even after a command's operands, and prints the usage with exit
  // code kExitOk and no report.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"},
                                                    {"-h"},
                                                    {"help"},
                                                    {"call", "--help"},
                                                    {"decode", "00", "--help"}}) {
    SCOPED_TRACE(arguments.back());
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, UsageText());
    EXPECT_EQ(run.err, "");
  }
  EXPECT_THAT(UsageText(), HasSubstr("velmoran-host call"));
  EXPECT_THAT(UsageText(), HasSubstr("velmoran-host decode"));
  EXPECT_THAT(UsageText(), HasSubstr("velmoran-host encode"));
}

// Each row must exit with kExitUsage and a one-line report containing the phrase. "0d1" is refused
// for its odd count of digits, and "--windows-version 6" because a minor part is required.
TEST(CommandLineTest, BadInputGetsOneLineAndExitCodeOne) {
  const struct {
    std::vector<std::string> arguments;
    const char* report;
  } kCases[] = {
      {{}, "no command"},
      {{"frob"}, "unknown command \"frob\""},
      {{"encode", "--as", "call", "1"}, "encode has no option --as"},
      {{"decode", "--plugin", "x", "00"}, "decode has no option --plugin"},
      {{"call", "--bogus", "m"}, "call has no option --bogus"},
      {{"call", "--channel", "a", "--channel=b", "m"}, "--channel is given twice"},
      {{"call", "m", "--plugin"}, "--plugin needs a value"},
      {{"call"}, "call needs a METHOD"},
      {{"encode"}, "encode needs JSON"},
      {{"decode"}, "decode needs HEX"},
      {{"decode", "--as", "blob", "00"}, "--as takes value, call or envelope, not \"blob\""},
      {{"encode", "[1,"}, "malformed JSON"},
      {{"encode", "18446744073709551615"}, "outside the signed 64-bit range"},
      {{"decode", "0d1"}, "malformed hex"},
      {{"decode", "0d", "0g"}, "malformed hex"},
      {{"call", "m", "{\"a\":"}, "ARGS: malformed JSON"},
      {{"call", "--windows-version", "6", "m"}, "--windows-version"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.report);
    ToolRun run = RunTool(row.arguments);
    ExpectOneLineReport(run, kExitUsage);
    EXPECT_THAT(run.err, HasSubstr(row.report));
  }
}

// Operands that start with a dash are not options: negative numbers, and "--" ends options.
TEST(CommandLineTest, OnlyDoubleDashWordsAreOptions) {
  // "-1" is taken as the JSON number, not as an option. After "--", "\"--as\"" is the JSON string
  // --as.
  EXPECT_EQ(RunTool({"encode", "-1"}).out, FormatHex(Encode(EncodableValue(int32_t{-1}))) + "\n");
  EXPECT_EQ(RunTool({"encode", "--", "\"--as\""}).out,
            FormatHex(Encode(EncodableValue("--as"))) + "\n");
}

// Accepts major.minor with an optional service pack. Leading zeros are allowed, as in "006.03".
// The largest values are 4294967295 for major and minor and 65535 for the service pack, and an
// absent service pack reads as 0.
TEST(WindowsVersionTest, ReadsMajorMinorAndServicePack) {
  const struct {
    const char* text;
    uint32_t major;
    uint32_t minor;
    uint16_t service_pack;
  } kCases[] = {
      {"10.0", 10, 0, 0},
      {"6.1.1", 6, 1, 1},
      {"0.0.0", 0, 0, 0},
      {"006.03", 6, 3, 0},
      {"4294967295.4294967295.65535", 4294967295u, 4294967295u, 65535},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.text);
    WindowsVersion version;
    std::string error;
    ASSERT_TRUE(ParseWindowsVersion(row.text, &version, &error)) << error;
    EXPECT_EQ(version.major, row.major);
    EXPECT_EQ(version.minor, row.minor);
    EXPECT_EQ(version.service_pack_major, row.service_pack);
  }
}

TEST(WindowsVersionTest, RefusesAnythingElse) {
  // Refused: one field, empty or fourth fields, signs, spaces, hex, and one past each maximum
  // (4294967296 and 65536). Every refusal must come with a non-empty error.
  for (const char* text : {"", "6", "6.", ".1", "6.1.", "6.1.1.1", "a.b", "6.-1", "+6.1", " 6.1",
                           "6.1 ", "4294967296.0", "6.4294967296", "6.1.65536", "0x6.1"}) {
    SCOPED_TRACE(text);
    WindowsVersion version;
    std::string error;
    EXPECT_FALSE(ParseWindowsVersion(text, &version, &error));
    EXPECT_FALSE(error.empty());
  }
}

// --- call, against the plugin library this build makes -------------------------------------

class CallCommandTest : public ::testing::Test {
 protected:
  // The three fields are the executable's directory, the library file name looked for beside it,
  // and the built library path. Empty first fields leave only the built path.
  static HostEnvironment BuiltPlugin() {
    return HostEnvironment{"", "", VELMORAN_TEST_PLUGIN_PATH};
  }

#if !defined(_WIN32)
  // Saves the emulated version before the test. The destructor resets it, so a test that fails
  // midway does not leave another version for the next test.
  CallCommandTest() : version_before_(VelmoranGetEmulatedWindowsVersion()) {}
  ~CallCommandTest() override { VelmoranResetEmulatedWindowsVersion(); }

  // The tool puts back the version the emulated system reported before it.
  void ExpectVersionRestored() const {
    // The tool must put back each of the four fields it may have changed, not only major and
    // minor.
    VelmoranWindowsVersion now = VelmoranGetEmulatedWindowsVersion();
    EXPECT_EQ(now.major_version, version_before_.major_version);
    EXPECT_EQ(now.minor_version, version_before_.minor_version);
    EXPECT_EQ(now.build_number, version_before_.build_number);
    EXPECT_EQ(now.service_pack_major, version_before_.service_pack_major);
  }

  // Set once in the constructor and compared after every call.
  VelmoranWindowsVersion version_before_;
#endif
};

#if !defined(_WIN32)
// The answers seen here: 10.0 and 11.0 give "10", 6.2 and 6.3 give "8", 6.1 gives "7", and 6.0 or
// lower gives the empty string, with the service pack making no difference. Answers print as JSON
// strings.
TEST_F(CallCommandTest, AnswersGetPlatformVersionForTheEmulatedWindows) {
  const struct {
    const char* version;
    const char* answer;
  } kCases[] = {
      {"10.0", "\"10\"\n"}, {"11.0", "\"10\"\n"}, {"6.3", "\"8\"\n"},
      {"6.2", "\"8\"\n"},   {"6.1", "\"7\"\n"},   {"6.1.1", "\"7\"\n"},
      {"6.0.2", "\"\"\n"},  {"6.0", "\"\"\n"},    {"5.1.3", "\"\"\n"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.version);
    // The version is passed per row, and ExpectVersionRestored then checks it did not outlast the
    // run.
    ToolRun run =
        RunTool({"call", "--windows-version", row.version, "getPlatformVersion"}, BuiltPlugin());
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, row.answer);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.diagnostics, IsEmpty());
    ExpectVersionRestored();
  }
}

// Uses --plugin with an empty environment instead of BuiltPlugin. The answer for 6.2 stays "8"
// whatever the JSON arguments are.
TEST_F(CallCommandTest, ArgumentsDoNotChangeTheAnswer) {
  for (const char* arguments : {"null", "{\"a\": [1, 2.5]}", "[\"x\"]", "\"text\""}) {
    SCOPED_TRACE(arguments);
    ToolRun run = RunTool({"call", "--windows-version=6.2", "--plugin", VELMORAN_TEST_PLUGIN_PATH,
                           "getPlatformVersion", arguments},
                          NoPluginEnvironment());
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, "\"8\"\n");
  }
}
#endif

TEST_F(CallCommandTest, OtherMethodsAreNotImplemented) {
  // Method names are matched exactly: a change of case or a trailing space makes the call unknown.
  // An unknown method still exits kExitOk, printing "not implemented".
  for (const char* method : {"getplatformversion", "getPlatformVersion ", "", "foo"}) {
    SCOPED_TRACE(method);
    ToolRun run = RunTool({"call", method}, BuiltPlugin());
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, "not implemented\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(CallCommandTest, AChannelNobodyListensOnIsAnsweredByTheEngine) {
  // The engine's own answer prints like any answer and exits kExitOk. A single line on err says
  // who answered.
  ToolRun run = RunTool({"call", "--channel", "elsewhere", "getPlatformVersion"}, BuiltPlugin());
  EXPECT_EQ(run.exit_code, kExitOk);
  EXPECT_EQ(run.out, "not implemented\n");
  EXPECT_EQ(
      run.err,
      "velmoran-host: nothing listens on channel \"elsewhere\"; the engine answered for it\n");
}

TEST_F(CallCommandTest, FindsThePluginBesideTheExecutableFirst) {
  // find_last_of accepts either separator, so the split works for both Windows and POSIX paths.
  std::string plugin = VELMORAN_TEST_PLUGIN_PATH;
  std::string directory = plugin.substr(0, plugin.find_last_of("/\\"));
  std::string file_name = plugin.substr(plugin.find_last_of("/\\") + 1);
  // The library beside the executable is tried before the built path. In the first row the built
  // path names a library without the entry point, so success can only come from the file found
  // beside the executable. With neither present, the run exits kExitLoadFailure.
  const struct {
    const char* name;
    HostEnvironment environment;
    int exit_code;
  } kCases[] = {
      // The built path names a library without the entry point: only the one beside answers.
      {"beside the executable", {directory, file_name, VELMORAN_TEST_HOST_LIBRARY_PATH}, kExitOk},
      {"not beside it: the built one", {directory, "absent-plugin.so", plugin}, kExitOk},
      {"no executable directory: the built one", {"", file_name, plugin}, kExitOk},
      {"neither", {directory, "absent-plugin.so", ""}, kExitLoadFailure},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    ToolRun run = RunTool({"call", "unknownMethod"}, row.environment);
    EXPECT_EQ(run.exit_code, row.exit_code);
    if (row.exit_code == kExitOk) {
      EXPECT_EQ(run.out, "not implemented\n");
    } else {
      ExpectOneLineReport(run, row.exit_code);
    }
  }
}

TEST_F(CallCommandTest, LibrariesThatCannotServeAreRefusedWithExitCodeTwo) {
  // Each failure to load exits kExitLoadFailure, and the one-line report must name the path given.
  // __FILE__ is a source file, not a library.
  const struct {
    const char* name;
    std::string plugin;
    const char* report;
  } kCases[] = {
      {"missing", "/nonexistent/velmoran_plugin_library", "no plugin library at "},
      {"not a library", __FILE__, "cannot load "},
      {"without the entry point", VELMORAN_TEST_HOST_LIBRARY_PATH,
       "does not export VelmoranPluginRegisterWithRegistrar"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    ToolRun run = RunTool({"call", "--plugin", row.plugin, "getPlatformVersion"}, BuiltPlugin());
    ExpectOneLineReport(run, kExitLoadFailure);
    EXPECT_THAT(run.err, HasSubstr(row.report));
    EXPECT_THAT(run.err, HasSubstr(row.plugin));
  }
}

// Input is checked before anything is loaded, so a bad call sets nothing up.
TEST_F(CallCommandTest, BadInputIsRefusedBeforeLoading) {
  // These arguments are refused with kExitUsage even though a working plugin is available, because
  // checking happens before loading.
  const struct {
    std::vector<std::string> arguments;
    const char* report;
  } kCases[] = {
      {{"call", "getPlatformVersion", "[1,"}, "ARGS: malformed JSON"},
      {{"call", "getPlatformVersion", "-9223372036854775809"}, "outside the signed 64-bit"},
      {{"call", "--windows-version", "6.x", "getPlatformVersion"}, "--windows-version"},
      {{"call", "--windows-version", "6.1.1.1", "getPlatformVersion"}, "--windows-version"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.report);
    ToolRun run = RunTool(row.arguments, BuiltPlugin());
    ExpectOneLineReport(run, kExitUsage);
    EXPECT_THAT(run.err, HasSubstr(row.report));
  }
}

// --- call, against a plugin that answers what a well-made plugin never does ----------------

HostEnvironment MisbehavingPlugin() {
  // A short timeout makes the "silent" channel fail fast. The reports below quote "within 50 ms"
  // from it.
  HostEnvironment environment{"", "", VELMORAN_TEST_MISBEHAVING_PLUGIN_PATH};
  environment.answer_timeout = std::chrono::milliseconds(50);
  return environment;
}

// An error envelope prints as "error " followed by a JSON object of code, message and details. An
// empty answer prints as null, and a typed list in its non-JSON form.
TEST(CallAnswerTest, PrintsEveryKindOfAnswer) {
  const struct {
    const char* channel;
    const char* out;
  } kCases[] = {
      {"error", "error {\"code\": \"E\", \"message\": \"M\", \"details\": [7]}\n"},
      {"empty", "null\n"},
      {"typed", "int32[5]\n"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.channel);
    // The plugin picks its behaviour by channel name, so each row only changes --channel.
    ToolRun run = RunTool({"call", "--channel", row.channel, "anyMethod"}, MisbehavingPlugin());
    EXPECT_EQ(run.exit_code, kExitOk);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
  }
}

TEST(CallAnswerTest, WrongAnswersGetExitCodeThree) {
  // Each row exits kExitPluginFault with exactly one report line. The wrong answer bytes are shown
  // in hex. With "twice" the first answer is still printed before the fault is reported.
  const struct {
    const char* channel;
    const char* out;
    const char* report;
  } kCases[] = {
      {"garbage", "", "velmoran-host: the answer is not a response envelope: 02 01\n"},
      {"silent", "", "velmoran-host: no answer on channel \"silent\" within 50 ms\n"},
      // The first answer counts; the second is the engine misuse the host reports.
      {"twice", "true\n", "velmoran-host: the plugin misused the engine: "},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.channel);
    ToolRun run = RunTool({"call", "--channel", row.channel, "anyMethod"}, MisbehavingPlugin());
    EXPECT_EQ(run.exit_code, kExitPluginFault);
    EXPECT_EQ(run.out, row.out);
    EXPECT_THAT(run.err, StartsWith(row.report));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// The tool runs the platform thread's loop while it waits, and an answer given on another thread
// ends the wait as it comes.
TEST(CallAnswerTest, AnAnswerFromAnotherThreadEndsTheWaitAtOnce) {
  HostEnvironment environment = MisbehavingPlugin();
  // Raised to 30 s, so finishing in under 10 s shows the answer, not the timeout, ended the wait.
  environment.answer_timeout = std::chrono::seconds(30);
  const auto start = std::chrono::steady_clock::now();
  ToolRun run = RunTool({"call", "--channel", "late", "anyMethod"}, environment);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(run.exit_code, kExitOk);
  EXPECT_EQ(run.out, "true\n");
  EXPECT_EQ(run.err, "");
}

TEST(CallAnswerTest, ASendOffThePlatformThreadIsReported) {
  // The answer that did arrive is printed before the misuse is reported, and the exit code is
  // still kExitPluginFault.
  ToolRun run = RunTool({"call", "--channel", "off-thread", "anyMethod"}, MisbehavingPlugin());
  EXPECT_EQ(run.exit_code, kExitPluginFault);
  EXPECT_EQ(run.out, "null\n");
  EXPECT_EQ(run.err,
            "velmoran-host: the plugin misused the engine: FlutterDesktopMessengerSend called off "
            "the platform thread\n");
}

TEST(CallAnswerTest, TheRegistrationFunctionIsChosenWithEntry) {
  // Built path only, so the registration function named by --entry decides whether the load
  // succeeds.
  HostEnvironment stream_plugin{"", "", VELMORAN_TEST_STREAM_PLUGIN_PATH};
  // With the stream plugin's function, cancel without an active stream answers with that plugin's
  // error, printed as call prints error envelopes.
  ToolRun run = RunTool({"call", "--entry", "VelmoranStreamTestPluginRegisterWithRegistrar",
                         "--channel", "velmoran_test/events", "cancel"},
                        stream_plugin);
  EXPECT_EQ(run.exit_code, kExitOk);
  EXPECT_EQ(run.out,
            "error {\"code\": \"error\", \"message\": \"No active stream to cancel\", "
            "\"details\": null}\n");
  EXPECT_EQ(run.err, "");

  // The default names the product plugin's function, which the stream plugin does not have.
  run = RunTool({"call", "--channel", "velmoran_test/events", "cancel"}, stream_plugin);
  ExpectOneLineReport(run, kExitLoadFailure);
  EXPECT_THAT(run.err, HasSubstr("does not export VelmoranPluginRegisterWithRegistrar"));
}

// --- listen and send, against the tests' stream plugin --------------------------------------

constexpr char kStreamEntry[] = "VelmoranStreamTestPluginRegisterWithRegistrar";

class StreamCommandTest : public ::testing::Test {
 protected:
  // Loads the stream plugin in the test process to reach its counter function. Both failures use
  // EXPECT, and Run then skips the counts when the function was not found.
  StreamCommandTest() {
    std::string error;
    library_ = SharedLibrary::Load(VELMORAN_TEST_STREAM_PLUGIN_PATH, &error);
    EXPECT_NE(library_, nullptr) << error;
    if (library_ != nullptr) {
      get_counts_ =
          library_->FindFunction<void (*)(int32_t*, int32_t*)>("VelmoranStreamTestPluginGetCounts");
    }
    EXPECT_NE(get_counts_, nullptr);
  }

  // Runs the command with the stream plugin and its registration function, and tells how often
  // the plugin's stream handler saw listen and cancel meanwhile.
  ToolRun Run(const std::string& command, std::vector<std::string> arguments,
              std::pair<int32_t, int32_t>* handler_calls = nullptr, const std::string& input = "") {
    // Puts the command, --entry and the stream entry point in front of the caller's arguments. For
    // example, Run("send", {"velmoran_test/echo", "1"}) runs "send --entry
    // VelmoranStreamTestPluginRegisterWithRegistrar velmoran_test/echo 1".
    arguments.insert(arguments.begin(), {command, "--entry", kStreamEntry});
    int32_t listens = 0;
    int32_t cancels = 0;
    // Counters are read before and after the run and subtracted, so calls from earlier tests do
    // not count.
    if (get_counts_ != nullptr) get_counts_(&listens, &cancels);
    ToolRun run =
        RunTool(arguments, HostEnvironment{"", "", VELMORAN_TEST_STREAM_PLUGIN_PATH}, input);
    int32_t listens_after = 0;
    int32_t cancels_after = 0;
    if (get_counts_ != nullptr) get_counts_(&listens_after, &cancels_after);
    // The pair is (listens, cancels) made during this run only. Without the counter function both
    // differences are 0.
    if (handler_calls != nullptr)
      *handler_calls = {listens_after - listens, cancels_after - cancels};
    return run;
  }

  // Kept open for the test's lifetime so get_counts_ stays callable.
  std::unique_ptr<SharedLibrary> library_;
  // Null when the library or the function was not found.
  void (*get_counts_)(int32_t*, int32_t*) = nullptr;
};

// The ARGS JSON tells the test plugin which events to send, whether to send an error and whether
// to end. A stream that ends by itself is never cancelled, (1, 0). Stopping through --count or
// --seconds cancels, (1, 1). A refusal answer is printed as one error line and nothing is
// cancelled.
TEST_F(StreamCommandTest, ListenPrintsEachEventUntilTheStreamEndsOrTheLimit) {
  const std::string kStream = "velmoran_test/events";
  const std::string kThree = R"({"events": ["10", {"a": [1, 2.5]}, null]})";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* out;
    std::pair<int32_t, int32_t> handler_calls;  // listen, cancel
  } kCases[] = {
      {"to the end of the stream",
       {kStream, R"({"events": ["10", 3], "error": ["E", "M", [7]], "end": true})"},
       "\"10\"\n3\nerror {\"code\": \"E\", \"message\": \"M\", \"details\": [7]}\n",
       {1, 0}},
      {"an error event without details",
       {kStream, R"({"error": ["E", ""], "end": true})"},
       "error {\"code\": \"E\", \"message\": \"\", \"details\": null}\n",
       {1, 0}},
      {"--count stops and cancels",
       {"--count", "2", kStream, kThree},
       "\"10\"\n{\"a\": [1, 2.5]}\n",
       {1, 1}},
      {"--count 0", {"--count=0", kStream, kThree}, "", {1, 1}},
      {"--count reached with the end: nothing to cancel",
       {"--count", "2", kStream, R"({"events": [1, 2], "end": true})"},
       "1\n2\n",
       {1, 0}},
      {"--count beyond the end",
       {"--count", "5", kStream, R"({"events": [1], "end": true})"},
       "1\n",
       {1, 0}},
      {"--seconds",
       {"--seconds", "0.05", kStream, kThree},
       "\"10\"\n{\"a\": [1, 2.5]}\nnull\n",
       {1, 1}},
      {"--seconds 0 still prints what came with listen",
       {"--seconds", "0", kStream, kThree},
       "\"10\"\n{\"a\": [1, 2.5]}\nnull\n",
       {1, 1}},
      {"ARGS from standard input", {"--count", "1", kStream, "-"}, "\"10\"\n", {1, 1}},
      {"refused: the error is the one line, and nothing is cancelled",
       {kStream, R"({"refuse": ["busy", "try later", {"retry": 2}]})"},
       "error {\"code\": \"busy\", \"message\": \"try later\", \"details\": {\"retry\": 2}}\n",
       {1, 0}},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    std::pair<int32_t, int32_t> handler_calls;
    // kThree is always given as standard input; only the row whose ARGS is "-" reads it, getting
    // its first event under --count 1.
    ToolRun run = Run("listen", row.arguments, &handler_calls, kThree);
    EXPECT_EQ(run.exit_code, kExitOk) << run.err;
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.diagnostics, IsEmpty());
    EXPECT_EQ(handler_calls, row.handler_calls);
  }
}

// The echo channel sends the message back. A map prints in the map's key order, so "a" comes
// before "b" whatever order the JSON used, and 4294967296 survives as an int64.
TEST_F(StreamCommandTest, SendPrintsTheAnswer) {
  const struct {
    const char* json;
    const char* out;
  } kCases[] = {
      {"null", "null\n"},
      {"\"10\"", "\"10\"\n"},
      {"4294967296", "4294967296\n"},
      {R"({"b": [true, 1.5], "a": {}})", R"({"a": {}, "b": [true, 1.5]})"
                                         "\n"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.json);
    // Run adds the stream plugin's --entry, so the echo channel exists.
    ToolRun run = Run("send", {"velmoran_test/echo", row.json});
    EXPECT_EQ(run.exit_code, kExitOk) << run.err;
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.diagnostics, IsEmpty());
  }
}

// Unlike call, a channel nobody listens on is a usage error for listen and send. --count refuses
// -1 and 4294967296. --seconds refuses four decimal places, a missing leading digit and
// non-numbers. send takes no --channel.
TEST_F(StreamCommandTest, BadInputIsRefusedWithOneLine) {
  const struct {
    const char* command;
    std::vector<std::string> arguments;
    int exit_code;
    const char* report;
  } kCases[] = {
      {"listen", {"nowhere"}, kExitUsage, "nothing listens on channel \"nowhere\""},
      {"send", {"nowhere", "1"}, kExitUsage, "nothing listens on channel \"nowhere\""},
      {"listen", {"velmoran_test/events", "{\"a\":"}, kExitUsage, "ARGS: malformed JSON"},
      {"send", {"velmoran_test/echo", "[1,"}, kExitUsage, "JSON: malformed JSON"},
      {"send", {"velmoran_test/echo", "18446744073709551615"}, kExitUsage, "outside the signed"},
      {"listen", {}, kExitUsage, "listen needs a CHANNEL"},
      {"send", {"velmoran_test/echo"}, kExitUsage, "send needs a CHANNEL and a JSON message"},
      {"listen", {"--count", "-1", "velmoran_test/events"}, kExitUsage, "--count takes"},
      {"listen", {"--count", "4294967296", "velmoran_test/events"}, kExitUsage, "--count takes"},
      {"listen", {"--seconds", "1.2345", "velmoran_test/events"}, kExitUsage, "--seconds takes"},
      {"listen", {"--seconds", ".5", "velmoran_test/events"}, kExitUsage, "--seconds takes"},
      {"listen", {"--seconds", "x", "velmoran_test/events"}, kExitUsage, "--seconds takes"},
      {"send", {"--channel", "x", "velmoran_test/echo", "1"}, kExitUsage, "send has no option"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(std::string(row.command) + ": " + row.report);
    ToolRun run = Run(row.command, row.arguments);
    ExpectOneLineReport(run, row.exit_code);
    EXPECT_THAT(run.err, HasSubstr(row.report));
  }
}

TEST(StreamCommandLoadTest, APluginWithoutTheNamedFunctionIsRefused) {
  for (const char* command : {"listen", "send"}) {
    SCOPED_TRACE(command);
    // An --entry naming a function the library lacks exits kExitLoadFailure, and the report names
    // the function.
    ToolRun run = RunTool({command, "--entry", "NoSuchFunction", "--plugin",
                           VELMORAN_TEST_STREAM_PLUGIN_PATH, "velmoran_test/echo", "1"},
                          NoPluginEnvironment());
    ExpectOneLineReport(run, kExitLoadFailure);
    EXPECT_THAT(run.err, HasSubstr("does not export NoSuchFunction"));

    // An empty --entry= is refused as usage, before any lookup.
    run = RunTool({command, "--entry=", "--plugin", VELMORAN_TEST_STREAM_PLUGIN_PATH,
                   "velmoran_test/echo", "1"},
                  NoPluginEnvironment());
    ExpectOneLineReport(run, kExitUsage);
    EXPECT_THAT(run.err, HasSubstr("--entry needs the name of a function"));
  }
}

TEST(StreamCommandLoadTest, ListenOnAMethodChannelIsNotImplemented) {
  // The product plugin answers a listen on its method channel like any unknown method: "not
  // implemented" with kExitOk.
  HostEnvironment product{"", "", VELMORAN_TEST_PLUGIN_PATH};
  ToolRun run = RunTool({"listen", "velmoran"}, product);
  EXPECT_EQ(run.exit_code, kExitOk);
  EXPECT_EQ(run.out, "not implemented\n");
  EXPECT_EQ(run.err, "");
}

TEST(StreamAnswerTest, WrongAnswersAndEventsGetExitCodeThree) {
  // Faults in the answer to listen or send, and a malformed event, each exit kExitPluginFault with
  // exactly the report line and no output. With --seconds 0 the garbled event that comes with
  // listen is still read and reported.
  const struct {
    std::vector<std::string> arguments;
    const char* report;
  } kCases[] = {
      {{"listen", "garbage"},
       "velmoran-host: the answer to listen is not a response envelope: 02 01\n"},
      {{"listen", "silent"},
       "velmoran-host: no answer to listen on channel \"silent\" within 50 ms\n"},
      {{"listen", "--seconds", "0", "garbled-events"},
       "velmoran-host: an event on channel \"garbled-events\" is not an envelope: 02 01\n"},
      {{"send", "silent", "1"}, "velmoran-host: no answer on channel \"silent\" within 50 ms\n"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.report);
    ToolRun run = RunTool(row.arguments, MisbehavingPlugin());
    EXPECT_EQ(run.exit_code, kExitPluginFault);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, row.report);
  }
  // An error answer to listen is the plugin's refusal, printed as call prints it.
  ToolRun run = RunTool({"listen", "error"}, MisbehavingPlugin());
  EXPECT_EQ(run.exit_code, kExitOk);
  EXPECT_EQ(run.out, "error {\"code\": \"E\", \"message\": \"M\", \"details\": [7]}\n");
}

#if defined(_WIN32)
TEST_F(CallCommandTest, TheWindowsVersionCannotBeChosenOnWindows) {
  // On Windows the real system version is used, so choosing one is refused as usage before
  // anything runs.
  ToolRun run = RunTool({"call", "--windows-version", "6.1", "getPlatformVersion"}, BuiltPlugin());
  ExpectOneLineReport(run, kExitUsage);
  EXPECT_THAT(run.err, HasSubstr("not available on Windows"));
}
#endif

}  // namespace
}  // namespace velmoran_host::cli
