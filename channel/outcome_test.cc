// What an Outcome takes as its value: whatever its type is made from whole, and nothing that
// would lose part of it on the way.

#include "channel/outcome.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/encodable_value.h"

namespace velmoran {
namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

// `return value;` from a function returning To compiles.
template <typename From, typename To>
constexpr bool kReturns = std::is_convertible<From, To>::value;

// Refused: what a narrowing conversion or a pointer would make of the value.
static_assert(!kReturns<double, Outcome<int64_t>>, "1.5 is no integer");
static_assert(!std::is_constructible<Outcome<int64_t>, double>::value, "not even explicitly");
static_assert(!kReturns<int64_t, Outcome<int32_t>>, "a 64-bit integer may not fit 32 bits");
static_assert(!kReturns<uint64_t, Outcome<int64_t>>, "an unsigned 64-bit integer may not fit");
static_assert(!kReturns<int32_t, Outcome<uint32_t>>, "a negative integer does not fit");
static_assert(!kReturns<int32_t, Outcome<double>>, "integers to doubles narrow: return 2.0");
static_assert(!kReturns<const char*, Outcome<bool>>, "a pointer is no bool");
static_assert(!std::is_constructible<Outcome<bool>, const char*>::value, "not even explicitly");
static_assert(!kReturns<const int*, Outcome<bool>>, "no pointer is a bool");
static_assert(!kReturns<std::nullptr_t, Outcome<bool>>, "nor is null");
static_assert(!kReturns<int32_t, Outcome<bool>>, "nor an integer");
static_assert(!kReturns<std::nullptr_t, Outcome<EncodableValue>>, "a value from null is refused");

// Taken: the type itself, and what makes it whole.
static_assert(kReturns<int32_t, Outcome<int64_t>>, "an int widens");
static_assert(kReturns<int32_t, Outcome<int32_t>>, "");
static_assert(kReturns<uint32_t, Outcome<int64_t>>, "an unsigned 32-bit integer fits");
static_assert(kReturns<float, Outcome<double>>, "a float widens");
static_assert(kReturns<bool, Outcome<bool>>, "");
static_assert(kReturns<const char (&)[5], Outcome<std::string>>, "a string literal");
static_assert(kReturns<const char*, Outcome<std::string>>, "");
static_assert(kReturns<std::string, Outcome<std::string>>, "");
static_assert(kReturns<EncodableValue, Outcome<EncodableValue>>, "");
static_assert(kReturns<const EncodableValue&, Outcome<EncodableValue>>, "");
static_assert(kReturns<EncodableMap, Outcome<EncodableValue>>, "a value's alternative");
static_assert(kReturns<int32_t, Outcome<EncodableValue>>, "");
static_assert(kReturns<const char (&)[5], Outcome<EncodableValue>>, "a string value");
static_assert(kReturns<std::nullopt_t, Outcome<std::optional<int64_t>>>, "");
static_assert(kReturns<int32_t, Outcome<std::optional<int64_t>>>, "");
static_assert(kReturns<std::vector<int32_t>, Outcome<std::vector<int32_t>>>, "");

// And the error in the value's place, and one Outcome from another.
static_assert(kReturns<Error, Outcome<int64_t>>, "");
static_assert(kReturns<Error, Outcome<EncodableValue>>, "");
static_assert(kReturns<const Outcome<std::string>&, Outcome<std::string>>, "copied");
static_assert(kReturns<Outcome<std::string>, Outcome<std::string>>, "moved");

// Outcome<void>: success made by default (`return {};`), or an error; no value of any kind.
static_assert(std::is_default_constructible<Outcome<void>>::value, "");
static_assert(kReturns<Error, Outcome<void>>, "");
static_assert(!kReturns<int32_t, Outcome<void>>, "no value to take");
static_assert(!kReturns<EncodableValue, Outcome<void>>, "");
static_assert(!kReturns<bool, Outcome<void>>, "success is not told with a bool");

Outcome<std::string> Named() { return "velmoran"; }
Outcome<int64_t> Refused() { return Error{"unavailable", "not now", std::nullopt}; }

TEST(OutcomeTest, HoldsTheValueOrTheErrorReturned) {
  EXPECT_EQ(Named().value(), "velmoran");
  const Outcome<int64_t> refused = Refused();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (Error{"unavailable", "not now", std::nullopt}));

  const Outcome<void> done = []() -> Outcome<void> { return {}; }();
  EXPECT_TRUE(done.ok());
  const Outcome<void> failed = Error{"busy", "later", EncodableValue(2)};
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (Error{"busy", "later", EncodableValue(2)}));
}

}  // namespace
}  // namespace velmoran
