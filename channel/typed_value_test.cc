// Structs declared once and read from and written as values both ways: nested structs,
// optional fields, lists and maps, and the path a failure names.

#include "channel/typed_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "channel/argument_reader.h"
#include "tests/stderr_capture.h"

namespace velmoran {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Size is the smallest record: its Fields tuple pairs each map key with a member, and FromValue,
// ToValue, ReadTyped and WriteTyped all go by it. A failure inside it is named below its parent's
// key, as in "size.width".
struct Size {
  int32_t width = 0;
  int32_t height = 0;
  static constexpr auto Fields() {
    return std::make_tuple(Field("width", &Size::width), Field("height", &Size::height));
  }
};

// Window holds one field of each kind the tests exercise: plain scalars, a nested record,
// optionals, a list of records, maps keyed by strings and by integers, and an EncodableValue kept
// as it came.
struct Window {
  std::string title;
  int64_t id = 0;
  double scale = 1.0;
  bool visible = false;
  Size size;
  // Read as nullopt whether the entry is absent or null, and left out of the map when written as
  // nullopt.
  std::optional<Size> minimum;
  std::optional<std::string> icon;
  std::vector<Size> panes;
  std::map<std::string, int64_t> counters;
  std::map<int64_t, std::string> names;
  EncodableValue extra;
  static constexpr auto Fields() {
    return std::make_tuple(Field("title", &Window::title), Field("id", &Window::id),
                           Field("scale", &Window::scale), Field("visible", &Window::visible),
                           Field("size", &Window::size), Field("minimum", &Window::minimum),
                           Field("icon", &Window::icon), Field("panes", &Window::panes),
                           Field("counters", &Window::counters), Field("names", &Window::names),
                           Field("extra", &Window::extra));
  }
};

// The arguments are int32_t, so the map holds 32-bit integers. Size's members are declared with
// that width, so a written Size compares equal to this map.
EncodableValue SizeValue(int32_t width, int32_t height) {
  return EncodableValue(EncodableMap{{EncodableValue("width"), EncodableValue(width)},
                                     {EncodableValue("height"), EncodableValue(height)}});
}

// A window as the application would send it, every field present.
EncodableMap FullWindow() {
  // The id and the counter value are shifted past 31 bits so that they must be held as 64-bit
  // integers. Writing them back therefore tests that the int64_t width survives the round trip.
  return EncodableMap{
      {EncodableValue("title"), EncodableValue("main")},
      {EncodableValue("id"), EncodableValue(int64_t{1} << 40)},
      {EncodableValue("scale"), EncodableValue(1.5)},
      {EncodableValue("visible"), EncodableValue(true)},
      {EncodableValue("size"), SizeValue(800, 600)},
      {EncodableValue("minimum"), SizeValue(200, 100)},
      {EncodableValue("icon"), EncodableValue("app.ico")},
      {EncodableValue("panes"), EncodableValue(EncodableList{SizeValue(1, 2), SizeValue(3, 4)})},
      {EncodableValue("counters"),
       EncodableValue(EncodableMap{{EncodableValue("frames"), EncodableValue(int64_t{1} << 35)}})},
      {EncodableValue("names"),
       EncodableValue(EncodableMap{{EncodableValue(int64_t{3}), EncodableValue("three")}})},
      {EncodableValue("extra"), EncodableValue(EncodableList{EncodableValue()})},
  };
}

// Reads FullWindow into the struct and checks one value from each kind of field.
TEST(TypedValueTest, AStructReadsEveryKindOfField) {
  Outcome<Window> window = FromValue<Window>(EncodableValue(FullWindow()));
  // On failure, the assertion prints the error's message, which names the path that failed.
  ASSERT_TRUE(window) << window.error().message;
  EXPECT_EQ(window->title, "main");
  EXPECT_EQ(window->id, int64_t{1} << 40);
  EXPECT_EQ(window->scale, 1.5);
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->size.width, 800);
  EXPECT_EQ(window->size.height, 600);
  ASSERT_TRUE(window->minimum);
  EXPECT_EQ(window->minimum->width, 200);
  EXPECT_EQ(window->icon, "app.ico");
  ASSERT_EQ(window->panes.size(), 2u);
  EXPECT_EQ(window->panes[1].height, 4);
  EXPECT_EQ(window->counters, (std::map<std::string, int64_t>{{"frames", int64_t{1} << 35}}));
  EXPECT_EQ(window->names, (std::map<int64_t, std::string>{{3, "three"}}));
  EXPECT_EQ(window->extra, EncodableValue(EncodableList{EncodableValue()}));
}

// Written back, the struct gives the map it was read from: the same entries of the same widths.
TEST(TypedValueTest, AStructWritesTheMapItWasReadFrom) {
  Outcome<Window> window = FromValue<Window>(EncodableValue(FullWindow()));
  ASSERT_TRUE(window);
  // EncodableValue equality compares the variant's alternative, so a 32-bit integer written as
  // 64-bit would fail here. The check is of widths as well as numbers.
  EXPECT_EQ(ToValue(*window), EncodableValue(FullWindow()));
}

TEST(TypedValueTest, OptionalFieldsAreAbsentOrNullAndNulloptIsLeftOut) {
  // Runs the same checks twice: once with both optional entries removed, and once with them set to
  // null.
  for (bool as_null : {false, true}) {
    SCOPED_TRACE(as_null ? "null" : "absent");
    EncodableMap map = FullWindow();
    if (as_null) {
      map[EncodableValue("minimum")] = EncodableValue();
      map[EncodableValue("icon")] = EncodableValue();
    } else {
      map.erase(EncodableValue("minimum"));
      map.erase(EncodableValue("icon"));
    }
    Outcome<Window> window = FromValue<Window>(EncodableValue(map));
    ASSERT_TRUE(window) << window.error().message;
    EXPECT_FALSE(window->minimum);
    EXPECT_FALSE(window->icon);
    const EncodableValue written = ToValue(*window);
    // std::get throws if ToValue did not produce a map, which would fail the test.
    const auto& written_map = std::get<EncodableMap>(written);
    EXPECT_EQ(written_map.count(EncodableValue("minimum")), 0u);
    EXPECT_EQ(written_map.count(EncodableValue("icon")), 0u);
    // FullWindow has 11 entries. Only the two nullopt fields are dropped, so 9 are left.
    EXPECT_EQ(written_map.size(), FullWindow().size() - 2);
  }
}

// Each case changes or removes one key of an otherwise good window, and checks the whole error of
// the first failure. Dots join field names and string map keys; brackets hold list indices and
// integer map keys. For example, 1 << 31 is 2147483648, one above int32_t's maximum, so it fails
// as "size.width".
TEST(TypedValueTest, TheFirstFailureNamesItsPath) {
  const struct {
    const char* name;
    const char* key;
    std::optional<EncodableValue> entry;  // none: the entry removed
    std::string message;
  } cases[] = {
      {"a missing field", "title", std::nullopt, "title: expected a string, got nothing"},
      {"a null field", "id", EncodableValue(), "id: expected an integer, got null"},
      {"a nested field", "size",
       EncodableValue(EncodableMap{{EncodableValue("width"), EncodableValue(int64_t{1} << 31)}}),
       "size.width: expected a 32-bit integer, got the integer 2147483648"},
      {"a nested missing field", "minimum",
       EncodableValue(EncodableMap{{EncodableValue("width"), EncodableValue(1)}}),
       "minimum.height: expected a 32-bit integer, got nothing"},
      {"a list element", "panes", EncodableValue(EncodableList{SizeValue(1, 2), EncodableValue(3)}),
       "panes[1]: expected a map, got the integer 3"},
      {"a field of a list element", "panes",
       EncodableValue(EncodableList{
           EncodableValue(EncodableMap{{EncodableValue("width"), EncodableValue("1")}})}),
       "panes[0].width: expected a 32-bit integer, got the string \"1\""},
      {"a map entry", "counters",
       EncodableValue(EncodableMap{{EncodableValue("frames"), EncodableValue(false)}}),
       "counters.frames: expected an integer, got false"},
      {"an integer map key", "names",
       EncodableValue(EncodableMap{{EncodableValue(9), EncodableValue(9)}}),
       "names[9]: expected a string, got the integer 9"},
      {"a list of the wrong kind", "panes", EncodableValue(std::vector<double>{1.0}),
       "panes: expected a list, got a list of 1 double"},
      {"the struct itself", "size", EncodableValue("800x600"),
       "size: expected a map, got the string \"800x600\""},
  };
  // SCOPED_TRACE attaches the case name to any failure inside this iteration.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EncodableMap map = FullWindow();
    if (test.entry) {
      map[EncodableValue(test.key)] = *test.entry;
    } else {
      map.erase(EncodableValue(test.key));
    }
    Outcome<Window> window = FromValue<Window>(EncodableValue(map));
    // ASSERT_FALSE ends the iteration before error() is called on a success.
    ASSERT_FALSE(window);
    // The error's code is "bad_arguments" and its third member stays nullopt for a read failure.
    EXPECT_EQ(window.error(), (Error{"bad_arguments", test.message, std::nullopt}));
  }
}

// The second argument names the root, so a failure of the value itself is reported under that
// name.
TEST(TypedValueTest, TheRootIsNamedWhenItIsWhatFails) {
  EXPECT_EQ(FromValue<Size>(EncodableValue(3), "arguments").error().message,
            "arguments: expected a map, got the integer 3");
  // A null element of a list of records fails at its index, "arguments[0]".
  EXPECT_EQ(
      FromValue<std::vector<Size>>(EncodableValue(EncodableList{EncodableValue()}), "arguments")
          .error()
          .message,
      "arguments[0]: expected a map, got null");
  // A typed 32-bit integer list from the codec is accepted as a std::vector<int32_t>. The nameless
  // call also shows that the root name is optional.
  EXPECT_EQ(FromValue<std::vector<int32_t>>(EncodableValue(std::vector<int32_t>{5})).value(),
            std::vector<int32_t>{5});
}

// What came is told with its count, in the singular for one: every kind of list and the map.
TEST(TypedValueTest, WhatCameIsToldWithItsCount) {
  // Each value pairs with the words that must follow "got" when something other than a string
  // arrives.
  const struct {
    EncodableValue value;
    const char* told;
  } cases[] = {
      {EncodableValue(EncodableList{}), "a list of 0 values"},
      {EncodableValue(EncodableList{EncodableValue()}), "a list of 1 value"},
      {EncodableValue(EncodableList{EncodableValue(), EncodableValue()}), "a list of 2 values"},
      {EncodableValue(EncodableMap{}), "a map of 0 entries"},
      {EncodableValue(EncodableMap{{EncodableValue(1), EncodableValue()}}), "a map of 1 entry"},
      {EncodableValue(std::vector<uint8_t>{7}), "a list of 1 byte"},
      {EncodableValue(std::vector<uint8_t>{7, 8}), "a list of 2 bytes"},
      {EncodableValue(std::vector<int32_t>{7}), "a list of 1 32-bit integer"},
      {EncodableValue(std::vector<int32_t>{}), "a list of 0 32-bit integers"},
      {EncodableValue(std::vector<int64_t>{7}), "a list of 1 64-bit integer"},
      {EncodableValue(std::vector<int64_t>{7, 8, 9}), "a list of 3 64-bit integers"},
      {EncodableValue(std::vector<double>{7}), "a list of 1 double"},
      {EncodableValue(std::vector<double>{7, 8}), "a list of 2 doubles"},
      {EncodableValue(std::vector<float>{7}), "a list of 1 float"},
      {EncodableValue(std::vector<float>{7, 8}), "a list of 2 floats"},
  };
  // Reading each value as a string always fails. With no root name given, the path is "value", as
  // the expected message shows.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.told);
    EXPECT_EQ(FromValue<std::string>(test.value).error().message,
              std::string("value: expected a string, got ") + test.told);
  }
}

// Written straight to bytes, a struct gives the bytes of the value ToValue makes of it.
// A byte buffer stream of another type, which writers reach only through its virtual operations.
class DerivedWriter : public flutter::ByteBufferStreamWriter {
 public:
  using ByteBufferStreamWriter::ByteBufferStreamWriter;
};

TEST(TypedValueTest, WriteTypedWritesTheBytesOfToValue) {
  Outcome<Window> full = FromValue<Window>(EncodableValue(FullWindow()));
  ASSERT_TRUE(full);
  // sparse copies the full window, then clears both optionals and the list of panes. This covers
  // the write path for omitted entries and an empty list.
  Window sparse = *full;
  sparse.minimum.reset();
  sparse.icon.reset();
  sparse.panes.clear();
  const struct {
    const char* name;
    Window window;
  } cases[] = {{"every field", *full}, {"nullopt fields and an empty list", sparse}};
  // Into a plain buffer stream, which a typed write fills through one batch, and into a stream
  // of its own type, which it writes through the virtual operations; both after a byte already
  // there, so that a double's padding, counted from the start, is not where it would be alone.
  for (const bool derived : {false, true}) {
    for (const auto& test : cases) {
      SCOPED_TRACE(std::string(test.name) + (derived ? ", a derived stream" : ""));
      // Both buffers start with the same byte. The two outputs can then be compared whole, that
      // byte included.
      std::vector<uint8_t> typed = {0xAA};
      std::vector<uint8_t> value = {0xAA};
      std::unique_ptr<flutter::ByteBufferStreamWriter> typed_writer =
          derived ? std::make_unique<DerivedWriter>(&typed)
                  : std::make_unique<flutter::ByteBufferStreamWriter>(&typed);
      std::unique_ptr<flutter::ByteBufferStreamWriter> value_writer =
          derived ? std::make_unique<DerivedWriter>(&value)
                  : std::make_unique<flutter::ByteBufferStreamWriter>(&value);
      // WriteTyped writes the struct straight into the stream. The serializer below writes the
      // EncodableValue that ToValue makes, and the two results must match byte for byte.
      WriteTyped(test.window, typed_writer.get());
      flutter::StandardCodecSerializer::GetInstance().WriteValue(ToValue(test.window),
                                                                 value_writer.get());
      EXPECT_EQ(typed, value);
    }
  }
}

TEST(TypedValueTest, IntegersKeepTheirDeclaredWidthWhenWritten) {
  // int32_t becomes the 32-bit alternative and int64_t the 64-bit one, even for the same number 5.
  EXPECT_EQ(ToValue(int32_t{5}), EncodableValue(5));
  EXPECT_EQ(ToValue(int64_t{5}), EncodableValue(int64_t{5}));
  // An empty optional written alone gives a null value rather than nothing.
  EXPECT_EQ(ToValue(std::optional<int32_t>()), EncodableValue());
  // A vector<int64_t> is written as an EncodableList of 64-bit values, not as the codec's typed
  // 64-bit list.
  EXPECT_EQ(ToValue(std::vector<int64_t>{1}),
            EncodableValue(EncodableList{EncodableValue(int64_t{1})}));
}

// A record of the kinds that are read in place from bytes, with an optional field whose default
// is not nullopt and an optional ranged one.
struct Reading {
  // Reading mixes scalar, string, list, nested and ranged fields, so every kind of read can be
  // compared with the decoder's.
  int64_t id = 0;
  int32_t count = 0;
  double score = 0;
  bool active = false;
  std::string name;
  // This default is not nullopt. A read that left the field alone and one that reset it would
  // therefore write different bytes, and the comparison would catch it.
  std::optional<std::string> note = std::string("default");
  std::vector<std::string> tags;
  std::vector<double> position;
  std::vector<int64_t> ids;
  Size size;
  std::optional<Size> minimum;
  std::vector<Size> panes;
  std::vector<bool> flags;
  // Ranged to -3..3; FullReading sets it to -3, the lower end.
  std::optional<int32_t> level;
  static constexpr auto Fields() {
    return std::make_tuple(Field("id", &Reading::id), Field("count", &Reading::count),
                           Field("score", &Reading::score), Field("active", &Reading::active),
                           Field("name", &Reading::name), Field("note", &Reading::note),
                           Field("tags", &Reading::tags), Field("position", &Reading::position),
                           Field("ids", &Reading::ids), Field("size", &Reading::size),
                           Field("minimum", &Reading::minimum), Field("panes", &Reading::panes),
                           Field("flags", &Reading::flags),
                           Field("level", &Reading::level, IntegerRange{-3, 3}));
  }
};

// A good Reading encoded by the standard codec. Its "ids" list mixes a 32-bit 1 and a 64-bit 2,
// and its "tags" include an empty string.
EncodableMap FullReading() {
  return EncodableMap{
      {EncodableValue("id"), EncodableValue(int64_t{1} << 40)},
      {EncodableValue("count"), EncodableValue(7)},
      {EncodableValue("score"), EncodableValue(0.25)},
      {EncodableValue("active"), EncodableValue(true)},
      {EncodableValue("name"), EncodableValue("a name longer than the short string buffer")},
      {EncodableValue("note"), EncodableValue("n")},
      {EncodableValue("tags"),
       EncodableValue(EncodableList{EncodableValue("x"), EncodableValue("")})},
      {EncodableValue("position"),
       EncodableValue(EncodableList{EncodableValue(1.5), EncodableValue(-2.0)})},
      {EncodableValue("ids"),
       EncodableValue(EncodableList{EncodableValue(1), EncodableValue(int64_t{2})})},
      {EncodableValue("size"), SizeValue(800, 600)},
      {EncodableValue("minimum"), SizeValue(1, 2)},
      {EncodableValue("panes"), EncodableValue(EncodableList{SizeValue(3, 4)})},
      {EncodableValue("flags"),
       EncodableValue(EncodableList{EncodableValue(false), EncodableValue(true)})},
      {EncodableValue("level"), EncodableValue(-3)},
  };
}

// The standard codec's bytes of value, written from the start of a new buffer.
std::vector<uint8_t> Encode(const EncodableValue& value) {
  std::vector<uint8_t> bytes;
  flutter::ByteBufferStreamWriter writer(&bytes);
  flutter::StandardCodecSerializer::GetInstance().WriteValue(value, &writer);
  return bytes;
}

// value written by WriteTyped.
template <typename T>
std::vector<uint8_t> TypedBytes(const T& value) {
  std::vector<uint8_t> bytes;
  flutter::ByteBufferStreamWriter writer(&bytes);
  WriteTyped(value, &writer);
  return bytes;
}

// The map is taken by value, so the caller's map is untouched. The key is added if absent and
// replaced if present.
EncodableMap With(EncodableMap map, const char* key, EncodableValue value) {
  map[EncodableValue(key)] = std::move(value);
  return map;
}
// Erasing a key that is not there leaves the map unchanged.
EncodableMap Without(EncodableMap map, const char* key) {
  map.erase(EncodableValue(key));
  return map;
}

// ReadTyped<T> of bytes against FromValue<T> of what the decoder makes of them: the same
// outcome, and the same lines on standard error. Returns whether the read was made in place.
template <typename T>
bool ExpectReadTypedAsDecoded(const std::vector<uint8_t>& bytes) {
  // The outcomes are held in optionals so that they can be built inside the lambdas whose standard
  // error is captured.
  std::optional<Outcome<T>> typed;
  std::optional<Outcome<T>> decoded;
  // Both reads start at offset 0 and name the root "arguments", so their paths and messages must
  // agree.
  const std::vector<std::string> typed_lines = velmoran_testing::StderrLinesOf(
      [&] { typed.emplace(ReadTyped<T>(bytes.data(), bytes.size(), 0, "arguments")); });
  const std::vector<std::string> decoded_lines = velmoran_testing::StderrLinesOf([&] {
    flutter::ByteBufferStreamReader reader(bytes.data(), bytes.size());
    decoded.emplace(FromValue<T>(flutter::StandardCodecSerializer::GetInstance().ReadValue(&reader),
                                 "arguments"));
  });
  // Any lines the reads print to standard error must be the same, line for line.
  EXPECT_EQ(typed_lines, decoded_lines);
  EXPECT_EQ(typed->ok(), decoded->ok());
  if (typed->ok() && decoded->ok()) {
    // Compared as bytes, where a NaN equals itself.
    EXPECT_EQ(Encode(ToValue(**typed)), Encode(ToValue(**decoded)));
  } else if (!typed->ok() && !decoded->ok()) {
    // On failure, the whole Error must match: code, message and the third member.
    EXPECT_EQ(typed->error(), decoded->error());
  }
  // A fresh default object is used for the in-place check. Its return value, whether the read in
  // place went through, is what the caller compares against the case.
  T in_place{};
  return internal::ReadInPlace(bytes.data(), bytes.size(), 0, in_place);
}

TEST(TypedValueTest, ReadTypedGivesWhatTheDecodedValueGives) {
  // The good map that most cases change with With and Without.
  const EncodableMap full = FullReading();
  // A map with a key twice, "count" 1 and then 2, which the decoder keeps the first of.
  std::vector<uint8_t> twice = Encode(EncodableValue(Without(full, "count")));
  // Byte 1 is the map's entry count, one byte here since there are 13 entries. Adding 2 makes room
  // for the two "count" entries appended below.
  twice[1] += 2;
  for (int32_t count : {1, 2}) {
    const std::vector<uint8_t> entry =
        Encode(EncodableValue(EncodableMap{{EncodableValue("count"), EncodableValue(count)}}));
    twice.insert(twice.end(), entry.begin() + 2, entry.end());
  }
  // in_place says whether internal::ReadInPlace should succeed. Either way, the outcome must equal
  // the decoder's.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool in_place;
  } cases[] = {
      {"every field", Encode(EncodableValue(full)), true},
      {"optional fields absent", Encode(EncodableValue(Without(Without(full, "note"), "minimum"))),
       true},
      {"optional fields null",
       Encode(
           EncodableValue(With(With(full, "note", EncodableValue()), "minimum", EncodableValue()))),
       true},
      {"other keys, of any kind",
       Encode(EncodableValue(
           With(With(With(full, "other",
                          EncodableValue(EncodableList{SizeValue(1, 1),
                                                       EncodableValue(std::vector<double>{1.0})})),
                     "", EncodableValue(2.5)),
                "z", EncodableValue(std::vector<uint8_t>{1, 2, 3})))),
       true},
      {"a key that is no string", Encode(EncodableValue([&] {
         EncodableMap map = full;
         map[EncodableValue(int64_t{5})] = EncodableValue(std::vector<int32_t>{1, 2});
         map[EncodableValue(EncodableList{})] = EncodableValue();
         return map;
       }())),
       true},
      {"a 64-bit count that fits",
       Encode(EncodableValue(With(full, "count", EncodableValue(int64_t{-5})))), true},
      {"a 64-bit count that does not fit",
       Encode(EncodableValue(With(full, "count", EncodableValue(int64_t{1} << 31)))), false},
      {"an integer score",
       Encode(EncodableValue(With(full, "score", EncodableValue(int64_t{1} << 53)))), true},
      {"an integer score beyond 2^53",
       Encode(EncodableValue(With(full, "score", EncodableValue((int64_t{1} << 53) + 1)))), false},
      {"a double id", Encode(EncodableValue(With(full, "id", EncodableValue(1.0)))), false},
      {"a string count", Encode(EncodableValue(With(full, "count", EncodableValue("5")))), false},
      {"a null name", Encode(EncodableValue(With(full, "name", EncodableValue()))), false},
      {"a required field absent", Encode(EncodableValue(Without(full, "size"))), false},
      {"a nested field wrong",
       Encode(EncodableValue(
           With(full, "panes", EncodableValue(EncodableList{SizeValue(1, 2), EncodableValue(3)})))),
       false},
      {"a typed list of 64-bit integers",
       Encode(EncodableValue(With(full, "ids", EncodableValue(std::vector<int64_t>{4, 5})))),
       false},
      {"a ranged field at its end, 64-bit",
       Encode(EncodableValue(With(full, "level", EncodableValue(int64_t{3})))), true},
      {"a ranged field out of range",
       Encode(EncodableValue(With(full, "level", EncodableValue(4)))), false},
      {"a ranged field of another kind",
       Encode(EncodableValue(With(full, "level", EncodableValue(1.0)))), false},
      {"a key twice", twice, false},
      {"a list", Encode(EncodableValue(EncodableList{})), false},
      {"null", Encode(EncodableValue()), false},
      {"nothing", {}, false},
      {"an unknown type", {200}, false},
  };
  // Each case is run through ExpectReadTypedAsDecoded, which also checks that its outcome and
  // reports match the decoder's.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(ExpectReadTypedAsDecoded<Reading>(test.bytes), test.in_place);
  }
}

// The standard codec's bytes of a map of the given entries, in the order given: the codec
// writes them in key order, so a map out of order or with a key twice is made by hand.
std::vector<uint8_t> MapBytes(
    const std::vector<std::pair<EncodableValue, EncodableValue>>& entries) {
  // The count is written as a single byte, so the entry lists here stay small. Each key and value
  // is encoded on its own and appended in the order given.
  std::vector<uint8_t> bytes = {0x0D, static_cast<uint8_t>(entries.size())};
  for (const auto& [key, value] : entries) {
    for (const EncodableValue* part : {&key, &value}) {
      const std::vector<uint8_t> encoded = Encode(*part);
      bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
  }
  return bytes;
}

// bytes with the type byte at `at` (a string's) made the read-only string's.
std::vector<uint8_t> WithReadOnlyStrings(std::vector<uint8_t> bytes, size_t at) {
  // at must be a string's type byte. In MapBytes({{a, one}, {b, two}}), bytes 2-4 are "a" and 5-9
  // are the 32-bit 1, so byte 10 is the type of the key "b".
  bytes[at] = 0x05;
  return bytes;
}

// Maps are read in place, into a std::map and a std::unordered_map alike, but for a key twice,
// which goes the general way: also a 32- and a 64-bit integer of one value, which the decoder
// holds apart and the map would not. Either way the outcome and the reports are
// those of the decoded value, and the map is written back as ToValue writes it.
TEST(TypedValueTest, MapsReadInPlaceWhereTheirKeysCannotCollide) {
  using ByName = std::map<std::string, int32_t>;
  using UnorderedByName = std::unordered_map<std::string, int32_t>;
  using ByNumber = std::map<int64_t, std::string>;
  using UnorderedByNumber = std::unordered_map<int64_t, std::string>;
  // Key and value constants reused across the cases. big needs 64 bits, while one and two are
  // 32-bit values.
  const EncodableValue a("a"), b("b"), c("c");
  const EncodableValue one(1), two(2), big(int64_t{1} << 40);
  // Each case gives the byte layout and whether a read in place is expected for string-keyed maps
  // and for integer-keyed maps.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool strings_in_place;   // read as a map of strings to int32_t
    bool integers_in_place;  // read as a map of int64_t to std::string
  } cases[] = {
      {"string keys in order", MapBytes({{a, one}, {b, two}, {c, one}}), true, false},
      {"string keys out of order", MapBytes({{c, one}, {a, two}, {b, one}}), true, false},
      {"a read-only string key", WithReadOnlyStrings(MapBytes({{a, one}, {b, two}}), 10), true,
       false},
      {"a string key twice", MapBytes({{a, one}, {b, two}, {a, two}}), false, false},
      {"a value of another type", MapBytes({{a, one}, {b, EncodableValue("x")}}), false, false},
      {"a 64-bit value that fits", MapBytes({{a, EncodableValue(int64_t{7})}}), true, false},
      {"an integer key in a map of strings", MapBytes({{a, one}, {one, two}}), false, false},
      {"32-bit keys", MapBytes({{one, a}, {two, b}}), false, true},
      {"64-bit keys out of order", MapBytes({{big, a}, {EncodableValue(int64_t{2}), b}}), false,
       true},
      {"one value at both widths", MapBytes({{one, a}, {EncodableValue(int64_t{1}), b}}), false,
       false},
      {"both widths, other values", MapBytes({{one, a}, {big, b}}), false, true},
      {"an integer key twice", MapBytes({{two, a}, {one, b}, {two, c}}), false, false},
      {"empty", MapBytes({}), true, true},
      {"a list", Encode(EncodableValue(EncodableList{})), false, false},
      {"cut short", std::vector<uint8_t>{0x0D, 0x02, 0x07, 0x01, 'a', 0x03, 1, 0, 0, 0}, false,
       false},
  };
  // The same bytes are read into all four map types. The ordered and unordered forms of each key
  // type must agree on whether the read goes in place.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(ExpectReadTypedAsDecoded<ByName>(test.bytes), test.strings_in_place);
    EXPECT_EQ(ExpectReadTypedAsDecoded<UnorderedByName>(test.bytes), test.strings_in_place);
    EXPECT_EQ(ExpectReadTypedAsDecoded<ByNumber>(test.bytes), test.integers_in_place);
    EXPECT_EQ(ExpectReadTypedAsDecoded<UnorderedByNumber>(test.bytes), test.integers_in_place);
  }
}

// An unordered map is written with its entries in the order of their keys, as an EncodableMap
// holds them, whatever order it keeps them in.
TEST(TypedValueTest, UnorderedMapsAreWrittenInKeyOrder) {
  std::unordered_map<std::string, int32_t> by_name;
  std::unordered_map<int32_t, std::string> by_number;
  EncodableMap names;
  EncodableMap numbers;
  // i runs from -40 to 59 in steps of 3. In C++, % keeps the sign of the dividend, so i = -40
  // gives -316760 % 1000 = -760 and the name "k-760". A repeated name overwrites the same entry in
  // both string-keyed maps alike.
  for (int32_t i = -40; i < 60; i += 3) {
    const std::string name = "k" + std::to_string(i * 7919 % 1000);
    by_name[name] = i;
    by_number[i] = name;
    names[EncodableValue(name)] = EncodableValue(i);
    numbers[EncodableValue(i)] = EncodableValue(name);
  }
  // ToValue of an unordered map must equal the EncodableMap built beside it.
  EXPECT_EQ(ToValue(by_name), EncodableValue(names));
  EXPECT_EQ(ToValue(by_number), EncodableValue(numbers));
  // The bytes WriteTyped gives must equal the codec's bytes of the ordered EncodableMap. They can
  // only match if the entries are written in key order.
  for (const auto& [written, expected] :
       {std::make_pair(TypedBytes(by_name), Encode(EncodableValue(names))),
        std::make_pair(TypedBytes(by_number), Encode(EncodableValue(numbers)))}) {
    EXPECT_EQ(written, expected);
  }
}

// Ranged fields: each read keeps the range as the argument reader's ranged Get does, with its
// message; read in place or from the decoded value, the same. Writing is unchanged.
struct Settings {
  int32_t volume = 0;
  std::optional<int64_t> delay;
  std::optional<int32_t> level;  // its range reaches below int32_t's
  static constexpr auto Fields() {
    // The ranges are given as int64_t. level's lower end, INT64_MIN, is below what int32_t holds,
    // and the messages show it narrowed to -2147483648.
    return std::make_tuple(Field("volume", &Settings::volume, IntegerRange{1, 100}),
                           Field("delay", &Settings::delay, IntegerRange{0, int64_t{1} << 40}),
                           Field("level", &Settings::level, IntegerRange{INT64_MIN, 5}));
  }
};

TEST(TypedValueTest, RangedFieldsReadOnlyIntegersInTheirRange) {
  // Only volume is required. This map, with volume at 100, reads without error.
  const EncodableMap fine{{EncodableValue("volume"), EncodableValue(100)}};
  const std::string volume = "volume: expected an integer from 1 to 100, got ";
  // 1 << 40 is 1099511627776, the delay range's upper end.
  const std::string delay = "delay: expected an integer from 0 to 1099511627776, got ";
  const std::string level = "level: expected an integer from -2147483648 to 5, got ";
  const struct {
    const char* name;
    EncodableMap map;
    std::string message;  // empty: read as `read`
    Settings read;
  } cases[] = {
      {"the upper end", fine, "", {100, std::nullopt, std::nullopt}},
      {"the lower end, 64-bit", With(fine, "volume", EncodableValue(int64_t{1})), "", {1, {}, {}}},
      {"optional ones present",
       With(With(fine, "delay", EncodableValue(int64_t{1} << 40)), "level",
            EncodableValue(INT32_MIN)),
       "",
       {100, int64_t{1} << 40, INT32_MIN}},
      {"optional ones null",
       With(With(fine, "delay", EncodableValue()), "level", EncodableValue()),
       "",
       {100, {}, {}}},
      {"above", With(fine, "volume", EncodableValue(300)), volume + "the integer 300", {}},
      {"below", With(fine, "volume", EncodableValue(0)), volume + "the integer 0", {}},
      {"far above, 64-bit",
       With(fine, "volume", EncodableValue(int64_t{1} << 40)),
       volume + "the integer 1099511627776",
       {}},
      {"absent", Without(fine, "volume"), volume + "nothing", {}},
      {"null", With(fine, "volume", EncodableValue()), volume + "null", {}},
      {"a string", With(fine, "volume", EncodableValue("5")), volume + "the string \"5\"", {}},
      {"a double", With(fine, "volume", EncodableValue(5.0)), volume + "the double 5.0", {}},
      {"an optional one out of range",
       With(fine, "delay", EncodableValue(-1)),
       delay + "the integer -1",
       {}},
      {"an optional one of another kind",
       With(fine, "delay", EncodableValue(false)),
       delay + "false",
       {}},
      {"the range narrowed to the type",
       With(fine, "level", EncodableValue(int64_t{INT32_MIN} - 1)),
       level + "the integer -2147483649",
       {}},
  };
  // Each case either reads to the expected values or fails with exactly the expected message.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const Outcome<Settings> read = FromValue<Settings>(EncodableValue(test.map));
    if (test.message.empty()) {
      ASSERT_TRUE(read.ok()) << read.error().message;
      EXPECT_EQ(read->volume, test.read.volume);
      EXPECT_EQ(read->delay, test.read.delay);
      EXPECT_EQ(read->level, test.read.level);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), (Error{kBadArguments, test.message, std::nullopt}));
    }
    // Also checks that the read from encoded bytes matches the decoded read. Its in-place result
    // is not used here.
    ExpectReadTypedAsDecoded<Settings>(Encode(EncodableValue(test.map)));

    // The argument reader's ranged Get says the same of the same entry.
    const EncodableValue arguments(test.map);
    // The reader is given the same map and asked for the same three entries, in the order Fields
    // lists them. Each case breaks at most one entry, so its first error is that entry's.
    ArgumentReader reader(arguments);
    reader.Get<int32_t>("volume", IntegerRange{1, 100});
    reader.Get<int64_t>("delay", IntegerRange{0, int64_t{1} << 40}, 0);
    reader.Get<int32_t>("level", IntegerRange{INT64_MIN, 5}, 0);
    // An empty message means the reader found no error, matching the cases that read.
    EXPECT_EQ(reader.ok() ? std::string() : reader.error().message, test.message);
  }

  // Written as it is, in range or not.
  const Settings loud{300, int64_t{-1}, std::nullopt};
  EXPECT_EQ(ToValue(loud),
            EncodableValue(EncodableMap{{EncodableValue("volume"), EncodableValue(300)},
                                        {EncodableValue("delay"), EncodableValue(int64_t{-1})}}));
}

// Every message that the bytes of a good one become when cut short or when one byte is changed:
// whatever the read in place meets, the outcome and the reports are the decoder's.
TEST(TypedValueTest, ReadTypedOfDamagedBytesGivesWhatTheDecodedValueGives) {
  // The good encoding that is cut and altered below.
  const std::vector<uint8_t> good = Encode(EncodableValue(FullReading()));
  // Every prefix shorter than the whole, down to no bytes, is read both ways. Only agreement is
  // checked, not the outcome.
  for (size_t length = 0; length < good.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length));
    ExpectReadTypedAsDecoded<Reading>(std::vector<uint8_t>(good.begin(), good.begin() + length));
  }
  for (size_t at = 0; at < good.size(); ++at) {
    // Every position is set to each of these byte values in turn.
    for (uint8_t byte : {uint8_t{0}, uint8_t{3}, uint8_t{7}, uint8_t{12}, uint8_t{13}, uint8_t{253},
                         uint8_t{254}, uint8_t{255}}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(byte));
      std::vector<uint8_t> damaged = good;
      damaged[at] = byte;
      ExpectReadTypedAsDecoded<Reading>(damaged);
    }
  }
}

// Lists nested under an entry that is passed over, to the decoder's bound and beyond it: the
// read in place keeps the bound, and what the decoder reports beyond it is reported the same.
TEST(TypedValueTest, ReadTypedKeepsTheDecodersNestingBound) {
  // The decoder's nesting limit, read from the serializer so the test follows it.
  const uint32_t bound = flutter::StandardCodecSerializer::kMaxNestingDepth;
  // Four depths, two below the bound and one above it, around the point where the bound is
  // reached.
  for (uint32_t lists : {bound - 2, bound - 1, bound, bound + 1}) {
    SCOPED_TRACE(lists);
    EncodableValue nested{EncodableList{}};
    // Starts from one empty list and wraps it lists - 1 more times, so lists levels in all.
    for (uint32_t i = 1; i < lists; ++i) nested = EncodableValue(EncodableList{nested});
    // The record's map is one level, so lists + 1 levels in all.
    const bool within = lists + 1 <= bound;
    // "deep" is not a field of Reading, so the read in place must pass over it. It is expected to
    // succeed only while within the bound.
    EXPECT_EQ(ExpectReadTypedAsDecoded<Reading>(
                  Encode(EncodableValue(With(FullReading(), "deep", nested)))),
              within);
  }
}

// Lists and maps kept as the decoder makes them, beside typed containers of them.
struct Loose {
  // EncodableList and EncodableMap fields take the decoder's values unchanged; rows and named wrap
  // them in typed containers.
  EncodableList items;
  EncodableMap options;
  std::vector<EncodableList> rows;
  std::map<std::string, EncodableMap> named;
  static constexpr auto Fields() {
    return std::make_tuple(Field("items", &Loose::items), Field("options", &Loose::options),
                           Field("rows", &Loose::rows), Field("named", &Loose::named));
  }
};

TEST(TypedValueTest, EncodableListsAndMapsAreReadAndWrittenAsTheyAre) {
  const EncodableList items{EncodableValue(1), EncodableValue("two"), EncodableValue()};
  // The key 7 and the key "on" show that a loose map keeps keys of any kind.
  const EncodableMap options{{EncodableValue(int64_t{7}), EncodableValue(2.5)},
                             {EncodableValue("on"), EncodableValue(true)}};
  const EncodableMap loose{
      {EncodableValue("items"), EncodableValue(items)},
      {EncodableValue("options"), EncodableValue(options)},
      {EncodableValue("rows"),
       EncodableValue(EncodableList{EncodableValue(items), EncodableValue(EncodableList{})})},
      {EncodableValue("named"),
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(options)}})},
  };
  const struct {
    const char* name;
    EncodableMap map;
    std::string message;  // empty: read
  } cases[] = {
      {"every field", loose, ""},
      {"a map for the list", With(loose, "items", EncodableValue(options)),
       "items: expected a list, got a map of 2 entries"},
      {"a list for the map", With(loose, "options", EncodableValue(items)),
       "options: expected a map, got a list of 3 values"},
      {"a typed list for the list", With(loose, "items", EncodableValue(std::vector<int32_t>{1})),
       "items: expected a list, got a list of 1 32-bit integer"},
      {"null in a list of lists",
       With(loose, "rows", EncodableValue(EncodableList{EncodableValue()})),
       "rows[0]: expected a list, got null"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Every case is encoded by the codec, so the written bytes can be compared with these.
    const std::vector<uint8_t> bytes = Encode(EncodableValue(test.map));
    // These fields never go the in-place way here, though the outcome must still match the
    // decoder's.
    EXPECT_FALSE(ExpectReadTypedAsDecoded<Loose>(bytes));
    // Reads again to inspect the outcome directly.
    const Outcome<Loose> read = ReadTyped<Loose>(bytes.data(), bytes.size(), 0, "arguments");
    if (!test.message.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, test.message);
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->items, items);
    EXPECT_EQ(read->options, options);
    // A good read writes back the map it came from, both as a value and, below, as bytes.
    EXPECT_EQ(ToValue(*read), EncodableValue(test.map));
    std::vector<uint8_t> written;
    flutter::ByteBufferStreamWriter writer(&written);
    WriteTyped(*read, &writer);
    EXPECT_EQ(written, bytes);
  }
  const std::vector<uint8_t> list = Encode(EncodableValue(items));
  // An EncodableList can be the root itself, read with the default offset and root name.
  EXPECT_EQ(ReadTyped<EncodableList>(list.data(), list.size()).value(), items);
}

}  // namespace
}  // namespace velmoran
