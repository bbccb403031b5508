/*
 * Turns standard-method-codec response bytes into Envelope values, and Envelope values into one
 * line of text. Decode lets the codec's DecodeAndProcessResponseEnvelope drive an
 * EnvelopeRecorder, whose callbacks build the Envelope. No bytes give kEmpty straight away; bytes
 * the codec rejects, or that reach no callback, become kMalformed with the raw bytes kept as the
 * value. FormatEnvelope maps each kind to text, and operator<< reuses it in the typed notation.
 */
#include "readout/envelope.h"

#include <utility>

#include "channel/method_result.h"
#include "channel/standard_method_codec.h"
#include "readout/hex.h"

namespace velmoran {

namespace {

using flutter::EncodableValue;

// Keeps what DecodeAndProcessResponseEnvelope hands over.
class EnvelopeRecorder : public flutter::MethodResult<EncodableValue> {
 public:
  // Starts as kEmpty so that Decode can tell when the codec reported success but called neither
  // OnSuccess nor OnError.
  Envelope envelope = Envelope::Empty();

 protected:
  void OnSuccess(const EncodableValue* result) override {
    // A missing result becomes a null value, so it compares equal to Success() with its default
    // argument.
    envelope = Envelope::Success(result != nullptr ? *result : EncodableValue());
  }
  void OnError(const std::string& code, const std::string& message,
               const EncodableValue* details) override {
    envelope = Envelope::Error(code, message, details != nullptr ? *details : EncodableValue());
  }
  // Envelopes never decode to this: the empty message is told apart before decoding.
  void OnNotImplemented() override {}
};

}  // namespace

// Private, so only the factories choose the fields; code and message are non-empty only through
// Error.
Envelope::Envelope(Kind kind, EncodableValue value, std::string code, std::string message)
    : kind_(kind), value_(std::move(value)), code_(std::move(code)), message_(std::move(message)) {}

Envelope Envelope::Success(EncodableValue result) {
  return Envelope(Kind::kSuccess, std::move(result), "", "");
}

Envelope Envelope::Error(std::string code, std::string message, EncodableValue details) {
  return Envelope(Kind::kError, std::move(details), std::move(code), std::move(message));
}

Envelope Envelope::Empty() { return Envelope(Kind::kEmpty, EncodableValue(), "", ""); }
Envelope Envelope::Unhandled() { return Envelope(Kind::kUnhandled, EncodableValue(), "", ""); }
Envelope Envelope::NoAnswer() { return Envelope(Kind::kNoAnswer, EncodableValue(), "", ""); }

Envelope Envelope::Decode(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return Empty();
  EnvelopeRecorder recorder;
  // Both a failed decode and a decode that left the recorder untouched give kMalformed.
  if (!flutter::StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(
          bytes.data(), bytes.size(), &recorder) ||
      recorder.envelope.kind() == Kind::kEmpty) {
    return Envelope(Kind::kMalformed, EncodableValue(bytes), "", "");
  }
  return recorder.envelope;
}

bool Envelope::operator==(const Envelope& other) const {
  // The value is compared too, so two kMalformed envelopes holding different bytes are not equal.
  return kind_ == other.kind_ && value_ == other.value_ && code_ == other.code_ &&
         message_ == other.message_;
}

std::string FormatEnvelope(const Envelope& envelope, ValueNotation notation) {
  switch (envelope.kind()) {
    case Envelope::Kind::kSuccess:
      return FormatValue(envelope.value(), notation);
    case Envelope::Kind::kError:
      return "error {\"code\": " + QuoteString(envelope.code()) +
             ", \"message\": " + QuoteString(envelope.message()) +
             ", \"details\": " + FormatValue(envelope.value(), notation) + "}";
    case Envelope::Kind::kEmpty:
      return "not implemented";
    case Envelope::Kind::kUnhandled:
      return "nothing handles the channel";
    case Envelope::Kind::kNoAnswer:
      return "no answer in time";
    case Envelope::Kind::kMalformed: {
      const auto* bytes = envelope.value().GetIf<std::vector<uint8_t>>();
      // Decode stores the bytes as a byte list; if the value held anything else, the hex part
      // would be empty.
      return "no envelope: " + (bytes != nullptr ? FormatHex(*bytes) : std::string());
    }
  }
  // Reached only for a Kind value outside the named cases.
  return std::string();
}

std::ostream& operator<<(std::ostream& out, const Envelope& envelope) {
  switch (envelope.kind()) {
    case Envelope::Kind::kSuccess:
      // The "success" label keeps a success apart from the other kinds, whose text FormatEnvelope
      // gives without one.
      return out << "success " << FormatEnvelope(envelope, ValueNotation::kTyped);
    case Envelope::Kind::kEmpty:
      return out << "empty (not implemented, or the end of a stream)";
    default:
      return out << FormatEnvelope(envelope, ValueNotation::kTyped);
  }
}

}  // namespace velmoran
