/*
 * Implements ArgumentReader's non-template members. The constructor classifies the arguments once.
 * Find looks entries up only while no failure is kept. Refuse and StreamError turn that kept
 * failure into an answer.
 */
#include "channel/argument_reader.h"

namespace velmoran {

ArgumentReader::ArgumentReader(const flutter::EncodableValue* arguments) {
  // Absent or null arguments leave map_ null with no error, so every Find returns null and each
  // Get treats its key as absent.
  if (arguments == nullptr || arguments->IsNull()) return;
  map_ = arguments->GetIf<flutter::EncodableMap>();
  if (map_ == nullptr) {
    internal::Reading reading("arguments", internal::Reading::Root::kWholeValue);
    reading.Fail("null or a map", arguments);
    error_ = reading.TakeError();
  }
}

const flutter::EncodableValue* ArgumentReader::Find(std::string_view key) const {
  if (map_ == nullptr || error_) return nullptr;
  auto found = map_->find(flutter::EncodableValue(key));
  return found == map_->end() ? nullptr : &found->second;
}

bool ArgumentReader::Refuse(flutter::MethodResult<>& result) const {
  if (!error_) return false;
  Answer(result, *error_);
  return true;
}

std::unique_ptr<flutter::StreamHandlerError<>> StreamError(const ArgumentReader& reader) {
  if (reader.ok()) return nullptr;
  return StreamError(reader.error());
}

}  // namespace velmoran
