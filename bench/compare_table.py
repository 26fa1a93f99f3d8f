"""Prints the median figures of bench/compare.sh's runs as one table, a column per build."""
import json
import os
import sys

out, builds = sys.argv[1], sys.argv[2:]

ROWS = [
    ("BM_RegisterRead", "cpu_time", "host ns per register read", 1.0),
    ("BM_RegisterReadMaskedLinePending", "cpu_time", "  ... with a masked line pending", 1.0),
    ("BM_ContextSwitch", "s_per_switch", "host ns per context switch", 1e9),
    ("BM_BasicBlockCallback", "cpu_time", "host ns per basic-block callback", 1.0),
    ("BM_Idle", "device_s_per_wall_s", "idle: device s per wall s", 1.0),
    ("BM_Boot", "device_s_per_wall_s", "boot: device s per wall s", 1.0),
    ("BM_Boot", "reg_reads", "boot: register reads", 1.0),
    ("BM_Checksum1MiB", "device_s", "checksum 1 MiB: device s", 1.0),
    ("BM_Checksum1MiB", "device_s_per_wall_s", "checksum 1 MiB: device s per wall s", 1.0),
    ("BM_PolledUsart1MiB", "device_s", "polled USART 1 MiB: device s", 1.0),
    ("BM_PolledUsart1MiB", "device_s_per_wall_s", "polled USART 1 MiB: device s per wall s", 1.0),
    ("BM_PolledUsart1MiB", "reg_reads_per_byte", "polled USART 1 MiB: register reads per byte", 1.0),
]


def medians(n):
    found = {}
    for name in ("bench_sim_core", "bench_device"):
        path = os.path.join(out, f"{n}-{name}.json")
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        for b in data.get("benchmarks", []):
            base = b.get("run_name", b["name"]).split("/")[0]
            if b.get("error_occurred"):
                found[base] = {"error": b.get("error_message", "error")}
                continue
            if b.get("aggregate_name", "median") != "median":
                continue
            found[base] = b
    return found


cols = [medians(i + 1) for i in range(len(builds))]
print("| figure | " + " | ".join(builds) + " |")
print("|---|" + "---|" * len(builds))
for bench, key, label, scale in ROWS:
    cells = []
    for c in cols:
        b = c.get(bench)
        if b is None:
            cells.append("-")
        elif "error" in b:
            cells.append(b["error"])
        elif key in b:
            v = float(b[key]) * scale
            cells.append(f"{v:.4g}")
        else:
            cells.append("-")
    print(f"| {label} | " + " | ".join(cells) + " |")
