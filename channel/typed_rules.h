#ifndef VELMORAN_CHANNEL_TYPED_RULES_H_
#define VELMORAN_CHANNEL_TYPED_RULES_H_

// The rules that a typed read keeps whichever way it reads: from a decoded value (typed_value.h)
// or in place from the standard codec's bytes (typed_bytes.h), and the argument reader with
// them (argument_reader.h). What each scalar accepts, what an integer within a range accepts,
// how a struct declares its fields, and how much room a list makes before it reads its elements
// are each written once here, so that the ways cannot come to disagree.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/encodable_value.h"
#include "codec/reservable_elements.h"
#include "codec/standard_codec_sinks.h"

namespace velmoran {

// The integers an entry may hold, both ends included.
struct IntegerRange {
  int64_t min;
  int64_t max;
};

namespace internal {

// The members a range may be put on: an int32_t or an int64_t, or a std::optional of one.
template <typename Member>
struct RangedInteger : std::false_type {};
template <>
struct RangedInteger<int32_t> : std::true_type {
  using Integer = int32_t;
};
template <>
struct RangedInteger<int64_t> : std::true_type {
  using Integer = int64_t;
};
template <typename T>
struct RangedInteger<std::optional<T>> : RangedInteger<T> {};

}  // namespace internal

// One field of a struct: the key of its entry in the map and the member it is read into.
template <typename Struct, typename Member>
struct FieldOf {
  const char* key;
  Member Struct::*member;
};
// A field of an integer within a range: read only when the entry's integer is in it.
template <typename Struct, typename Member>
struct RangedFieldOf : FieldOf<Struct, Member> {
  IntegerRange range;
};

// The field key, read into and written from member:
//   velmoran::Field("title", &Settings::title)
// An integer field (int32_t or int64_t, or a std::optional of one) may take a range, both ends
// included, which a read keeps as the argument reader's ranged Get does, with the same message;
// a range wider than the member's type is narrowed to it. Writing is the same with or without.
//   velmoran::Field("volume", &Settings::volume, velmoran::IntegerRange{1, 100})
template <typename Struct, typename Member>
constexpr FieldOf<Struct, Member> Field(const char* key, Member Struct::*member) {
  return {key, member};
}
template <typename Struct, typename Member>
constexpr RangedFieldOf<Struct, Member> Field(const char* key, Member Struct::*member,
                                              IntegerRange range) {
  static_assert(internal::RangedInteger<Member>::value,
                "a range is for an int32_t or int64_t field, or a std::optional of one");
  return {{key, member}, range};
}

namespace internal {

// What each scalar accepts, from the value that the bytes decode to: false, out untouched, for
// anything else.

// A bool.
inline bool AcceptScalar(const flutter::EncodableValue& value, bool& out) {
  const bool* flag = value.GetIf<bool>();
  if (flag == nullptr) return false;
  out = *flag;
  return true;
}

// An integer of either width: the application sends an int as 32 bits when it fits.
inline bool AcceptScalar(const flutter::EncodableValue& value, int64_t& out) {
  if (const int32_t* small = value.GetIf<int32_t>()) {
    out = *small;
    return true;
  }
  if (const int64_t* large = value.GetIf<int64_t>()) {
    out = *large;
    return true;
  }
  return false;
}

// An integer of either width whose value fits in 32 bits.
inline bool AcceptScalar(const flutter::EncodableValue& value, int32_t& out) {
  int64_t integer = 0;
  if (!AcceptScalar(value, integer) || integer < INT32_MIN || integer > INT32_MAX) return false;
  out = static_cast<int32_t>(integer);
  return true;
}

// A double, or an integer of either width that a double holds exactly: up to 2^53 either way.
inline bool AcceptScalar(const flutter::EncodableValue& value, double& out) {
  if (const double* number = value.GetIf<double>()) {
    out = *number;
    return true;
  }
  constexpr int64_t kExact = int64_t{1} << 53;
  int64_t integer = 0;
  if (!AcceptScalar(value, integer) || integer < -kExact || integer > kExact) return false;
  out = static_cast<double>(integer);
  return true;
}

// What an integer of type T (int32_t or int64_t) within range accepts: an integer of either
// width, as AcceptScalar takes an int64_t, from range.min to range.max, each first narrowed to
// T's own limits, so that a value accepted always fits.
template <typename T>
IntegerRange NarrowedTo(IntegerRange range) {
  return {std::max<int64_t>(range.min, std::numeric_limits<T>::min()),
          std::min<int64_t>(range.max, std::numeric_limits<T>::max())};
}
template <typename T>
bool AcceptInRange(const flutter::EncodableValue& value, IntegerRange range, T& out) {
  static_assert(std::is_same<T, int32_t>::value || std::is_same<T, int64_t>::value,
                "a range is for int32_t or int64_t");
  const IntegerRange narrowed = NarrowedTo<T>(range);
  int64_t integer = 0;
  if (!AcceptScalar(value, integer) || integer < narrowed.min || integer > narrowed.max) {
    return false;
  }
  out = static_cast<T>(integer);
  return true;
}
// What a value that AcceptInRange refuses is told it should have been: "an integer from 1 to
// 100".
template <typename T>
std::string ExpectedInRange(IntegerRange range) {
  const IntegerRange narrowed = NarrowedTo<T>(range);
  return "an integer from " + std::to_string(narrowed.min) + " to " + std::to_string(narrowed.max);
}

// A ranged member (see RangedInteger) read from a present entry: null is nullopt for an
// optional; anything else is read by AcceptInRange.
template <typename Member>
bool AcceptRanged(const flutter::EncodableValue& value, IntegerRange range, Member& out) {
  using Integer = typename RangedInteger<Member>::Integer;
  if constexpr (std::is_same<Member, Integer>::value) {
    return AcceptInRange(value, range, out);
  } else {
    if (value.IsNull()) {
      out.reset();
      return true;
    }
    Integer integer = 0;
    if (!AcceptInRange(value, range, integer)) return false;
    out = integer;
    return true;
  }
}

template <typename T>
struct IsScalar : std::integral_constant<
                      bool, std::is_same<T, bool>::value || std::is_same<T, int32_t>::value ||
                                std::is_same<T, int64_t>::value || std::is_same<T, double>::value> {
};

// The bytes of memory that a typed list makes room for ahead, per byte of the message its
// elements may take (see ReservableElements). When a typed read gives up reading in place it
// decodes the message instead, and a decoded list of nulls takes a whole EncodableValue (56
// bytes on 64-bit targets) per byte; the typed list made room for beside that must keep the
// two together within 64 bytes per message byte. Elements larger than this per byte are made
// room for as they are read.
inline constexpr uint64_t kListReserveBytesPerByte = 4;

// How many of count elements a std::vector<T> makes room for ahead, the list having at most
// `remaining` bytes less `owed` to itself.
template <typename T>
size_t ListReserve(uint64_t count, uint64_t remaining, uint64_t owed) {
  return static_cast<size_t>(
      ReservableElements(count, remaining, owed, sizeof(T), kListReserveBytesPerByte));
}

// Room for one more element of a std::vector<T> that is read to hold count of them: a vector
// full already grows as it would by itself, twofold, but never past count, so that a list of
// larger elements than ListReserve makes room for ahead takes at most its elements' size once
// it is read whole, and twice that while it grows.
template <typename T>
void MakeRoomForOne(std::vector<T>& out, uint64_t count) {
  if (out.size() < out.capacity()) return;
  const uint64_t twofold = out.capacity() == 0 ? 1 : 2 * static_cast<uint64_t>(out.capacity());
  out.reserve(static_cast<size_t>(std::min(count, twofold)));
}

// Whether Map keeps its entries in the order of their keys: a std::map does, a
// std::unordered_map does not.
template <typename Map>
struct IsOrderedMap : std::false_type {};
template <typename Key, typename T>
struct IsOrderedMap<std::map<Key, T>> : std::true_type {};

// How many of count entries a std::unordered_map makes room for ahead, the map having at most
// `remaining` bytes less `owed` to itself. Each entry takes at least two bytes of the message
// (its key and its value); the room is a bucket, a pointer, per entry, counted here as two for
// what the table keeps beside it.
inline size_t MapReserve(uint64_t count, uint64_t remaining, uint64_t owed) {
  return static_cast<size_t>(
      ReservableElements(count, remaining, owed, 2 * sizeof(void*), kListReserveBytesPerByte));
}

template <typename T, typename = void>
struct HasFields : std::false_type {};
template <typename T>
struct HasFields<T, std::void_t<decltype(T::Fields())>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename Field>
struct IsRangedField : std::false_type {};
template <typename Struct, typename Member>
struct IsRangedField<RangedFieldOf<Struct, Member>> : std::true_type {};

// The first and the last sizeof(Word) bytes of a and b, both size bytes long, from sizeof(Word)
// to twice that, compared as two words each.
template <typename Word>
bool SameEnds(const char* a, const char* b, size_t size) {
  Word a_first, a_last, b_first, b_last;
  std::memcpy(&a_first, a, sizeof(Word));
  std::memcpy(&a_last, a + size - sizeof(Word), sizeof(Word));
  std::memcpy(&b_first, b, sizeof(Word));
  std::memcpy(&b_last, b + size - sizeof(Word), sizeof(Word));
  return a_first == b_first && a_last == b_last;
}

// Whether a and b hold the same text. Keys are short: up to 16 bytes they are compared as a few
// words, without the call that comparing string_views makes.
inline bool SameText(std::string_view a, std::string_view b) {
  const size_t size = a.size();
  if (size != b.size()) return false;
  if (size > 16) return std::memcmp(a.data(), b.data(), size) == 0;
  if (size >= 8) return SameEnds<uint64_t>(a.data(), b.data(), size);
  if (size >= 4) return SameEnds<uint32_t>(a.data(), b.data(), size);
  for (size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The keys of a struct's Fields(), by their places.
template <typename T>
constexpr auto KeysOf() {
  return std::apply(
      [](const auto&... fields) {
        return std::array<std::string_view, sizeof...(fields)>{std::string_view(fields.key)...};
      },
      T::Fields());
}

// The places of keys in the order of the keys, as an EncodableMap orders string keys; keys
// alike keep their places' order.
template <size_t N>
constexpr std::array<size_t, N> OrderOf(const std::array<std::string_view, N>& keys) {
  std::array<size_t, N> order{};
  for (size_t i = 0; i < N; ++i) order[i] = i;
  for (size_t i = 1; i < N; ++i) {
    for (size_t j = i; j > 0 && keys[order[j]] < keys[order[j - 1]]; --j) {
      const size_t earlier = order[j - 1];
      order[j - 1] = order[j];
      order[j] = earlier;
    }
  }
  return order;
}

// What the readers and the writers need of a struct's Fields(): how many there are, their keys,
// each member's type and the member itself, by the field's place in Fields().
template <typename T>
struct StructFields {
  static constexpr size_t kCount = std::tuple_size<decltype(T::Fields())>::value;

  template <size_t I>
  using Member = std::decay_t<decltype(std::declval<T&>().*(std::get<I>(T::Fields()).member))>;

  // Whether field I has a range, and which; Range<I>() only for one that has.
  template <size_t I>
  static constexpr bool kRanged =
      IsRangedField<std::tuple_element_t<I, std::decay_t<decltype(T::Fields())>>>::value;
  template <size_t I>
  static constexpr IntegerRange Range() {
    return std::get<I>(T::Fields()).range;
  }

  template <size_t I>
  static Member<I>& Of(T& value) {
    return value.*(std::get<I>(T::Fields()).member);
  }
  template <size_t I>
  static const Member<I>& Of(const T& value) {
    return value.*(std::get<I>(T::Fields()).member);
  }

  // The keys by the fields' places, known when the program is compiled.
  static constexpr std::array<std::string_view, kCount> kKeys = KeysOf<T>();
  static const std::array<std::string_view, kCount>& Keys() { return kKeys; }

  // The field whose key is key; kCount when there is none.
  static size_t Find(std::string_view key) {
    for (size_t i = 0; i < kCount; ++i) {
      if (SameText(kKeys[i], key)) return i;
    }
    return kCount;
  }

  // The fields in the order of their keys, as the standard codec writes a map's entries.
  static constexpr std::array<size_t, kCount> kKeyOrder = OrderOf(kKeys);

  // Each key as the standard codec writes it, a string value, made once.
  static const std::array<std::string, kCount>& EncodedKeys() {
    static const std::array<std::string, kCount> encoded = [] {
      std::array<std::string, kCount> keys;
      for (size_t i = 0; i < kCount; ++i) {
        std::vector<uint8_t> bytes;
        flutter::ByteBufferStreamWriter writer(&bytes);
        StreamBytes sink{&writer};
        WriteStringTo(kKeys[i], sink);
        keys[i].assign(bytes.begin(), bytes.end());
      }
      return keys;
    }();
    return encoded;
  }
};

}  // namespace internal
}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_TYPED_RULES_H_
