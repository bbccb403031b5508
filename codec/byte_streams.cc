/*
 * Holds the out-of-line parts of the byte streams: their destructors, the reader's failure report
 * and the batch's two slow paths.
 */
#include "codec/byte_streams.h"

#include "codec/diagnostic.h"

namespace flutter {

ByteStreamReader::~ByteStreamReader() = default;
ByteStreamWriter::~ByteStreamWriter() = default;

void ByteBufferStreamReader::ReportInvalidRead() { WriteDiagnosticLine(kInvalidReadDiagnostic); }

void ByteBufferStreamWriter::Batch::GrowAhead(size_t length) {
  std::vector<uint8_t>* buffer = writer_->buffer_;
  buffer->resize(written_);  // a reallocation then copies only what was written
  if (length > buffer->capacity() - written_) writer_->MakeRoom(length);
  // With written 100, capacity 128 and length 40, MakeRoom doubles the capacity to 256, so end_ is
  // min(256, 4196) = 256.
  end_ = std::min(buffer->capacity(), written_ + std::max(length, kStep));
  if (end_ < written_ + length) end_ = written_ + length;  // past what the vector can hold
  buffer->resize(end_);
  data_ = buffer->data();
}

void ByteBufferStreamWriter::Batch::AppendDirectly(const uint8_t* source, uint64_t length) {
  std::vector<uint8_t>* buffer = writer_->buffer_;
  buffer->resize(written_);
  // The qualified call keeps a derived writer's WriteBytes override from running. Afterwards
  // written_ and end_ meet, leaving no room ahead.
  writer_->ByteBufferStreamWriter::WriteBytes(source, length);
  written_ = end_ = buffer->size();
  data_ = buffer->data();
}

}  // namespace flutter
