#include "codec/standard_codec_serializer.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "codec/diagnostic.h"
#include "codec/reservable_elements.h"
#include "codec/standard_codec_sinks.h"
#include "codec/standard_codec_types.h"

namespace flutter {

namespace {

// Type bytes of the wire format.
using Type = velmoran::StandardType;
constexpr uint8_t kLastKnownType = velmoran::kLastStandardType;

// Where the serializer writes and reads. Through a stream's virtual operations in general; but
// when the serializer is exactly StandardCodecSerializer and the stream exactly a byte buffer
// stream, through the buffer stream's own operations called directly, with no dispatch per byte,
// and nested values written and read without going back through the virtual entry points (no
// derived serializer can be listening). Both ways write and read the same bytes, through the same
// code below.
//
// A container's type byte and a size below 254 go out as two WriteByte calls on the general path,
// as the format prescribes them, so a derived writer sees the calls it expects; the buffer path
// writes them as one piece, which nobody can tell apart there.
struct StreamSink : velmoran::StreamBytes {
  const StandardCodecSerializer& serializer;
  StreamSink(const StandardCodecSerializer& serializer, ByteStreamWriter* stream)
      : StreamBytes{stream}, serializer(serializer) {}
  void Element(const EncodableValue& value) { serializer.WriteValue(value, stream); }
};

struct BufferSink : velmoran::BatchBytes {
  explicit BufferSink(ByteBufferStreamWriter::Batch& batch) : BatchBytes{batch} {}
  void Element(const EncodableValue& value);
};

static_assert(StandardCodecSerializer::kMaxSize == velmoran::kMaxStandardSize, "one largest size");

using velmoran::ReportOversize;
using velmoran::WriteLongSizeTo;
using velmoran::WriteSizeTo;
using velmoran::WriteStringTo;

// A map key as it is read: the bytes of a string, from which the key is built inside its entry,
// or a value read whole, which the entry takes over.
struct EntryKey {
  std::string_view text;
  EncodableValue* value;  // null when the key is built from text
};

struct StreamSource {
  const StandardCodecSerializer& serializer;
  ByteStreamReader* stream;
  uint8_t Byte() { return stream->ReadByte(); }
  void Bytes(uint8_t* destination, uint64_t length) { stream->ReadBytes(destination, length); }
  void Skip(uint8_t alignment) { stream->SkipToAlignment(alignment); }
  uint64_t Remaining() const { return stream->RemainingBytes(); }
  // An arbitrary stream cannot lend its bytes: the caller reads them into a value of its own.
  static constexpr bool kLendsBytes = false;
  const uint8_t* Span(uint64_t) { return nullptr; }
  // A derived serializer may read any element its own way, so each one is read whole through
  // the virtual entry point and then moved where it lives: into `place` (see ListPlace).
  template <typename Place>
  void Element(const Place& place) {
    place(serializer.ReadValue(stream));
  }
  // A map key, read the same way, handed to `with_key` to be moved into its entry.
  template <typename WithKey>
  void Key(WithKey&& with_key) {
    EncodableValue key = serializer.ReadValue(stream);
    with_key(EntryKey{std::string_view(), &key});
  }
  // Nested values are read through the virtual entry point, by a new source that cannot know
  // what the enclosing containers still expect; so nothing is reserved ahead.
  uint64_t owed = 0;
  uint64_t Reservable(uint64_t) const { return 0; }
};

struct BufferSource {
  const StandardCodecSerializer& serializer;
  ByteBufferStreamReader* stream;
  uint8_t Byte() { return stream->ByteBufferStreamReader::ReadByte(); }
  void Bytes(uint8_t* destination, uint64_t length) {
    stream->ByteBufferStreamReader::ReadBytes(destination, length);
  }
  void Skip(uint8_t alignment) { stream->ByteBufferStreamReader::SkipToAlignment(alignment); }
  uint64_t Remaining() const { return stream->ByteBufferStreamReader::RemainingBytes(); }
  static constexpr bool kLendsBytes = true;
  const uint8_t* Span(uint64_t length) { return stream->ReadSpan(length); }
  // Each element is built where it lives, straight from the message's bytes.
  template <typename Place>
  void Element(const Place& place);
  // A string key is handed to `with_key` as its bytes in the message, so that it is built inside
  // its map entry; any other key is read into a value first.
  template <typename WithKey>
  void Key(WithKey&& with_key);
  // How many values the enclosing containers still expect after the one being read. Each takes
  // at least one byte, so the value being read has at most Remaining() - owed bytes to itself.
  uint64_t owed = 0;
  // How many of count elements a list may reserve room for: all of them whenever the message
  // can hold them next to what the enclosing containers still expect, as every well-formed
  // message can (see ReservableElements). An element per byte is what a list of one-byte
  // elements decodes to anyway.
  uint64_t Reservable(uint64_t count) const {
    return velmoran::ReservableElements(count, Remaining(), owed, sizeof(EncodableValue),
                                        sizeof(EncodableValue));
  }
};

template <typename Sink>
void WriteType(Type type, Sink& sink) {
  velmoran::WriteTypeTo(type, sink);
}

template <typename T, typename Sink>
void WriteNumber(T number, Sink& sink) {
  velmoran::WriteNumberTo(number, sink);
}

// A failed read leaves the number 0.
template <typename T, typename Source>
T ReadNumber(Source& source) {
  T number{};
  if constexpr (Source::kLendsBytes) {
    // Copied out of the message with a copy of fixed size, which compiles to a single load.
    if (const uint8_t* span = source.Span(sizeof number)) std::memcpy(&number, span, sizeof number);
  } else {
    source.Bytes(reinterpret_cast<uint8_t*>(&number), sizeof number);
  }
  return number;
}

// Sizes past the one-byte form, apart so that the common case inlines.
template <typename Source>
uint64_t ReadLongSizeFrom(uint8_t first, Source& source) {
  if (first == 254) return ReadNumber<uint16_t>(source);
  return ReadNumber<uint32_t>(source);
}

template <typename Source>
inline uint64_t ReadSizeFrom(Source& source) {
  uint8_t first = source.Byte();
  if (first < 254) return first;
  return ReadLongSizeFrom(first, source);
}

// Writes type and then the container's size, or a null instead (see WriteTypeAndSizeTo).
template <typename Container, typename Sink>
bool WriteTypeAndSize(Type type, const Container& container, Sink& sink) {
  return velmoran::WriteTypeAndSizeTo(type, container.size(), sink);
}

// Typed lists are aligned to their element width after the size, also when they are empty: the
// reader skips to the alignment whatever the count, so the writer pads whatever the count too.
template <typename T, typename Sink>
void WriteTypedList(Type type, const std::vector<T>& list, Sink& sink) {
  if (!WriteTypeAndSize(type, list, sink)) return;
  sink.Pad(sizeof(T));
  if (!list.empty()) {
    sink.Bytes(reinterpret_cast<const uint8_t*>(list.data()), list.size() * sizeof(T));
  }
}

// Reads the elements of a typed list out of bytes that need not be aligned in memory (they are
// aligned only from the start of the message), so that a list is built straight from them.
template <typename T>
class UnalignedElements {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = T;

  explicit UnalignedElements(const uint8_t* at) : at_(at) {}
  T operator*() const {
    T element;
    std::memcpy(&element, at_, sizeof(T));
    return element;
  }
  UnalignedElements& operator++() {
    at_ += sizeof(T);
    return *this;
  }
  UnalignedElements operator++(int) {
    UnalignedElements before = *this;
    at_ += sizeof(T);
    return before;
  }
  difference_type operator-(const UnalignedElements& other) const {
    return (at_ - other.at_) / static_cast<difference_type>(sizeof(T));
  }
  bool operator==(const UnalignedElements& other) const { return at_ == other.at_; }
  bool operator!=(const UnalignedElements& other) const { return at_ != other.at_; }

 private:
  const uint8_t* at_;
};

template <typename T, typename Source>
std::vector<T> ReadTypedList(Source& source) {
  uint64_t count = ReadSizeFrom(source);
  source.Skip(sizeof(T));
  if (count > source.Remaining() / sizeof(T)) {
    WriteDiagnosticLine(kInvalidReadDiagnostic);
    return std::vector<T>();
  }
  uint64_t length = count * sizeof(T);
  if constexpr (Source::kLendsBytes) {
    const uint8_t* span = source.Span(length);
    if (span == nullptr) return std::vector<T>();  // reported by the source
    if (reinterpret_cast<uintptr_t>(span) % alignof(T) == 0) {
      // The usual case: the message lies in memory aligned like its offsets. A vector built
      // from pointers to trivially copyable elements is filled with one memmove, without
      // zero-filling it first, and for large lists that copies faster than any element loop.
      const T* first = reinterpret_cast<const T*>(span);
      return std::vector<T>(first, first + count);
    }
    return std::vector<T>(UnalignedElements<T>(span), UnalignedElements<T>(span + length));
  }
  std::vector<T> list(static_cast<size_t>(count));
  source.Bytes(reinterpret_cast<uint8_t*>(list.data()), length);
  return list;
}

// The bytes of a string in the message, or empty after the report when the message holds fewer
// than its size announces. Only for a source that lends its bytes.
template <typename Source>
inline std::string_view ReadStringSpan(Source& source) {
  uint64_t size = ReadSizeFrom(source);
  if (size > source.Remaining()) {
    WriteDiagnosticLine(kInvalidReadDiagnostic);
    return std::string_view();
  }
  const uint8_t* span = source.Span(size);
  if (span == nullptr) return std::string_view();  // reported by the source
  return std::string_view(reinterpret_cast<const char*>(span), static_cast<size_t>(size));
}

// Strings and byte lists: a size in bytes, then the bytes; placed as a string (type string_view,
// which builds the string inside the value) or as a byte list.
template <typename Bytes, typename Source, typename Place>
void ReadByteRunInto(Source& source, const Place& place) {
  constexpr bool kIsString = std::is_same_v<Bytes, std::string>;
  if constexpr (Source::kLendsBytes && kIsString) {
    place(ReadStringSpan(source));
  } else {
    uint64_t size = ReadSizeFrom(source);
    if (size > source.Remaining()) {
      WriteDiagnosticLine(kInvalidReadDiagnostic);
      place(Bytes());
      return;
    }
    if constexpr (Source::kLendsBytes) {
      const uint8_t* span = source.Span(size);
      place(span != nullptr ? Bytes(span, span + size) : Bytes());  // null: reported
    } else {
      Bytes bytes(static_cast<size_t>(size), 0);
      source.Bytes(reinterpret_cast<uint8_t*>(bytes.data()), size);
      place(std::move(bytes));
    }
  }
}

}  // namespace

StandardCodecSerializer::StandardCodecSerializer() = default;
StandardCodecSerializer::~StandardCodecSerializer() = default;

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  // Never destroyed: the codecs made for it live until the process ends, and a reply may still
  // be encoded on another thread while static objects are being destroyed at exit.
  static const StandardCodecSerializer* const instance = new StandardCodecSerializer();
  return *instance;
}

EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  uint8_t type = stream->ReadByte();
  return ReadValueOfType(type, stream);
}

namespace {

// Writes a value that holds no other values and is not a list of numbers; false, and nothing
// written, for the others.
template <typename Sink>
bool WriteScalarTo(const EncodableValue& value, Sink& sink) {
  switch (value.index()) {
    case 0:
      WriteType(Type::kNull, sink);
      return true;
    case 1:
      WriteType(std::get<bool>(value) ? Type::kTrue : Type::kFalse, sink);
      return true;
    case 2:
      WriteType(Type::kInt32, sink);
      WriteNumber(std::get<int32_t>(value), sink);
      return true;
    case 3:
      WriteType(Type::kInt64, sink);
      WriteNumber(std::get<int64_t>(value), sink);
      return true;
    case 4:
      velmoran::WriteDoubleTo(std::get<double>(value), sink);
      return true;
    case 5:
      WriteStringTo(std::get<std::string>(value), sink);
      return true;
    default:
      return false;
  }
}

template <typename Sink>
void WriteValueTo(const EncodableValue& value, Sink& sink) {
  if (WriteScalarTo(value, sink)) return;
  switch (value.index()) {
    case 6: {
      const auto& bytes = std::get<std::vector<uint8_t>>(value);
      if (WriteTypeAndSize(Type::kUint8List, bytes, sink) && !bytes.empty()) {
        sink.Bytes(bytes.data(), bytes.size());
      }
      return;
    }
    case 7:
      WriteTypedList(Type::kInt32List, std::get<std::vector<int32_t>>(value), sink);
      return;
    case 8:
      WriteTypedList(Type::kInt64List, std::get<std::vector<int64_t>>(value), sink);
      return;
    case 9:
      WriteTypedList(Type::kDoubleList, std::get<std::vector<double>>(value), sink);
      return;
    case 10: {
      const auto& list = std::get<EncodableList>(value);
      if (!WriteTypeAndSize(Type::kList, list, sink)) return;
      for (const EncodableValue& element : list) sink.Element(element);
      return;
    }
    case 11: {
      const auto& map = std::get<EncodableMap>(value);
      if (!WriteTypeAndSize(Type::kMap, map, sink)) return;
      for (const auto& entry : map) {
        sink.Element(entry.first);
        sink.Element(entry.second);
      }
      return;
    }
    case 12:
      WriteType(Type::kNull, sink);
      WriteDiagnosticLine(
          "Unhandled custom type in StandardCodecSerializer::WriteValue. "
          "Custom types require codec extensions.");
      return;
    case 13:
      WriteTypedList(Type::kFloat32List, std::get<std::vector<float>>(value), sink);
      return;
  }
}

// Where a value that is read is built. A place is called once per value, with the arguments
// of one of EncodableValue's constructors (none for null), and constructs the value where it
// will live, so that nothing is built twice and no moved-from value is left to destroy. It
// returns the value built, for a list or map to be filled where it lies, or null when the value
// is dropped (see EntryPlace).

// Into a value that exists already: the value of a whole message, or a map key that is read
// before its entry exists.
struct ValuePlace {
  EncodableValue& value;
  template <typename... Args>
  EncodableValue* operator()(Args&&... args) const {
    value = EncodableValue(std::forward<Args>(args)...);
    return &value;
  }
};

// A new last element of a list.
struct ListPlace {
  EncodableList& list;
  template <typename... Args>
  EncodableValue* operator()(Args&&... args) const {
    return &list.emplace_back(std::forward<Args>(args)...);
  }
};

// The mapped value of a new map entry, whose key is built from `key` in the same step. Keys
// usually arrive in ascending order, as this serializer writes them: hinting the end makes each
// insertion constant time then. When an equivalent key is already there, the entry read
// earlier stays and the value is dropped.
struct EntryPlace {
  EncodableMap& map;
  EntryKey key;
  template <typename... Args>
  EncodableValue* operator()(Args&&... args) const {
    const size_t size_before = map.size();
    EncodableMap::iterator entry;
    if (key.value != nullptr) {
      entry = map.emplace_hint(map.end(), std::piecewise_construct,
                               std::forward_as_tuple(std::move(*key.value)),
                               std::forward_as_tuple(std::forward<Args>(args)...));
    } else {
      entry = map.emplace_hint(map.end(), std::piecewise_construct, std::forward_as_tuple(key.text),
                               std::forward_as_tuple(std::forward<Args>(args)...));
    }
    return map.size() != size_before ? &entry->second : nullptr;
  }
};

// The reports of reading, apart from the reading itself, so that their text does not take room
// in every level of its recursion.
void ReportUnknownType(uint8_t type) {
  WriteDiagnosticLine("Unknown type in StandardCodecSerializer::ReadValueOfType: " +
                      std::to_string(type));
}

void ReportNestingTooDeep() {
  WriteDiagnosticLine("Nesting deeper than " +
                      std::to_string(StandardCodecSerializer::kMaxNestingDepth) +
                      " in StandardCodecSerializer::ReadValueOfType");
}

template <typename Source>
void ReadElements(Source& source, uint64_t count, EncodableList& list);
template <typename Source>
void ReadEntries(Source& source, uint64_t count, EncodableMap& map);

// Reads a list or map into what `place` builds, or into a container of its own that is then
// destroyed when the place drops it.
template <typename Container, typename Source, typename Place>
void ReadContainerInto(Source& source, uint64_t count, const Place& place) {
  auto read = [&source, count](Container& container) {
    if constexpr (std::is_same_v<Container, EncodableMap>) {
      ReadEntries(source, count, container);
    } else {
      ReadElements(source, count, container);
    }
  };
  if (EncodableValue* placed = place(Container())) {
    read(*placed->GetIf<Container>());
  } else {
    Container dropped;
    read(dropped);
  }
}

template <typename Source, typename Place>
void ReadValueOfTypeInto(uint8_t type, Source& source, const Place& place) {
  if (type > kLastKnownType) {
    ReportUnknownType(type);
    place();
    return;
  }
  switch (static_cast<Type>(type)) {
    case Type::kNull:
      place();
      return;
    case Type::kTrue:
      place(true);
      return;
    case Type::kFalse:
      place(false);
      return;
    case Type::kInt32:
      place(ReadNumber<int32_t>(source));
      return;
    case Type::kInt64:
      place(ReadNumber<int64_t>(source));
      return;
    case Type::kDouble:
      source.Skip(8);
      place(ReadNumber<double>(source));
      return;
    case Type::kReadOnlyString:
    case Type::kString:
      ReadByteRunInto<std::string>(source, place);
      return;
    case Type::kUint8List:
      ReadByteRunInto<std::vector<uint8_t>>(source, place);
      return;
    case Type::kInt32List:
      place(ReadTypedList<int32_t>(source));
      return;
    case Type::kInt64List:
      place(ReadTypedList<int64_t>(source));
      return;
    case Type::kDoubleList:
      place(ReadTypedList<double>(source));
      return;
    case Type::kFloat32List:
      place(ReadTypedList<float>(source));
      return;
    case Type::kList:
    case Type::kMap:
      break;
  }

  // Lists and maps. Every element takes at least one byte, so a count beyond the bytes left is
  // refused outright; and once the bytes run out, the elements still owed would all read as
  // failed nulls, so the container stops there with one diagnostic instead. Together this keeps
  // what a message can make the reader allocate, print and do proportional to its own size.
  const bool is_map = static_cast<Type>(type) == Type::kMap;
  ByteStreamReader* stream = source.stream;
  if (stream->nesting_depth() >= StandardCodecSerializer::kMaxNestingDepth) {
    ReportNestingTooDeep();
    place();
    return;
  }
  uint64_t count = ReadSizeFrom(source);
  if (count > source.Remaining()) {
    WriteDiagnosticLine(kInvalidReadDiagnostic);
    count = 0;
  }
  stream->EnterNesting();
  if (is_map) {
    ReadContainerInto<EncodableMap>(source, count, place);
  } else {
    ReadContainerInto<EncodableList>(source, count, place);
  }
  stream->LeaveNesting();
}

template <typename Source>
void ReadElements(Source& source, uint64_t count, EncodableList& list) {
  list.reserve(static_cast<size_t>(source.Reservable(count)));
  const uint64_t owed_outside = source.owed;
  for (uint64_t i = 0; i < count; ++i) {
    if (source.Remaining() == 0) {
      WriteDiagnosticLine(kInvalidReadDiagnostic);
      break;
    }
    source.owed = owed_outside + (count - i - 1);
    source.Element(ListPlace{list});
  }
  source.owed = owed_outside;
}

template <typename Source>
void ReadEntries(Source& source, uint64_t count, EncodableMap& map) {
  const uint64_t owed_outside = source.owed;
  for (uint64_t i = 0; i < count; ++i) {
    if (source.Remaining() == 0) {
      WriteDiagnosticLine(kInvalidReadDiagnostic);
      break;
    }
    const uint64_t later_entries = count - i - 1;
    source.owed = owed_outside + 2 * later_entries + 1;  // this entry's mapped value too
    source.Key([&source, &map, owed_outside, later_entries](EntryKey key) {
      source.owed = owed_outside + 2 * later_entries;
      source.Element(EntryPlace{map, key});
    });
  }
  source.owed = owed_outside;
}

template <typename Place>
void BufferSource::Element(const Place& place) {
  ReadValueOfTypeInto(Byte(), *this, place);
}

template <typename WithKey>
void BufferSource::Key(WithKey&& with_key) {
  const uint8_t type = Byte();
  if (type == static_cast<uint8_t>(Type::kString) ||
      type == static_cast<uint8_t>(Type::kReadOnlyString)) {
    with_key(EntryKey{ReadStringSpan(*this), nullptr});
    return;
  }
  EncodableValue key;
  ReadValueOfTypeInto(type, *this, ValuePlace{key});
  with_key(EntryKey{std::string_view(), &key});
}

// Scalars, most of the elements of most containers, are written in the container's loop;
// only nested containers and lists of numbers take a call.
void BufferSink::Element(const EncodableValue& value) {
  if (!WriteScalarTo(value, *this)) WriteValueTo(value, *this);
}

// Whether nobody can be listening between the serializer and the buffer: neither a derived
// serializer with codec extensions nor a derived stream.
bool IsPlain(const StandardCodecSerializer& serializer) {
  return typeid(serializer) == typeid(StandardCodecSerializer);
}

}  // namespace

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  if (IsPlain(*this) && typeid(*stream) == typeid(ByteBufferStreamWriter)) {
    // A value without elements is a few appends, fewer than opening a batch costs.
    StreamSink direct{*this, stream};
    if (WriteScalarTo(value, direct)) return;
    ByteBufferStreamWriter::Batch batch(static_cast<ByteBufferStreamWriter*>(stream));
    BufferSink sink{batch};
    WriteValueTo(value, sink);
  } else {
    StreamSink sink{*this, stream};
    WriteValueTo(value, sink);
  }
}

EncodableValue StandardCodecSerializer::ReadValueOfType(uint8_t type,
                                                        ByteStreamReader* stream) const {
  EncodableValue value;
  if (IsPlain(*this) && typeid(*stream) == typeid(ByteBufferStreamReader)) {
    BufferSource source{*this, static_cast<ByteBufferStreamReader*>(stream)};
    ReadValueOfTypeInto(type, source, ValuePlace{value});
  } else {
    StreamSource source{*this, stream};
    ReadValueOfTypeInto(type, source, ValuePlace{value});
  }
  return value;
}

void StandardCodecSerializer::WriteString(std::string_view text, ByteStreamWriter* stream) const {
  if (IsPlain(*this) && typeid(*stream) == typeid(ByteBufferStreamWriter)) {
    StreamSink sink{*this, stream};
    WriteStringTo(text, sink);
  } else {
    WriteValue(EncodableValue(text), stream);
  }
}

namespace {

bool WriteContainerStart(const StandardCodecSerializer& serializer, Type type, uint64_t count,
                         ByteStreamWriter* stream) {
  if (count > StandardCodecSerializer::kMaxSize) {
    ReportOversize(count);
    stream->WriteByte(static_cast<uint8_t>(Type::kNull));
    return false;
  }
  stream->WriteByte(static_cast<uint8_t>(type));
  serializer.WriteSize(count, stream);
  return true;
}

}  // namespace

bool StandardCodecSerializer::WriteListStart(uint64_t count, ByteStreamWriter* stream) const {
  return WriteContainerStart(*this, Type::kList, count, stream);
}

bool StandardCodecSerializer::WriteMapStart(uint64_t count, ByteStreamWriter* stream) const {
  return WriteContainerStart(*this, Type::kMap, count, stream);
}

void StandardCodecSerializer::WriteSize(uint64_t size, ByteStreamWriter* stream) const {
  StreamSink sink{*this, stream};
  WriteSizeTo(size, sink);
}

uint64_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
  StreamSource source{*this, stream};
  return ReadSizeFrom(source);
}

}  // namespace flutter

namespace velmoran {

void ReportOversize(uint64_t size) {
  flutter::WriteDiagnosticLine("Size out of range in StandardCodecSerializer::WriteSize: " +
                               std::to_string(size));
}

void WriteValueTo(const flutter::EncodableValue& value, StreamBytes& sink) {
  flutter::StandardCodecSerializer::GetInstance().WriteValue(value, sink.stream);
}

void WriteValueTo(const flutter::EncodableValue& value, BatchBytes& sink) {
  flutter::BufferSink buffer(sink.batch);
  buffer.Element(value);
}

}  // namespace velmoran
