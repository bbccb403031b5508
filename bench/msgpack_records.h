#ifndef VELMORAN_BENCH_MSGPACK_RECORDS_H_
#define VELMORAN_BENCH_MSGPACK_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include <msgpack.hpp>

namespace velmoran_bench {

// One P2 record as msgpack-c's native form declares it: packed and converted as a map with a
// string key per field, as ours writes it.
struct MsgpackRecord {
  int64_t id;
  std::string name;
  double score;
  bool active;
  std::vector<std::string> tags;
  std::vector<double> pos;
  MSGPACK_DEFINE_MAP(id, name, score, active, tags, pos)
};

}  // namespace velmoran_bench

#endif  // VELMORAN_BENCH_MSGPACK_RECORDS_H_
