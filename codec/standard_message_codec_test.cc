/*
 * Checks the standard message codec against exact bytes: known values must encode to fixed hex and
 * decode back, unusual messages must still decode to a value with the expected diagnostic lines,
 * and GetInstance must hand out one codec per serializer that reads and writes through that
 * serializer. Standard error is captured around each codec call, so quiet success can be asserted
 * as an empty list of lines.
 */
#include "codec/standard_message_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/encodable_value.h"
#include "codec/message_codec.h"
#include "codec/standard_codec_serializer.h"
#include "tests/hex.h"
#include "tests/point_serializer.h"
#include "tests/stderr_capture.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmoran_testing::Hex;
using velmoran_testing::StderrLinesOf;

// Compile-time checks of the interface: MessageCodec is abstract, defaults its value type to
// EncodableValue, can be destroyed through a base pointer and cannot be copied.
static_assert(std::is_abstract_v<MessageCodec<>>);
static_assert(std::is_same_v<MessageCodec<>, MessageCodec<EncodableValue>>);
static_assert(std::has_virtual_destructor_v<MessageCodec<>>);
static_assert(!std::is_copy_constructible_v<MessageCodec<>>);
static_assert(std::is_base_of_v<MessageCodec<EncodableValue>, StandardMessageCodec>);
// Codecs come only from GetInstance, so that every pointer to one stays valid.
static_assert(!std::is_constructible_v<StandardMessageCodec, const StandardCodecSerializer*>);
static_assert(!std::is_default_constructible_v<StandardMessageCodec>);
static_assert(!std::is_copy_constructible_v<StandardMessageCodec>);

const StandardMessageCodec& Codec() { return StandardMessageCodec::GetInstance(); }

// One value per message, aligned from the message's first byte, exactly as the application side
// writes and reads it.
TEST(StandardMessageCodecTest, MessagesBothWays) {
  // Each case pairs a value with its exact bytes. In the double case the type byte is followed by
  // 7 zero bytes, because alignment to 8 counts from the message's first byte, so the double
  // starts at offset 8.
  const struct {
    const char* name;
    EncodableValue value;
    const char* hex;
  } kCases[] = {
      {"null is one byte", EncodableValue(), "00"},
      {"true", EncodableValue(true), "01"},
      {"32-bit integer", EncodableValue(1), "03 01 00 00 00"},
      {"64-bit integer", EncodableValue(int64_t{1} << 40), "04 00 00 00 00 00 01 00 00"},
      {"the version answer", EncodableValue("10"), "07 02 31 30"},
      {"double aligned from the first byte", EncodableValue(1.0),
       "06 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"list", EncodableValue(EncodableList{EncodableValue("a"), EncodableValue()}),
       "0C 02 07 01 61 00"},
      {"map", EncodableValue(EncodableMap{{"a", 1}}), "0D 01 07 01 61 03 01 00 00 00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Hex(c.hex);
    std::unique_ptr<std::vector<uint8_t>> encoded;
    std::unique_ptr<EncodableValue> decoded;
    // Both encode and decode run inside the capture, so a diagnostic from either call fails the
    // empty-lines check.
    auto lines = StderrLinesOf([&] {
      encoded = Codec().EncodeMessage(c.value);
      decoded = Codec().DecodeMessage(bytes.data(), bytes.size());
    });
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(*encoded, bytes);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, c.value);
    EXPECT_THAT(lines, IsEmpty());
  }
}

TEST(StandardMessageCodecTest, DecodingUnusualMessages) {
  const std::string kInvalidRead(kInvalidReadDiagnostic);
  // The cut-short string claims 5 bytes but carries 1, so it decodes to an empty string with the
  // invalid-read line rather than to null; the unknown type 0x7F decodes to null with its own
  // line.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    EncodableValue value;
    std::vector<std::string> lines;
  } kCases[] = {
      // The application side sends no bytes at all for null: no failed read, no line.
      {"empty message is null, quietly", {}, EncodableValue(), {}},
      {"bytes after the one value are ignored",
       Hex("03 01 00 00 00 07 02 31 30"),
       EncodableValue(1),
       {}},
      {"a string cut short is refused",
       Hex("07 05 61"),
       EncodableValue(std::string()),
       {kInvalidRead}},
      {"an unknown type",
       Hex("7F"),
       EncodableValue(),
       {"Unknown type in StandardCodecSerializer::ReadValueOfType: 127"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EncodableValue> decoded;
    auto lines = StderrLinesOf([&] {
      // An empty vector's data() may or may not be null, so the empty case passes nullptr
      // explicitly.
      decoded = Codec().DecodeMessage(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size());
    });
    ASSERT_NE(decoded, nullptr) << "the standard codec always gives a value";
    EXPECT_EQ(*decoded, c.value);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(StandardMessageCodecTest, OneCodecPerSerializerUsingThatSerializer) {
  const StandardMessageCodec& by_default = Codec();
  EXPECT_EQ(&by_default, &StandardMessageCodec::GetInstance(nullptr));
  EXPECT_EQ(&by_default,
            &StandardMessageCodec::GetInstance(&StandardCodecSerializer::GetInstance()));

  // Static, so the serializer outlives the codec, which lasts for the life of the process.
  static velmoran_testing::PointSerializer point_serializer;
  const StandardMessageCodec& points = StandardMessageCodec::GetInstance(&point_serializer);
  EXPECT_NE(&points, &by_default);
  EXPECT_EQ(&points, &StandardMessageCodec::GetInstance(&point_serializer));

  // Type byte 0x80 lies beyond the standard types; it is followed by the 32-bit integers 1 and 2,
  // each written as a standard value.
  const std::vector<uint8_t> kPoint = Hex("80 03 01 00 00 00 03 02 00 00 00");
  std::unique_ptr<std::vector<uint8_t>> encoded =
      points.EncodeMessage(EncodableValue(CustomEncodableValue(velmoran_testing::Point{1, 2})));
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(*encoded, kPoint);
  std::unique_ptr<EncodableValue> decoded = points.DecodeMessage(kPoint.data(), kPoint.size());
  ASSERT_NE(decoded, nullptr);
  const auto* custom = decoded->GetIf<CustomEncodableValue>();
  ASSERT_NE(custom, nullptr);
  const auto* point = custom->TryGet<velmoran_testing::Point>();
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->x, 1);
  EXPECT_EQ(point->y, 2);

  // The same bytes read through the default codec hit an unknown type, which shows that each codec
  // reads with its own serializer.
  auto lines = StderrLinesOf([&] { by_default.DecodeMessage(kPoint.data(), kPoint.size()); });
  EXPECT_THAT(lines, ElementsAre("Unknown type in StandardCodecSerializer::ReadValueOfType: 128"));
}

}  // namespace
}  // namespace flutter
