#include "channel/typed_value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace velmoran {
namespace internal {

namespace {

// Long strings are cut in messages: the line says what came, not all of it.
constexpr size_t kQuotedLength = 40;

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size() && i < kQuotedLength; ++i) {
    const char c = text[i];
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      quoted += '?';
    } else {
      quoted += c;
    }
  }
  quoted += text.size() > kQuotedLength ? "...\"" : "\"";
  return quoted;
}

// Shortest text that reads back as the same double, with a point so it reads as one.
std::string DoubleText(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
  char text[40];
  // Whole numbers as such ("100.0", not "1e+02"), up to where doubles stop being exact.
  if (number == std::floor(number) && std::fabs(number) < 1e15) {
    std::snprintf(text, sizeof text, "%.1f", number);
    return text;
  }
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, number);
    if (std::strtod(text, nullptr) == number) break;
  }
  std::string result(text);
  if (result.find_first_of(".e") == std::string::npos) result += ".0";
  return result;
}

std::string ListOf(size_t size, const char* what) {
  return "a list of " + std::to_string(size) + " " + what;
}

}  // namespace

std::string DescribeValue(const flutter::EncodableValue& value) {
  using flutter::EncodableList;
  using flutter::EncodableMap;
  if (value.IsNull()) return "null";
  if (const auto* flag = value.GetIf<bool>()) return *flag ? "true" : "false";
  if (const auto* small = value.GetIf<int32_t>()) return "the integer " + std::to_string(*small);
  if (const auto* large = value.GetIf<int64_t>()) return "the integer " + std::to_string(*large);
  if (const auto* number = value.GetIf<double>()) return "the double " + DoubleText(*number);
  if (const auto* text = value.GetIf<std::string>()) return "the string " + Quoted(*text);
  if (const auto* bytes = value.GetIf<std::vector<uint8_t>>())
    return ListOf(bytes->size(), "bytes");
  if (const auto* ints = value.GetIf<std::vector<int32_t>>()) {
    return ListOf(ints->size(), "32-bit integers");
  }
  if (const auto* longs = value.GetIf<std::vector<int64_t>>()) {
    return ListOf(longs->size(), "64-bit integers");
  }
  if (const auto* doubles = value.GetIf<std::vector<double>>()) {
    return ListOf(doubles->size(), "doubles");
  }
  if (const auto* floats = value.GetIf<std::vector<float>>()) {
    return ListOf(floats->size(), "floats");
  }
  if (const auto* list = value.GetIf<EncodableList>()) return ListOf(list->size(), "values");
  if (const auto* map = value.GetIf<EncodableMap>()) {
    return "a map of " + std::to_string(map->size()) + (map->size() == 1 ? " entry" : " entries");
  }
  return "a custom value";
}

std::string Reading::Path() const {
  std::vector<const PathFrame*> frames;
  for (const PathFrame* frame = frame_; frame != &root_; frame = frame->parent) {
    frames.push_back(frame);
  }
  // A root that is a key is always named; a root that names the whole value only when the
  // failure is there or the first step is a list index: "size.width", but "arguments" and
  // "arguments[2]".
  std::string path;
  if (root_is_key_ || frames.empty() || frames.back()->is_index) path = std::string(root_.key);
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    if ((*frame)->is_index) {
      path += "[" + std::to_string((*frame)->index) + "]";
    } else {
      if (!path.empty()) path += ".";
      path += (*frame)->key;
    }
  }
  return path;
}

bool BytesIn::Skip() {
  StandardType type{};
  if (!Type(type)) return false;
  uint64_t count = 0;
  size_t width = 0;
  switch (type) {
    case StandardType::kNull:
    case StandardType::kTrue:
    case StandardType::kFalse:
      return true;
    case StandardType::kInt32:
      width = 4;
      break;
    case StandardType::kInt64:
      width = 8;
      break;
    case StandardType::kDouble:
      if (!Align(8)) return false;
      width = 8;
      break;
    case StandardType::kReadOnlyString:
    case StandardType::kString:
    case StandardType::kUint8List: {
      std::string_view bytes;
      return Text(bytes);
    }
    case StandardType::kInt32List:
    case StandardType::kFloat32List:
    case StandardType::kInt64List:
    case StandardType::kDoubleList: {
      const size_t element =
          type == StandardType::kInt32List || type == StandardType::kFloat32List ? 4 : 8;
      if (!Size(count) || !Align(element) || count > remaining() / element) return false;
      width = static_cast<size_t>(count) * element;
      break;
    }
    case StandardType::kList:
    case StandardType::kMap: {
      if (!Enter(count)) return false;
      const uint64_t values = type == StandardType::kMap ? 2 * count : count;
      for (uint64_t i = 0; i < values; ++i) {
        if (!Skip()) return false;
      }
      Leave();
      return true;
    }
    default:
      return false;  // an unknown type, which the decoder reports
  }
  if (width > remaining()) return false;
  position_ += width;
  return true;
}

flutter::EncodableValue DecodeAt(const uint8_t* message, size_t size, size_t position) {
  flutter::ByteBufferStreamReader reader(message, size);
  if (position > 0) reader.ReadSpan(position);
  return Serializer().ReadValue(&reader);
}

bool Reading::Fail(std::string_view expected, const flutter::EncodableValue* value) {
  if (failure_) return false;
  failure_ = Path() + ": expected " + std::string(expected) + ", got " +
             (value ? DescribeValue(*value) : std::string("nothing"));
  return false;
}

}  // namespace internal
}  // namespace velmoran
