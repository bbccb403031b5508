// The annotated decoder: what each read of the codec did, one line per value.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "channel/method_call.h"
#include "channel/standard_method_codec.h"
#include "cli/message_annotation.h"
#include "tests/tool_run.h"

namespace velmoran_host::cli {
namespace {

using flutter::EncodableValue;
using ::testing::ElementsAre;

// --- decode -------------------------------------------------------------------------------

struct AnnotationCase {
  // Shown by SCOPED_TRACE, so a failing comparison names its case.
  const char* name;
  MessageLayout layout;
  std::vector<uint8_t> bytes;
  // The exact expected output, every line with its newline, offsets right-aligned to the widest
  // one.
  std::string lines;
  // The library's diagnostic lines on standard error, in the order written; empty when the reading
  // met no fault.
  std::vector<std::string> diagnostics;
};

// Decodes each case while capturing standard error, then compares the whole text and every
// diagnostic line, so an extra or missing line fails as surely as a changed one.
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

// Takes the first part by value and appends the second, so a message can be built from
// temporaries, as the nested lists and the call with a trailing byte are.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(AnnotatedDecoderTest, ShowsSizeFormsPaddingAndNesting) {
  // 254 is the smallest length that no longer fits the single size byte: a lead byte of 254 or 255
  // announces a longer form, so 253 is written as the byte 253 itself.
  const std::string x254(254, 'x');
  const std::string x253(253, 'x');
  // Padding counts from the message start: a lone double has its type at 0 and pads 7 bytes from 1
  // to 8, while inside a list its type is at 2 and it pads 5 from 3 to 8. The float32 list starts
  // at 12, has its size at 13 and pads 2 at 14 to reach 16.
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

// Malformed input never stops the reading; each case shows where the reader left the position and
// how the bytes after it were then read.
TEST(AnnotatedDecoderTest, ShowsWhatTheLibraryDoesWithMalformedInput) {
  // Type 15 is one past the last type of the format, float32 list at 14.
  const std::string kUnknown15 = "Unknown type in StandardCodecSerializer::ReadValueOfType: 15";
  // 129 nested lists, each announcing one element: 258 bytes, one list deeper than the serializer
  // reads.
  std::vector<uint8_t> too_deep;
  for (int i = 0; i < 129; ++i) too_deep = Concat(too_deep, Bytes("0c 01"));
  // Lists sit at even offsets, one per level: the one at 254 has depth 127, so 127 * 2 spaces of
  // indent after the two-space separator, and the one at 256, at depth 128, is refused. Offsets
  // reach 257, three digits, so these lines have no leading padding.
  std::string too_deep_last_lines = "254" + std::string(2 + 127 * 2, ' ') +
                                    "[0] type 12 list, size 1 (1-byte form)\n"
                                    "256" +
                                    std::string(2 + 128 * 2, ' ') +
                                    "[0] type 12 list, not read: nested deeper than 128\n"
                                    "257  type 1 true: true\n";

  // In "07 05 61" the string announces 5 bytes with 1 left, so the reader refuses it without
  // moving and the 0x61 byte reads as type 97. In "03 01 02" the int32 read fails at 1, the
  // position stays, and the two bytes read as true and false.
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
  auto diagnostics = velmoran_testing::StderrLinesOf([&] {
    WriteAnnotatedMessage(too_deep.data(), too_deep.size(), MessageLayout::kValues, out);
  });
  // The nesting refusal writes its own diagnostic and reads nothing, so no read past the end is
  // reported.
  EXPECT_THAT(diagnostics,
              ElementsAre("Nesting deeper than 128 in StandardCodecSerializer::ReadValueOfType"));
  std::string text = out.str();
  // One line for each of the 129 lists and one for the trailing true.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 130);
  // Guards the substr below: with a shorter output the subtraction would wrap and substr would
  // throw.
  ASSERT_GE(text.size(), too_deep_last_lines.size());
  EXPECT_EQ(text.substr(text.size() - too_deep_last_lines.size()), too_deep_last_lines);
}

// The layout alone decides the roles: method and arguments, or a flag then result, or code,
// message and details; bytes past them are read as extra.
TEST(AnnotatedDecoderTest, ReadsMethodCallsAndEnvelopesAsTheMethodCodecDoes) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  // An int32 list of one element: in the error envelope its type byte lands at 5, its size at 6,
  // and it pads 1 byte at 7 to reach the 4-byte boundary at 8.
  EncodableValue details(std::vector<int32_t>{7});
  EncodableValue ten("10");
  // In the call, the name's 18 characters fill offsets 2 to 19, so the null arguments sit at 20
  // and the appended byte at 21; in the error envelope the empty message comes out as a null at 4.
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

}  // namespace
}  // namespace velmoran_host::cli
