/*
 * Tests the standard method codec and the abstract codec it derives from. Static checks fix the
 * shape of the base and rule out building or copying a standard codec by hand, and a probe
 * subclass shows the public operations handing their arguments to protected hooks. Table-driven
 * cases then fix the exact bytes of envelopes and method calls, how damaged input decodes, and
 * which stderr lines each case prints. Each helper runs one codec operation inside StderrLinesOf
 * and returns its result together with the captured lines, while RecordingResult turns result
 * hooks into comparable Answer values. The last tests check that values are written and moved in
 * place, and that GetInstance keeps exactly one codec per serializer, even as its registry grows
 * or threads race on first requests.
 */
#include "channel/standard_method_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "channel/method_call.h"
#include "channel/method_codec.h"
#include "channel/method_result.h"
#include "codec/byte_streams.h"
#include "codec/encodable_value.h"
#include "codec/standard_codec_serializer.h"
#include "codec/standard_message_codec.h"
#include "tests/hex.h"
#include "tests/point_serializer.h"
#include "tests/stderr_capture.h"

namespace flutter {
namespace {

using ::testing::ElementsAre;
using velmoran_testing::StderrLinesOf;

// MethodCodec's template argument defaults to EncodableValue, and the base can only be used
// through subclasses: it is abstract, destructible through a base pointer, and cannot be copied.
static_assert(std::is_abstract_v<MethodCodec<>>);
static_assert(std::is_same_v<MethodCodec<>, MethodCodec<EncodableValue>>);
static_assert(std::has_virtual_destructor_v<MethodCodec<>>);
static_assert(!std::is_copy_constructible_v<MethodCodec<>>);
static_assert(!std::is_copy_assignable_v<MethodCodec<>>);
static_assert(std::is_base_of_v<MethodCodec<EncodableValue>, StandardMethodCodec>);
// Codecs come only from GetInstance, so that every pointer to one stays valid.
static_assert(!std::is_constructible_v<StandardMethodCodec, const StandardCodecSerializer*>);
// With the check above and the next one, test code has no public way to create or duplicate a
// StandardMethodCodec.
static_assert(!std::is_default_constructible_v<StandardMethodCodec>);
static_assert(!std::is_copy_constructible_v<StandardMethodCodec>);

// Tests compare whole captured stderr lines against these strings, so any change in the printed
// wording fails them. kInvalidRead appears once for each read that runs past the end of the input.
const std::string kInvalidRead = "Invalid read in StandardCodecByteStreamReader";
const std::string kNotAString = "Invalid method call; method name is not a string.";
// Printed when WriteValue meets a CustomEncodableValue that the standard serializer cannot write.
// The envelope rows that hit it expect the same bytes as for an absent value.
const std::string kUnhandledCustom =
    "Unhandled custom type in StandardCodecSerializer::WriteValue. "
    "Custom types require codec extensions.";

using velmoran_testing::Hex;

// Returns the default instance, which OneCodecPerSerializer shows is the same object on every
// call.
const StandardMethodCodec& Codec() { return StandardMethodCodec::GetInstance(); }

// Lets a table row express "no value" (nullopt becomes a null pointer) apart from a value holding
// null. The pointer refers into the optional, so it is only valid while that optional lives.
const EncodableValue* PointerTo(const std::optional<EncodableValue>& value) {
  return value.has_value() ? &*value : nullptr;
}

// Wraps the elements in an EncodableList so that nested lists in the tables stay short.
EncodableValue List(std::initializer_list<EncodableValue> elements) {
  return EncodableValue(EncodableList(elements));
}

// What a result was given. The value (a success's result or an error's details) is copied out
// of the hook call, since the pointer is only valid during it; it is empty when the pointer was
// null.
struct Answer {
  enum class Kind { kSuccess, kError, kNotImplemented };
  // Comparisons use all four fields, so Success() with no value and Success(EncodableValue()) are
  // different answers.
  Kind kind;
  std::optional<EncodableValue> value;
  // Empty except for errors, since success and not-implemented carry no code or message.
  std::string code;
  std::string message;
};

// EXPECT_EQ on vectors of Answer and ElementsAre(Answer) both rely on this comparison.
bool operator==(const Answer& a, const Answer& b) {
  return a.kind == b.kind && a.value == b.value && a.code == b.code && a.message == b.message;
}

// gtest finds this through argument-dependent lookup and uses it in failure messages. The kinds
// array is indexed by the enum's integer value, so its order must follow Kind. The value is shown
// only as its variant alternative index.
void PrintTo(const Answer& answer, std::ostream* out) {
  const char* kinds[] = {"Success", "Error", "NotImplemented"};
  *out << kinds[static_cast<int>(answer.kind)] << "(code \"" << answer.code << "\", message \""
       << answer.message << "\", ";
  if (answer.value.has_value()) {
    *out << "value of alternative " << answer.value->index();
  } else {
    *out << "no value";
  }
  *out << ")";
}

// Builders for expected answers: the overload without a value stands for a hook that received a
// null pointer.
Answer Success() { return {Answer::Kind::kSuccess, std::nullopt, {}, {}}; }
Answer Success(EncodableValue value) { return {Answer::Kind::kSuccess, std::move(value), {}, {}}; }
Answer Error(std::string code, std::string message) {
  return {Answer::Kind::kError, std::nullopt, std::move(code), std::move(message)};
}
// The details go into the value field, where RecordingResult puts the copy of the details pointer
// it receives.
Answer Error(std::string code, std::string message, EncodableValue details) {
  return {Answer::Kind::kError, std::move(details), std::move(code), std::move(message)};
}

// Records every answer it is given, however many.
class RecordingResult : public MethodResult<> {
 public:
  const std::vector<Answer>& answers() const { return answers_; }

 protected:
  void OnSuccess(const EncodableValue* result) override {
    // Each hook appends in the order it is called, so a second answer to one envelope would show
    // up as an extra entry.
    answers_.push_back({Answer::Kind::kSuccess, Copy(result), {}, {}});
  }
  void OnError(const std::string& code, const std::string& message,
               const EncodableValue* details) override {
    answers_.push_back({Answer::Kind::kError, Copy(details), code, message});
  }
  void OnNotImplemented() override {
    answers_.push_back({Answer::Kind::kNotImplemented, std::nullopt, {}, {}});
  }

 private:
  // A null pointer becomes nullopt; anything else is copied, because the pointer dies with the
  // hook call.
  static std::optional<EncodableValue> Copy(const EncodableValue* value) {
    if (value == nullptr) return std::nullopt;
    return *value;
  }

  std::vector<Answer> answers_;
};

// The outcome of one DecodeAndProcessResponseEnvelope.
struct Processed {
  // The return value of DecodeAndProcessResponseEnvelope; the tables expect false only when no
  // answer is made.
  bool recognised = false;
  std::vector<Answer> answers;
  std::vector<std::string> lines;
};

// The codec parameter lets tests process with a codec built for another serializer. The
// RecordingResult is local, so its answers are copied out before it goes away.
Processed Process(const std::vector<uint8_t>& response,
                  const StandardMethodCodec& codec = Codec()) {
  Processed processed;
  RecordingResult result;
  // Only what is printed while decoding is captured, so every line belongs to this one envelope.
  processed.lines = StderrLinesOf([&] {
    processed.recognised =
        codec.DecodeAndProcessResponseEnvelope(response.data(), response.size(), &result);
  });
  processed.answers = result.answers();
  return processed;
}

// The outcome of one DecodeMethodCall.
struct DecodedCall {
  // Null when no call can be decoded.
  std::unique_ptr<MethodCall<>> call;
  std::vector<std::string> lines;
};

// Decodes inside StderrLinesOf and returns both the call and the lines printed, using the given
// codec or the default one.
DecodedCall DecodeCall(const std::vector<uint8_t>& message,
                       const StandardMethodCodec& codec = Codec()) {
  DecodedCall decoded;
  decoded.lines =
      StderrLinesOf([&] { decoded.call = codec.DecodeMethodCall(message.data(), message.size()); });
  return decoded;
}

// MethodCall owns its arguments through a unique_ptr, so the optional is copied into a new heap
// value. nullopt gives nullptr, which is a call sent without arguments.
std::unique_ptr<EncodableValue> OwnedCopy(const std::optional<EncodableValue>& value) {
  return value.has_value() ? std::make_unique<EncodableValue>(*value) : nullptr;
}

// What the public operations of a codec hand to its hooks.
struct HookCall {
  std::string hook;
  const void* pointer;  // the bytes, the call, the value or the result, as received
  // Set only by hooks that take bytes, and 0 otherwise.
  size_t size;
  // Filled only by the error-envelope hook, together with message.
  std::string code;
  std::string message;
};

// Each hook records exactly what it received and returns a distinct one-byte vector, a call named
// "probe" or a computed bool. The test can therefore tell which hook produced each output and
// check that the inputs reached it unchanged.
class ProbeCodec : public MethodCodec<> {
 public:
  // Mutable because every hook is a const member.
  mutable std::vector<HookCall> calls;

 protected:
  std::unique_ptr<MethodCall<>> OnDecodeMethodCall(const uint8_t* message,
                                                   size_t message_size) const override {
    calls.push_back({"OnDecodeMethodCall", message, message_size, {}, {}});
    return std::make_unique<MethodCall<>>("probe", nullptr);
  }
  std::unique_ptr<std::vector<uint8_t>> OnEncodeMethodCall(
      const MethodCall<>& method_call) const override {
    calls.push_back({"OnEncodeMethodCall", &method_call, 0, {}, {}});
    return std::make_unique<std::vector<uint8_t>>(1, 0xA1);
  }
  std::unique_ptr<std::vector<uint8_t>> OnEncodeSuccessEnvelope(
      const EncodableValue* result) const override {
    calls.push_back({"OnEncodeSuccessEnvelope", result, 0, {}, {}});
    return std::make_unique<std::vector<uint8_t>>(1, 0xA2);
  }
  std::unique_ptr<std::vector<uint8_t>> OnEncodeErrorEnvelope(
      const std::string& code, const std::string& message,
      const EncodableValue* details) const override {
    calls.push_back({"OnEncodeErrorEnvelope", details, 0, code, message});
    return std::make_unique<std::vector<uint8_t>>(1, 0xA3);
  }
  bool OnDecodeAndProcessResponseEnvelope(const uint8_t* response, size_t response_size,
                                          MethodResult<>* result) const override {
    calls.push_back({"OnDecodeAndProcessResponseEnvelope", response, response_size, {}, {}});
    // True only for a non-null result and exactly three bytes, so the bool the public operation
    // returns shows whether it passes the hook's answer through (3 gives true, 1 gives false).
    return result != nullptr && response_size == 3;
  }
};

// The defaulted overloads are covered too: EncodeSuccessEnvelope() reaches its hook with a null
// pointer, and EncodeErrorEnvelope("code") reaches it with an empty message and null details, as
// the expected rows show.
TEST(MethodCodecTest, PublicOperationsPassEverythingOnUnchanged) {
  ProbeCodec codec;
  const uint8_t bytes[3] = {1, 2, 3};
  MethodCall<> call("m", nullptr);
  EncodableValue value(5);
  RecordingResult result;

  // The size is 2 although the array holds 3, so the hook's recorded size of 2 proves the size is
  // forwarded as given.
  std::unique_ptr<MethodCall<>> decoded = codec.DecodeMethodCall(bytes, 2);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->method(), "probe");
  EXPECT_EQ(*codec.EncodeMethodCall(call), std::vector<uint8_t>{0xA1});
  EXPECT_EQ(*codec.EncodeSuccessEnvelope(&value), std::vector<uint8_t>{0xA2});
  EXPECT_EQ(*codec.EncodeSuccessEnvelope(), std::vector<uint8_t>{0xA2});
  EXPECT_EQ(*codec.EncodeErrorEnvelope("code", "message", &value), std::vector<uint8_t>{0xA3});
  EXPECT_EQ(*codec.EncodeErrorEnvelope("code"), std::vector<uint8_t>{0xA3});
  EXPECT_TRUE(codec.DecodeAndProcessResponseEnvelope(bytes, 3, &result));
  EXPECT_FALSE(codec.DecodeAndProcessResponseEnvelope(bytes, 1, &result));

  // One row per operation above, in the same order, eight in all; pointers are compared by
  // address, not by content.
  const struct {
    const char* hook;
    const void* pointer;
    size_t size;
    const char* code;
    const char* message;
  } kExpected[] = {
      {"OnDecodeMethodCall", bytes, 2, "", ""},
      {"OnEncodeMethodCall", &call, 0, "", ""},
      {"OnEncodeSuccessEnvelope", &value, 0, "", ""},
      {"OnEncodeSuccessEnvelope", nullptr, 0, "", ""},
      {"OnEncodeErrorEnvelope", &value, 0, "code", "message"},
      {"OnEncodeErrorEnvelope", nullptr, 0, "code", ""},
      {"OnDecodeAndProcessResponseEnvelope", bytes, 3, "", ""},
      {"OnDecodeAndProcessResponseEnvelope", bytes, 1, "", ""},
  };
  ASSERT_EQ(codec.calls.size(), std::size(kExpected));
  for (size_t i = 0; i < codec.calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(codec.calls[i].hook, kExpected[i].hook);
    EXPECT_EQ(codec.calls[i].pointer, kExpected[i].pointer);
    EXPECT_EQ(codec.calls[i].size, kExpected[i].size);
    EXPECT_EQ(codec.calls[i].code, kExpected[i].code);
    EXPECT_EQ(codec.calls[i].message, kExpected[i].message);
  }
  // The probe's response hook never calls the result, so any answer here would have come from the
  // public wrapper.
  EXPECT_TRUE(result.answers().empty());
}

// Every row passes the result through PointerTo, so "no value" and "explicit null" test the
// null-pointer path and the pointer-to-null path separately. The table expects the same bytes for
// both.
TEST(StandardMethodCodecTest, SuccessEnvelopeBytes) {
  const struct {
    const char* name;
    std::optional<EncodableValue> result;
    const char* hex;
    std::vector<std::string> lines;
  } kCases[] = {
      {"no value", std::nullopt, "00 00", {}},
      {"explicit null", EncodableValue(), "00 00", {}},
      {"true", EncodableValue(true), "00 01", {}},
      {"32-bit integer", EncodableValue(7), "00 03 07 00 00 00", {}},
      {"string", EncodableValue("ok"), "00 07 02 6F 6B", {}},
      {"double aligned from the flag byte",
       EncodableValue(1.0),
       "00 06 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F",
       {}},
      {"float list aligned from the flag byte",
       EncodableValue(std::vector<float>{1.0f}),
       "00 0E 01 00 00 00 80 3F",
       {}},
      {"double inside a list", List({1.0}), "00 0C 01 06 00 00 00 00 00 00 00 00 00 00 F0 3F", {}},
      {"map", EncodableValue(EncodableMap{{"a", 1}}), "00 0D 01 07 01 61 03 01 00 00 00", {}},
      {"custom value the standard serializer cannot write",
       EncodableValue(CustomEncodableValue(3)),
       "00 00",
       {kUnhandledCustom}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<std::vector<uint8_t>> envelope;
    // Lines are captured around the encode alone, and the comparison below is exact, so an
    // unexpected warning fails the row.
    auto lines =
        StderrLinesOf([&] { envelope = Codec().EncodeSuccessEnvelope(PointerTo(c.result)); });
    // Even the row with an unwritable custom value expects an envelope, not a null pointer.
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(*envelope, Hex(c.hex));
    EXPECT_EQ(lines, c.lines);
  }
}

// The code is written as a string even when empty. The rows expect an empty message, absent
// details and details holding null to produce the same bytes.
TEST(StandardMethodCodecTest, ErrorEnvelopeBytes) {
  const struct {
    const char* name;
    std::string code;
    std::string message;
    std::optional<EncodableValue> details;
    const char* hex;
    std::vector<std::string> lines;
  } kCases[] = {
      {"empty message is null", "E", "", std::nullopt, "01 07 01 45 00 00", {}},
      {"message is a string", "E", "msg", std::nullopt, "01 07 01 45 07 03 6D 73 67 00", {}},
      {"empty code is still a string", "", "", std::nullopt, "01 07 00 00 00", {}},
      {"empty code with a message", "", "m", std::nullopt, "01 07 00 07 01 6D 00", {}},
      {"details holding null are the same as none",
       "E",
       "",
       EncodableValue(),
       "01 07 01 45 00 00",
       {}},
      {"integer details", "E", "m", EncodableValue(7), "01 07 01 45 07 01 6D 03 07 00 00 00", {}},
      {"list details", "E", "", List({"x"}), "01 07 01 45 00 0C 01 07 01 78", {}},
      {"double details aligned from the flag byte",
       "E",
       "",
       EncodableValue(1.0),
       "01 07 01 45 00 06 00 00 00 00 00 00 00 00 F0 3F",
       {}},
      {"message with a zero byte",
       "E",
       std::string("a\0b", 3),
       std::nullopt,
       "01 07 01 45 07 03 61 00 62 00",
       {}},
      {"custom details the standard serializer cannot write",
       "E",
       "",
       EncodableValue(CustomEncodableValue(3)),
       "01 07 01 45 00 00",
       {kUnhandledCustom}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<std::vector<uint8_t>> envelope;
    auto lines = StderrLinesOf(
        [&] { envelope = Codec().EncodeErrorEnvelope(c.code, c.message, PointerTo(c.details)); });
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(*envelope, Hex(c.hex));
    EXPECT_EQ(lines, c.lines);
  }
  // Without message and details.
  EXPECT_EQ(*Codec().EncodeErrorEnvelope("E"), Hex("01 07 01 45 00 00"));
}

// Each row is also read back: the name and the arguments survive, and a call sent without
// arguments arrives with the null value.
TEST(StandardMethodCodecTest, MethodCallBytes) {
  // Each row's bytes serve twice: as the expected output of the encoder, and as the input that is
  // decoded back.
  const struct {
    const char* name;
    std::string method;
    std::optional<EncodableValue> arguments;
    const char* hex;
  } kCases[] = {
      {"no arguments", "foo", std::nullopt, "07 03 66 6F 6F 00"},
      {"null arguments", "foo", EncodableValue(), "07 03 66 6F 6F 00"},
      {"empty name", "", std::nullopt, "07 00 00"},
      {"name with a zero byte", std::string("a\0b", 3), std::nullopt, "07 03 61 00 62 00"},
      {"integer arguments", "m", EncodableValue(5), "07 01 6D 03 05 00 00 00"},
      {"double aligned from the message start", "m", EncodableValue(1.0),
       "07 01 6D 06 00 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"64-bit list aligned from the message start", "ab", EncodableValue(std::vector<int64_t>{1}),
       "07 02 61 62 0A 01 00 00 01 00 00 00 00 00 00 00"},
      {"map arguments", "m", EncodableValue(EncodableMap{{"k", true}}),
       "07 01 6D 0D 01 07 01 6B 01"},
      {"list holding null", "m", List({1, EncodableValue()}), "07 01 6D 0C 02 03 01 00 00 00 00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MethodCall<> call(c.method, OwnedCopy(c.arguments));
    std::unique_ptr<std::vector<uint8_t>> message;
    auto lines = StderrLinesOf([&] { message = Codec().EncodeMethodCall(call); });
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(*message, Hex(c.hex));
    // ElementsAre() with no arguments requires that nothing at all was printed.
    EXPECT_THAT(lines, ElementsAre());

    // Decodes the table's bytes rather than the encoder's output, so decoding is checked on its
    // own.
    DecodedCall decoded = DecodeCall(Hex(c.hex));
    EXPECT_THAT(decoded.lines, ElementsAre());
    ASSERT_NE(decoded.call, nullptr);
    EXPECT_EQ(decoded.call->method(), c.method);
    ASSERT_NE(decoded.call->args(), nullptr);
    EXPECT_EQ(*decoded.call->args(), c.arguments.value_or(EncodableValue()));
  }
}

// Rows that print lines still check whether a call comes out. A name that cannot be read as a
// string gives no call, while a readable name with broken arguments still gives a call.
TEST(StandardMethodCodecTest, DecodingDamagedAndUnusualMethodCalls) {
  const struct {
    const char* name;
    const char* hex;
    std::vector<std::string> lines;
    std::optional<std::string> method;  // empty when no call comes out
    // Compared only when a call comes out. The rows expect an argument cut short to read as
    // integer 0, and a missing or unknown argument to read as null.
    EncodableValue arguments;
  } kCases[] = {
      {"empty message", "", {kInvalidRead, kNotAString}, std::nullopt, {}},
      {"name only", "07 03 66 6F 6F", {kInvalidRead}, "foo", EncodableValue()},
      // In the rows with nothing after the first value, a read of the arguments would show as an
      // invalid read.
      {"integer name", "03 01 00 00 00", {kNotAString}, std::nullopt, {}},
      {"64-bit integer name", "04 01 00 00 00 00 00 00 00", {kNotAString}, std::nullopt, {}},
      {"list name", "0C 01 07 01 78", {kNotAString}, std::nullopt, {}},
      {"null name", "00", {kNotAString}, std::nullopt, {}},
      {"null name before an unknown type", "00 0F", {kNotAString}, std::nullopt, {}},
      {"byte-list name", "08 01 6D 00", {kNotAString}, std::nullopt, {}},
      {"unknown type for the name",
       "0F 07 01 6D",
       {"Unknown type in StandardCodecSerializer::ReadValueOfType: 15", kNotAString},
       std::nullopt,
       {}},
      {"name in the second string form", "05 01 6D 00", {}, "m", EncodableValue()},
      {"trailing bytes are ignored",
       "07 01 6D 03 05 00 00 00 FF FF 07",
       {},
       "m",
       EncodableValue(5)},
      {"arguments cut short", "07 01 6D 03 05", {kInvalidRead}, "m", EncodableValue(0)},
      {"unknown argument type",
       "07 01 6D 0F",
       {"Unknown type in StandardCodecSerializer::ReadValueOfType: 15"},
       "m",
       EncodableValue()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DecodedCall decoded = DecodeCall(Hex(c.hex));
    EXPECT_EQ(decoded.lines, c.lines);
    // For rows with no call, only the null result and the printed lines are checked.
    if (!c.method.has_value()) {
      EXPECT_EQ(decoded.call, nullptr);
      continue;
    }
    ASSERT_NE(decoded.call, nullptr);
    EXPECT_EQ(decoded.call->method(), *c.method);
    ASSERT_NE(decoded.call->args(), nullptr);
    EXPECT_EQ(*decoded.call->args(), c.arguments);
  }
}

TEST(StandardMethodCodecTest, MethodCallsRoundTrip) {
  // The arguments mix a 64-bit integer, a double, float, double and byte lists, a 300-entry byte
  // list, and a nested list and map with an integer key.
  EncodableValue arguments(EncodableMap{
      {"id", int64_t{1} << 40},
      {"score", 0.25},
      {"samples", std::vector<float>{1.5f, -2.5f}},
      {"weights", std::vector<double>{0.5}},
      {"pixels", std::vector<uint8_t>(300, 7)},
      {"nested", List({List({1.0, "x"}), EncodableMap{{1, false}}})},
  });
  // Names of every length modulo 8 move the arguments through every alignment.
  for (size_t length = 0; length < 8; ++length) {
    SCOPED_TRACE("name length " + std::to_string(length));
    const std::string name(length, 'n');
    // Each name is sent once with the arguments and once without, and without arguments the
    // decoded value must be null.
    const EncodableValue* const kSent[] = {&arguments, nullptr};
    for (const EncodableValue* sent : kSent) {
      // Sends a copy, so that arguments stays intact for the comparison below.
      MethodCall<> call(name, sent != nullptr ? std::make_unique<EncodableValue>(*sent) : nullptr);
      std::unique_ptr<std::vector<uint8_t>> message = Codec().EncodeMethodCall(call);
      ASSERT_NE(message, nullptr);
      DecodedCall decoded = DecodeCall(*message);
      EXPECT_THAT(decoded.lines, ElementsAre());
      ASSERT_NE(decoded.call, nullptr);
      EXPECT_EQ(decoded.call->method(), name);
      ASSERT_NE(decoded.call->args(), nullptr);
      EXPECT_EQ(*decoded.call->args(), sent != nullptr ? *sent : EncodableValue());
    }
  }
}

// Notes where the content of the last byte list it read lives.
class PayloadTrackingSerializer : public StandardCodecSerializer {
 public:
  // After the base read, records where the buffer of a decoded byte list sits inside the returned
  // value. Only the last byte list read is kept, and returning the value must not move that buffer
  // for the pointer to stay meaningful.
  EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const override {
    EncodableValue value = StandardCodecSerializer::ReadValueOfType(type, stream);
    if (const auto* bytes = value.GetIf<std::vector<uint8_t>>()) last_payload = bytes->data();
    return value;
  }

  // Every value handed to WriteValue, by address.
  void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const override {
    // Records the address before writing, and nested values are recorded as the base serializer
    // reaches them.
    written.insert(&value);
    StandardCodecSerializer::WriteValue(value, stream);
  }

  // Mutable because both overrides are const.
  mutable const uint8_t* last_payload = nullptr;
  mutable std::set<const EncodableValue*> written;
};

TEST(StandardMethodCodecTest, DecodedArgumentsAreMovedNotCopied) {
  // Static, because the codec GetInstance returns for this serializer is kept and handed out again
  // on later calls.
  static PayloadTrackingSerializer serializer;
  const StandardMethodCodec& codec = StandardMethodCodec::GetInstance(&serializer);
  // 4096 copies of 9; the content is compared below, and the buffer address after that.
  EncodableValue pixels(std::vector<uint8_t>(4096, 9));
  MethodCall<> call("draw", std::make_unique<EncodableValue>(pixels));
  std::unique_ptr<std::vector<uint8_t>> message = codec.EncodeMethodCall(call);
  ASSERT_NE(message, nullptr);

  DecodedCall decoded = DecodeCall(*message, codec);
  ASSERT_NE(decoded.call, nullptr);
  ASSERT_NE(decoded.call->args(), nullptr);
  const auto* bytes = decoded.call->args()->GetIf<std::vector<uint8_t>>();
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(*bytes, std::get<std::vector<uint8_t>>(pixels));
  // A copy would live elsewhere: it is made while the value it copies still exists.
  EXPECT_EQ(bytes->data(), serializer.last_payload);
}

// Results, error details and arguments may be large trees: the codec writes the caller's value
// where it is, never a copy of it.
TEST(StandardMethodCodecTest, EncodedValuesAreWrittenInPlaceNotCopied) {
  static PayloadTrackingSerializer serializer;
  const StandardMethodCodec& codec = StandardMethodCodec::GetInstance(&serializer);
  const EncodableValue tree(EncodableMap{{EncodableValue("k"), EncodableValue(int32_t{1})}});
  // call.args() points at the heap copy that the call owns, not at tree, so that row expects the
  // call's own value to be written.
  const MethodCall<> call("m", std::make_unique<EncodableValue>(tree));
  const struct {
    const char* name;
    const EncodableValue* value;
    std::function<void()> encode;
  } kCases[] = {
      {"success envelope", &tree, [&] { codec.EncodeSuccessEnvelope(&tree); }},
      {"error envelope details", &tree, [&] { codec.EncodeErrorEnvelope("E", "m", &tree); }},
      {"method call arguments", call.args(), [&] { codec.EncodeMethodCall(call); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cleared for each row, so only the addresses written by this encode are counted.
    serializer.written.clear();
    c.encode();
    // A count of 1 means WriteValue received the very object given; writing a copy would have
    // recorded some other address.
    EXPECT_EQ(serializer.written.count(c.value), 1u);
  }
}

// Flags 0 and 1 are recognised whenever an answer can be built, even from a truncated or empty
// body. An unknown flag, or an error whose code or message is not a string, gives false with no
// answer. The lines column records how many reads ran short, such as two for an empty response and
// three for a lone error flag.
TEST(StandardMethodCodecTest, ProcessingResponses) {
  const struct {
    const char* name;
    const char* hex;
    bool recognised;
    std::vector<Answer> answers;
    std::vector<std::string> lines;
  } kCases[] = {
      {"success without a value", "00 00", true, {Success()}, {}},
      {"success with a string", "00 07 02 6F 6B", true, {Success("ok")}, {}},
      {"success with an aligned double",
       "00 06 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F",
       true,
       {Success(1.0)},
       {}},
      {"success with trailing bytes", "00 03 07 00 00 00 FF 01", true, {Success(7)}, {}},
      {"success flag alone", "00", true, {Success()}, {kInvalidRead}},
      {"empty response", "", true, {Success()}, {kInvalidRead, kInvalidRead}},
      {"error with empty message", "01 07 01 45 00 00", true, {Error("E", "")}, {}},
      {"error with message and details",
       "01 07 01 45 07 03 6D 73 67 03 07 00 00 00",
       true,
       {Error("E", "msg", 7)},
       {}},
      {"error with empty code", "01 07 00 00 00", true, {Error("", "")}, {}},
      {"error code in the second string form", "01 05 01 45 00 00", true, {Error("E", "")}, {}},
      {"error with trailing bytes", "01 07 01 45 00 00 FF FF", true, {Error("E", "")}, {}},
      {"error cut before its details",
       "01 07 01 45 07 01 6D",
       true,
       {Error("E", "m")},
       {kInvalidRead}},
      {"error cut before its message",
       "01 07 01 45",
       true,
       {Error("E", "")},
       {kInvalidRead, kInvalidRead}},
      {"error with details of an unknown type",
       "01 07 01 45 00 0F",
       true,
       {Error("E", "")},
       {"Unknown type in StandardCodecSerializer::ReadValueOfType: 15"}},
      {"flag 2", "02 00", false, {}, {}},
      {"flag 2 before a well-formed error", "02 07 01 45 00 00", false, {}, {}},
      {"flag 255 alone", "FF", false, {}, {}},
      // No answer can be made up from these error envelopes.
      {"error flag alone", "01", false, {}, {kInvalidRead, kInvalidRead, kInvalidRead}},
      {"null code", "01 00 00 00", false, {}, {}},
      {"integer code", "01 03 01 00 00 00 00 00", false, {}, {}},
      {"list code", "01 0C 01 07 01 45 00 00", false, {}, {}},
      {"byte-list code", "01 08 01 45 00 00", false, {}, {}},
      {"integer message", "01 07 01 45 03 01 00 00 00 00", false, {}, {}},
      {"bool message", "01 07 01 45 01 00", false, {}, {}},
      {"integer code, then cut short",
       "01 03 01 00 00 00",
       false,
       {},
       {kInvalidRead, kInvalidRead}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Processed processed = Process(Hex(c.hex));
    EXPECT_EQ(processed.recognised, c.recognised);
    EXPECT_EQ(processed.answers, c.answers);
    EXPECT_EQ(processed.lines, c.lines);
  }
}

// Success with a value holding null and success without a value write the same bytes, so both
// come back without a value.
TEST(StandardMethodCodecTest, EncodedEnvelopesProcessToTheSameAnswer) {
  // Mixes a double, a string and a null inside a list, next to an int32 list, so one round trip
  // covers several value types.
  EncodableValue nested(EncodableMap{{"list", List({1.0, "x", EncodableValue()})},
                                     {"ids", std::vector<int32_t>{3, 4}}});
  const struct {
    const char* name;
    std::optional<EncodableValue> result;
    Answer expected;
  } kSuccesses[] = {
      {"no value", std::nullopt, Success()},
      {"null value", EncodableValue(), Success()},
      {"empty string", EncodableValue(""), Success("")},
      {"false", EncodableValue(false), Success(false)},
      {"nested", nested, Success(nested)},
  };
  for (const auto& c : kSuccesses) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<std::vector<uint8_t>> envelope =
        Codec().EncodeSuccessEnvelope(PointerTo(c.result));
    ASSERT_NE(envelope, nullptr);
    Processed processed = Process(*envelope);
    EXPECT_TRUE(processed.recognised);
    // ElementsAre with one matcher requires exactly one answer per envelope.
    EXPECT_THAT(processed.answers, ElementsAre(c.expected));
    EXPECT_THAT(processed.lines, ElementsAre());
  }

  const struct {
    const char* name;
    std::string code;
    std::string message;
    std::optional<EncodableValue> details;
    Answer expected;
  } kErrors[] = {
      {"code only", "E", "", std::nullopt, Error("E", "")},
      {"empty code", "", "", std::nullopt, Error("", "")},
      {"message", "E", "went wrong", std::nullopt, Error("E", "went wrong")},
      {"null details are no details", "E", "m", EncodableValue(), Error("E", "m")},
      {"false details", "E", "", EncodableValue(false), Error("E", "", false)},
      {"nested details", "E", "m", nested, Error("E", "m", nested)},
  };
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<std::vector<uint8_t>> envelope =
        Codec().EncodeErrorEnvelope(c.code, c.message, PointerTo(c.details));
    ASSERT_NE(envelope, nullptr);
    Processed processed = Process(*envelope);
    EXPECT_TRUE(processed.recognised);
    EXPECT_THAT(processed.answers, ElementsAre(c.expected));
    EXPECT_THAT(processed.lines, ElementsAre());
  }
}

// A serializer that adds nothing, to have a second serializer.
class PlainSerializer : public StandardCodecSerializer {};

// The default codec is reached by a null serializer, by the default serializer's address, or by no
// argument at all; other serializers get codecs of their own.
TEST(StandardMethodCodecTest, OneCodecPerSerializer) {
  const StandardMethodCodec& by_default = StandardMethodCodec::GetInstance();
  EXPECT_EQ(&by_default, &StandardMethodCodec::GetInstance(nullptr));
  EXPECT_EQ(&by_default,
            &StandardMethodCodec::GetInstance(&StandardCodecSerializer::GetInstance()));
  EXPECT_EQ(&by_default, &StandardMethodCodec::GetInstance());

  // Static so it outlives the codec made for it, which is looked up again later in this test.
  static PlainSerializer second_serializer;
  const StandardMethodCodec& second = StandardMethodCodec::GetInstance(&second_serializer);
  EXPECT_NE(&second, &by_default);
  EXPECT_EQ(&second, &StandardMethodCodec::GetInstance(&second_serializer));

  // The registry growing does not move or drop the codecs made earlier.
  static PlainSerializer more[64];
  // Sixty-four new serializers, each creating another codec in the registry.
  for (const PlainSerializer& serializer : more) StandardMethodCodec::GetInstance(&serializer);
  EXPECT_EQ(&by_default, &StandardMethodCodec::GetInstance());
  EXPECT_EQ(&second, &StandardMethodCodec::GetInstance(&second_serializer));

  // Both keep working.
  for (const StandardMethodCodec* codec : {&by_default, &second}) {
    EncodableValue value("still here");
    std::unique_ptr<std::vector<uint8_t>> envelope = codec->EncodeSuccessEnvelope(&value);
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(*envelope, Hex("00 07 0A 73 74 69 6C 6C 20 68 65 72 65"));
    // Each codec decodes the bytes it produced itself.
    Processed processed = Process(*envelope, *codec);
    EXPECT_TRUE(processed.recognised);
    EXPECT_THAT(processed.answers, ElementsAre(Success(value)));
  }
}

using velmoran_testing::Point;
using velmoran_testing::PointSerializer;

// The point at index of a list value, or null.
const Point* PointAt(const EncodableValue* list_value, size_t index) {
  // Any missing step gives null: a null input, a value that is not a list, an index past the end,
  // an element that is not custom, or a custom value that is not a Point.
  const auto* list = list_value == nullptr ? nullptr : list_value->GetIf<EncodableList>();
  if (list == nullptr || index >= list->size()) return nullptr;
  const auto* custom = (*list)[index].GetIf<CustomEncodableValue>();
  return custom == nullptr ? nullptr : custom->TryGet<Point>();
}

// The Point sits inside a list, so the test checks that the derived serializer is reached for
// nested values, not just for the top-level value.
TEST(StandardMethodCodecTest, CodecOfADerivedSerializerUsesItForNestedValues) {
  static PointSerializer point_serializer;
  const StandardMethodCodec& codec = StandardMethodCodec::GetInstance(&point_serializer);
  // A derived serializer gets its own codec, distinct from the default one.
  EXPECT_NE(&codec, &StandardMethodCodec::GetInstance());

  MethodCall<> call("draw", std::make_unique<EncodableValue>(
                                List({CustomEncodableValue(Point{1, 2}), EncodableValue(3)})));
  const std::vector<uint8_t> expected =
      Hex("07 04 64 72 61 77 0C 02 80 03 01 00 00 00 03 02 00 00 00 03 03 00 00 00");
  std::unique_ptr<std::vector<uint8_t>> message;
  auto lines = StderrLinesOf([&] { message = codec.EncodeMethodCall(call); });
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(*message, expected);
  EXPECT_THAT(lines, ElementsAre());

  DecodedCall decoded = DecodeCall(expected, codec);
  EXPECT_THAT(decoded.lines, ElementsAre());
  ASSERT_NE(decoded.call, nullptr);
  const Point* point = PointAt(decoded.call->args(), 0);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->x, 1);
  EXPECT_EQ(point->y, 2);

  // The default codec does not know the type.
  DecodedCall by_default = DecodeCall(expected);
  // Contains checks only that the unknown-type line appears among those printed. The type byte 80
  // shows in it as 128.
  EXPECT_THAT(by_default.lines,
              testing::Contains("Unknown type in StandardCodecSerializer::ReadValueOfType: 128"));

  // Answers too: a point inside a success envelope's list.
  EncodableValue result = List({EncodableValue("p"), CustomEncodableValue(Point{-5, 6})});
  std::unique_ptr<std::vector<uint8_t>> envelope = codec.EncodeSuccessEnvelope(&result);
  ASSERT_NE(envelope, nullptr);
  RecordingResult recorder;
  EXPECT_TRUE(
      codec.DecodeAndProcessResponseEnvelope(envelope->data(), envelope->size(), &recorder));
  ASSERT_EQ(recorder.answers().size(), 1u);
  // The point is at index 1 of the recorded copy of the success value.
  const Point* answered = PointAt(PointerTo(recorder.answers()[0].value), 1);
  ASSERT_NE(answered, nullptr);
  EXPECT_EQ(answered->x, -5);
  EXPECT_EQ(answered->y, 6);
}

// Both standard codecs keep their instances in the same kind of registry.
template <typename StandardCodec>
class StandardCodecRegistryTest : public ::testing::Test {};
using StandardCodecs = ::testing::Types<StandardMethodCodec, StandardMessageCodec>;
// Runs the typed test once with StandardMethodCodec and once with StandardMessageCodec.
TYPED_TEST_SUITE(StandardCodecRegistryTest, StandardCodecs);

TYPED_TEST(StandardCodecRegistryTest, ConcurrentFirstRequestsGetOneCodecPerSerializer) {
  using StandardCodec = TypeParam;
  constexpr size_t kThreads = 8;
  constexpr size_t kSerializers = 16;
  // Never asked for before this test. The last slot stands for the default serializer, asked
  // for half of the time by null and half of the time by address.
  static PlainSerializer serializers[kSerializers - 1];
  // Threads spin on this flag after they start, so their first requests overlap instead of running
  // one after another.
  std::atomic<bool> start{false};
  // got[t][s] is the codec thread t received for serializer s. Each thread writes only its own
  // row, so the rows need no locking.
  std::vector<std::vector<const StandardCodec*>> got(
      kThreads, std::vector<const StandardCodec*>(kSerializers));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!start.load()) std::this_thread::yield();
      // Each thread goes through the serializers in another order.
      for (size_t i = 0; i < kSerializers; ++i) {
        // Each thread starts at its own offset 5·t mod 16, which is 0, 5, 10, 15, 4, 9, 14 and 3
        // for threads 0 to 7. With t = 1, for example, i = 11 gives (11 + 5) % 16 = 0. Every i
        // from 0 to 15 still gives a different s, so each thread visits all 16 slots.
        size_t s = (i + t * 5) % kSerializers;
        if (s + 1 < kSerializers) {
          got[t][s] = &StandardCodec::GetInstance(&serializers[s]);
        } else {
          // Even threads ask for the default codec with nullptr and odd threads with the default
          // serializer's address, so both routes are raced against each other.
          got[t][s] = &StandardCodec::GetInstance(
              t % 2 == 0 ? nullptr : &StandardCodecSerializer::GetInstance());
        }
      }
    });
  }
  start = true;
  // Joining every thread makes the writes to got visible before they are read below.
  for (std::thread& thread : threads) thread.join();

  std::set<const StandardCodec*> distinct;
  for (size_t s = 0; s < kSerializers; ++s) {
    SCOPED_TRACE("serializer " + std::to_string(s));
    // Asked again from the main thread after the race, so this is the codec the registry settled
    // on.
    const StandardCodec* expected = s + 1 < kSerializers
                                        ? &StandardCodec::GetInstance(&serializers[s])
                                        : &StandardCodec::GetInstance();
    distinct.insert(expected);
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(got[t][s], expected);
  }
  // Sixteen distinct codecs means the 15 new serializers and the default one each kept a single
  // codec of their own, and no two slots shared one.
  EXPECT_EQ(distinct.size(), kSerializers);
}

}  // namespace
}  // namespace flutter
