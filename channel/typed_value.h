#ifndef VELMORAN_CHANNEL_TYPED_VALUE_H_
#define VELMORAN_CHANNEL_TYPED_VALUE_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "channel/outcome.h"
#include "channel/typed_bytes.h"
#include "channel/typed_rules.h"
#include "codec/byte_streams.h"
#include "codec/encodable_value.h"
#include "codec/standard_codec_serializer.h"
#include "codec/standard_codec_sinks.h"
#include "codec/standard_codec_types.h"

namespace velmoran {

// C++ types read from and written as EncodableValues, both ways with one declaration:
//   bool                  a bool
//   int32_t               a 32-bit integer, or a 64-bit one whose value fits
//   int64_t               an integer of either width (the application sends an int as 32 bits
//                         when it fits, so a reader of 64-bit integers must take both)
//   double                a double, or an integer of either width (exact up to 2^53)
//   std::string           a string
//   std::optional<T>      null or absent as nullopt, otherwise T; nullopt is written as null, and
//                         a struct's nullopt field is left out of its map
//   std::vector<T>        a list of T (or the typed list of exactly T); written as a list
//   std::map<K, T>        a map whose keys are K (a string or an integer type above)
//   std::unordered_map<K, T>  the same; written with its entries in the order of their keys
//   flutter::EncodableValue / EncodableList / EncodableMap   as they are
//   a struct              a map with a string key per field, which the struct declares once:
//
//     struct Size {
//       int32_t width = 0;
//       std::optional<std::string> unit;
//       static constexpr auto Fields() {
//         return std::make_tuple(velmoran::Field("width", &Size::width),
//                                velmoran::Field("unit", &Size::unit));
//       }
//     };
//
// An integer field may take a range (typed_rules.h), `velmoran::Field("width", &Size::width,
// velmoran::IntegerRange{1, 10000})`, which every read of the struct keeps.
//
// Reading stops at the first value that does not fit and says where and why in one line, such
// as `size.width: expected a 32-bit integer, got the string "5"`, or for a ranged field
// `size.width: expected an integer from 1 to 10000, got the integer 0`.
//
// What a read costs in memory is what it reads: a list makes room ahead only for as many
// elements as the message can hold, and no more than a few bytes per byte of it; larger
// elements take their room as they are read. A list of optional elements reads a null, one byte,
// as one element, so such a list of large elements can take far more memory than its message:
// keep the elements of optional lists small.
//
// Reads and writes keep nothing between calls: any thread may make them, on values and bytes
// that no other thread changes meanwhile.

namespace internal {

// Where a read is: a chain of frames on the reader's stack, turned into text only on failure.
struct PathFrame {
  const PathFrame* parent;
  std::string_view key;  // a map key
  int64_t index;         // a list index or an integer map key
  bool is_index;
};

// The state of one read from a value: the innermost frame and the first failure.
class Reading {
 public:
  // What the root of every path names.
  enum class Root {
    // The key of the entry read, always named: "width", "size.width", "ids[2]".
    kEntryKey,
    // The whole value read (the call's arguments, say), named only where no key comes after
    // it: "arguments", "arguments[2]", but "width" and "panes[1].width".
    kWholeValue,
  };
  Reading(std::string_view root, Root kind)
      : root_{nullptr, root, 0, false}, root_is_key_(kind == Root::kEntryKey), frame_(&root_) {}

  bool failed() const { return failure_.has_value(); }
  // Records "path: expected <expected>, got <what value is>" unless a failure is recorded
  // already; value null means the entry is absent. Returns false, for `return Fail(...)`.
  bool Fail(std::string_view expected, const flutter::EncodableValue* value);
  // The failure as the error a method or a listen answers with.
  Error TakeError() { return Error{kBadArguments, std::move(*failure_), std::nullopt}; }

  // One step down the path, a map entry's key or a list element's index, that the path holds
  // for the life of this object.
  class PathStep {
   public:
    PathStep(Reading& reading, std::string_view key)
        : reading_(reading), frame_{reading.frame_, key, 0, false} {
      reading_.frame_ = &frame_;
    }
    PathStep(Reading& reading, int64_t index)
        : reading_(reading), frame_{reading.frame_, {}, index, true} {
      reading_.frame_ = &frame_;
    }
    ~PathStep() { reading_.frame_ = frame_.parent; }
    PathStep(const PathStep&) = delete;
    PathStep& operator=(const PathStep&) = delete;

   private:
    Reading& reading_;
    PathFrame frame_;
  };

 private:
  std::string Path() const;

  PathFrame root_;
  const bool root_is_key_;
  const PathFrame* frame_;
  std::optional<std::string> failure_;
};

// What a value is, for messages: `the string "5"`, `the integer 12`, `null`, `a list of 1 value`,
// `a map of 3 entries`...
std::string DescribeValue(const flutter::EncodableValue& value);

template <typename T>
struct AlwaysFalse : std::false_type {};

}  // namespace internal

// The codec of T, specialized for each supported type (see the list above): Read from a decoded
// value, Write as a value, WriteTo straight to the standard codec's bytes through a sink
// (codec/standard_codec_sinks.h), and kExpected,
// what a value that does not read is told it should have been. Reading in place from the bytes
// is InPlace<T>, in typed_bytes.h.
template <typename T, typename = void>
struct TypedCodec {
  static_assert(internal::AlwaysFalse<T>::value,
                "not a supported type: use bool, int32_t, int64_t, double, std::string, "
                "std::optional, std::vector, std::map, EncodableValue or a struct with Fields()");
};

namespace internal {

// A scalar: read by AcceptScalar's rule, written as the value of the same alternative.
template <typename T>
struct ScalarCodec {
  static bool Read(const flutter::EncodableValue& value, T& out, Reading& reading) {
    return AcceptScalar(value, out) || reading.Fail(TypedCodec<T>::kExpected, &value);
  }
  static flutter::EncodableValue Write(T value) { return flutter::EncodableValue(value); }
  // The bytes WriteValue writes of the value of the same alternative.
  template <typename Sink>
  static void WriteTo(T value, Sink& sink) {
    if constexpr (std::is_same<T, bool>::value) {
      WriteTypeTo(value ? StandardType::kTrue : StandardType::kFalse, sink);
    } else if constexpr (std::is_same<T, double>::value) {
      WriteDoubleTo(value, sink);
    } else {
      WriteTypeTo(std::is_same<T, int32_t>::value ? StandardType::kInt32 : StandardType::kInt64,
                  sink);
      WriteNumberTo(value, sink);
    }
  }
};

}  // namespace internal

template <>
struct TypedCodec<bool> : internal::ScalarCodec<bool> {
  static constexpr const char* kExpected = "a bool";
};
template <>
struct TypedCodec<int64_t> : internal::ScalarCodec<int64_t> {
  static constexpr const char* kExpected = "an integer";
};
template <>
struct TypedCodec<int32_t> : internal::ScalarCodec<int32_t> {
  static constexpr const char* kExpected = "a 32-bit integer";
};
template <>
struct TypedCodec<double> : internal::ScalarCodec<double> {
  static constexpr const char* kExpected = "a number";
};

template <>
struct TypedCodec<std::string> {
  static constexpr const char* kExpected = "a string";
  static bool Read(const flutter::EncodableValue& value, std::string& out,
                   internal::Reading& reading) {
    const auto* text = value.GetIf<std::string>();
    if (!text) return reading.Fail(kExpected, &value);
    out = *text;
    return true;
  }
  static flutter::EncodableValue Write(const std::string& value) {
    return flutter::EncodableValue(value);
  }
  template <typename Sink>
  static void WriteTo(const std::string& value, Sink& sink) {
    WriteStringTo(value, sink);
  }
};

// Any value but an absent one, as it is.
template <>
struct TypedCodec<flutter::EncodableValue> {
  static constexpr const char* kExpected = "a value";
  static bool Read(const flutter::EncodableValue& value, flutter::EncodableValue& out,
                   internal::Reading&) {
    out = value;
    return true;
  }
  static flutter::EncodableValue Write(const flutter::EncodableValue& value) { return value; }
  template <typename Sink>
  static void WriteTo(const flutter::EncodableValue& value, Sink& sink) {
    WriteValueTo(value, sink);
  }
};

namespace internal {

// A list or a map as it is, for the two full specializations below. (Partial ones would match
// as well as those of std::vector<T> and std::map<K, T>, which these types are, and so be
// ambiguous.)
template <typename T>
struct AsItIs {
  static constexpr const char* kExpected =
      std::is_same<T, flutter::EncodableList>::value ? "a list" : "a map";
  static bool Read(const flutter::EncodableValue& value, T& out, Reading& reading) {
    const T* got = value.GetIf<T>();
    if (!got) return reading.Fail(kExpected, &value);
    out = *got;
    return true;
  }
  static flutter::EncodableValue Write(const T& value) { return flutter::EncodableValue(value); }
  // The elements as they are, without a copy of the whole into a value.
  template <typename Sink>
  static void WriteTo(const T& value, Sink& sink) {
    if constexpr (std::is_same<T, flutter::EncodableList>::value) {
      if (!WriteTypeAndSizeTo(StandardType::kList, value.size(), sink)) return;
      for (const flutter::EncodableValue& element : value) WriteValueTo(element, sink);
    } else {
      if (!WriteTypeAndSizeTo(StandardType::kMap, value.size(), sink)) return;
      for (const auto& entry : value) {
        WriteValueTo(entry.first, sink);
        WriteValueTo(entry.second, sink);
      }
    }
  }
};

}  // namespace internal

template <>
struct TypedCodec<flutter::EncodableList> : internal::AsItIs<flutter::EncodableList> {};
template <>
struct TypedCodec<flutter::EncodableMap> : internal::AsItIs<flutter::EncodableMap> {};

// What an absent entry reads as: nothing for an optional, a failure for the rest.
template <typename T>
bool ReadAbsent(T&, internal::Reading& reading) {
  return reading.Fail(TypedCodec<T>::kExpected, nullptr);
}
template <typename T>
bool ReadAbsent(std::optional<T>& out, internal::Reading&) {
  out.reset();
  return true;
}
template <typename T>
struct TypedCodec<std::optional<T>> {
  static constexpr const char* kExpected = TypedCodec<T>::kExpected;
  static bool Read(const flutter::EncodableValue& value, std::optional<T>& out,
                   internal::Reading& reading) {
    if (value.IsNull()) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return TypedCodec<T>::Read(value, *out, reading);
  }
  static flutter::EncodableValue Write(const std::optional<T>& value) {
    return value ? TypedCodec<T>::Write(*value) : flutter::EncodableValue();
  }
  template <typename Sink>
  static void WriteTo(const std::optional<T>& value, Sink& sink) {
    if (value) {
      TypedCodec<T>::WriteTo(*value, sink);
    } else {
      WriteTypeTo(StandardType::kNull, sink);
    }
  }
};

template <typename T>
struct TypedCodec<std::vector<T>> {
  static constexpr const char* kExpected = "a list";
  static bool Read(const flutter::EncodableValue& value, std::vector<T>& out,
                   internal::Reading& reading) {
    if (const auto* list = value.GetIf<flutter::EncodableList>()) {
      out.clear();
      // Each element took at least a byte of the message the list came from.
      out.reserve(internal::ListReserve<T>(list->size(), list->size(), 0));
      for (size_t i = 0; i < list->size(); ++i) {
        internal::Reading::PathStep element(reading, static_cast<int64_t>(i));
        internal::MakeRoomForOne(out, list->size());
        if constexpr (std::is_same<T, bool>::value) {
          bool read = false;  // std::vector<bool> has no element to read into
          if (!TypedCodec<bool>::Read((*list)[i], read, reading)) return false;
          out.push_back(read);
        } else {
          out.emplace_back();
          if (!TypedCodec<T>::Read((*list)[i], out.back(), reading)) return false;
        }
      }
      return true;
    }
    // The typed lists of the standard codec (bytes, 32- and 64-bit integers, doubles, floats).
    if constexpr (std::is_constructible<flutter::EncodableValue, std::vector<T>>::value) {
      if (const auto* typed = value.GetIf<std::vector<T>>()) {
        out = *typed;
        return true;
      }
    }
    return reading.Fail(kExpected, &value);
  }
  static flutter::EncodableValue Write(const std::vector<T>& value) {
    flutter::EncodableList list;
    list.reserve(value.size());
    for (const T& element : value) list.push_back(TypedCodec<T>::Write(element));
    return flutter::EncodableValue(std::move(list));
  }
  template <typename Sink>
  static void WriteTo(const std::vector<T>& value, Sink& sink) {
    if (!WriteTypeAndSizeTo(StandardType::kList, value.size(), sink)) return;
    for (const T& element : value) TypedCodec<T>::WriteTo(element, sink);
  }
};

namespace internal {

// A std::map<Key, T> or a std::unordered_map<Key, T>: read from a map's entries, each key read as
// a Key; written as a map, its entries in the order of their keys, as the standard codec writes
// an EncodableMap's.
template <typename Map>
struct MapCodec {
  using Key = typename Map::key_type;
  using T = typename Map::mapped_type;
  static_assert(std::is_same<Key, std::string>::value || std::is_same<Key, int32_t>::value ||
                    std::is_same<Key, int64_t>::value,
                "map keys are strings or integers");
  static constexpr const char* kExpected = "a map";
  static bool Read(const flutter::EncodableValue& value, Map& out, Reading& reading) {
    const auto* map = value.GetIf<flutter::EncodableMap>();
    if (!map) return reading.Fail(kExpected, &value);
    out.clear();
    if constexpr (!IsOrderedMap<Map>::value) out.reserve(map->size());
    for (const auto& entry : *map) {
      Key key{};
      {
        Reading::PathStep at_key(reading, std::string_view("(key)"));
        if (!TypedCodec<Key>::Read(entry.first, key, reading)) return false;
      }
      Reading::PathStep at_entry(reading, key);
      if (!TypedCodec<T>::Read(entry.second, out[key], reading)) return false;
    }
    return true;
  }
  static flutter::EncodableValue Write(const Map& value) {
    flutter::EncodableMap map;
    for (const auto& entry : value) {
      map.emplace_hint(map.end(), TypedCodec<Key>::Write(entry.first),
                       TypedCodec<T>::Write(entry.second));
    }
    return flutter::EncodableValue(std::move(map));
  }
  template <typename Sink>
  static void WriteTo(const Map& value, Sink& sink) {
    if (!WriteTypeAndSizeTo(StandardType::kMap, value.size(), sink)) return;
    // Integer keys are in the same order as values of one width; strings in byte order.
    if constexpr (IsOrderedMap<Map>::value) {
      for (const auto& entry : value) WriteEntryTo(entry, sink);
    } else {
      std::vector<const typename Map::value_type*> entries;
      entries.reserve(value.size());
      for (const auto& entry : value) entries.push_back(&entry);
      std::sort(entries.begin(), entries.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      for (const auto* entry : entries) WriteEntryTo(*entry, sink);
    }
  }

 private:
  template <typename Sink>
  static void WriteEntryTo(const typename Map::value_type& entry, Sink& sink) {
    TypedCodec<Key>::WriteTo(entry.first, sink);
    TypedCodec<T>::WriteTo(entry.second, sink);
  }
};

}  // namespace internal

template <typename Key, typename T>
struct TypedCodec<std::map<Key, T>> : internal::MapCodec<std::map<Key, T>> {};
template <typename Key, typename T>
struct TypedCodec<std::unordered_map<Key, T>> : internal::MapCodec<std::unordered_map<Key, T>> {};

template <typename T>
struct TypedCodec<T, std::enable_if_t<internal::HasFields<T>::value>> {
  static constexpr const char* kExpected = "a map";

  static bool Read(const flutter::EncodableValue& value, T& out, internal::Reading& reading) {
    const auto* map = value.GetIf<flutter::EncodableMap>();
    if (!map) return reading.Fail(kExpected, &value);
    // One pass over the entries finds each field's, in the map's order; other keys are ignored.
    std::array<const flutter::EncodableValue*, kCount> entries{};
    for (const auto& entry : *map) {
      const auto* key = entry.first.GetIf<std::string>();
      if (key == nullptr) continue;
      const size_t field = Fields::Find(*key);
      if (field != kCount) entries[field] = &entry.second;
    }
    return ReadFields(entries, out, reading, std::make_index_sequence<kCount>());
  }

  static flutter::EncodableValue Write(const T& value) {
    flutter::EncodableMap map;
    WriteFields(value, map, std::make_index_sequence<kCount>());
    return flutter::EncodableValue(std::move(map));
  }

  // The entries in key order, as the standard codec writes a map's; a nullopt field is left out.
  // The order is settled when the program is compiled, and each field written by its own code.
  template <typename Sink>
  static void WriteTo(const T& value, Sink& sink) {
    const size_t present = CountPresent(value, std::make_index_sequence<kCount>());
    if (!WriteTypeAndSizeTo(StandardType::kMap, present, sink)) return;
    WriteInKeyOrder(value, sink, std::make_index_sequence<kCount>());
  }

 private:
  using Fields = internal::StructFields<T>;
  static constexpr size_t kCount = Fields::kCount;
  template <size_t I>
  using Member = typename Fields::template Member<I>;

  template <size_t... I>
  static bool ReadFields(const std::array<const flutter::EncodableValue*, kCount>& entries, T& out,
                         internal::Reading& reading, std::index_sequence<I...>) {
    return (ReadField<I>(entries[I], out, reading) && ...);
  }
  template <size_t I>
  static bool ReadField(const flutter::EncodableValue* entry, T& out, internal::Reading& reading) {
    internal::Reading::PathStep at_field(reading, Fields::Keys()[I]);
    Member<I>& member = Fields::template Of<I>(out);
    if constexpr (Fields::template kRanged<I>) {
      constexpr IntegerRange range = Fields::template Range<I>();
      if (entry == nullptr && internal::IsOptional<Member<I>>::value)
        return ReadAbsent(member, reading);
      if (entry != nullptr && internal::AcceptRanged(*entry, range, member)) return true;
      using Integer = typename internal::RangedInteger<Member<I>>::Integer;
      return reading.Fail(internal::ExpectedInRange<Integer>(range), entry);
    } else {
      if (entry == nullptr) return ReadAbsent(member, reading);
      return TypedCodec<Member<I>>::Read(*entry, member, reading);
    }
  }

  // Whether field I is written: a nullopt one is left out.
  template <size_t I>
  static bool Present(const T& value) {
    if constexpr (internal::IsOptional<Member<I>>::value) {
      return Fields::template Of<I>(value).has_value();
    } else {
      return true;
    }
  }

  template <size_t... I>
  static void WriteFields(const T& value, flutter::EncodableMap& map, std::index_sequence<I...>) {
    (WriteField<I>(value, map), ...);
  }
  template <size_t I>
  static void WriteField(const T& value, flutter::EncodableMap& map) {
    if (!Present<I>(value)) return;
    map.emplace(flutter::EncodableValue(Fields::Keys()[I]),
                TypedCodec<Member<I>>::Write(Fields::template Of<I>(value)));
  }

  template <size_t... I>
  static size_t CountPresent(const T& value, std::index_sequence<I...>) {
    return (size_t{0} + ... + (Present<I>(value) ? size_t{1} : size_t{0}));
  }
  // The Ith field in key order, then the next.
  template <typename Sink, size_t... I>
  static void WriteInKeyOrder(const T& value, Sink& sink, std::index_sequence<I...>) {
    (WriteFieldTo<Fields::kKeyOrder[I]>(value, sink), ...);
  }
  template <size_t I, typename Sink>
  static void WriteFieldTo(const T& value, Sink& sink) {
    if (!Present<I>(value)) return;
    const std::string& key = Fields::EncodedKeys()[I];
    sink.Bytes(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    TypedCodec<Member<I>>::WriteTo(Fields::template Of<I>(value), sink);
  }
};

// value read as a T, or the bad_arguments error that says why not; root names value in the
// message when value itself does not fit.
template <typename T>
Outcome<T> FromValue(const flutter::EncodableValue& value, std::string_view root = "value") {
  internal::Reading reading(root, internal::Reading::Root::kWholeValue);
  T out{};
  if (!TypedCodec<T>::Read(value, out, reading)) return reading.TakeError();
  return out;
}

// A T read from the standard codec's bytes of the value at position of message: the same
// Outcome as FromValue<T> of the value the codec decodes there, with the same reports, but
// read in place without decoding that value whenever the bytes allow (see typed_bytes.h).
template <typename T>
Outcome<T> ReadTyped(const uint8_t* message, size_t size, size_t position = 0,
                     std::string_view root = "value") {
  return internal::ReadInPlaceOr<T>(
      message, size, position,
      [root](const flutter::EncodableValue& value) { return FromValue<T>(value, root); });
}

// value written as an EncodableValue.
template <typename T>
flutter::EncodableValue ToValue(const T& value) {
  return TypedCodec<T>::Write(value);
}

// value written to stream with the standard codec, exactly as WriteValue would write
// ToValue(value), without making that value first. Into a plain byte buffer stream a value
// with parts goes through one batch (see ByteBufferStreamWriter::Batch); any other stream is
// written through its virtual operations.
template <typename T>
void WriteTyped(const T& value, flutter::ByteStreamWriter* stream) {
  constexpr bool kOnePiece = internal::IsScalar<T>::value || std::is_same<T, std::string>::value;
  if (!kOnePiece && typeid(*stream) == typeid(flutter::ByteBufferStreamWriter)) {
    flutter::ByteBufferStreamWriter::Batch batch(
        static_cast<flutter::ByteBufferStreamWriter*>(stream));
    BatchBytes sink{batch};
    TypedCodec<T>::WriteTo(value, sink);
  } else {
    StreamBytes sink{stream};
    TypedCodec<T>::WriteTo(value, sink);
  }
}

}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_TYPED_VALUE_H_
