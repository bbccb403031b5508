#ifndef VELMORAN_CODEC_BYTE_STREAMS_H_
#define VELMORAN_CODEC_BYTE_STREAMS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// A reader or writer is not shared: one thread reads or writes one message with it. It borrows
// the bytes or the vector, which must outlive it, and owns neither.

namespace flutter {

// The line every failed read writes, whether the bytes ran out or a size announced more than
// the message holds.
inline constexpr std::string_view kInvalidReadDiagnostic =
    "Invalid read in StandardCodecByteStreamReader";

// Reads a message front to back for a serializer. Fixed-width numbers are little-endian; a read
// past the end is reported and yields zeros, it never stops the caller.
class ByteStreamReader {
 public:
  ByteStreamReader() = default;
  virtual ~ByteStreamReader();
  ByteStreamReader(const ByteStreamReader&) = delete;
  ByteStreamReader& operator=(const ByteStreamReader&) = delete;

  // The next byte, or 0 when none is left.
  virtual uint8_t ReadByte() = 0;
  // Copies length bytes into destination, or leaves it untouched when fewer are left.
  virtual void ReadBytes(uint8_t* destination, uint64_t length) = 0;
  // Advances to the next multiple of alignment, counted from the start of the message.
  virtual void SkipToAlignment(uint8_t alignment) = 0;
  // How many bytes are left to read; 0 once the position is at or past the end. Lets a reader
  // of sizes refuse a claim the message cannot hold before allocating anything for it.
  virtual uint64_t RemainingBytes() const = 0;

  // How many containers enclose the value being read now. Serializers enter a level before
  // reading a container's elements and leave it afterwards, and go no deeper than their bound,
  // so that a hostile message cannot exhaust the stack.
  uint32_t nesting_depth() const { return nesting_depth_; }
  void EnterNesting() { ++nesting_depth_; }
  void LeaveNesting() { --nesting_depth_; }

 private:
  uint32_t nesting_depth_ = 0;
};

// Appends a message for a serializer.
class ByteStreamWriter {
 public:
  ByteStreamWriter() = default;
  virtual ~ByteStreamWriter();
  ByteStreamWriter(const ByteStreamWriter&) = delete;
  ByteStreamWriter& operator=(const ByteStreamWriter&) = delete;

  virtual void WriteByte(uint8_t byte) = 0;
  virtual void WriteBytes(const uint8_t* source, uint64_t length) = 0;
  // Appends zero bytes until the message length is a multiple of alignment.
  virtual void PadToAlignment(uint8_t alignment) = 0;
};

// Reads from a buffer the caller owns and keeps unchanged while the reader exists. Its
// operations are defined here, inline, so that the standard serializer can call them directly,
// without dispatch, when it reads from exactly this class.
class ByteBufferStreamReader : public ByteStreamReader {
 public:
  ByteBufferStreamReader(const uint8_t* bytes, uint64_t size) : bytes_(bytes), size_(size) {}

  uint8_t ReadByte() override {
    if (!CanRead(1)) return 0;
    return bytes_[position_++];
  }
  void ReadBytes(uint8_t* destination, uint64_t length) override {
    if (!CanRead(length)) return;
    if (length > 0) std::memcpy(destination, bytes_ + position_, static_cast<size_t>(length));
    position_ += length;
  }
  void SkipToAlignment(uint8_t alignment) override {
    if (alignment == 0) return;
    uint64_t remainder = position_ % alignment;
    if (remainder != 0) position_ += alignment - remainder;
  }
  uint64_t RemainingBytes() const override { return position_ < size_ ? size_ - position_ : 0; }

  // The next length bytes, in place, passed over as ReadBytes would copy them; null (after the
  // same report as a failed read) when fewer are left. Lets a reader build a value straight
  // from the message instead of zero-filling it first.
  const uint8_t* ReadSpan(uint64_t length) {
    if (!CanRead(length)) return nullptr;
    const uint8_t* span = bytes_ + position_;
    position_ += length;
    return span;
  }

  uint64_t position() const { return position_; }

 private:
  // The one bounds check that every read goes through: true when length bytes are there at the
  // position; otherwise reports the failed read.
  bool CanRead(uint64_t length) const {
    if (position_ <= size_ && length <= size_ - position_) return true;
    ReportInvalidRead();
    return false;
  }
  static void ReportInvalidRead();

  const uint8_t* bytes_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// Appends to a byte vector the caller owns; never removes or rewrites what is already there.
// Defined inline, like the reader, for the same reason.
//
// The vector grows geometrically, doubling, but its first growth makes room for at least
// kFirstCapacity bytes: most messages are a few dozen bytes long, and a vector left to grow
// from nothing would reallocate at 1, 2, 4, 8, 16 and 32 bytes on the way there.
class ByteBufferStreamWriter : public ByteStreamWriter {
 public:
  static constexpr size_t kFirstCapacity = 64;

  explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer) : buffer_(buffer) {}

  void WriteByte(uint8_t byte) override {
    if (buffer_->size() == buffer_->capacity()) MakeRoom(1);
    buffer_->push_back(byte);
  }
  void WriteBytes(const uint8_t* source, uint64_t length) override {
    if (length == 0) return;
    if (length > buffer_->capacity() - buffer_->size()) MakeRoom(length);
    buffer_->insert(buffer_->end(), source, source + length);
  }
  // Pads through WriteByte, so a derived writer sees every padding byte too.
  void PadToAlignment(uint8_t alignment) override {
    if (alignment == 0) return;
    size_t remainder = buffer_->size() % alignment;
    if (remainder == 0) return;
    for (size_t i = remainder; i < alignment; ++i) WriteByte(0);
  }

  class Batch;

 private:
  // Reserves room for length more bytes: double the capacity, or kFirstCapacity, or exactly
  // what is needed, whichever is largest. A length the vector cannot hold is left to the
  // append, which reports it as any vector does.
  void MakeRoom(uint64_t length) {
    const size_t size = buffer_->size();
    const size_t limit = buffer_->max_size();
    if (length > limit - size) return;
    const size_t current = buffer_->capacity();
    // Parenthesised, so that a max macro of <windows.h> does not apply.
    size_t capacity = (std::max)(kFirstCapacity, current <= limit / 2 ? current * 2 : limit);
    if (capacity < size + length) capacity = size + static_cast<size_t>(length);
    buffer_->reserve(capacity);
  }

  std::vector<uint8_t>* buffer_;
};

// Appends many small pieces through a writer's vector faster than one call per piece can, for
// a serializer writing a whole value that nobody looks at before it is done. The vector is
// grown ahead of the writing, by resizing it into its spare capacity, and written through a
// pointer; so while a batch is open the vector also holds zero bytes past what was written,
// and the batch trims them off when it ends. Large runs are appended directly, without
// zero-filling room for them first. The vector grows as the writer's own writes grow it.
// While a batch is open, everything goes through it: neither the writer nor anyone else may
// touch the vector until the batch ends.
class ByteBufferStreamWriter::Batch {
 public:
  // Growing ahead goes no further than this past what a write needs, so that the zero-filling
  // costs little when the value turns out short; runs at least this long are appended directly.
  static constexpr size_t kStep = 4096;

  explicit Batch(ByteBufferStreamWriter* writer)
      : writer_(writer), written_(writer->buffer_->size()), end_(written_) {}
  ~Batch() { writer_->buffer_->resize(written_); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void Byte(uint8_t byte) { *Room(1) = byte; }
  void Bytes(const uint8_t* source, uint64_t length) {
    if (length == 0) return;
    if (length >= kStep) {
      AppendDirectly(source, length);
      return;
    }
    CopyShort(source, static_cast<size_t>(length), Room(static_cast<size_t>(length)));
  }
  // Zero bytes up to the next multiple of alignment, counted from the start of the vector.
  void Pad(uint8_t alignment) {
    if (alignment == 0) return;
    const size_t remainder = written_ % alignment;
    if (remainder == 0) return;
    const size_t padding = alignment - remainder;
    std::memset(Room(padding), 0, padding);
  }

 private:
  // Copies fewer than kStep bytes. Most pieces are a few bytes long (a number, a short string),
  // and copying those with fixed-size moves avoids a call into the library's memcpy.
  static void CopyShort(const uint8_t* source, size_t length, uint8_t* destination) {
    if (length > 16) {
      std::memcpy(destination, source, length);
    } else if (length >= 8) {
      CopyEnds<uint64_t>(source, length, destination);
    } else if (length >= 4) {
      CopyEnds<uint32_t>(source, length, destination);
    } else {
      for (size_t i = 0; i < length; ++i) destination[i] = source[i];
    }
  }
  // Copies length bytes, between sizeof(Word) and twice that, as two overlapping words.
  template <typename Word>
  static void CopyEnds(const uint8_t* source, size_t length, uint8_t* destination) {
    Word first;
    Word last;
    std::memcpy(&first, source, sizeof(Word));
    std::memcpy(&last, source + length - sizeof(Word), sizeof(Word));
    std::memcpy(destination, &first, sizeof(Word));
    std::memcpy(destination + length - sizeof(Word), &last, sizeof(Word));
  }

  // Where the next length bytes go; they count as written from here on.
  uint8_t* Room(size_t length) {
    if (length > end_ - written_) GrowAhead(length);
    uint8_t* at = data_ + written_;
    written_ += length;
    return at;
  }

  // Out of line, so that the common path of every write stays small enough to inline.
  void GrowAhead(size_t length);
  void AppendDirectly(const uint8_t* source, uint64_t length);

  ByteBufferStreamWriter* writer_;
  uint8_t* data_ = nullptr;
  size_t written_;  // bytes of the vector that hold the message
  size_t end_;      // the vector's size: written_ plus zero bytes grown ahead
};

}  // namespace flutter

#endif  // VELMORAN_CODEC_BYTE_STREAMS_H_
