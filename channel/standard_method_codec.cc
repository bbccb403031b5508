#include "channel/standard_method_codec.h"

#include <cstdint>
#include <utility>

#include "codec/byte_streams.h"
#include "codec/diagnostic.h"

namespace flutter {

namespace {

constexpr uint8_t kSuccessFlag = 0x00;
constexpr uint8_t kErrorFlag = 0x01;

// Writes *value, or null when there is none. Written in place: a conditional expression choosing
// between *value and a null temporary would first copy the whole tree.
void WriteValueOrNull(const StandardCodecSerializer& serializer, const EncodableValue* value,
                      ByteStreamWriter* writer) {
  if (value != nullptr) {
    serializer.WriteValue(*value, writer);
  } else {
    serializer.WriteValue(EncodableValue(), writer);
  }
}

}  // namespace

StandardMethodCodec::StandardMethodCodec(const StandardCodecSerializer* serializer)
    : serializer_(serializer) {}

StandardMethodCodec::~StandardMethodCodec() = default;

const StandardMethodCodec& StandardMethodCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  return internal::SerializerCodecRegistry<StandardMethodCodec>::Get(serializer);
}

std::unique_ptr<MethodCall<EncodableValue>> StandardMethodCodec::OnDecodeMethodCall(
    const uint8_t* message, size_t message_size) const {
  ByteBufferStreamReader reader(message, message_size);
  EncodableValue name = serializer_->ReadValue(&reader);
  std::string* method_name = name.GetIf<std::string>();
  if (method_name == nullptr) {
    WriteDiagnosticLine("Invalid method call; method name is not a string.");
    return nullptr;
  }
  // Moved, not copied: the arguments may be a large tree.
  auto arguments = std::make_unique<EncodableValue>(serializer_->ReadValue(&reader));
  // The name was copied out of the message once, into the value; the call takes it over.
  return std::make_unique<MethodCall<EncodableValue>>(std::move(*method_name),
                                                      std::move(arguments));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::OnEncodeMethodCall(
    const MethodCall<EncodableValue>& method_call) const {
  auto message = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(message.get());
  serializer_->WriteValue(EncodableValue(method_call.method()), &writer);
  WriteValueOrNull(*serializer_, method_call.args(), &writer);
  return message;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::OnEncodeSuccessEnvelope(
    const EncodableValue* result) const {
  auto envelope = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(envelope.get());
  writer.WriteByte(kSuccessFlag);
  WriteValueOrNull(*serializer_, result, &writer);
  return envelope;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::OnEncodeErrorEnvelope(
    const std::string& error_code, const std::string& error_message,
    const EncodableValue* error_details) const {
  auto envelope = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(envelope.get());
  writer.WriteByte(kErrorFlag);
  serializer_->WriteValue(EncodableValue(error_code), &writer);
  serializer_->WriteValue(error_message.empty() ? EncodableValue() : EncodableValue(error_message),
                          &writer);
  WriteValueOrNull(*serializer_, error_details, &writer);
  return envelope;
}

bool StandardMethodCodec::OnDecodeAndProcessResponseEnvelope(
    const uint8_t* response, size_t response_size, MethodResult<EncodableValue>* result) const {
  ByteBufferStreamReader reader(response, response_size);
  switch (reader.ReadByte()) {
    case kSuccessFlag: {
      EncodableValue value = serializer_->ReadValue(&reader);
      if (value.IsNull()) {
        result->Success();
      } else {
        result->Success(value);
      }
      return true;
    }
    case kErrorFlag: {
      // All three are read before any is examined, so that what is written to standard error
      // does not depend on which of them is malformed.
      EncodableValue code = serializer_->ReadValue(&reader);
      EncodableValue message = serializer_->ReadValue(&reader);
      EncodableValue details = serializer_->ReadValue(&reader);
      const std::string* code_text = code.GetIf<std::string>();
      const std::string* message_text = message.GetIf<std::string>();
      // No encoder writes anything else in these places; the bytes are no error envelope, and an
      // answer made up from them would misreport what the other side said.
      if (code_text == nullptr || (message_text == nullptr && !message.IsNull())) {
        return false;
      }
      const std::string empty;
      const std::string& message_or_empty = message_text != nullptr ? *message_text : empty;
      if (details.IsNull()) {
        result->Error(*code_text, message_or_empty);
      } else {
        result->Error(*code_text, message_or_empty, details);
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace flutter
