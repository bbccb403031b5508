#include "cli/json_value.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/standard_codec_serializer.h"

namespace velmoran_host::cli {

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

using Json = nlohmann::json;

// Builds the value straight from the parser's events rather than from a parsed nlohmann::json:
// the events carry the literal text of every number that does not fit 64 bits, so an integer
// beyond them can be refused instead of arriving as a double with its last digits lost, and
// errors are reported through a callback, so nothing is thrown.
class ValueBuilder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Add(EncodableValue()); }
  bool boolean(bool value) override { return Add(EncodableValue(value)); }

  bool number_integer(number_integer_t value) override { return AddInteger(value); }

  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Fail("integer " + std::to_string(value) + " is outside the signed 64-bit range");
    }
    return AddInteger(static_cast<int64_t>(value));
  }

  bool number_float(number_float_t value, const string_t& literal) override {
    // The parser passes integers that overflow 64 bits on as doubles; their literal shows them.
    if (literal.find_first_of(".eE") == string_t::npos) {
      return Fail("integer " + literal + " is outside the signed 64-bit range");
    }
    if (!std::isfinite(value)) return Fail("number " + literal + " is outside the double range");
    return Add(EncodableValue(static_cast<double>(value)));
  }

  bool string(string_t& value) override { return Add(EncodableValue(std::move(value))); }

  bool binary(binary_t&) override { return Fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return Open(true); }
  bool key(string_t& name) override {
    frames_.back().key = std::move(name);
    return true;
  }
  bool end_object() override {
    EncodableMap map = std::move(frames_.back().map);
    frames_.pop_back();
    return Add(EncodableValue(std::move(map)));
  }

  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override {
    EncodableList list = std::move(frames_.back().list);
    frames_.pop_back();
    return Add(EncodableValue(std::move(list)));
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& error) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> from "parse".
    std::string text = error.what();
    size_t end_of_tag = text.find("] ");
    if (end_of_tag != std::string::npos) text.erase(0, end_of_tag + 2);
    return Fail("malformed JSON: " + text);
  }

  ParsedValue Take() {
    ParsedValue parsed;
    parsed.ok = error_.empty() && root_set_;
    parsed.error = error_.empty() && !root_set_ ? "malformed JSON: no value" : error_;
    if (parsed.ok) parsed.value = std::move(root_);
    return parsed;
  }

 private:
  struct Frame {
    bool is_map;
    EncodableList list;
    EncodableMap map;
    std::string key;
  };

  bool AddInteger(int64_t value) {
    if (value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max()) {
      return Add(EncodableValue(static_cast<int32_t>(value)));
    }
    return Add(EncodableValue(value));
  }

  bool Open(bool is_map) {
    // The other side stops reading at this depth, so a deeper message could never arrive whole.
    if (frames_.size() >= flutter::StandardCodecSerializer::kMaxNestingDepth) {
      return Fail("arrays and objects nested deeper than " +
                  std::to_string(flutter::StandardCodecSerializer::kMaxNestingDepth) +
                  " cannot be read back");
    }
    frames_.push_back(Frame{is_map, {}, {}, {}});
    return true;
  }

  bool Add(EncodableValue value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      root_set_ = true;
    } else if (frames_.back().is_map) {
      Frame& frame = frames_.back();
      frame.map.insert_or_assign(EncodableValue(std::move(frame.key)), std::move(value));
    } else {
      frames_.back().list.push_back(std::move(value));
    }
    return true;
  }

  bool Fail(std::string error) {
    if (error_.empty()) error_ = std::move(error);
    return false;
  }

  std::vector<Frame> frames_;
  EncodableValue root_;
  bool root_set_ = false;
  std::string error_;
};

}  // namespace

ParsedValue ParseJsonValue(std::string_view text) {
  ValueBuilder builder;
  Json::sax_parse(text, &builder);
  return builder.Take();
}

}  // namespace velmoran_host::cli
