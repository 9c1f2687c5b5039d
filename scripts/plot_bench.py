#!/usr/bin/env python3
"""Draws the library's lead over its peers from the benchmark suite's JSON
output (tarvo_bench --benchmark_out=FILE --benchmark_out_format=json): one
line per ratio, over the number of items, on a log scale; above 1 the
library is faster.

  plot_bench.py BENCH_JSON OUT_PNG
"""
import json
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import NullFormatter, ScalarFormatter  # noqa: E402

# (benchmark, counter) -> label
LINES = [
    ("BM_Load", "lead_yyjson_absl", "load vs yyjson + absl::flat_hash_map"),
    ("BM_Load", "lead_simdjson_absl", "load vs simdjson DOM + absl::flat_hash_map"),
    ("BM_Load", "lead_yyjson_views", "load vs yyjson + maps of views into the kept document"),
    ("BM_IsWishedHit", "lead_flat_map", "hit lookups vs absl::flat_hash_map"),
    ("BM_IsWishedMiss", "lead_flat_map", "miss lookups vs absl::flat_hash_map"),
    ("BM_Export", "lead_lean_store", "export vs the same writer on a lean store"),
]


def main():
    src, out = sys.argv[1:3]
    with open(src, encoding="utf-8") as f:
        runs = json.load(f)["benchmarks"]
    series = defaultdict(dict)
    for r in runs:
        if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "median":
            continue
        name, _, arg = r["name"].partition("/")
        arg = arg.split("/")[0].split("_")[0]
        if not arg.isdigit():
            continue
        for bench, counter, label in LINES:
            if name == bench and counter in r:
                series[label][int(arg)] = r[counter]
    fig, ax = plt.subplots(figsize=(8, 4.5), dpi=110)
    for _, _, label in LINES:
        points = sorted(series[label].items())
        if points:
            ax.plot([p[0] for p in points], [p[1] for p in points], marker="o", label=label)
    ax.axhline(1.0, color="black", linewidth=0.8, linestyle="--")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.yaxis.set_major_formatter(ScalarFormatter())
    ax.yaxis.set_minor_formatter(NullFormatter())
    ax.set_yticks([0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8])
    ax.set_xlabel("items")
    ax.set_ylabel("peer time / library time (above 1: library faster)")
    ax.set_title("The library's lead over its peers")
    ax.grid(True, which="both", linewidth=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(out)


if __name__ == "__main__":
    main()
