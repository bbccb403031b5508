#ifndef VELMORAN_READOUT_ENVELOPE_H_
#define VELMORAN_READOUT_ENVELOPE_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec/encodable_value.h"
#include "readout/value_text.h"

namespace velmoran {

// A response envelope of the standard method codec, decoded as the application decodes it: the
// answer to a method call, or one event of an event stream; or what came instead of one.
// Envelopes compare equal when kind, value, code and message are equal. An Envelope is a plain
// value that owns copies of what it holds; any thread may make and read one.
class Envelope {
 public:
  enum class Kind {
    // A success envelope; value() is its result, null when it had none.
    kSuccess,
    // An error envelope; value() is its details, null when it had none.
    kError,
    // The empty message: "not implemented" as the answer to a call, the end of the stream as an
    // event.
    kEmpty,
    // What the application could not read as an answer: nothing had set a handler for the
    // channel (the engine then answers with an empty message itself), no answer came within the
    // time, or the bytes, kept in value() as a byte list, are no envelope.
    kUnhandled,
    kNoAnswer,
    kMalformed,
  };

  static Envelope Success(flutter::EncodableValue result = flutter::EncodableValue());
  static Envelope Error(std::string code, std::string message,
                        flutter::EncodableValue details = flutter::EncodableValue());
  static Envelope Empty();
  // The answer to a call of a method the plugin does not implement: the empty message.
  static Envelope NotImplemented() { return Empty(); }
  // The envelope the bytes hold: kSuccess, kError, kEmpty for no bytes, or kMalformed.
  static Envelope Decode(const std::vector<uint8_t>& bytes);
  // For reports of what did not arrive.
  static Envelope Unhandled();
  static Envelope NoAnswer();

  Kind kind() const { return kind_; }
  const flutter::EncodableValue& value() const { return value_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

  bool operator==(const Envelope& other) const;
  bool operator!=(const Envelope& other) const { return !(*this == other); }

 private:
  Envelope(Kind kind, flutter::EncodableValue value, std::string code, std::string message);

  Kind kind_;
  flutter::EncodableValue value_;
  std::string code_;
  std::string message_;
};

// The envelope on one line, values as FormatValue writes them in the notation given:
//   kSuccess    the value itself (null for a success without one)
//   kError      error {"code": "..", "message": "..", "details": VALUE}
//   kEmpty      not implemented
//   kUnhandled  nothing handles the channel
//   kNoAnswer   no answer in time
//   kMalformed  no envelope: the bytes in hex
// velmoran-host prints answers and events so, in ValueNotation::kJson.
std::string FormatEnvelope(const Envelope& envelope, ValueNotation notation = ValueNotation::kJson);

// For test messages: success VALUE, or FormatEnvelope in ValueNotation::kTyped for the rest, where
// the empty envelope reads "empty (not implemented, or the end of a stream)".
std::ostream& operator<<(std::ostream& out, const Envelope& envelope);

}  // namespace velmoran

#endif  // VELMORAN_READOUT_ENVELOPE_H_
