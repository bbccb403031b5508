/*
 * Checks that Envelope reads the bytes of a standard method codec reply as an application would,
 * that its equality compares every part, and that each kind prints as expected. Each table row
 * pairs bytes made by the codec with the Envelope that Decode should return, and SCOPED_TRACE
 * names the row that failed. The comparison test builds one envelope of each distinct shape and
 * checks both operators over every ordered pair. The printing test decodes first and then checks
 * FormatEnvelope and operator<< on what was read.
 */
#include "readout/envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "channel/standard_method_codec.h"
#include "codec/encodable_value.h"
#include "readout/hex.h"

namespace velmoran {
namespace {

using flutter::EncodableList;
using flutter::EncodableValue;

// Dereferences the codec's result without a null check, so each encode call used in a table row
// must return bytes.
std::vector<uint8_t> Bytes(const std::unique_ptr<std::vector<uint8_t>>& encoded) {
  return *encoded;
}

// An error encoded without details must equal the two-argument Error, and zero bytes must decode
// as Empty rather than as malformed.
TEST(EnvelopeTest, DecodesWhatTheApplicationReads) {
  const flutter::StandardMethodCodec& codec = flutter::StandardMethodCodec::GetInstance();
  EncodableValue details(EncodableList{EncodableValue(true)});
  EncodableValue ten("10");
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    Envelope expected;
  } kCases[] = {
      {"success with a value", Bytes(codec.EncodeSuccessEnvelope(&ten)), Envelope::Success(ten)},
      {"success without a value", Bytes(codec.EncodeSuccessEnvelope()), Envelope::Success()},
      {"error with details", Bytes(codec.EncodeErrorEnvelope("E", "bad", &details)),
       Envelope::Error("E", "bad", details)},
      {"error without details", Bytes(codec.EncodeErrorEnvelope("E", "")),
       Envelope::Error("E", "")},
      {"no bytes", {}, Envelope::Empty()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Envelope::Decode(c.bytes), c.expected);
  }
  // Byte sequences that fit no envelope form: each must decode as kMalformed and keep the raw
  // bytes as its value, so a report can show what arrived.
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{0x02, 0x00},
        std::vector<uint8_t>{0x01, 0x03, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00},
        std::vector<uint8_t>{0x01, 0x00}}) {
    // These rows have no name, so the hex of the input labels a failure.
    SCOPED_TRACE(FormatHex(bytes));
    Envelope decoded = Envelope::Decode(bytes);
    EXPECT_EQ(decoded.kind(), Envelope::Kind::kMalformed);
    EXPECT_EQ(decoded.value(), EncodableValue(bytes)) << "the bytes are kept for the report";
  }
}

// Equality must see every part of an envelope: kind, code, message, the presence of a value, and
// even the integer width of a value (int32 1 against int64 1).
TEST(EnvelopeTest, EveryPartTakesPartInTheComparison) {
  const Envelope kDifferent[] = {
      Envelope::Success(),
      Envelope::Success(EncodableValue(int32_t{1})),
      Envelope::Success(EncodableValue(int64_t{1})),
      Envelope::Error("E", "m"),
      Envelope::Error("F", "m"),
      Envelope::Error("E", "n"),
      Envelope::Error("E", "m", EncodableValue(int32_t{1})),
      Envelope::Empty(),
      Envelope::Unhandled(),
      Envelope::NoAnswer(),
      Envelope::Decode({0x07}),
  };
  // Checks all 11 × 11 ordered pairs, so each envelope is compared with itself and every pair is
  // compared in both directions.
  for (size_t i = 0; i < std::size(kDifferent); ++i) {
    for (size_t j = 0; j < std::size(kDifferent); ++j) {
      SCOPED_TRACE(::testing::PrintToString(kDifferent[i]) + " against " +
                   ::testing::PrintToString(kDifferent[j]));
      // Checked separately from != so that the two operators cannot disagree.
      EXPECT_EQ(kDifferent[i] == kDifferent[j], i == j);
      EXPECT_EQ(kDifferent[i] != kDifferent[j], i != j);
    }
  }
}

// Each kind of envelope prints on one line as
// velmoran-host prints it and as a test message shows it.
TEST(EnvelopeTest, PrintsEachKindOnOneLine) {
  const flutter::StandardMethodCodec& codec = flutter::StandardMethodCodec::GetInstance();
  // 1 << 40 is 1099511627776, which needs 64 bits; FormatEnvelope prints it as a bare number and
  // operator<< as int64 1099511627776.
  const EncodableValue kLarge(int64_t{1} << 40);
  const EncodableValue kDetails(EncodableList{EncodableValue(7)});
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    Envelope expected;
    const char* printed;  // FormatEnvelope
    const char* shown;    // operator<<
  } kCases[] = {
      {"success with a value", Bytes(codec.EncodeSuccessEnvelope(&kLarge)),
       Envelope::Success(kLarge), "1099511627776", "success int64 1099511627776"},
      {"success without a value", Bytes(codec.EncodeSuccessEnvelope()), Envelope::Success(), "null",
       "success null"},
      {"error with details", Bytes(codec.EncodeErrorEnvelope("E", "went \"wrong\"", &kDetails)),
       Envelope::Error("E", "went \"wrong\"", kDetails),
       R"(error {"code": "E", "message": "went \"wrong\"", "details": [7]})",
       R"(error {"code": "E", "message": "went \"wrong\"", "details": [7]})"},
      {"error without details", Bytes(codec.EncodeErrorEnvelope("E", "")), Envelope::Error("E", ""),
       R"(error {"code": "E", "message": "", "details": null})",
       R"(error {"code": "E", "message": "", "details": null})"},
      {"the empty message",
       {},
       Envelope::Empty(),
       "not implemented",
       "empty (not implemented, or the end of a stream)"},
      {"an unknown flag",
       {0x02, 0x00},
       Envelope::Decode({0x02, 0x00}),
       "no envelope: 02 00",
       "no envelope: 02 00"},
  };
  // Each row is decoded from its bytes first, so the printed text is that of what was read, not of
  // the expected object.
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.name);
    Envelope decoded = Envelope::Decode(row.bytes);
    EXPECT_EQ(decoded, row.expected);
    EXPECT_EQ(FormatEnvelope(decoded), row.printed);
    std::ostringstream shown;
    shown << decoded;
    EXPECT_EQ(shown.str(), row.shown);
  }
}

}  // namespace
}  // namespace velmoran
