// A typed request read and a typed response written, beside the same EncodableValue decoded and
// encoded, for P2 (10,000 maps). Both start from the standard codec's bytes and end with new
// bytes:
//   typed/P2_maps/value   bytes -> EncodableValue -> bytes
//   typed/P2_maps/typed   bytes -> std::vector<TypedRecord> (ReadTyped, read in place without
//                         decoding an EncodableValue) -> bytes (WriteTyped, the bytes of
//                         ToValue without making it)
// which is what velmoran::Methods does with a handler's Request and Response. The ratio
// typed ÷ value is the cost of the typed form; bench/ratio_table.py prints it.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "bench/benchmarks.h"
#include "bench/payloads.h"
#include "channel/typed_value.h"
#include "codec/byte_streams.h"
#include "codec/encodable_value.h"
#include "codec/standard_codec_serializer.h"

namespace velmoran_bench {

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// One P2 record as a plugin author would declare it.
struct TypedRecord {
  int64_t id = 0;
  std::string name;
  double score = 0;
  bool active = false;
  std::vector<std::string> tags;
  std::vector<double> pos;
  static constexpr auto Fields() {
    return std::make_tuple(
        velmoran::Field("id", &TypedRecord::id), velmoran::Field("name", &TypedRecord::name),
        velmoran::Field("score", &TypedRecord::score),
        velmoran::Field("active", &TypedRecord::active),
        velmoran::Field("tags", &TypedRecord::tags), velmoran::Field("pos", &TypedRecord::pos));
  }
};

std::vector<uint8_t> Encode(const EncodableValue& value) {
  std::vector<uint8_t> bytes;
  flutter::ByteBufferStreamWriter writer(&bytes);
  flutter::StandardCodecSerializer::GetInstance().WriteValue(value, &writer);
  return bytes;
}

EncodableValue Decode(const std::vector<uint8_t>& bytes) {
  flutter::ByteBufferStreamReader reader(bytes.data(), bytes.size());
  return flutter::StandardCodecSerializer::GetInstance().ReadValue(&reader);
}

// P2's bytes, as the standard codec writes its value tree.
const std::vector<uint8_t>& P2Bytes() {
  static const auto* const bytes = [] {
    EncodableList list;
    for (const Record& r : GetPayloads().records) {
      list.emplace_back(EncodableMap{
          {EncodableValue("id"), EncodableValue(r.id)},
          {EncodableValue("name"), EncodableValue(r.name)},
          {EncodableValue("score"), EncodableValue(r.score)},
          {EncodableValue("active"), EncodableValue(r.active)},
          {EncodableValue("tags"), EncodableValue(EncodableList(r.tags.begin(), r.tags.end()))},
          {EncodableValue("pos"), EncodableValue(EncodableList(r.pos.begin(), r.pos.end()))}});
    }
    return new std::vector<uint8_t>(Encode(EncodableValue(std::move(list))));
  }();
  return *bytes;
}

std::vector<uint8_t> ValueRoundTrip(const std::vector<uint8_t>& bytes) {
  return Encode(Decode(bytes));
}

std::vector<uint8_t> TypedRoundTrip(const std::vector<uint8_t>& bytes) {
  velmoran::Outcome<std::vector<TypedRecord>> records =
      velmoran::ReadTyped<std::vector<TypedRecord>>(bytes.data(), bytes.size());
  if (!records) return {};
  std::vector<uint8_t> out;
  flutter::ByteBufferStreamWriter writer(&out);
  velmoran::WriteTyped(*records, &writer);
  return out;
}

template <std::vector<uint8_t> (*round_trip)(const std::vector<uint8_t>&)>
void Measure(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = P2Bytes();
  if (round_trip(bytes) != bytes) {
    state.SkipWithError("the round trip did not reproduce the payload");
    return;
  }
  const uint64_t allocations_before = AllocationCount();
  for (auto _ : state) {
    std::vector<uint8_t> out = round_trip(bytes);
    benchmark::DoNotOptimize(out.data());
  }
  ReportAllocations(state, allocations_before);
  state.counters["message_bytes"] = static_cast<double>(bytes.size());
}

}  // namespace

void RegisterTypedBenchmarks() {
  WithMinimum(benchmark::RegisterBenchmark("typed/P2_maps/value", &Measure<&ValueRoundTrip>));
  WithMinimum(benchmark::RegisterBenchmark("typed/P2_maps/typed", &Measure<&TypedRoundTrip>));
}

}  // namespace velmoran_bench
