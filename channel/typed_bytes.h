#ifndef VELMORAN_CHANNEL_TYPED_BYTES_H_
#define VELMORAN_CHANNEL_TYPED_BYTES_H_

// The typed read in place: a C++ type read straight from the standard codec's bytes, without
// decoding them into an EncodableValue first. Every byte it looks at comes from the other side
// of a channel, so this is where hostile input meets typed reads. It reads nothing it cannot
// read whole, sets aside no more memory than the message can justify, and gives up at anything
// out of the ordinary, so that the bytes are then decoded and read the general way
// (typed_value.h), whose outcome and reports are the only ones.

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
#include <unordered_map>
#include <utility>
#include <vector>

#include "channel/typed_rules.h"
#include "codec/encodable_value.h"
#include "codec/standard_codec_serializer.h"
#include "codec/standard_codec_types.h"

namespace velmoran {
namespace internal {

// The standard codec's bytes of one value, read in place by a typed read that needs no decoded
// value. Every read is checked before it is made, and a value that is malformed, of another
// type than the read expects, or anything else out of the ordinary makes the read give up
// (false) without a report, so that the caller reads the same bytes the general way, through
// a decoded value. So a typed read from bytes gives up often and is wrong never. Borrows the
// bytes; copies are independent readers of them, to look ahead with.
class BytesIn {
 public:
  // bytes[0, size) is the whole message (alignment counts from its start); the value is at
  // position.
  BytesIn(const uint8_t* bytes, size_t size, size_t position)
      : bytes_(bytes), size_(size), position_(position < size ? position : size) {}

  size_t position() const { return position_; }
  // Never past the end: nothing moves the position there.
  size_t remaining() const { return size_ - position_; }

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
    if (remainder == 0) return true;
    if (alignment - remainder > remaining()) return false;
    position_ += alignment - remainder;
    return true;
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
  // A whole value that holds no other values and is no list of numbers (null, a bool, an
  // integer or a double), as the decoder makes it; false for any other type.
  bool Scalar(flutter::EncodableValue& out);

  // Starts a list or a map (type) of count elements (a map counts its entries) as the decoder
  // would without a report: the type byte, within the nesting bound, and no more elements than
  // bytes left. CloseContainer() when its elements are read.
  bool OpenContainer(StandardType type, uint64_t& count) {
    StandardType got{};
    return Type(got) && got == type && OpenContainerOfType(count);
  }
  void CloseContainer() { --depth_; }

  // How many values the enclosing containers still expect after the one being read, each at
  // least a byte: a container's reader sets it for each of its elements, as the decoder keeps
  // it, so that a list makes room only for what the message can hold beside them.
  uint64_t owed() const { return owed_; }
  void set_owed(uint64_t owed) { owed_ = owed; }
  // How many of count elements a std::vector<T> being read here makes room for ahead.
  template <typename T>
  size_t ListReserve(uint64_t count) const {
    return internal::ListReserve<T>(count, remaining(), owed_);
  }

  // Passes over one whole value, as the decoder would read it without a report.
  bool Skip();

 private:
  // OpenContainer once the type byte is read.
  bool OpenContainerOfType(uint64_t& count) {
    if (depth_ >= flutter::StandardCodecSerializer::kMaxNestingDepth) return false;
    if (!Size(count) || count > remaining()) return false;
    ++depth_;
    return true;
  }

  const uint8_t* bytes_;
  size_t size_;
  size_t position_;
  uint32_t depth_ = 0;
  uint64_t owed_ = 0;
};

inline bool BytesIn::Scalar(flutter::EncodableValue& out) {
  StandardType type{};
  if (!Type(type)) return false;
  switch (type) {
    case StandardType::kNull:
      out = flutter::EncodableValue();
      return true;
    case StandardType::kTrue:
    case StandardType::kFalse:
      out = flutter::EncodableValue(type == StandardType::kTrue);
      return true;
    case StandardType::kInt32: {
      int32_t number = 0;
      if (!Number(number)) return false;
      out = flutter::EncodableValue(number);
      return true;
    }
    case StandardType::kInt64: {
      int64_t number = 0;
      if (!Number(number)) return false;
      out = flutter::EncodableValue(number);
      return true;
    }
    case StandardType::kDouble: {
      double number = 0;
      if (!Align(8) || !Number(number)) return false;
      out = flutter::EncodableValue(number);
      return true;
    }
    default:
      return false;
  }
}

inline bool IsString(StandardType type) {
  return type == StandardType::kString || type == StandardType::kReadOnlyString;
}

// How a T is read in place: Read(in, out) reads the value at in into out, or returns false,
// out then being partly read, when the bytes are to be read the general way. Specialized below
// for the types read in place; the others always go the general way: an EncodableValue, an
// EncodableList or an EncodableMap, which the decoder makes.
template <typename T, typename = void>
struct InPlace {
  static bool Read(BytesIn&, T&) { return false; }
};

// An EncodableList is a std::vector too: it goes the general way at once.
template <>
struct InPlace<flutter::EncodableList> {
  static bool Read(BytesIn&, flutter::EncodableList&) { return false; }
};

template <typename T>
struct InPlace<T, std::enable_if_t<IsScalar<T>::value>> {
  static bool Read(BytesIn& in, T& out) {
    // A value of the scalar's own type, which AcceptScalar takes as it is, is read straight;
    // any other through AcceptScalar itself, which alone says what it accepts.
    BytesIn own = in;
    StandardType type{};
    if (!own.Type(type)) return false;
    if constexpr (std::is_same<T, bool>::value) {
      if (type == StandardType::kTrue || type == StandardType::kFalse) {
        out = type == StandardType::kTrue;
        in = own;
        return true;
      }
    } else if constexpr (std::is_same<T, double>::value) {
      if (type == StandardType::kDouble) {
        if (!own.Align(8) || !own.Number(out)) return false;
        in = own;
        return true;
      }
    } else {
      constexpr StandardType kOwn =
          std::is_same<T, int32_t>::value ? StandardType::kInt32 : StandardType::kInt64;
      if (type == kOwn) {
        if (!own.Number(out)) return false;
        in = own;
        return true;
      }
    }
    flutter::EncodableValue value;
    return in.Scalar(value) && AcceptScalar(value, out);
  }
};

template <>
struct InPlace<std::string> {
  static bool Read(BytesIn& in, std::string& out) {
    std::string_view text;
    if (!ReadText(in, text)) return false;
    // Built whole and moved in: cheaper than assigning into what out holds, which is mostly
    // nothing.
    out = std::string(text.data(), text.size());
    return true;
  }
  // The string's bytes in the message.
  static bool ReadText(BytesIn& in, std::string_view& text) {
    StandardType type{};
    return in.Type(type) && IsString(type) && in.Text(text);
  }
};

template <typename T>
struct InPlace<std::optional<T>> {
  static bool Read(BytesIn& in, std::optional<T>& out) {
    BytesIn peek = in;
    StandardType type{};
    if (!peek.Type(type)) return false;
    if (type == StandardType::kNull) {
      in = peek;
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return InPlace<T>::Read(in, *out);
  }
};

// A list of values; a typed list goes the general way.
template <typename T>
struct InPlace<std::vector<T>> {
  static bool Read(BytesIn& in, std::vector<T>& out) {
    uint64_t count = 0;
    if (!in.OpenContainer(StandardType::kList, count)) return false;
    out.clear();
    out.reserve(in.ListReserve<T>(count));
    const uint64_t owed_outside = in.owed();
    for (uint64_t i = 0; i < count; ++i) {
      in.set_owed(owed_outside + (count - i - 1));
      MakeRoomForOne(out, count);
      if constexpr (std::is_same<T, bool>::value) {
        bool read = false;  // std::vector<bool> has no element to read into
        if (!InPlace<bool>::Read(in, read)) return false;
        out.push_back(read);
      } else if constexpr (std::is_same<T, std::string>::value) {
        std::string_view text;  // built where it lives
        if (!InPlace<std::string>::ReadText(in, text)) return false;
        out.emplace_back(text.data(), text.size());
      } else {
        out.emplace_back();
        if (!InPlace<T>::Read(in, out.back())) return false;
      }
    }
    in.set_owed(owed_outside);
    in.CloseContainer();
    return true;
  }
};

// A std::map or a std::unordered_map, as long as each key comes once. A key twice goes the
// general way: the decoder keeps the first of two equal keys, and holds apart a 32- and a 64-bit
// integer of one value, which are one key to the map, so only the decoded map can say which
// entry a typed read keeps. Keys that arrive in order, as the codec writes them, are each put at
// the end of a std::map; each is built once, in its entry.
template <typename Map>
struct InPlaceMap {
  using Key = typename Map::key_type;
  static bool Read(BytesIn& in, Map& out) {
    uint64_t count = 0;
    if (!in.OpenContainer(StandardType::kMap, count)) return false;
    out.clear();
    if constexpr (!IsOrderedMap<Map>::value) {
      out.reserve(MapReserve(count, in.remaining(), in.owed()));
    }
    const uint64_t owed_outside = in.owed();
    for (uint64_t i = 0; i < count; ++i) {
      typename Map::iterator entry;
      const size_t size_before = out.size();
      if constexpr (std::is_same<Key, std::string>::value) {
        std::string_view text;
        if (!InPlace<std::string>::ReadText(in, text)) return false;
        entry = Place(out, text);
      } else {
        Key key{};
        if (!InPlace<Key>::Read(in, key)) return false;
        entry = Place(out, key);
      }
      if (out.size() == size_before) return false;  // the key was there already
      in.set_owed(owed_outside + 2 * (count - i - 1));
      if (!InPlace<typename Map::mapped_type>::Read(in, entry->second)) return false;
    }
    in.set_owed(owed_outside);
    in.CloseContainer();
    return true;
  }

 private:
  // The entry of key, built in place from it: a new one, or the one already there. A std::map
  // looks at its end first, where keys in order go.
  template <typename From>
  static typename Map::iterator Place(Map& out, const From& key) {
    if constexpr (IsOrderedMap<Map>::value) {
      return out.emplace_hint(out.end(), std::piecewise_construct, std::forward_as_tuple(key),
                              std::forward_as_tuple());
    } else {
      return out
          .emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple())
          .first;
    }
  }
};
template <typename Key, typename T>
struct InPlace<std::map<Key, T>> : InPlaceMap<std::map<Key, T>> {};
template <typename Key, typename T>
struct InPlace<std::unordered_map<Key, T>> : InPlaceMap<std::unordered_map<Key, T>> {};

// A struct: one pass over the entries in the message, each read into its field as it comes;
// other keys are passed over. A field's key twice, or a field without an entry that needs one,
// goes the general way, which keeps the first and says what is missing.
template <typename T>
struct InPlace<T, std::enable_if_t<HasFields<T>::value>> {
  static bool Read(BytesIn& in, T& out) {
    uint64_t count = 0;
    if (!in.OpenContainer(StandardType::kMap, count)) return false;
    static constexpr auto kFieldReaders = FieldReaders(std::make_index_sequence<kCount>());
    std::array<bool, kCount> seen{};
    const uint64_t owed_outside = in.owed();
    // The entries come in the order of their keys, as the codec writes a map's, so the field
    // after the one just read is looked at first.
    size_t next = 0;  // in Fields::kKeyOrder
    for (uint64_t i = 0; i < count; ++i) {
      BytesIn at_key = in;
      StandardType key_type{};
      std::string_view key;
      size_t field = kCount;
      if (at_key.Type(key_type) && IsString(key_type)) {
        if (!at_key.Text(key)) return false;
        in = at_key;
        if (next < kCount && SameText(Fields::kKeys[Fields::kKeyOrder[next]], key)) {
          field = Fields::kKeyOrder[next++];
        } else {
          field = Fields::Find(key);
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
      in.set_owed(owed_outside + 2 * (count - i - 1));
      if (!kFieldReaders[field].read(in, out)) return false;
    }
    in.set_owed(owed_outside);
    in.CloseContainer();
    for (size_t f = 0; f < kCount; ++f) {
      if (!seen[f] && !kFieldReaders[f].optional) return false;
    }
    ResetAbsent(seen, out, std::make_index_sequence<kCount>());
    return true;
  }

 private:
  using Fields = StructFields<T>;
  static constexpr size_t kCount = Fields::kCount;

  // How field I is read, and whether it may be absent.
  struct FieldReader {
    bool (*read)(BytesIn& in, T& out);
    bool optional;
  };
  template <size_t I>
  static bool ReadField(BytesIn& in, T& out) {
    if constexpr (Fields::template kRanged<I>) {
      flutter::EncodableValue value;
      return in.Scalar(value) &&
             AcceptRanged(value, Fields::template Range<I>(), Fields::template Of<I>(out));
    } else {
      return InPlace<typename Fields::template Member<I>>::Read(in, Fields::template Of<I>(out));
    }
  }
  template <size_t... I>
  static constexpr std::array<FieldReader, kCount> FieldReaders(std::index_sequence<I...>) {
    return {FieldReader{&ReadField<I>, IsOptional<typename Fields::template Member<I>>::value}...};
  }
  // An optional field without an entry is nullopt, whatever the struct's default.
  template <size_t... I>
  static void ResetAbsent(const std::array<bool, kCount>& seen, T& out, std::index_sequence<I...>) {
    (ResetIfAbsent<I>(seen[I], out), ...);
  }
  template <size_t I>
  static void ResetIfAbsent(bool seen, T& out) {
    if constexpr (IsOptional<typename Fields::template Member<I>>::value) {
      if (!seen) Fields::template Of<I>(out).reset();
    }
  }
};

// out read in place from the value at position of message; false when that cannot be done
// (see BytesIn), out then being left partly read.
template <typename T>
bool ReadInPlace(const uint8_t* message, size_t size, size_t position, T& out) {
  BytesIn in(message, size, position);
  return InPlace<T>::Read(in, out);
}

// The value that the standard codec decodes at position of message, reports included.
flutter::EncodableValue DecodeAt(const uint8_t* message, size_t size, size_t position);

// A T read in place from the value at position of message, or else what or_else makes of the
// value decoded there (Outcome<T> or std::optional<T>, either of which a T converts to). What
// was read in place is gone before the message is decoded: the two never take memory at once.
template <typename T, typename OrElse>
auto ReadInPlaceOr(const uint8_t* message, size_t size, size_t position, const OrElse& or_else)
    -> decltype(or_else(std::declval<const flutter::EncodableValue&>())) {
  {
    T out{};
    if (ReadInPlace(message, size, position, out)) return out;
  }
  return or_else(DecodeAt(message, size, position));
}

}  // namespace internal
}  // namespace velmoran

#endif  // VELMORAN_CHANNEL_TYPED_BYTES_H_
