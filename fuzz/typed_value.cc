// Typed reads and writes against the general way, on arbitrary bytes. The first byte chooses one
// of the types below (its low six bits, modulo their number) and what is done with the rest (its
// two high bits):
//   0 and 3: the value at position 1 of the input, read by ReadTyped<T> and by the standard
//            codec's decoder followed by FromValue<T>;
//   1:       the rest as the arguments of a call of the type's method, delivered through the
//            headless engine to a velmoran::Methods whose handlers answer with the request they
//            read (the arguments are read in place from the message where they can be);
//   2:       the rest as a whole message to that Methods, whatever method it names.
//
// The properties:
// - ReadTyped and decoding then FromValue agree, ranged fields included: both succeed with the
//   same value (doubles compared bit for bit, so that a NaN equals itself), or both fail with
//   the same error; and both write the same diagnostic lines.
// - A value read is written by WriteTyped exactly as WriteValue writes ToValue of it, and what
//   is written reads back, cleanly, as the same value.
// - Methods answers each message as the call that the codec decodes from it says: the same
//   lines, then not implemented, the request read as FromValue reads it, or the error that
//   FromValue gives.
//
// A single allocation of 1 MiB or more stops the run (the target adds -malloc_limit_mb=1 to its
// command line), and no honest read of an input of at most 4 KiB comes near. Of the elements of
// the lists here, a Big takes the most room for the bytes it is read from: just over 1 KiB for
// at least 11 bytes (a map with its one required entry), so a list holds at most 372 of them,
// about 400 KiB, under 1 MiB even in a vector that grows to twice what it holds; every other
// element takes a few dozen bytes of room per byte at most. A list that reserves room for as
// many elements as its message claims, before reading them, asks for up to 4 MiB.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "channel/method_call.h"
#include "channel/methods.h"
#include "channel/outcome.h"
#include "channel/standard_method_codec.h"
#include "channel/typed_rules.h"
#include "channel/typed_value.h"
#include "codec/byte_streams.h"
#include "codec/encodable_value.h"
#include "codec/standard_codec_serializer.h"
#include "engine/plugin_registrar_manager.h"
#include "fuzz/engine_misuse.h"
#include "fuzz/fuzz_support.h"
#include "host/headless_engine.h"

using flutter::EncodableMap;
using flutter::EncodableValue;
using velmoran::Field;
using velmoran::Outcome;
using velmoran_fuzz::Bytes;
using velmoran_fuzz::DiagnosticTextOf;

namespace {

struct Point {
  double x = 0;
  double y = 0;
  static constexpr auto Fields() {
    return std::make_tuple(Field("x", &Point::x), Field("y", &Point::y));
  }
};

// Over 1 KiB, most of it a member that is no field, so that room reserved for a list of these
// is over a thousand bytes for each element its count claims.
struct Big {
  int32_t id = 0;
  std::optional<std::string> label;
  std::vector<double> weights;
  std::array<char, 1024> scratch{};
  static constexpr auto Fields() {
    return std::make_tuple(Field("id", &Big::id, velmoran::IntegerRange{-1, 1000}),
                           Field("label", &Big::label), Field("weights", &Big::weights));
  }
};
static_assert(sizeof(Big) > 1024 && sizeof(Big) < 1536, "the limit above counts on this size");

struct Nested {
  std::string name;
  std::optional<Point> at;
  std::vector<Point> path;
  std::optional<std::map<std::string, int64_t>> counts;
  std::vector<std::optional<int32_t>> slots;
  std::optional<Big> big;
  std::optional<EncodableValue> extra;
  std::optional<int64_t> stamp;
  std::optional<int32_t> priority;  // its range reaches past int32_t's
  static constexpr auto Fields() {
    return std::make_tuple(
        Field("name", &Nested::name), Field("at", &Nested::at), Field("path", &Nested::path),
        Field("counts", &Nested::counts), Field("slots", &Nested::slots),
        Field("big", &Nested::big), Field("extra", &Nested::extra),
        Field("stamp", &Nested::stamp, velmoran::IntegerRange{0, int64_t{1} << 40}),
        Field("priority", &Nested::priority, velmoran::IntegerRange{-9, INT64_MAX}));
  }
};

// The types, and the names of their methods. fuzz/make-corpus writes its seeds by these
// indexes: keep the two in step.
using Types =
    std::tuple<bool, int32_t, int64_t, double, std::string, std::optional<int32_t>,
               std::vector<bool>, std::vector<int32_t>, std::vector<int64_t>, std::vector<double>,
               std::vector<std::string>, std::vector<std::optional<double>>,
               std::map<std::string, double>, std::map<int32_t, std::optional<std::string>>,
               std::map<int64_t, std::vector<int32_t>>, Point, Big, std::vector<Big>,
               std::map<std::string, std::vector<Big>>, Nested, std::optional<Nested>,
               EncodableValue, std::unordered_map<std::string, double>,
               std::unordered_map<int32_t, std::optional<std::string>>>;
constexpr const char* kNames[] = {
    "bool",
    "int32",
    "int64",
    "double",
    "string",
    "optional_int32",
    "bools",
    "int32s",
    "int64s",
    "doubles",
    "strings",
    "optional_doubles",
    "doubles_by_string",
    "strings_by_int32",
    "int32s_by_int64",
    "point",
    "big",
    "bigs",
    "bigs_by_string",
    "nested",
    "optional_nested",
    "value",
    "doubles_by_string_unordered",
    "strings_by_int32_unordered",
};
constexpr size_t kTypeCount = std::tuple_size<Types>::value;
static_assert(sizeof kNames / sizeof kNames[0] == kTypeCount, "a name for each type");

template <typename T>
struct Tag {
  using Type = T;
};

// Calls visit(Tag<T>()) with the type at index.
template <size_t I = 0, typename Visit>
void WithType(size_t index, Visit&& visit) {
  if constexpr (I < kTypeCount) {
    if (index == I) {
      visit(Tag<std::tuple_element_t<I, Types>>());
    } else {
      WithType<I + 1>(index, visit);
    }
  }
}

// The typed reads' own: a struct is what declares Fields().
template <typename T>
using IsStruct = velmoran::internal::HasFields<T>;
using velmoran::internal::IsOptional;

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
struct IsMap : std::false_type {};
template <typename K, typename T>
struct IsMap<std::map<K, T>> : std::true_type {};

template <typename T>
struct IsUnorderedMap : std::false_type {};
template <typename K, typename T>
struct IsUnorderedMap<std::unordered_map<K, T>> : std::true_type {};

// Whether two values read are the same: doubles bit for bit, structs field by field (Big's
// scratch is no field), values of the codec by their encodings; the rest by ==.
template <typename T>
bool Same(const T& a, const T& b) {
  if constexpr (std::is_same<T, double>::value) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  } else if constexpr (IsStruct<T>::value) {
    return std::apply(
        [&](const auto&... fields) {
          return (Same(a.*(fields.member), b.*(fields.member)) && ...);
        },
        T::Fields());
  } else if constexpr (IsOptional<T>::value) {
    return a.has_value() == b.has_value() && (!a || Same(*a, *b));
  } else if constexpr (IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!Same<typename T::value_type>(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (IsMap<T>::value) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i->first != j->first || !Same(i->second, j->second)) return false;
    }
    return true;
  } else if constexpr (IsUnorderedMap<T>::value) {
    if (a.size() != b.size()) return false;
    for (const auto& entry : a) {
      const auto found = b.find(entry.first);
      if (found == b.end() || !Same(entry.second, found->second)) return false;
    }
    return true;
  } else if constexpr (std::is_same<T, EncodableValue>::value) {
    return velmoran_fuzz::Encode(a) == velmoran_fuzz::Encode(b);
  } else {
    return a == b;
  }
}

const flutter::StandardCodecSerializer& Serializer() {
  return flutter::StandardCodecSerializer::GetInstance();
}
const flutter::StandardMethodCodec& Codec() { return flutter::StandardMethodCodec::GetInstance(); }

// value written by WriteTyped and by WriteValue of ToValue: the same bytes and the same lines;
// and those bytes read back as value without a line.
template <typename T>
void CheckWrite(const T& value) {
  Bytes typed;
  const std::string typed_lines = DiagnosticTextOf([&] {
    flutter::ByteBufferStreamWriter writer(&typed);
    velmoran::WriteTyped(value, &writer);
  });
  Bytes general;
  const std::string general_lines =
      DiagnosticTextOf([&] { general = velmoran_fuzz::Encode(velmoran::ToValue(value)); });
  VELMORAN_FUZZ_CHECK(typed_lines == general_lines);
  VELMORAN_FUZZ_CHECK(typed == general);

  const velmoran_fuzz::ExactCopy copy(typed);
  std::optional<Outcome<T>> again;
  VELMORAN_FUZZ_CHECK(DiagnosticTextOf([&] {
                        again.emplace(velmoran::ReadTyped<T>(copy.data(), copy.size()));
                      }).empty());
  VELMORAN_FUZZ_CHECK(again->ok());
  VELMORAN_FUZZ_CHECK(Same(again->value(), value));
}

// The value at position 1 of the input read both ways.
template <typename T>
void CheckRead(const uint8_t* data, size_t size) {
  std::optional<Outcome<T>> typed;
  const std::string typed_lines =
      DiagnosticTextOf([&] { typed.emplace(velmoran::ReadTyped<T>(data, size, 1)); });
  std::optional<Outcome<T>> decoded;
  const std::string decoded_lines = DiagnosticTextOf([&] {
    flutter::ByteBufferStreamReader reader(data, size);
    reader.ReadByte();  // the choice of type
    decoded.emplace(velmoran::FromValue<T>(Serializer().ReadValue(&reader)));
  });
  VELMORAN_FUZZ_CHECK(typed_lines == decoded_lines);
  VELMORAN_FUZZ_CHECK(typed->ok() == decoded->ok());
  if (!typed->ok()) {
    VELMORAN_FUZZ_CHECK(typed->error() == decoded->error());
    return;
  }
  VELMORAN_FUZZ_CHECK(Same(typed->value(), decoded->value()));
  CheckWrite(typed->value());
}

constexpr char kChannel[] = "velmoran/typed";

// The engine, its registrar and the Methods live for the whole run and are never torn down, so
// that no registrar outlives its engine at exit.
struct Host {
  velmoran_host::HeadlessEngine engine;
  FlutterDesktopPluginRegistrarRef registrar = nullptr;
  std::unique_ptr<velmoran::Methods> methods;
};

Host& TheHost() {
  static Host* const host = [] {
    velmoran_fuzz::TrapOnEngineMisuse();
    auto* made = new Host;
    made->registrar = made->engine.CreateRegistrar();
    made->methods =
        std::make_unique<velmoran::Methods>(flutter::PluginRegistrarManager::GetInstance()
                                                ->GetRegistrar(made->registrar)
                                                ->GetMessenger(),
                                            kChannel);
    for (size_t i = 0; i < kTypeCount; ++i) {
      WithType(i, [&](auto tag) {
        using T = typename decltype(tag)::Type;
        made->methods->On(kNames[i], [](const T& request) -> Outcome<T> { return request; });
      });
    }
    return made;
  }();
  return *host;
}

// The answer and the lines that the call the codec decodes from message asks for.
void ExpectedAnswer(const Bytes& message, Bytes* response, std::string* lines) {
  std::unique_ptr<flutter::MethodCall<>> call;
  *lines =
      DiagnosticTextOf([&] { call = Codec().DecodeMethodCall(message.data(), message.size()); });
  response->clear();  // not implemented
  if (!call) {
    *lines +=
        std::string("Unable to construct method call from message on channel ") + kChannel + "\n";
    return;
  }
  for (size_t i = 0; i < kTypeCount; ++i) {
    if (call->method() != kNames[i]) continue;
    WithType(i, [&](auto tag) {
      using T = typename decltype(tag)::Type;
      EncodableValue arguments = *call->args();
      // A struct reads null arguments as no entries.
      if (IsStruct<T>::value && arguments.IsNull()) arguments = EncodableValue(EncodableMap{});
      const Outcome<T> request = velmoran::FromValue<T>(arguments, "arguments");
      if (request) {
        const EncodableValue answer = velmoran::ToValue(*request);
        *response = *Codec().EncodeSuccessEnvelope(&answer);
      } else {
        *response = *Codec().EncodeErrorEnvelope(request.error().code, request.error().message);
      }
    });
  }
}

void CheckCall(Host& host, const Bytes& message) {
  Bytes expected;
  std::string expected_lines;
  ExpectedAnswer(message, &expected, &expected_lines);
  std::optional<velmoran_host::Delivery> delivery;
  const std::string lines = DiagnosticTextOf(
      [&] { delivery.emplace(host.engine.Deliver(kChannel, message, host.registrar)); });
  VELMORAN_FUZZ_CHECK(lines == expected_lines);
  VELMORAN_FUZZ_CHECK(delivery->handled());
  VELMORAN_FUZZ_CHECK(delivery->responded());
  VELMORAN_FUZZ_CHECK(delivery->response() == expected);
  VELMORAN_FUZZ_CHECK(host.engine.messenger_references(host.registrar) == 1);
  // The engine logs every call made to it; emptied here, the log does not grow from input to
  // input into an allocation the limit counts.
  host.engine.TakeCallLog();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  velmoran_fuzz::AppendFlags(argc, argv, {"-malloc_limit_mb=1"});
  velmoran_fuzz::Diagnostics();
  TheHost();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t type = (data[0] & 0x3f) % kTypeCount;
  switch (data[0] >> 6) {
    case 1: {
      Bytes message = velmoran_fuzz::Encode(EncodableValue(std::string(kNames[type])));
      message.insert(message.end(), data + 1, data + size);
      CheckCall(TheHost(), message);
      break;
    }
    case 2:
      CheckCall(TheHost(), Bytes(data + 1, data + size));
      break;
    default:
      WithType(type, [&](auto tag) { CheckRead<typename decltype(tag)::Type>(data, size); });
      break;
  }
  return 0;
}
