#!/usr/bin/env python3
"""Turns velmoran_bench's JSON output into the ratio tables (markdown) on standard output.

    bench/ratio_table.py RESULTS.json

Every figure is a ratio of two medians from the same run (CPU time per operation, or calls per
second), never an absolute time: the machines these run on are shared and noisy, ratios of
neighbouring measurements are what carries over. A ratio above 1 means ours is faster.

A target is what we aim for: a missed one is reported and is no failure, as speed on a shared
machine varies. A guard counts allocations, which do not vary (a plugin round trip's, and a tree
decode's against the value types' floor): a broken one is a fault, so the tables are still
printed and the exit status is 1, as for a benchmark error.
"""
import json
import sys

PAYLOADS = [
    ("P1_call", "P1 method call getPlatformVersion"),
    ("P1_envelope", 'P1 success envelope "10"'),
    ("P2_maps", "P2 10,000 maps"),
    ("P3_floats", "P3 float list, 16 MiB"),
    ("P4_bytes", "P4 byte list, 16 MiB"),
    ("P5_int_map", "P5 map of 1,000 int32"),
]
PEERS = ["msgpack", "msgpack_object", "nlohmann"]
# The peers that encode from a dynamic value tree, as ours does; msgpack packs typed C++ data.
TREE_PEERS = ["msgpack_object", "nlohmann"]
BLOBS = {"P3_floats", "P4_bytes"}
# Payloads decoded into value trees, which also have the value types' floor: the same tree built
# from content already at hand, no bytes read.
TREES = {"P2_maps", "P5_int_map"}
# Targets: encoding at least this times the best value-tree peer, every payload; tree decoding at
# least this times the floor and this times msgpack-c; a plugin round trip no more allocations.
ENCODE_TARGET = 1.0
FLOOR_TARGET = 0.8
MSGPACK_DECODE_TARGET = 0.45
ROUND_TRIP_ALLOCATIONS = 13
# The typed path against its peers: each row a throughput ratio, typed items per second over
# the peer's, above 1 when the typed path is faster; the target the least it should be.
TYPED_ROWS = [
    ("P2 typed read", "typed/P2_read/typed", "typed/P2_read/msgpack_unpack",
     "msgpack's plain unpack of the same records", 1.0),
    ("P2 typed read", "typed/P2_read/typed", "typed/P2_read/msgpack_convert",
     "msgpack's unpack + convert into the same structs", 3.0),
    ("P2 typed read", "typed/P2_read/typed", "typed/P2_read/value",
     "velmoran's general decoder of the same bytes", None),
    ("P2 typed write", "typed/P2_write/typed", "typed/P2_write/value",
     "velmoran's general writer of the same records as a value", 1.2),
    ("P2 typed write", "typed/P2_write/typed", "typed/P2_write/msgpack_pack",
     "msgpack's pack of the same structs", 1.0),
    ("P5 typed read, std::map", "typed/P5_read/map", "typed/P5_read/hinted_fill",
     "the same std::map filled with an end hint", 0.8),
    ("P5 typed read, std::map", "typed/P5_read/map", "typed/P5_read/value",
     "velmoran's general decoder of the same bytes", None),
    ("P5 typed read, std::unordered_map", "typed/P5_read/unordered_map",
     "typed/P5_read/hinted_fill", "the std::map filled with an end hint", None),
    ("getPlatformVersion, velmoran::Methods", "round_trip/methods", "round_trip/raw_c_handler",
     "a raw C handler on the same message", None),
    ("getPlatformVersion, Methods with a typed request and response", "round_trip/methods_typed",
     "round_trip/raw_c_handler", "a raw C handler on the same message", 0.8),
]
PATHS = [
    ("raw_c_handler", "raw C handler (floor)"),
    ("messenger_handler", "BinaryMessengerImpl handler"),
    ("method_channel", "MethodChannel, minimal handler"),
    ("methods", "velmoran::Methods, no arguments"),
    ("methods_typed", "velmoran::Methods, typed request and response"),
    ("plugin", "VelmoranPlugin"),
]
EVENT_PAYLOADS = [
    ("ten", '"10"'),
    ("P5_int_map", "P5 map of 1,000 int32"),
]
TIME_UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = data["benchmarks"]
    medians = [r for r in runs if r.get("run_type") == "aggregate"
               and r.get("aggregate_name") == "median"]
    if medians:
        chosen, how = medians, "median of %s repetitions" % medians[0].get("repetitions", "?")
    else:
        chosen, how = [r for r in runs if r.get("run_type", "iteration") == "iteration"], \
            "single runs (no repetitions)"
    results = {}
    cvs = {r["run_name"]: r["cpu_time"] for r in runs
           if r.get("run_type") == "aggregate" and r.get("aggregate_name") == "cv"}
    minima = {r["run_name"]: r["cpu_time"] * TIME_UNITS[r.get("time_unit", "ns")] for r in runs
              if r.get("run_type") == "aggregate" and r.get("aggregate_name") == "min"}
    real_minima = {r["run_name"]: r["real_time"] * TIME_UNITS[r.get("time_unit", "ns")]
                   for r in runs
                   if r.get("run_type") == "aggregate" and r.get("aggregate_name") == "min"}
    for r in chosen:
        if r.get("error_occurred"):
            results[r["run_name"]] = {"error": r.get("error_message", "error")}
            continue
        r = dict(r)
        r["cpu_ns"] = r["cpu_time"] * TIME_UNITS[r.get("time_unit", "ns")]
        r["real_ns"] = r["real_time"] * TIME_UNITS[r.get("time_unit", "ns")]
        r["cv"] = cvs.get(r.get("run_name"))
        r["min_cpu_ns"] = minima.get(r.get("run_name"))
        r["min_real_ns"] = real_minima.get(r.get("run_name"))
        results[r.get("run_name", r["name"])] = r
    order = {name: i for i, name in enumerate(r.get("run_name", r["name"]) for r in runs)}
    results = dict(sorted(results.items(), key=lambda item: registration_order(item[0], order)))
    return data.get("context", {}), results, how


def registration_order(name, seen):
    """Payload order of the tables, then encode, decode, copy, then ours before the peers."""
    payload = name.split("/")[0]
    keys = [k for k, _ in PAYLOADS]
    ops = ["encode", "decode", "copy", "floor"]
    parts = name.split("/")
    impls = ["ours"] + PEERS + ["memcpy_prealloc", "memcpy_new_vector", "value_types"]
    return (keys.index(payload) if payload in keys else len(keys),
            ops.index(parts[1]) if len(parts) > 1 and parts[1] in ops else len(ops),
            impls.index(parts[-1]) if parts[-1] in impls else len(impls),
            seen.get(name, 0))


def ratio(results, baseline, measured, key="cpu_ns"):
    """How many times faster `measured` is than `baseline` (time of baseline / time of measured).

    key "cpu_ns" compares the medians, "min_cpu_ns" the fastest repetitions."""
    a, b = results.get(baseline), results.get(measured)
    if not a or not b or "error" in a or "error" in b or not a.get(key) or not b.get(key):
        return None
    return a[key] / b[key]


def fmt(value, digits=2):
    return "n/a" if value is None else f"{value:.{digits}f}"


def verdict(value, target):
    if value is None:
        return "n/a"
    return "met" if value >= target else "**missed**"


def codec_table(results):
    lines = [
        "| payload | operation | ours ÷ msgpack | ours ÷ msgpack_object | ours ÷ nlohmann "
        "| ours ÷ best peer | best peer | same, fastest repetitions | target | "
        "| ours ÷ best value-tree peer |",
        "|---|---|---:|---:|---:|---:|---|---:|---|---|---:|",
    ]
    for key, label in PAYLOADS:
        for op in ("encode", "decode"):
            ours = f"{key}/{op}/ours"
            if ours not in results:
                continue  # not run (filtered out)
            cells, best, best_tree = [], None, None
            for peer in PEERS:
                r = ratio(results, f"{key}/{op}/{peer}", ours)
                cells.append("—" if r is None else fmt(r))
                if r is not None and (best is None or r < best[0]):
                    best = (r, peer)
                if r is not None and peer in TREE_PEERS and (best_tree is None or r < best_tree):
                    best_tree = r
            if op == "encode":
                target = f"≥ {ENCODE_TARGET:.2f} × best value-tree peer"
                met = verdict(best_tree, ENCODE_TARGET)
            elif key in TREES:
                target = f"≥ {MSGPACK_DECODE_TARGET:.2f} × msgpack"
                met = verdict(ratio(results, f"{key}/decode/msgpack", ours), MSGPACK_DECODE_TARGET)
            else:
                target, met = "—", ""
            fastest = best and ratio(results, f"{key}/{op}/{best[1]}", ours, "min_cpu_ns")
            lines.append(f"| {label} | {op} | " + " | ".join(cells) +
                         f" | {fmt(best and best[0])} | {best[1] if best else 'n/a'} "
                         f"| {fmt(fastest)} | {target} | {met} "
                         f"| {fmt(best_tree) if op == 'encode' else '—'} |")
    return "\n".join(lines)


def blob_table(results):
    lines = [
        "| payload | operation | ours ÷ memcpy into a new vector | ours ÷ memcpy into a "
        "preallocated buffer | ours ÷ new vector, fastest repetitions | target | |",
        "|---|---|---:|---:|---:|---|---|",
    ]
    for key, label in PAYLOADS:
        if key not in BLOBS:
            continue
        for op in ("encode", "decode"):
            ours = f"{key}/{op}/ours"
            if ours not in results:
                continue
            new_vector = ratio(results, f"{key}/copy/memcpy_new_vector", ours)
            prealloc = ratio(results, f"{key}/copy/memcpy_prealloc", ours)
            fastest = ratio(results, f"{key}/copy/memcpy_new_vector", ours, "min_cpu_ns")
            lines.append(f"| {label} | {op} | {fmt(new_vector)} | {fmt(prealloc)} "
                         f"| {fmt(fastest)} | ≥ 0.90 × new vector | {verdict(new_vector, 0.9)} |")
    return "\n".join(lines)


def floor_table(results):
    lines = [
        "| payload | decode ÷ floor | decode ÷ msgpack | floor ÷ msgpack "
        "| decode ÷ floor, fastest repetitions | target | |",
        "|---|---:|---:|---:|---:|---|---|",
    ]
    for key, label in PAYLOADS:
        if key not in TREES or f"{key}/decode/ours" not in results:
            continue
        ours, floor, msgpack = (f"{key}/decode/ours", f"{key}/floor/value_types",
                                f"{key}/decode/msgpack")
        to_floor, to_msgpack = ratio(results, floor, ours), ratio(results, msgpack, ours)
        if to_floor is None or to_msgpack is None:
            met = "n/a"
        elif to_floor >= FLOOR_TARGET and to_msgpack >= MSGPACK_DECODE_TARGET:
            met = "met"
        else:
            met = "**missed**"
        lines.append(f"| {label} | {fmt(to_floor)} | {fmt(to_msgpack)} "
                     f"| {fmt(ratio(results, msgpack, floor))} "
                     f"| {fmt(ratio(results, floor, ours, 'min_cpu_ns'))} "
                     f"| ≥ {FLOOR_TARGET:.2f} × floor and ≥ {MSGPACK_DECODE_TARGET:.2f} × msgpack "
                     f"| {met} |")
    guarded = [(label, floor_guard(results, key)) for key, label in PAYLOADS if key in TREES]
    guarded = [(label, guard) for label, guard in guarded if guard[2] is not None]
    if guarded:
        lines.append("")
    for label, (ours, floor, held) in guarded:
        lines.append(f"Guard: {label}, allocations per decode no more than the floor's: "
                     f"{fmt(ours, 1)} against {fmt(floor, 1)}, {state(held)}.")
    return "\n".join(lines)


def allocations(results, name):
    """Allocations per operation of a benchmark, or None when it was not run or failed."""
    r = results.get(name)
    return r.get("allocs_per_op") if r and "error" not in r else None


def round_trip_guard(results):
    """The plugin round trip's allocations, and whether they keep the guard (None: not run)."""
    count = allocations(results, "round_trip/plugin")
    return count, None if count is None else count <= ROUND_TRIP_ALLOCATIONS


def floor_guard(results, key):
    """Allocations per decode of a value tree and of its floor, and whether the decode makes no
    more than the floor (None: not run)."""
    ours = allocations(results, f"{key}/decode/ours")
    floor = allocations(results, f"{key}/floor/value_types")
    return ours, floor, None if ours is None or floor is None else ours <= floor


def state(held):
    return "n/a" if held is None else "held" if held else "**broken**"


def broken_guards(results):
    """One line for each guard that a measurement broke."""
    lines = []
    for key, label in PAYLOADS:
        if key in TREES:
            ours, floor, held = floor_guard(results, key)
            if held is False:
                lines.append(f"{label}: a decode made {fmt(ours, 1)} allocations, more than the "
                             f"value types' floor of {fmt(floor, 1)}")
    count, held = round_trip_guard(results)
    if held is False:
        lines.append(f"a plugin round trip made {fmt(count, 1)} allocations, more than "
                     f"{ROUND_TRIP_ALLOCATIONS}")
    return lines


def round_trip_table(results):
    lines = [
        "| path | calls/s ÷ raw C handler | same, fastest repetitions | allocations per call "
        "| of which inside the channel callback | around it, in the host's Deliver "
        "| engine functions called |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    raw = results.get("round_trip/raw_c_handler")
    for key, label in PATHS:
        r = results.get(f"round_trip/{key}")
        if not r:
            continue
        if "error" in r:
            lines.append(f"| {label} | n/a | | | | | |")
            continue
        rel = ratio(results, "round_trip/raw_c_handler", f"round_trip/{key}")
        fastest = ratio(results, "round_trip/raw_c_handler", f"round_trip/{key}", "min_cpu_ns")
        lines.append(f"| {label} | {fmt(rel)} | {fmt(fastest)} "
                     f"| {fmt(r.get('allocs_per_op'), 1)} "
                     f"| {fmt(r.get('allocs_in_callback'), 1)} "
                     f"| {fmt(r.get('allocs_outside_callback'), 1)} "
                     f"| {fmt(r.get('engine_calls_per_op'), 0)} |")
    count, held = round_trip_guard(results)
    lines.append("")
    lines.append(f"Guard: allocations per plugin round trip no more than {ROUND_TRIP_ALLOCATIONS}: "
                 f"{fmt(count, 1)}, {state(held)}.")
    engine_call = results.get("host/engine_call")
    if engine_call and raw and "error" not in engine_call and "error" not in raw:
        share = engine_call["cpu_ns"] / raw["cpu_ns"]
        lines.append(f"One engine function in the headless host by itself costs {fmt(share)} × "
                     f"a raw round trip and {fmt(engine_call.get('allocs_per_op'), 1)} "
                     "allocations.")
    return "\n".join(lines)


def event_table(results):
    lines = [
        "| value | events/s ÷ replies/s | same, fastest repetitions | allocations per event "
        "| per reply | envelope bytes | target | |",
        "|---|---:|---:|---:|---:|---:|---|---|",
    ]
    for key, label in EVENT_PAYLOADS:
        event, reply = results.get(f"events/{key}/event"), results.get(f"events/{key}/reply")
        if not event or not reply:
            continue
        rel = ratio(results, f"events/{key}/reply", f"events/{key}/event")
        fastest = ratio(results, f"events/{key}/reply", f"events/{key}/event", "min_cpu_ns")
        lines.append(f"| {label} | {fmt(rel)} | {fmt(fastest)} "
                     f"| {fmt(event.get('allocs_per_op'), 1)} "
                     f"| {fmt(reply.get('allocs_per_op'), 1)} "
                     f"| {int(round(event.get('message_bytes', 0)))} "
                     f"| ≥ 0.90 × replies | {verdict(rel, 0.9)} |")
    return "\n".join(lines)


# Targets for events sent from worker threads: events/s against the platform thread's own, wall
# clock, by number of workers; allocations per event at most the platform thread's plus this;
# and the platform thread's own event path at least this times its replies for "10".
WORKER_TARGETS = {1: 0.9, 4: 0.8}
WORKER_EXTRA_ALLOCATIONS = 1.0
OWN_EVENT_PATH_TARGET = 2.0


def worker_name(workers):
    """Google Benchmark adds what these measure (process CPU time, wall clock) to the names."""
    sent_from = "platform_thread" if workers == 0 else f"threads:{workers}"
    return f"events/workers/{sent_from}/process_time/real_time"


def worker_table(results):
    lines = [
        "| sent from | events/s ÷ from the platform thread (wall clock) "
        "| same, fastest repetitions | CPU time (all threads) ÷ the platform thread's "
        "| the platform thread's own CPU time ÷ the floor's "
        "| allocations per event | loop turns per 1,000 events | target | |",
        "|---|---:|---:|---:|---:|---:|---:|---|---|",
    ]
    floor_name = worker_name(0)
    floor = results.get(floor_name)
    if not floor or "error" in floor:
        return "\n".join(lines)
    floor_allocations = floor.get("allocs_per_op")
    floor_platform = floor.get("platform_cpu_ns")
    lines.append(f"| the platform thread (floor) | 1.00 | 1.00 | 1.00 "
                 f"| {'1.00' if floor_platform else 'n/a'} "
                 f"| {fmt(floor_allocations, 2)} | — | — | |")
    for workers, target in WORKER_TARGETS.items():
        name = worker_name(workers)
        r = results.get(name)
        if not r or "error" in r:
            continue
        rel = ratio(results, floor_name, name, "real_ns")
        cpu = ratio(results, name, floor_name, "cpu_ns")
        platform = ratio(results, name, floor_name, "platform_cpu_ns")
        lines.append(f"| {workers} worker thread{'s' if workers > 1 else ''} "
                     f"| {fmt(rel)} | {fmt(ratio(results, floor_name, name, 'min_real_ns'))} "
                     f"| {fmt(cpu)} | {fmt(platform)} | {fmt(r.get('allocs_per_op'), 2)} "
                     f"| {fmt(1000 * r['loop_turns'], 2) if 'loop_turns' in r else 'n/a'} "
                     f"| ≥ {target:.2f} × the platform thread | {verdict(rel, target)} |")
    for workers in WORKER_TARGETS:
        r = results.get(worker_name(workers))
        if not r or "error" in r or floor_allocations is None or "allocs_per_op" not in r:
            continue
        extra = r["allocs_per_op"] - floor_allocations
        lines.append(f"| allocations per event, {workers} worker"
                     f"{'s' if workers > 1 else ''} less the platform thread's "
                     f"| | | | | {fmt(extra, 2)} | | ≤ {WORKER_EXTRA_ALLOCATIONS:.0f} "
                     f"| {'met' if extra <= WORKER_EXTRA_ALLOCATIONS else '**missed**'} |")
    own = ratio(results, "events/ten/reply", "events/ten/event")
    if own is not None:
        fastest = ratio(results, "events/ten/reply", "events/ten/event", "min_cpu_ns")
        lines.append(f'| the platform thread\'s own events/s ÷ replies/s, "10" (CPU time) '
                     f"| {fmt(own)} | {fmt(fastest)} | | | | "
                     f"| ≥ {OWN_EVENT_PATH_TARGET:.1f} | {verdict(own, OWN_EVENT_PATH_TARGET)} |")
    return "\n".join(lines)


def per_item(r):
    """Allocations per item of a typed row (per call of a round trip)."""
    value = r.get("allocs_per_item", r.get("allocs_per_op"))
    return fmt(value, 2) if value is not None else "n/a"


def typed_table(results):
    lines = [
        "| operation | against | typed ÷ peer (items/s) | same, fastest repetitions "
        "| allocations per item, typed | the peer's | target | |",
        "|---|---|---:|---:|---:|---:|---|---|",
    ]
    for label, typed, peer, against, target in TYPED_ROWS:
        t, p = results.get(typed), results.get(peer)
        if not t or not p:
            continue
        # Time of the peer over time of the typed row: items per second, typed over peer.
        rel = ratio(results, peer, typed)
        fastest = ratio(results, peer, typed, "min_cpu_ns")
        goal = "" if target is None else f"≥ {target:.1f}"
        met = "" if target is None else verdict(rel, target)
        peer_allocations = "n/a (malloc)" if "msgpack" in peer else per_item(p)
        lines.append(f"| {label} | {against} | {fmt(rel)} | {fmt(fastest)} "
                     f"| {per_item(t)} | {peer_allocations} | {goal} | {met} |")
    return "\n".join(lines)


def allocation_table(results):
    lines = ["| benchmark | operator new calls per operation | message bytes |",
             "|---|---:|---:|"]
    for name, r in results.items():
        if "error" in r or "allocs_per_op" not in r or name.startswith(
                ("round_trip", "host", "events", "textures", "typed")):
            continue
        lines.append(f"| {name} | {fmt(r['allocs_per_op'], 1)} "
                     f"| {int(round(r.get('message_bytes', 0)))} |")
    return "\n".join(lines)


# The frame-texture rows: label, what is measured, the floor that does the same copy or drawing
# as a texture must (three buffers in turn while the raster thread pulls), the lone floor (the
# copy or drawing into one hot buffer with nothing else running), and the target. A time ratio
# (lower is better) for the first two rows; the whole path is a rate ratio against two memcpys.
TEXTURE_ROWS = [
    ("publish a 1920x1080 frame while the host pulls: time ÷ one memcpy", "publish",
     "memcpy_pulled", "memcpy", 1.1),
    ("the fill form: time ÷ drawing the same frame", "publish_fill", "draw_pulled", "draw", 1.05),
]
WHOLE_PATH_TARGET = 0.8
# The whole path, publish to the engine's copy: label, what is measured, the least plugin's run.
WHOLE_PATH_ROWS = [
    ("publish to pulled copy, one frame at a time: frames/s ÷ two memcpys", "whole_path",
     "whole_path_least"),
    ("publish to pulled copy, frames streamed from a worker: frames/s ÷ two memcpys",
     "whole_path_stream", "whole_path_stream_least"),
]


def texture_table(results):
    def name(key):
        return f"textures/1080p/{key}/real_time"

    def cost(floor, measured, key):
        # Time of measured ÷ time of floor.
        r = ratio(results, name(measured), name(floor), key)
        return r

    def within(value, target):
        return "n/a" if value is None else "met" if value <= target else "**missed**"

    lines = [
        "| path | ÷ floor with the pull (wall clock) | same, fastest repetitions "
        "| same, publishing thread's CPU time | ÷ lone floor (wall clock) "
        "| same, fastest repetitions | allocations per frame | target "
        "| against the floor with the pull | against the lone floor |",
        "|---|---:|---:|---:|---:|---:|---:|---|---|---|",
    ]
    for label, measured, pulled, lone, target in TEXTURE_ROWS:
        if name(measured) not in results:
            continue
        to_pulled = cost(pulled, measured, "real_ns")
        to_lone = cost(lone, measured, "real_ns")
        allocations = results[name(measured)].get("allocs_per_op")
        lines.append(f"| {label} | {fmt(to_pulled)} | {fmt(cost(pulled, measured, 'min_real_ns'))} "
                     f"| {fmt(cost(pulled, measured, 'cpu_ns'))} | {fmt(to_lone)} "
                     f"| {fmt(cost(lone, measured, 'min_real_ns'))} "
                     f"| {'—' if allocations is None else fmt(allocations, 1)} "
                     f"| ≤ {target} | {within(to_pulled, target)} | {within(to_lone, target)} |")
    # The whole path is a rate: frames/s ÷ the floor's, the floors being the least plugin on the
    # same path and two memcpys of the frame with nothing else running.
    def rate(floor, measured, key):
        return (ratio(results, name(floor), name(measured), key)
                if name(floor) in results and name(measured) in results else None)

    for label, measured, least in WHOLE_PATH_ROWS:
        if name(measured) not in results:
            continue
        to_least = rate(least, measured, "real_ns")
        lone = rate("two_memcpys", measured, "real_ns")
        lines.append(f"| {label} | {fmt(to_least)} | {fmt(rate(least, measured, 'min_real_ns'))} "
                     f"| — | {fmt(lone)} | {fmt(rate('two_memcpys', measured, 'min_real_ns'))} "
                     f"| — | ≥ {WHOLE_PATH_TARGET} | {verdict(to_least, WHOLE_PATH_TARGET)} "
                     f"| {verdict(lone, WHOLE_PATH_TARGET)} |")
    turns = rate("two_memcpys", "two_memcpys_turns", "real_ns")
    if turns is not None:
        lines.append(f"| the two copies through three buffers in turn, on one thread: "
                     f"frames/s ÷ two memcpys | — | — | — | {fmt(turns)} "
                     f"| {fmt(rate('two_memcpys', 'two_memcpys_turns', 'min_real_ns'))} | — | — "
                     f"| | |")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    context, results, how = load(sys.argv[1])
    errors = [(n, r["error"]) for n, r in results.items() if "error" in r]
    cvs = sorted(((r["cv"], n) for n, r in results.items() if r.get("cv") is not None),
                 reverse=True)
    print(f"Ratios of CPU time per operation ({how}); above 1 means ours is faster. "
          f"{context.get('num_cpus', '?')} CPUs; payload seed {context.get('payload_seed', '?')}; "
          f"the Google Benchmark library itself was built as "
          f"{context.get('library_build_type', '?')} (the measured code is built with -O2).")
    if cvs:
        median_cv = cvs[len(cvs) // 2][0]
        print(f"Noise: the CPU time of a benchmark varied between its repetitions by "
              f"{median_cv:.0%} (coefficient of variation) in the median case and by "
              f"{cvs[0][0]:.0%} at most ({cvs[0][1]}).")
    print()
    print("### Codec: ours against the MessagePack peers")
    print()
    print(codec_table(results))
    print()
    print("### P2 and P5: decoding against the value types' floor")
    print()
    print(floor_table(results))
    print()
    print("### P3 and P4: ours against the physical limit")
    print()
    print(blob_table(results))
    print()
    print('### Round trip of "getPlatformVersion" through the headless host')
    print()
    print(round_trip_table(results))
    print()
    print("### Events of an event channel against method-call replies of the same value")
    print()
    print(event_table(results))
    print()
    print("### Events from worker threads against events from the platform thread")
    print()
    print(worker_table(results))
    print()
    print("### Frames through FrameTexture and the host's raster thread")
    print()
    print(texture_table(results))
    print()
    print("### The typed path against its peers (throughput ratios, above 1: typed is faster)")
    print()
    print(typed_table(results))
    print()
    print("### Allocations of ours and nlohmann (msgpack-c allocates with malloc, not counted)")
    print()
    print(allocation_table(results))
    for name, message in errors:
        print(f"\nERROR in {name}: {message}")
    # A missed target is information about speed; a broken guard is a fault, as is an error.
    broken = broken_guards(results)
    for line in broken:
        print(f"\nGUARD BROKEN: {line}")
    if errors or broken:
        sys.exit(1)


if __name__ == "__main__":
    main()
