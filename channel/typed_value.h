#ifndef VELMORAN_CHANNEL_TYPED_VALUE_H_
#define VELMORAN_CHANNEL_TYPED_VALUE_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "channel/outcome.h"
#include "codec/byte_streams.h"
#include "codec/encodable_value.h"
#include "codec/standard_codec_serializer.h"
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
// Reading stops at the first value that does not fit and says where and why in one line, such
// as `size.width: expected a 32-bit integer, got the string "5"`.

// One field of a struct: the key of its entry in the map and the member it is read into.
template <typename Struct, typename Member>
struct FieldOf {
  const char* key;
  Member Struct::*member;
};
template <typename Struct, typename Member>
constexpr FieldOf<Struct, Member> Field(const char* key, Member Struct::*member) {
  return {key, member};
}

// The integers an entry may hold, both ends included.
struct IntegerRange {
  int64_t min;
  int64_t max;
};

namespace internal {

// Where a read is: a chain of frames on the reader's stack, turned into text only on failure.
struct PathFrame {
  const PathFrame* parent;
  std::string_view key;  // a map key
  int64_t index;         // a list index or an integer map key
  bool is_index;
};

// The state of one read: the innermost frame and the first failure.
class Reading {
 public:
  // root names the value read: a key (always part of the path) or the whole value (named only
  // when nothing inside it is).
  enum class Root { kKey, kWhole };
  Reading(std::string_view root, Root kind)
      : root_{nullptr, root, 0, false}, root_is_key_(kind == Root::kKey), frame_(&root_) {}

  bool failed() const { return failure_.has_value(); }
  // Records "path: expected <expected>, got <what value is>" unless a failure is recorded
  // already; value null means the entry is absent. Returns false, for `return Fail(...)`.
  bool Fail(std::string_view expected, const flutter::EncodableValue* value);
  // The failure as the error a method or a listen answers with.
  Error TakeError() { return Error{kBadArguments, std::move(*failure_), std::nullopt}; }

  // Enters a map entry or a list element for the life of the object.
  class Enter {
   public:
    Enter(Reading& reading, std::string_view key)
        : reading_(reading), frame_{reading.frame_, key, 0, false} {
      reading_.frame_ = &frame_;
    }
    Enter(Reading& reading, int64_t index)
        : reading_(reading), frame_{reading.frame_, {}, index, true} {
      reading_.frame_ = &frame_;
    }
    ~Enter() { reading_.frame_ = frame_.parent; }
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;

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

// The standard codec's bytes of one value, read in place by a typed read that needs no decoded
// value. It reads nothing it cannot read whole: every read is checked before it is made, and a
// value that is malformed, of another type than the read expects, or anything else out of the
// ordinary makes the read give up (false) without a report, so that the caller reads the same
// bytes the general way, through a decoded value, whose result, message and reports are then
// the only ones. So a typed read from bytes gives up often and is wrong never. Borrows the bytes.
class BytesIn {
 public:
  // bytes[0, size) is the whole message (alignment counts from its start); the value is at
  // position.
  BytesIn(const uint8_t* bytes, size_t size, size_t position)
      : bytes_(bytes), size_(size), position_(position) {}

  size_t position() const { return position_; }
  size_t remaining() const { return position_ < size_ ? size_ - position_ : 0; }

  bool Type(StandardType& out) {
    if (remaining() < 1) return false;
    out = static_cast<StandardType>(bytes_[position_++]);
    return true;
  }
  // The size form: one byte below 254; 254 and 16 bits; 255 and 32 bits.
  bool Size(uint64_t& out) {
    if (remaining() < 1) return false;
    const uint8_t first = bytes_[position_++];
    if (first < 254) {
      out = first;
      return true;
    }
    if (first == 254) {
      uint16_t size = 0;
      if (!Number(size)) return false;
      out = size;
      return true;
    }
    uint32_t size = 0;
    if (!Number(size)) return false;
    out = size;
    return true;
  }
  template <typename N>
  bool Number(N& out) {
    if (remaining() < sizeof out) return false;
    std::memcpy(&out, bytes_ + position_, sizeof out);
    position_ += sizeof out;
    return true;
  }
  bool Align(size_t alignment) {
    const size_t remainder = position_ % alignment;
    if (remainder != 0) position_ += alignment - remainder;
    return position_ <= size_;
  }
  // The text of a string value whose type byte has been read.
  bool Text(std::string_view& out) {
    uint64_t size = 0;
    if (!Size(size) || size > remaining()) return false;
    out = std::string_view(reinterpret_cast<const char*>(bytes_ + position_),
                           static_cast<size_t>(size));
    position_ += static_cast<size_t>(size);
    return true;
  }
  // Starts a list or a map of count elements (a map counts its entries), whose type byte has
  // been read, as the decoder would without a report: within the nesting bound, and no more
  // elements than bytes left. Leave() when its elements are read.
  bool Enter(uint64_t& count) {
    if (depth_ >= flutter::StandardCodecSerializer::kMaxNestingDepth) return false;
    if (!Size(count) || count > remaining()) return false;
    ++depth_;
    return true;
  }
  void Leave() { --depth_; }
  // Passes over one whole value, as the decoder would read it without a report.
  bool Skip();

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t position_;
  uint32_t depth_ = 0;
};

inline bool IsString(StandardType type) {
  return type == StandardType::kString || type == StandardType::kReadOnlyString;
}

// What a value is, for messages: `the string "5"`, `the integer 12`, `null`, `a list of 3`...
std::string DescribeValue(const flutter::EncodableValue& value);

template <typename T, typename = void>
struct HasFields : std::false_type {};
template <typename T>
struct HasFields<T, std::void_t<decltype(T::Fields())>> : std::true_type {};

template <typename T>
struct AlwaysFalse : std::false_type {};

inline const flutter::StandardCodecSerializer& Serializer() {
  return flutter::StandardCodecSerializer::GetInstance();
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace internal

// How T is read and written; specialized for each supported type (see the list above). Each has
// Read (from a decoded value), ReadBytes (in place from the bytes, or false: see BytesIn), Write
// and WriteBytes.
template <typename T, typename = void>
struct ValueType {
  static_assert(internal::AlwaysFalse<T>::value,
                "not a supported type: use bool, int32_t, int64_t, double, std::string, "
                "std::optional, std::vector, std::map, EncodableValue or a struct with Fields()");
};

template <>
struct ValueType<bool> {
  static constexpr const char* kExpected = "a bool";
  static bool Read(const flutter::EncodableValue& value, bool& out, internal::Reading& reading) {
    const bool* got = value.GetIf<bool>();
    if (!got) return reading.Fail(kExpected, &value);
    out = *got;
    return true;
  }
  static bool ReadBytes(internal::BytesIn& in, bool& out) {
    StandardType type{};
    if (!in.Type(type) || (type != StandardType::kTrue && type != StandardType::kFalse)) {
      return false;
    }
    out = type == StandardType::kTrue;
    return true;
  }
  static flutter::EncodableValue Write(bool value) { return flutter::EncodableValue(value); }
  static void WriteBytes(bool value, flutter::ByteStreamWriter* stream) {
    internal::Serializer().WriteValue(flutter::EncodableValue(value), stream);
  }
};

template <>
struct ValueType<int64_t> {
  static constexpr const char* kExpected = "an integer";
  static bool Read(const flutter::EncodableValue& value, int64_t& out, internal::Reading& reading) {
    if (const auto* small = value.GetIf<int32_t>()) {
      out = *small;
    } else if (const auto* large = value.GetIf<int64_t>()) {
      out = *large;
    } else {
      return reading.Fail(kExpected, &value);
    }
    return true;
  }
  static bool ReadBytes(internal::BytesIn& in, int64_t& out) {
    StandardType type{};
    if (!in.Type(type)) return false;
    if (type == StandardType::kInt32) {
      int32_t small = 0;
      if (!in.Number(small)) return false;
      out = small;
      return true;
    }
    return type == StandardType::kInt64 && in.Number(out);
  }
  static flutter::EncodableValue Write(int64_t value) { return flutter::EncodableValue(value); }
  static void WriteBytes(int64_t value, flutter::ByteStreamWriter* stream) {
    internal::Serializer().WriteValue(flutter::EncodableValue(value), stream);
  }
};

template <>
struct ValueType<int32_t> {
  static constexpr const char* kExpected = "a 32-bit integer";
  static bool Read(const flutter::EncodableValue& value, int32_t& out, internal::Reading& reading) {
    if (const auto* small = value.GetIf<int32_t>()) {
      out = *small;
    } else if (const auto* large = value.GetIf<int64_t>();
               large && *large >= INT32_MIN && *large <= INT32_MAX) {
      out = static_cast<int32_t>(*large);
    } else {
      return reading.Fail(kExpected, &value);
    }
    return true;
  }
  static bool ReadBytes(internal::BytesIn& in, int32_t& out) {
    StandardType type{};
    if (!in.Type(type)) return false;
    if (type == StandardType::kInt32) return in.Number(out);
    int64_t large = 0;
    if (type != StandardType::kInt64 || !in.Number(large)) return false;
    if (large < INT32_MIN || large > INT32_MAX) return false;
    out = static_cast<int32_t>(large);
    return true;
  }
  static flutter::EncodableValue Write(int32_t value) { return flutter::EncodableValue(value); }
  static void WriteBytes(int32_t value, flutter::ByteStreamWriter* stream) {
    internal::Serializer().WriteValue(flutter::EncodableValue(value), stream);
  }
};

template <>
struct ValueType<double> {
  static constexpr const char* kExpected = "a number";
  static bool Read(const flutter::EncodableValue& value, double& out, internal::Reading& reading) {
    constexpr int64_t kExact = int64_t{1} << 53;
    if (const auto* number = value.GetIf<double>()) {
      out = *number;
    } else if (const auto* small = value.GetIf<int32_t>()) {
      out = *small;
    } else if (const auto* large = value.GetIf<int64_t>();
               large && *large >= -kExact && *large <= kExact) {
      out = static_cast<double>(*large);
    } else {
      return reading.Fail(kExpected, &value);
    }
    return true;
  }
  static bool ReadBytes(internal::BytesIn& in, double& out) {
    constexpr int64_t kExact = int64_t{1} << 53;
    StandardType type{};
    if (!in.Type(type)) return false;
    if (type == StandardType::kDouble) return in.Align(8) && in.Number(out);
    if (type == StandardType::kInt32) {
      int32_t small = 0;
      if (!in.Number(small)) return false;
      out = small;
      return true;
    }
    int64_t large = 0;
    if (type != StandardType::kInt64 || !in.Number(large)) return false;
    if (large < -kExact || large > kExact) return false;
    out = static_cast<double>(large);
    return true;
  }
  static flutter::EncodableValue Write(double value) { return flutter::EncodableValue(value); }
  static void WriteBytes(double value, flutter::ByteStreamWriter* stream) {
    internal::Serializer().WriteValue(flutter::EncodableValue(value), stream);
  }
};

template <>
struct ValueType<std::string> {
  static constexpr const char* kExpected = "a string";
  static bool Read(const flutter::EncodableValue& value, std::string& out,
                   internal::Reading& reading) {
    const auto* text = value.GetIf<std::string>();
    if (!text) return reading.Fail(kExpected, &value);
    out = *text;
    return true;
  }
  static bool ReadBytes(internal::BytesIn& in, std::string& out) {
    StandardType type{};
    std::string_view text;
    if (!in.Type(type) || !internal::IsString(type) || !in.Text(text)) return false;
    out.assign(text.data(), text.size());
    return true;
  }
  static flutter::EncodableValue Write(const std::string& value) {
    return flutter::EncodableValue(value);
  }
  static void WriteBytes(const std::string& value, flutter::ByteStreamWriter* stream) {
    internal::Serializer().WriteString(value, stream);
  }
};

// Any value but an absent one, as it is.
template <>
struct ValueType<flutter::EncodableValue> {
  static constexpr const char* kExpected = "a value";
  static bool Read(const flutter::EncodableValue& value, flutter::EncodableValue& out,
                   internal::Reading&) {
    out = value;
    return true;
  }
  // Always the general way: the decoder makes the value.
  static bool ReadBytes(internal::BytesIn&, flutter::EncodableValue&) { return false; }
  static flutter::EncodableValue Write(const flutter::EncodableValue& value) { return value; }
  static void WriteBytes(const flutter::EncodableValue& value, flutter::ByteStreamWriter* stream) {
    internal::Serializer().WriteValue(value, stream);
  }
};

// A list or a map as it is.
template <typename T>
struct ValueType<T, std::enable_if_t<std::is_same<T, flutter::EncodableList>::value ||
                                     std::is_same<T, flutter::EncodableMap>::value>> {
  static constexpr const char* kExpected =
      std::is_same<T, flutter::EncodableList>::value ? "a list" : "a map";
  static bool Read(const flutter::EncodableValue& value, T& out, internal::Reading& reading) {
    const T* got = value.GetIf<T>();
    if (!got) return reading.Fail(kExpected, &value);
    out = *got;
    return true;
  }
  // Always the general way: the decoder makes the list or the map.
  static bool ReadBytes(internal::BytesIn&, T&) { return false; }
  static flutter::EncodableValue Write(const T& value) { return flutter::EncodableValue(value); }
  static void WriteBytes(const T& value, flutter::ByteStreamWriter* stream) {
    internal::Serializer().WriteValue(flutter::EncodableValue(value), stream);
  }
};

// What an absent entry reads as: nothing for an optional, a failure for the rest.
template <typename T>
bool ReadAbsent(T&, internal::Reading& reading) {
  return reading.Fail(ValueType<T>::kExpected, nullptr);
}
template <typename T>
bool ReadAbsent(std::optional<T>& out, internal::Reading&) {
  out.reset();
  return true;
}
template <typename T>
struct ValueType<std::optional<T>> {
  static constexpr const char* kExpected = ValueType<T>::kExpected;
  static bool Read(const flutter::EncodableValue& value, std::optional<T>& out,
                   internal::Reading& reading) {
    if (value.IsNull()) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return ValueType<T>::Read(value, *out, reading);
  }
  static bool ReadBytes(internal::BytesIn& in, std::optional<T>& out) {
    internal::BytesIn peek = in;
    StandardType type{};
    if (!peek.Type(type)) return false;
    if (type == StandardType::kNull) {
      in = peek;
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return ValueType<T>::ReadBytes(in, *out);
  }
  static flutter::EncodableValue Write(const std::optional<T>& value) {
    return value ? ValueType<T>::Write(*value) : flutter::EncodableValue();
  }
  static void WriteBytes(const std::optional<T>& value, flutter::ByteStreamWriter* stream) {
    if (value) {
      ValueType<T>::WriteBytes(*value, stream);
    } else {
      internal::Serializer().WriteValue(flutter::EncodableValue(), stream);
    }
  }
};

template <typename T>
struct ValueType<std::vector<T>> {
  static constexpr const char* kExpected = "a list";
  static bool Read(const flutter::EncodableValue& value, std::vector<T>& out,
                   internal::Reading& reading) {
    if (const auto* list = value.GetIf<flutter::EncodableList>()) {
      out.clear();
      out.reserve(list->size());
      for (size_t i = 0; i < list->size(); ++i) {
        internal::Reading::Enter element(reading, static_cast<int64_t>(i));
        if constexpr (std::is_same<T, bool>::value) {
          bool read = false;  // std::vector<bool> has no element to read into
          if (!ValueType<bool>::Read((*list)[i], read, reading)) return false;
          out.push_back(read);
        } else {
          out.emplace_back();
          if (!ValueType<T>::Read((*list)[i], out.back(), reading)) return false;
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
  // A list of values; a typed list goes the general way.
  static bool ReadBytes(internal::BytesIn& in, std::vector<T>& out) {
    StandardType type{};
    uint64_t count = 0;
    if (!in.Type(type) || type != StandardType::kList || !in.Enter(count)) return false;
    out.clear();
    out.reserve(static_cast<size_t>(count));  // no more than the bytes left: see Enter
    for (uint64_t i = 0; i < count; ++i) {
      if constexpr (std::is_same<T, bool>::value) {
        bool read = false;
        if (!ValueType<bool>::ReadBytes(in, read)) return false;
        out.push_back(read);
      } else {
        out.emplace_back();
        if (!ValueType<T>::ReadBytes(in, out.back())) return false;
      }
    }
    in.Leave();
    return true;
  }
  static flutter::EncodableValue Write(const std::vector<T>& value) {
    flutter::EncodableList list;
    list.reserve(value.size());
    for (const T& element : value) list.push_back(ValueType<T>::Write(element));
    return flutter::EncodableValue(std::move(list));
  }
  static void WriteBytes(const std::vector<T>& value, flutter::ByteStreamWriter* stream) {
    if (!internal::Serializer().WriteListStart(value.size(), stream)) return;
    for (const T& element : value) ValueType<T>::WriteBytes(element, stream);
  }
};

template <typename Key, typename T>
struct ValueType<std::map<Key, T>> {
  static_assert(std::is_same<Key, std::string>::value || std::is_same<Key, int32_t>::value ||
                    std::is_same<Key, int64_t>::value,
                "map keys are strings or integers");
  static constexpr const char* kExpected = "a map";
  static bool Read(const flutter::EncodableValue& value, std::map<Key, T>& out,
                   internal::Reading& reading) {
    const auto* map = value.GetIf<flutter::EncodableMap>();
    if (!map) return reading.Fail(kExpected, &value);
    out.clear();
    for (const auto& entry : *map) {
      Key key{};
      {
        internal::Reading::Enter at_key(reading, std::string_view("(key)"));
        if (!ValueType<Key>::Read(entry.first, key, reading)) return false;
      }
      internal::Reading::Enter at_entry(reading, key);
      if (!ValueType<T>::Read(entry.second, out[key], reading)) return false;
    }
    return true;
  }
  // Always the general way, which settles keys that the decoder holds apart and this map would
  // not (a 32- and a 64-bit integer of one value).
  static bool ReadBytes(internal::BytesIn&, std::map<Key, T>&) { return false; }
  static flutter::EncodableValue Write(const std::map<Key, T>& value) {
    flutter::EncodableMap map;
    for (const auto& entry : value) {
      map.emplace_hint(map.end(), ValueType<Key>::Write(entry.first),
                       ValueType<T>::Write(entry.second));
    }
    return flutter::EncodableValue(std::move(map));
  }
  static void WriteBytes(const std::map<Key, T>& value, flutter::ByteStreamWriter* stream) {
    // Integer keys are in the same order as values of one width; strings in byte order.
    if (!internal::Serializer().WriteMapStart(value.size(), stream)) return;
    for (const auto& entry : value) {
      ValueType<Key>::WriteBytes(entry.first, stream);
      ValueType<T>::WriteBytes(entry.second, stream);
    }
  }
};

template <typename T>
struct ValueType<T, std::enable_if_t<internal::HasFields<T>::value>> {
  static constexpr const char* kExpected = "a map";

  static bool Read(const flutter::EncodableValue& value, T& out, internal::Reading& reading) {
    const auto* map = value.GetIf<flutter::EncodableMap>();
    if (!map) return reading.Fail(kExpected, &value);
    // One pass over the entries finds each field's, in the map's order; other keys are ignored.
    std::array<const flutter::EncodableValue*, kCount> entries{};
    const std::array<std::string_view, kCount>& keys = Keys();
    for (const auto& entry : *map) {
      const auto* key = entry.first.GetIf<std::string>();
      if (key == nullptr) continue;
      for (size_t i = 0; i < kCount; ++i) {
        if (keys[i] == *key) {
          entries[i] = &entry.second;
          break;
        }
      }
    }
    return ReadFields(entries, out, reading, std::make_index_sequence<kCount>());
  }

  // One pass over the entries in the message, each read into its field as it comes; other keys
  // are passed over. A field's key twice, or a field without an entry that needs one, goes the
  // general way, which keeps the first and says what is missing.
  static bool ReadBytes(internal::BytesIn& in, T& out) {
    StandardType type{};
    uint64_t count = 0;
    if (!in.Type(type) || type != StandardType::kMap || !in.Enter(count)) return false;
    static constexpr auto kFieldReaders = FieldReaders(std::make_index_sequence<kCount>());
    std::array<bool, kCount> seen{};
    const std::array<std::string_view, kCount>& keys = Keys();
    for (uint64_t i = 0; i < count; ++i) {
      internal::BytesIn at_key = in;
      StandardType key_type{};
      std::string_view key;
      size_t field = kCount;
      if (at_key.Type(key_type) && internal::IsString(key_type)) {
        if (!at_key.Text(key)) return false;
        in = at_key;
        for (size_t f = 0; f < kCount; ++f) {
          if (keys[f] == key) {
            field = f;
            break;
          }
        }
      } else if (!in.Skip()) {
        return false;
      }
      if (field == kCount) {
        if (!in.Skip()) return false;
        continue;
      }
      if (seen[field]) return false;
      seen[field] = true;
      if (!kFieldReaders[field].read(in, out)) return false;
    }
    in.Leave();
    for (size_t f = 0; f < kCount; ++f) {
      if (!seen[f] && !kFieldReaders[f].optional) return false;
    }
    ResetAbsent(seen, out, std::make_index_sequence<kCount>());
    return true;
  }

  static flutter::EncodableValue Write(const T& value) {
    flutter::EncodableMap map;
    std::apply([&](const auto&... fields) { (WriteField(fields, value, map), ...); }, T::Fields());
    return flutter::EncodableValue(std::move(map));
  }

  // The entries in key order, as the standard codec writes a map's; a nullopt field is left out.
  static void WriteBytes(const T& value, flutter::ByteStreamWriter* stream) {
    static constexpr auto kFieldWriters = FieldWriters(std::make_index_sequence<kCount>());
    static const std::array<size_t, kCount> order = KeyOrder();
    size_t present = 0;
    for (const auto& writer : kFieldWriters) present += writer.present(value) ? 1 : 0;
    if (!internal::Serializer().WriteMapStart(present, stream)) return;
    for (size_t index : order) {
      if (!kFieldWriters[index].present(value)) continue;
      internal::Serializer().WriteString(Keys()[index], stream);
      kFieldWriters[index].write(value, stream);
    }
  }

 private:
  static constexpr size_t kCount = std::tuple_size<decltype(T::Fields())>::value;

  static const std::array<std::string_view, kCount>& Keys() {
    static const std::array<std::string_view, kCount> keys = std::apply(
        [](const auto&... fields) { return std::array<std::string_view, kCount>{fields.key...}; },
        T::Fields());
    return keys;
  }

  static std::array<size_t, kCount> KeyOrder() {
    std::array<size_t, kCount> order{};
    for (size_t i = 0; i < kCount; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [](size_t a, size_t b) { return Keys()[a] < Keys()[b]; });
    return order;
  }

  template <size_t... I>
  static bool ReadFields(const std::array<const flutter::EncodableValue*, kCount>& entries, T& out,
                         internal::Reading& reading, std::index_sequence<I...>) {
    return (ReadField(entries[I], std::get<I>(T::Fields()), out, reading) && ...);
  }

  template <typename Member>
  static bool ReadField(const flutter::EncodableValue* entry, const FieldOf<T, Member>& field,
                        T& out, internal::Reading& reading) {
    internal::Reading::Enter at_field(reading, field.key);
    if (entry == nullptr) return ReadAbsent(out.*field.member, reading);
    return ValueType<Member>::Read(*entry, out.*field.member, reading);
  }

  template <typename Member>
  static void WriteField(const FieldOf<T, Member>& field, const T& value,
                         flutter::EncodableMap& map) {
    if constexpr (internal::IsOptional<Member>::value) {
      if (!(value.*field.member)) return;
    }
    map.emplace(flutter::EncodableValue(field.key), ValueType<Member>::Write(value.*field.member));
  }

  // How field I is read in place, and whether it may be absent.
  struct FieldReader {
    bool (*read)(internal::BytesIn& in, T& out);
    bool optional;
  };
  template <size_t I>
  using MemberOf = std::decay_t<decltype(std::declval<T&>().*(std::get<I>(T::Fields()).member))>;
  template <size_t I>
  static bool ReadFieldBytes(internal::BytesIn& in, T& out) {
    return ValueType<MemberOf<I>>::ReadBytes(in, out.*(std::get<I>(T::Fields()).member));
  }
  template <size_t... I>
  static constexpr std::array<FieldReader, kCount> FieldReaders(std::index_sequence<I...>) {
    return {FieldReader{&ReadFieldBytes<I>, internal::IsOptional<MemberOf<I>>::value}...};
  }
  // An optional field without an entry is nullopt, whatever the struct's default.
  template <size_t... I>
  static void ResetAbsent(const std::array<bool, kCount>& seen, T& out, std::index_sequence<I...>) {
    (ResetIfAbsent<I>(seen[I], out), ...);
  }
  template <size_t I>
  static void ResetIfAbsent(bool seen, T& out) {
    if constexpr (internal::IsOptional<MemberOf<I>>::value) {
      if (!seen) (out.*(std::get<I>(T::Fields()).member)).reset();
    }
  }

  // Whether field I is written, and how.
  struct FieldWriter {
    bool (*present)(const T& value);
    void (*write)(const T& value, flutter::ByteStreamWriter* stream);
  };
  template <size_t I>
  static bool Present(const T& value) {
    using Member = std::decay_t<decltype(value.*(std::get<I>(T::Fields()).member))>;
    if constexpr (internal::IsOptional<Member>::value) {
      return (value.*(std::get<I>(T::Fields()).member)).has_value();
    } else {
      return true;
    }
  }
  template <size_t I>
  static void WriteFieldBytes(const T& value, flutter::ByteStreamWriter* stream) {
    const auto& member = value.*(std::get<I>(T::Fields()).member);
    ValueType<std::decay_t<decltype(member)>>::WriteBytes(member, stream);
  }
  template <size_t... I>
  static constexpr std::array<FieldWriter, kCount> FieldWriters(std::index_sequence<I...>) {
    return {FieldWriter{&Present<I>, &WriteFieldBytes<I>}...};
  }
};

// value read as a T, or the bad_arguments error that says why not; root names value in the
// message when value itself does not fit.
template <typename T>
Outcome<T> FromValue(const flutter::EncodableValue& value, std::string_view root = "value") {
  internal::Reading reading(root, internal::Reading::Root::kWhole);
  T out{};
  if (!ValueType<T>::Read(value, out, reading)) return reading.TakeError();
  return out;
}

namespace internal {

// The value that the standard codec decodes at position of message, reports included.
flutter::EncodableValue DecodeAt(const uint8_t* message, size_t size, size_t position);

// out read in place from the value at position of message; false when that cannot be done (see
// BytesIn), out then being left partly read.
template <typename T>
bool ReadInPlace(const uint8_t* message, size_t size, size_t position, T& out) {
  BytesIn in(message, size, position);
  return ValueType<T>::ReadBytes(in, out);
}

}  // namespace internal

// A T read from the standard codec's bytes of the value at position of message: the same
// Outcome as FromValue<T> of the value the codec decodes there, with the same reports, but
// read in place without decoding that value whenever the bytes allow (see BytesIn).
template <typename T>
Outcome<T> ReadTyped(const uint8_t* message, size_t size, size_t position = 0,
                     std::string_view root = "value") {
  T out{};
  if (internal::ReadInPlace(message, size, position, out)) return out;
  return FromValue<T>(internal::DecodeAt(message, size, position), root);
}

// value written as an EncodableValue.
template <typename T>
flutter::EncodableValue ToValue(const T& value) {
  return ValueType<T>::Write(value);
}

// value written to stream with the standard codec, exactly as WriteValue would write
// ToValue(value), without making that value first.
template <typename T>
void WriteTyped(const T& value, flutter::ByteStreamWriter* stream) {
  ValueType<T>::WriteBytes(value, stream);
}

}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_TYPED_VALUE_H_
