#ifndef VELMORAN_CHANNEL_OUTCOME_H_
#define VELMORAN_CHANNEL_OUTCOME_H_

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "channel/method_result.h"
#include "channel/stream_handler.h"
#include "codec/encodable_value.h"

namespace velmoran {

// The error code of arguments that cannot be read as the method or the listen expects them.
inline constexpr char kBadArguments[] = "bad_arguments";
// The error code an Outcome callback of MethodChannel::InvokeMethod gets when the other side
// does not implement the method.
inline constexpr char kNotImplemented[] = "not_implemented";

// Why an operation failed, as the application receives it: a code, a message, and details
// when there are any.
struct Error {
  std::string code;
  std::string message;
  std::optional<flutter::EncodableValue> details;
};

inline bool operator==(const Error& a, const Error& b) {
  return a.code == b.code && a.message == b.message && a.details == b.details;
}
inline bool operator!=(const Error& a, const Error& b) { return !(a == b); }

namespace internal {

// Whether T{u} is well formed for a u of type U: whether a T is made from it without a
// narrowing conversion (a double to an integer, a wider integer to a narrower one, a signed one
// to an unsigned one or back).
template <typename T, typename U, typename = void>
struct BracesMake : std::false_type {};
template <typename T, typename U>
struct BracesMake<T, U, std::void_t<decltype(T{std::declval<U>()})>> : std::true_type {};

// Whether an Outcome<T> takes a U as its value: when a T is made from it without narrowing, and
// never a bool from a pointer, which only C++20 counts as narrowing.
template <typename T, typename U>
struct TakesAsValue
    : std::integral_constant<bool, BracesMake<T, U>::value &&
                                       !(std::is_same<std::remove_cv_t<T>, bool>::value &&
                                         (std::is_pointer<std::decay_t<U>>::value ||
                                          std::is_member_pointer<std::decay_t<U>>::value ||
                                          std::is_null_pointer<std::decay_t<U>>::value))> {};

}  // namespace internal

// A value of type T or the Error that took its place. A function returning Outcome<T> returns
// either (both convert implicitly), so that a handler reads as `return status;` or
// `return Error{"unavailable", "..."};`. A value converts only without narrowing: `return 1.5;`
// or `return list.size();` from an Outcome<int64_t>, `return 2;` from an Outcome<double> and
// `return pointer;` from an Outcome<bool> do not compile, so that a conversion that may lose
// part of the value is written where it is meant. Owns what it holds; copyable when T is.
template <typename T>
class Outcome {
 public:
  static_assert(!std::is_same<std::decay_t<T>, Error>::value,
                "an Outcome of an Error is ambiguous");

  template <typename U = T,
            typename = std::enable_if_t<internal::TakesAsValue<T, U&&>::value &&
                                        !std::is_same<std::decay_t<U>, Error>::value &&
                                        !std::is_same<std::decay_t<U>, Outcome>::value>>
  Outcome(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Outcome(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only when ok().
  const T& value() const& { return *std::get_if<0>(&state_); }
  T& value() & { return *std::get_if<0>(&state_); }
  T&& value() && { return std::move(*std::get_if<0>(&state_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // The error; only when !ok().
  const Error& error() const { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, Error> state_;
};

// Success without a value, or the Error that took its place: what a method that answers null
// returns. `return {};` is success; `return Error{...};` the error.
template <>
class Outcome<void> {
 public:
  Outcome() = default;
  Outcome(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The error; only when !ok().
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// Answers result with outcome: success with its value, or its error.
inline void Answer(flutter::MethodResult<>& result, const Error& error) {
  if (error.details) {
    result.Error(error.code, error.message, *error.details);
  } else {
    result.Error(error.code, error.message);
  }
}
inline void Answer(flutter::MethodResult<>& result,
                   const Outcome<flutter::EncodableValue>& outcome) {
  if (outcome) {
    result.Success(*outcome);
  } else {
    Answer(result, outcome.error());
  }
}
// Success is answered with null.
inline void Answer(flutter::MethodResult<>& result, const Outcome<void>& outcome) {
  if (outcome) {
    result.Success();
  } else {
    Answer(result, outcome.error());
  }
}

// The error with which a stream handler refuses a listen or a cancel, made in one call.
inline std::unique_ptr<flutter::StreamHandlerError<>> StreamError(
    const std::string& code, const std::string& message,
    std::optional<flutter::EncodableValue> details = std::nullopt) {
  return std::make_unique<flutter::StreamHandlerError<>>(
      code, message,
      details ? std::make_unique<flutter::EncodableValue>(std::move(*details)) : nullptr);
}
inline std::unique_ptr<flutter::StreamHandlerError<>> StreamError(const Error& error) {
  return StreamError(error.code, error.message, error.details);
}

}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_OUTCOME_H_
