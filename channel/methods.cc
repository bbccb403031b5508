#include "channel/methods.h"

#include "channel/standard_method_codec.h"
#include "channel/typed_bytes.h"
#include "codec/diagnostic.h"

namespace velmoran {

namespace internal {

namespace {

const flutter::StandardMethodCodec& Codec() { return flutter::StandardMethodCodec::GetInstance(); }

}  // namespace

void MethodsResult::OnSuccess(const flutter::EncodableValue* result) {
  std::unique_ptr<std::vector<uint8_t>> envelope = Codec().EncodeSuccessEnvelope(result);
  reply_.SendResponseData(envelope.get());
}

void MethodsResult::OnError(const std::string& error_code, const std::string& error_message,
                            const flutter::EncodableValue* error_details) {
  std::unique_ptr<std::vector<uint8_t>> envelope =
      Codec().EncodeErrorEnvelope(error_code, error_message, error_details);
  reply_.SendResponseData(envelope.get());
}

void MethodsResult::OnNotImplemented() { reply_.SendResponseData(nullptr); }

const std::vector<uint8_t>& MethodsResult::SuccessEnvelopeStart() {
  // The codec's own success envelope of null, whose value is its last byte (null's type byte):
  // what comes before it is what comes before any value.
  static const std::vector<uint8_t>* const start = [] {
    std::unique_ptr<std::vector<uint8_t>> envelope = Codec().EncodeSuccessEnvelope(nullptr);
    envelope->pop_back();
    return new std::vector<uint8_t>(std::move(*envelope));
  }();
  return *start;
}

void CheckIgnoredArguments(const CallArguments& arguments) {
  if (arguments.decoded != nullptr) return;
  BytesIn in(arguments.message, arguments.size, arguments.position);
  if (!in.Skip()) DecodeAt(arguments.message, arguments.size, arguments.position);
}

MethodsResult* ResponderState::Take() {
  if (answered_.exchange(true, std::memory_order_acq_rel)) {
    flutter::WriteDiagnosticLine(flutter::kDuplicateResponseDiagnostic);
    return nullptr;
  }
  return result_.get();
}

}  // namespace internal

Methods::Methods(flutter::BinaryMessenger* messenger, const std::string& channel)
    : table_(std::make_shared<Table>()) {
  messenger->SetMessageHandler(channel, [table = table_, channel](const uint8_t* message,
                                                                  size_t message_size,
                                                                  flutter::BinaryReply reply) {
    // The method's name read in place, and the arguments left in the message for the
    // handler to read as its Request. A name that does not read so, or that has no handler,
    // goes the general way, which decodes the whole call and reports what it meets.
    internal::BytesIn in(message, message_size, 0);
    velmoran::StandardType type{};
    std::string_view name;
    if (message != nullptr && in.Type(type) && internal::IsString(type) && in.Text(name)) {
      auto found = table->find(name);
      if (found != table->end()) {
        const std::shared_ptr<const Entry> entry = found->second;  // held: see Table
        internal::PendingResult pending(std::move(reply));
        (*entry)(internal::CallArguments{nullptr, message, message_size, in.position()}, pending);
        return;
      }
    }
    auto result = std::make_unique<internal::MethodsResult>(std::move(reply));
    std::unique_ptr<flutter::MethodCall<>> call = flutter::internal::DecodeIncomingMethodCall(
        internal::Codec(), message, message_size, channel, result.get());
    if (!call) return;
    auto found = table->find(call->method());
    if (found == table->end()) {
      result->NotImplemented();
      return;
    }
    const std::shared_ptr<const Entry> entry = found->second;  // held: see Table
    internal::PendingResult pending(std::move(result));
    (*entry)(internal::CallArguments{call->args(), nullptr, 0, 0}, pending);
  });
  registration_ = HandlerRegistration(messenger, channel);
}

}  // namespace velmoran
