#ifndef VELMORAN_CHANNEL_ARGUMENT_READER_H_
#define VELMORAN_CHANNEL_ARGUMENT_READER_H_

#include <cstdint>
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
// or, in a listen handler, `return velmoran::StreamError(reader);` (null when all was read).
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

 private:
  // The entry, null when absent; nothing is found once a failure is recorded.
  const flutter::EncodableValue* Find(std::string_view key) const;

  template <typename T>
  T Failed(internal::Reading& reading) {
    if (!error_) error_ = reading.TakeError();
    return T{};
  }

  // The rule and the message of a struct's ranged field (typed_rules.h): a range wider than T
  // is narrowed to it, so the value always fits.
  template <typename T>
  T GetInRange(std::string_view key, IntegerRange range, std::optional<T> fallback) {
    const flutter::EncodableValue* entry = Find(key);
    if (fallback && (!entry || entry->IsNull())) return *fallback;
    T out{};
    if (entry != nullptr && internal::AcceptInRange(*entry, range, out)) return out;
    internal::Reading reading(key, internal::Reading::Root::kEntryKey);
    reading.Fail(internal::ExpectedInRange<T>(range), entry);
    return Failed<T>(reading);
  }

  const flutter::EncodableMap* map_ = nullptr;
  std::optional<Error> error_;
};

// The reader's first failure as the error of a listen or a cancel; null when every entry was
// read, which answers the listen or the cancel as a success.
std::unique_ptr<flutter::StreamHandlerError<>> StreamError(const ArgumentReader& reader);

}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_ARGUMENT_READER_H_
