// The argument reader's table of accepted and refused entries, with the messages that say why.

#include "channel/argument_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channel/method_result_functions.h"

namespace velmoran {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Wraps one entry in a one-entry map, the shape ArgumentReader expects its arguments to have.
EncodableValue MapOf(const char* key, EncodableValue value) {
  return EncodableValue(EncodableMap{{EncodableValue(key), std::move(value)}});
}

// Reads key "x" of {"x": entry} (of {} when entry is absent) with read; the message is empty
// when the read succeeded.
template <typename Read>
std::string ReadX(const std::optional<EncodableValue>& entry, Read read) {
  // An absent entry builds an empty map, not null arguments. The constructor then succeeds, so any
  // message comes from the read of "x" itself, e.g. "x: expected a 32-bit integer, got nothing".
  const EncodableValue arguments = entry ? MapOf("x", *entry) : EncodableValue(EncodableMap{});
  ArgumentReader reader(arguments);
  read(reader);
  return reader.ok() ? "" : reader.error().message;
}

// Each row is read twice, as int64_t and as int32_t, each time on a fresh reader so one failure
// cannot hide the other. An int64 outside 32-bit range, such as INT32_MAX + 1 = 2147483648, is
// accepted by the wider read and refused by the narrower one.
TEST(ArgumentReaderTest, IntegersOfEitherWidthAtEachBound) {
  const struct {
    const char* name;
    std::optional<EncodableValue> entry;
    std::optional<int64_t> as_int64;  // none: refused
    std::optional<int32_t> as_int32;
    // Empty when the 32-bit read succeeds; otherwise the exact message it must produce.
    std::string int32_message;
  } cases[] = {
      {"int32 max", EncodableValue(INT32_MAX), INT32_MAX, INT32_MAX, ""},
      {"int32 min", EncodableValue(INT32_MIN), INT32_MIN, INT32_MIN, ""},
      {"int64 holding a small value", EncodableValue(int64_t{-5}), -5, -5, ""},
      {"int64 at int32 max", EncodableValue(int64_t{INT32_MAX}), INT32_MAX, INT32_MAX, ""},
      {"int64 at int32 min", EncodableValue(int64_t{INT32_MIN}), INT32_MIN, INT32_MIN, ""},
      {"int64 above int32", EncodableValue(int64_t{INT32_MAX} + 1), int64_t{INT32_MAX} + 1,
       std::nullopt, "x: expected a 32-bit integer, got the integer 2147483648"},
      {"int64 below int32", EncodableValue(int64_t{INT32_MIN} - 1), int64_t{INT32_MIN} - 1,
       std::nullopt, "x: expected a 32-bit integer, got the integer -2147483649"},
      {"int64 max", EncodableValue(INT64_MAX), INT64_MAX, std::nullopt,
       "x: expected a 32-bit integer, got the integer 9223372036854775807"},
      {"int64 min", EncodableValue(INT64_MIN), INT64_MIN, std::nullopt,
       "x: expected a 32-bit integer, got the integer -9223372036854775808"},
      {"a double", EncodableValue(5.0), std::nullopt, std::nullopt,
       "x: expected a 32-bit integer, got the double 5.0"},
      {"a string", EncodableValue("5"), std::nullopt, std::nullopt,
       "x: expected a 32-bit integer, got the string \"5\""},
      {"a bool", EncodableValue(true), std::nullopt, std::nullopt,
       "x: expected a 32-bit integer, got true"},
      {"null", EncodableValue(), std::nullopt, std::nullopt,
       "x: expected a 32-bit integer, got null"},
      {"absent", std::nullopt, std::nullopt, std::nullopt,
       "x: expected a 32-bit integer, got nothing"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Seeded with -1 so a refused read is seen to return the default 0 rather than leave the
    // variable untouched.
    int64_t large = -1;
    const std::string large_message =
        ReadX(test.entry, [&](ArgumentReader& reader) { large = reader.Get<int64_t>("x"); });
    if (test.as_int64) {
      EXPECT_EQ(large_message, "");
      EXPECT_EQ(large, *test.as_int64);
    } else {
      // The 64-bit messages are not listed per row, so a refusal is checked only by a non-empty
      // message and the 0 it returns.
      EXPECT_NE(large_message, "");
      EXPECT_EQ(large, 0) << "a refused entry reads as the default";
    }
    int32_t small = -1;
    EXPECT_EQ(ReadX(test.entry, [&](ArgumentReader& reader) { small = reader.Get<int32_t>("x"); }),
              test.int32_message);
    // The read value is compared only on success; on refusal the message comparison above already
    // decides the row.
    if (test.as_int32) {
      EXPECT_EQ(small, *test.as_int32);
    }
  }
}

// The ranged Get with a fallback uses inclusive bounds, so 10 and 86400000 read as themselves.
// Out-of-range values and wrong kinds fail, while an absent or null entry returns the fallback
// 1000 and records nothing.
TEST(ArgumentReaderTest, RangesAndFallbacks) {
  const std::string expected = "intervalMs: expected an integer from 10 to 86400000, got ";
  const struct {
    const char* name;
    std::optional<EncodableValue> entry;
    int64_t read;
    std::string message;
  } cases[] = {
      {"lower bound", EncodableValue(10), 10, ""},
      {"upper bound", EncodableValue(86400000), 86400000, ""},
      {"upper bound, 64-bit", EncodableValue(int64_t{86400000}), 86400000, ""},
      {"below", EncodableValue(9), 1000, expected + "the integer 9"},
      {"above", EncodableValue(86400001), 1000, expected + "the integer 86400001"},
      {"far above, 64-bit", EncodableValue(int64_t{1} << 40), 1000,
       expected + "the integer 1099511627776"},
      {"a string", EncodableValue("5"), 1000, expected + "the string \"5\""},
      {"a double", EncodableValue(100.0), 1000, expected + "the double 100.0"},
      {"a list", EncodableValue(EncodableList{EncodableValue(1)}), 1000,
       expected + "a list of 1 value"},
      {"absent: the fallback", std::nullopt, 1000, ""},
      {"null: the fallback", EncodableValue(), 1000, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const EncodableValue arguments =
        test.entry ? MapOf("intervalMs", *test.entry) : EncodableValue(EncodableMap{});
    ArgumentReader reader(arguments);
    const int64_t read = reader.Get<int64_t>("intervalMs", {10, 86400000}, 1000);
    EXPECT_EQ(reader.ok() ? "" : reader.error().message, test.message);
    // The value is compared only when the read succeeded. A refused entry returns T{} from Failed,
    // not the fallback, which GetInRange gives only for absent or null entries.
    if (reader.ok()) {
      EXPECT_EQ(read, test.read);
    }
  }
  // Without a fallback, absent and null are refused; a range wider than int32_t is narrowed.
  EXPECT_EQ(ReadX(std::nullopt,
                  [](ArgumentReader& r) {
                    // Without a fallback GetInRange passes a null entry to Fail, and the message
                    // names it as "nothing".
                    r.Get<int64_t>("x", {1, 2});
                  }),
            "x: expected an integer from 1 to 2, got nothing");
  EXPECT_EQ(ReadX(EncodableValue(int64_t{1} << 33),
                  [](ArgumentReader& r) {
                    // A range of 0 to INT64_MAX read as int32_t appears narrowed to 0..2147483647
                    // in the message; 1 << 33 = 8589934592 lies above it.
                    r.Get<int32_t>("x", {0, INT64_MAX});
                  }),
            "x: expected an integer from 0 to 2147483647, got the integer 8589934592");
}

// Each row carries its own reader function, so kinds other than integers share one table. Messages
// name the path to the failing part: x[1] for a list index, x.a for a map value, x.(key) for a map
// key.
TEST(ArgumentReaderTest, OtherKindsAndOptionalEntries) {
  const struct {
    const char* name;
    std::optional<EncodableValue> entry;
    std::string (*read)(const std::optional<EncodableValue>&);
    std::string message;
  } cases[] = {
      {"string", EncodableValue("text"),
       [](const auto& e) { return ReadX(e, [](ArgumentReader& r) { r.Get<std::string>("x"); }); },
       ""},
      {"string from an integer", EncodableValue(5),
       [](const auto& e) { return ReadX(e, [](ArgumentReader& r) { r.Get<std::string>("x"); }); },
       "x: expected a string, got the integer 5"},
      {"a long string is cut", EncodableValue(std::string(50, 'a')),
       [](const auto& e) { return ReadX(e, [](ArgumentReader& r) { r.Get<bool>("x"); }); },
       "x: expected a bool, got the string \"" + std::string(40, 'a') + "...\""},
      {"quotes are escaped", EncodableValue("say \"hi\""),
       [](const auto& e) { return ReadX(e, [](ArgumentReader& r) { r.Get<int64_t>("x"); }); },
       "x: expected an integer, got the string \"say \\\"hi\\\"\""},
      {"bool", EncodableValue(false),
       [](const auto& e) { return ReadX(e, [](ArgumentReader& r) { r.Get<bool>("x"); }); }, ""},
      {"double from a double", EncodableValue(0.5),
       [](const auto& e) { return ReadX(e, [](ArgumentReader& r) { r.Get<double>("x"); }); }, ""},
      {"double from an integer", EncodableValue(int64_t{1} << 53),
       [](const auto& e) { return ReadX(e, [](ArgumentReader& r) { r.Get<double>("x"); }); }, ""},
      {"double from an inexact integer", EncodableValue((int64_t{1} << 53) + 1),
       [](const auto& e) { return ReadX(e, [](ArgumentReader& r) { r.Get<double>("x"); }); },
       "x: expected a number, got the integer 9007199254740993"},
      {"list of strings", EncodableValue(EncodableList{EncodableValue("a"), EncodableValue(2)}),
       [](const auto& e) {
         // The list is read element by element; the second element, index 1, is an integer, so the
         // path becomes x[1].
         return ReadX(e, [](ArgumentReader& r) { r.Get<std::vector<std::string>>("x"); });
       },
       "x[1]: expected a string, got the integer 2"},
      {"typed list", EncodableValue(std::vector<int64_t>{1, 2}),
       [](const auto& e) {
         // An EncodableValue built from std::vector<int64_t> is read into std::vector<int64_t>
         // without any message.
         return ReadX(e, [](ArgumentReader& r) { r.Get<std::vector<int64_t>>("x"); });
       },
       ""},
      {"map of integers", MapOf("a", EncodableValue("b")),
       [](const auto& e) {
         // A map's values are read under their keys, so the value "b" at key "a" inside x fails at
         // path x.a.
         return ReadX(e, [](ArgumentReader& r) { r.Get<std::map<std::string, int32_t>>("x"); });
       },
       "x.a: expected a 32-bit integer, got the string \"b\""},
      {"map with a key of the wrong kind",
       EncodableValue(EncodableMap{{EncodableValue(1), EncodableValue(1)}}),
       [](const auto& e) {
         // Keys are checked as strings too; a non-string key fails at x.(key) before its value is
         // read.
         return ReadX(e, [](ArgumentReader& r) { r.Get<std::map<std::string, int32_t>>("x"); });
       },
       "x.(key): expected a string, got the integer 1"},
      {"optional, absent", std::nullopt,
       [](const auto& e) {
         // For an optional T an absent entry reads as std::nullopt with no failure.
         return ReadX(e, [](ArgumentReader& r) { r.Get<std::optional<std::string>>("x"); });
       },
       ""},
      {"optional, null", EncodableValue(),
       [](const auto& e) {
         return ReadX(e, [](ArgumentReader& r) { r.Get<std::optional<std::string>>("x"); });
       },
       ""},
      {"optional of the wrong kind", EncodableValue(1.5),
       [](const auto& e) {
         // An optional excuses only absence and null; a present value of the wrong kind fails as
         // the inner std::string would.
         return ReadX(e, [](ArgumentReader& r) { r.Get<std::optional<std::string>>("x"); });
       },
       "x: expected a string, got the double 1.5"},
      {"any value but absent", std::nullopt,
       [](const auto& e) {
         // EncodableValue accepts any present value, but as it is not an optional, absence still
         // fails with "expected a value".
         return ReadX(e, [](ArgumentReader& r) { r.Get<EncodableValue>("x"); });
       },
       "x: expected a value, got nothing"},
  };
  // Every row's reader builds its own ArgumentReader, so one row's failure never carries into the
  // next.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(test.read(test.entry), test.message);
  }
}

// One reader, several Gets of different types, all succeeding. The integer 2 reads as the double
// 2.0, the null "unit" entry takes the fallback "B", and the missing "verbose" read as an optional
// gives std::nullopt.
TEST(ArgumentReaderTest, ReadsWhatEachEntryHolds) {
  const EncodableValue arguments(EncodableMap{
      {EncodableValue("name"), EncodableValue("disk")},
      {EncodableValue("sizes"),
       EncodableValue(EncodableList{EncodableValue(1), EncodableValue(int64_t{1} << 40)})},
      {EncodableValue("ratio"), EncodableValue(2)},
      {EncodableValue("unit"), EncodableValue()},
  });
  ArgumentReader reader(arguments);
  EXPECT_EQ(reader.Get<std::string>("name"), "disk");
  EXPECT_EQ(reader.Get<std::vector<int64_t>>("sizes"), (std::vector<int64_t>{1, int64_t{1} << 40}));
  EXPECT_EQ(reader.Get<double>("ratio"), 2.0);
  EXPECT_EQ(reader.Get<std::string>("unit", "B"), "B");
  EXPECT_EQ(reader.Get<std::optional<bool>>("verbose"), std::nullopt);
  EXPECT_TRUE(reader.ok());
}

// After the first failure Find returns null for every key. So "b", though an integer, reads as 0
// and "c" takes its fallback 7, while the kept error stays the one about "a".
TEST(ArgumentReaderTest, TheFirstFailureIsKept) {
  const EncodableValue arguments(EncodableMap{
      {EncodableValue("a"), EncodableValue("one")},
      {EncodableValue("b"), EncodableValue(2)},
  });
  ArgumentReader reader(arguments);
  EXPECT_EQ(reader.Get<int32_t>("a"), 0);
  EXPECT_EQ(reader.Get<int32_t>("b"), 0) << "after a failure, only defaults";
  EXPECT_EQ(reader.Get<int32_t>("c", 7), 7);
  ASSERT_FALSE(reader.ok());
  // The kept Error carries code "bad_arguments", the message for "a" and empty details.
  EXPECT_EQ(reader.error(),
            (Error{"bad_arguments", "a: expected a 32-bit integer, got the string \"one\"", {}}));
}

// Absent or null arguments read as an empty map; any other kind fails in the constructor. Even a
// Get with a fallback then returns 1000 while ok() stays false.
TEST(ArgumentReaderTest, ArgumentsAreNullOrAMap) {
  const struct {
    const char* name;
    std::optional<EncodableValue> arguments;  // none: no arguments at all
    std::string message;
  } cases[] = {
      {"no arguments", std::nullopt, ""},
      {"null", EncodableValue(), ""},
      {"a string", EncodableValue("fast"),
       "arguments: expected null or a map, got the string \"fast\""},
      {"a list", EncodableValue(EncodableList{}),
       "arguments: expected null or a map, got a list of 0 values"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A row with no arguments passes a null pointer, the no-arguments case; otherwise the address
    // of the held value.
    ArgumentReader reader(test.arguments ? &*test.arguments : nullptr);
    EXPECT_EQ(reader.Get<int64_t>("intervalMs", 1000), 1000);
    EXPECT_EQ(reader.ok() ? "" : reader.error().message, test.message);
  }
}

// The one call that answers: a method result, or a listen's error.
TEST(ArgumentReaderTest, RefusesAMethodOrAListenWithBadArguments) {
  const EncodableValue arguments = MapOf("intervalMs", EncodableValue("5"));
  const std::string message =
      "intervalMs: expected an integer from 10 to 86400000, got the string \"5\"";
  ArgumentReader reader(arguments);
  // The string "5" fails the ranged read, recording the one error that both Refuse and StreamError
  // report below.
  reader.Get<int64_t>("intervalMs", {10, 86400000});

  std::vector<std::string> answers;
  // Each callback appends a line describing how result was answered, so the test sees both which
  // path ran and how often.
  flutter::MethodResultFunctions<> result(
      [&](const EncodableValue*) { answers.push_back("success"); },
      [&](const std::string& code, const std::string& text, const EncodableValue* details) {
        answers.push_back(code + ": " + text + (details ? " with details" : ""));
      },
      [&] { answers.push_back("not implemented"); });
  // Refuse answers once, through the error path, with code "bad_arguments", the message, and no
  // details.
  EXPECT_TRUE(reader.Refuse(result));
  EXPECT_EQ(answers, std::vector<std::string>{"bad_arguments: " + message});

  // StreamError turns the same failure into a listen error with equal code and message and null
  // details.
  std::unique_ptr<flutter::StreamHandlerError<>> error = StreamError(reader);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error_code, "bad_arguments");
  EXPECT_EQ(error->error_message, message);
  EXPECT_EQ(error->error_details, nullptr);

  // A second reader on the same arguments reads "5" as a plain string, so nothing fails. Refuse
  // answers nothing and StreamError returns null, which answers a listen as a success.
  ArgumentReader fine(arguments);
  EXPECT_EQ(fine.Get<std::string>("intervalMs"), "5");
  EXPECT_FALSE(fine.Refuse(result));
  EXPECT_EQ(answers.size(), 1u) << "nothing answered";
  EXPECT_EQ(StreamError(fine), nullptr);
}

}  // namespace
}  // namespace velmoran
