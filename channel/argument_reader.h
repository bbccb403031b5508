#ifndef VELMORAN_CHANNEL_ARGUMENT_READER_H_
#define VELMORAN_CHANNEL_ARGUMENT_READER_H_

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "channel/method_result.h"
#include "channel/outcome.h"
#include "channel/stream_handler.h"
#include "channel/typed_value.h"
#include "codec/encodable_value.h"

namespace velmoran {

// Reads the entries of a map of arguments (a method call's, a listen's, or a message) as C++
// types, the ones typed_value.h lists. Null arguments read as an empty map. Each Get returns
// the entry, or, when it cannot, a default value and records why; the first failure is the one
// kept, later Gets only return defaults. Then one call answers with the error "bad_arguments"
// and a message that names the key, what was expected and what came:
//
//   velmoran::ArgumentReader reader(call.arguments());
//   const int64_t interval = reader.Get<int64_t>("intervalMs", {10, 86400000}, 1000);
//   if (reader.Refuse(*result)) return;
//
// `intervalMs: expected an integer from 10 to 86400000, got the string "5"`. Borrows the
// arguments, which must outlive it; used on one thread.
class ArgumentReader {
 public:
  explicit ArgumentReader(const flutter::EncodableValue* arguments);
  explicit ArgumentReader(const flutter::EncodableValue& arguments) : ArgumentReader(&arguments) {}

  // The entry key as a T; an absent or null entry reads as std::nullopt when T is an optional
  // and fails otherwise.
  template <typename T>
  T Get(std::string_view key) {
    T out{};
    const flutter::EncodableValue* entry = Find(key);
    internal::Reading reading(key, internal::Reading::Root::kEntryKey);
    const bool read = entry ? TypedCodec<T>::Read(*entry, out, reading) : ReadAbsent(out, reading);
    if (!read) return Failed<T>(reading);
    return out;
  }

  // The entry key as a T, or fallback when it is absent or null.
  template <typename T>
  T Get(std::string_view key, T fallback) {
    const flutter::EncodableValue* entry = Find(key);
    if (!entry || entry->IsNull()) return fallback;
    return Get<T>(key);
  }

  // The entry key as an integer of type T (int32_t or int64_t) within range; without fallback
  // an absent or null entry fails.
  template <typename T>
  T Get(std::string_view key, IntegerRange range) {
    return GetInRange<T>(key, range, std::nullopt);
  }
  template <typename T>
  T Get(std::string_view key, IntegerRange range, T fallback) {
    return GetInRange<T>(key, range, fallback);
  }

  // Whether every Get so far has read its entry.
  bool ok() const { return !error_; }
  // The first failure: code "bad_arguments" and the message; only when !ok().
  const Error& error() const { return *error_; }

  // Answers result with the first failure and returns true; false, answering nothing, when
  // every entry was read.
  bool Refuse(flutter::MethodResult<>& result) const;
  // The first failure as the error of a listen or a cancel; null when every entry was read.
  std::unique_ptr<flutter::StreamHandlerError<>> StreamError() const;

 private:
  // The entry, null when absent; nothing is found once a failure is recorded.
  const flutter::EncodableValue* Find(std::string_view key) const;

  template <typename T>
  T Failed(internal::Reading& reading) {
    if (!error_) error_ = reading.TakeError();
    return T{};
  }

  template <typename T>
  T GetInRange(std::string_view key, IntegerRange range, std::optional<T> fallback) {
    static_assert(std::is_same<T, int32_t>::value || std::is_same<T, int64_t>::value,
                  "a range is for int32_t or int64_t");
    const flutter::EncodableValue* entry = Find(key);
    if (fallback && (!entry || entry->IsNull())) return *fallback;
    // A range wider than T is narrowed to it, so the value always fits.
    const int64_t min = std::max<int64_t>(range.min, std::numeric_limits<T>::min());
    const int64_t max = std::min<int64_t>(range.max, std::numeric_limits<T>::max());
    internal::Reading reading(key, internal::Reading::Root::kEntryKey);
    std::optional<int64_t> number = entry ? entry->AsInt64() : std::nullopt;
    if (!number || *number < min || *number > max) {
      reading.Fail("an integer from " + std::to_string(min) + " to " + std::to_string(max), entry);
      return Failed<T>(reading);
    }
    return static_cast<T>(*number);
  }

  const flutter::EncodableMap* map_ = nullptr;
  std::optional<Error> error_;
};

}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_ARGUMENT_READER_H_
