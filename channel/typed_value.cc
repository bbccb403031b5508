#include "channel/typed_value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/diagnostic.h"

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

// "a list of 1 double", "a list of 3 doubles".
std::string ListOf(size_t size, const char* one, const char* many) {
  return "a list of " + Counted(size, one, many);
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
  if (const auto* bytes = value.GetIf<std::vector<uint8_t>>()) {
    return ListOf(bytes->size(), "byte", "bytes");
  }
  if (const auto* ints = value.GetIf<std::vector<int32_t>>()) {
    return ListOf(ints->size(), "32-bit integer", "32-bit integers");
  }
  if (const auto* longs = value.GetIf<std::vector<int64_t>>()) {
    return ListOf(longs->size(), "64-bit integer", "64-bit integers");
  }
  if (const auto* doubles = value.GetIf<std::vector<double>>()) {
    return ListOf(doubles->size(), "double", "doubles");
  }
  if (const auto* floats = value.GetIf<std::vector<float>>()) {
    return ListOf(floats->size(), "float", "floats");
  }
  if (const auto* list = value.GetIf<EncodableList>())
    return ListOf(list->size(), "value", "values");
  if (const auto* map = value.GetIf<EncodableMap>()) {
    return "a map of " + Counted(map->size(), "entry", "entries");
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

bool Reading::Fail(std::string_view expected, const flutter::EncodableValue* value) {
  if (failure_) return false;
  failure_ = Path() + ": expected " + std::string(expected) + ", got " +
             (value ? DescribeValue(*value) : std::string("nothing"));
  return false;
}

}  // namespace internal
}  // namespace velmoran
