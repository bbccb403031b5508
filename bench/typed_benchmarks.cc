// Typed reads and writes beside their peers on the same content, reads and writes apart:
//   typed/P2_read/typed             bytes -> std::vector<TypedRecord> (ReadTyped: in place,
//                                   without decoding an EncodableValue)
//   typed/P2_read/value             bytes -> EncodableValue (the general decoder)
//   typed/P2_read/msgpack_unpack    msgpack-c's bytes -> its object tree (msgpack::unpack)
//   typed/P2_read/msgpack_convert   msgpack-c's bytes -> std::vector<MsgpackRecord> (unpack, then
//                                   convert, through MSGPACK_DEFINE_MAP)
//   typed/P2_write/typed            std::vector<TypedRecord> -> bytes (WriteTyped: the bytes of
//                                   ToValue without making it)
//   typed/P2_write/value            EncodableValue -> bytes (the general writer)
//   typed/P2_write/msgpack_pack     std::vector<MsgpackRecord> -> msgpack-c's bytes
//   typed/P5_read/map               bytes -> std::map<std::string, int32_t> (ReadTyped)
//   typed/P5_read/unordered_map     bytes -> std::unordered_map<std::string, int32_t> (ReadTyped)
//   typed/P5_read/value             bytes -> EncodableValue (the general decoder)
//   typed/P5_read/hinted_fill       the same std::map filled from the keys and values at hand,
//                                   each key appended at the end with a hint, as the keys arrive
//                                   in order: the floor of the map a typed read fills
// A read or a write makes what it makes and destroys it inside the timed loop. Each row counts
// items (records, map entries) per second and allocations per item (global operator new;
// msgpack-c allocates with malloc, which is not counted). bench/ratio_table.py prints the
// ratios.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include "bench/allocation_counter.h"
#include "bench/benchmarks.h"
#include "bench/msgpack_records.h"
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

using IntMap = std::map<std::string, int32_t>;
using UnorderedIntMap = std::unordered_map<std::string, int32_t>;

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

template <typename T>
std::vector<uint8_t> WriteTypedBytes(const T& value) {
  std::vector<uint8_t> bytes;
  flutter::ByteBufferStreamWriter writer(&bytes);
  velmoran::WriteTyped(value, &writer);
  return bytes;
}

template <typename T>
std::vector<uint8_t> PackMsgpack(const T& native) {
  msgpack::sbuffer buffer;
  msgpack::pack(buffer, native);
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// Every form of P2 and P5 that a row starts from, built once.
struct TypedPayloads {
  std::vector<TypedRecord> records;
  std::vector<MsgpackRecord> msgpack_records;
  EncodableValue records_value;
  std::vector<uint8_t> records_bytes;
  std::vector<uint8_t> msgpack_records_bytes;
  IntMap int_map;
  EncodableValue int_map_value;
  std::vector<uint8_t> int_map_bytes;
};

const TypedPayloads& Payload() {
  static const TypedPayloads* const payload = [] {
    auto* p = new TypedPayloads();
    EncodableList list;
    for (const Record& r : GetPayloads().records) {
      p->records.push_back(TypedRecord{r.id, r.name, r.score, r.active, r.tags, r.pos});
      p->msgpack_records.push_back(MsgpackRecord{r.id, r.name, r.score, r.active, r.tags, r.pos});
      list.emplace_back(EncodableMap{
          {EncodableValue("id"), EncodableValue(r.id)},
          {EncodableValue("name"), EncodableValue(r.name)},
          {EncodableValue("score"), EncodableValue(r.score)},
          {EncodableValue("active"), EncodableValue(r.active)},
          {EncodableValue("tags"), EncodableValue(EncodableList(r.tags.begin(), r.tags.end()))},
          {EncodableValue("pos"), EncodableValue(EncodableList(r.pos.begin(), r.pos.end()))}});
    }
    p->records_value = EncodableValue(std::move(list));
    p->records_bytes = Encode(p->records_value);
    p->msgpack_records_bytes = PackMsgpack(p->msgpack_records);
    EncodableMap map;
    for (const auto& [key, number] : GetPayloads().int_entries) {
      p->int_map.emplace(key, number);
      map.emplace(EncodableValue(key), EncodableValue(number));
    }
    p->int_map_value = EncodableValue(std::move(map));
    p->int_map_bytes = Encode(p->int_map_value);
    return p;
  }();
  return *payload;
}

bool SameRecords(const std::vector<TypedRecord>& a, const std::vector<MsgpackRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].score != b[i].score ||
        a[i].active != b[i].active || a[i].tags != b[i].tags || a[i].pos != b[i].pos) {
      return false;
    }
  }
  return true;
}

std::vector<MsgpackRecord> ConvertMsgpack(const std::vector<uint8_t>& bytes) {
  msgpack::object_handle handle =
      msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<MsgpackRecord> records;
  handle.get().convert(records);
  return records;
}

template <typename Map>
Map ReadMap(const std::vector<uint8_t>& bytes) {
  velmoran::Outcome<Map> map = velmoran::ReadTyped<Map>(bytes.data(), bytes.size());
  return map ? std::move(*map) : Map();
}

// The std::map filled from the content at hand, the keys built from their text as a reader
// builds them from the message's bytes, each appended at the end.
IntMap HintedFill() {
  IntMap map;
  for (const auto& [key, number] : GetPayloads().int_entries) {
    map.emplace_hint(map.end(), std::string_view(key), number);
  }
  return map;
}

// One row: check() before the loop, then run() per iteration, which returns what it made (the
// loop destroys it).
template <typename Check, typename Run>
void Register(const char* name, size_t items, Check check, Run run) {
  WithMinimum(benchmark::RegisterBenchmark(name, [items, check, run](benchmark::State& state) {
    if (!check()) {
      state.SkipWithError("the result is not the payload");
      return;
    }
    const uint64_t allocations_before = AllocationCount();
    for (auto _ : state) {
      auto made = run();
      benchmark::DoNotOptimize(&made);
      benchmark::ClobberMemory();
    }
    const uint64_t allocations = AllocationCount() - allocations_before;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
    state.counters["allocs_per_op"] = benchmark::Counter(static_cast<double>(allocations) /
                                                         static_cast<double>(state.iterations()));
    state.counters["allocs_per_item"] = benchmark::Counter(
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * items));
  }));
}

// A row whose check is that run() makes what expected() gives.
template <typename Run, typename Expected>
void RegisterMaking(const char* name, size_t items, Run run, Expected expected) {
  Register(
      name, items, [run, expected] { return run() == expected(); }, run);
}

}  // namespace

void RegisterTypedBenchmarks() {
  const size_t records = kRecordCount;
  Register(
      "typed/P2_read/typed", records,
      [] {
        auto read = velmoran::ReadTyped<std::vector<TypedRecord>>(Payload().records_bytes.data(),
                                                                  Payload().records_bytes.size());
        return read && SameRecords(*read, Payload().msgpack_records);
      },
      [] {
        return velmoran::ReadTyped<std::vector<TypedRecord>>(Payload().records_bytes.data(),
                                                             Payload().records_bytes.size());
      });
  RegisterMaking(
      "typed/P2_read/value", records, [] { return Decode(Payload().records_bytes); },
      [] { return Payload().records_value; });
  Register(
      "typed/P2_read/msgpack_unpack", records,
      [] {
        // Unpacked into an object that packs to the same bytes.
        const std::vector<uint8_t>& bytes = Payload().msgpack_records_bytes;
        msgpack::object_handle handle =
            msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return PackMsgpack(handle.get()) == bytes;
      },
      [] {
        const std::vector<uint8_t>& bytes = Payload().msgpack_records_bytes;
        return msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      });
  Register(
      "typed/P2_read/msgpack_convert", records,
      [] {
        return SameRecords(Payload().records, ConvertMsgpack(Payload().msgpack_records_bytes));
      },
      [] { return ConvertMsgpack(Payload().msgpack_records_bytes); });

  RegisterMaking(
      "typed/P2_write/typed", records, [] { return WriteTypedBytes(Payload().records); },
      [] { return Payload().records_bytes; });
  RegisterMaking(
      "typed/P2_write/value", records, [] { return Encode(Payload().records_value); },
      [] { return Payload().records_bytes; });
  Register(
      "typed/P2_write/msgpack_pack", records,
      [] { return PackMsgpack(Payload().msgpack_records) == Payload().msgpack_records_bytes; },
      [] {
        msgpack::sbuffer buffer;
        msgpack::pack(buffer, Payload().msgpack_records);
        return buffer;
      });

  const size_t entries = kIntegerMapSize;
  RegisterMaking(
      "typed/P5_read/map", entries, [] { return ReadMap<IntMap>(Payload().int_map_bytes); },
      [] { return Payload().int_map; });
  RegisterMaking(
      "typed/P5_read/unordered_map", entries,
      [] { return ReadMap<UnorderedIntMap>(Payload().int_map_bytes); },
      [] { return UnorderedIntMap(Payload().int_map.begin(), Payload().int_map.end()); });
  RegisterMaking(
      "typed/P5_read/value", entries, [] { return Decode(Payload().int_map_bytes); },
      [] { return Payload().int_map_value; });
  RegisterMaking(
      "typed/P5_read/hinted_fill", entries, [] { return HintedFill(); },
      [] { return Payload().int_map; });
}

}  // namespace velmoran_bench
