#!/usr/bin/env python3
"""Draws the library's lead over its strongest peers from the benchmark
suite's JSON output (tarvo_bench --benchmark_repetitions=N
--benchmark_out=FILE --benchmark_out_format=json), of one run or several:
one line per ratio, the median over all their repetitions, with a bar from
the lowest to the highest, over the number of items, on a log scale; above 1
the library is faster. Prints the same figures as Markdown tables, median
(min-max), for the docs.

  plot_bench.py OUT_PNG BENCH_JSON...
"""
import json
import statistics
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import NullFormatter, ScalarFormatter  # noqa: E402

# (benchmark, counter, label); the ratios are peer time / library time.
LINES = [
    ("BM_Load", "lead_arena", "load vs yyjson + arena store"),
    ("BM_Load", "lead_simdjson", "load vs simdjson DOM + arena store"),
    ("BM_Load", "lead_views", "load vs yyjson + views (document kept)"),
    ("BM_IsWishedHit", "lead_arena", "hit lookups vs the arena store"),
    ("BM_IsWishedMiss", "lead_arena", "miss lookups vs the arena store"),
    ("BM_Export/realistic", "lead_one_block", "export vs one-block writer, ASCII texts"),
    ("BM_Export/realistic", "lead_kept", "export vs one-block writer, size kept, ASCII"),
    ("BM_Export/escaped", "lead_one_block", "export vs one-block writer, escaped texts"),
    ("BM_Export/escaped", "lead_kept", "export vs one-block writer, size kept, escaped"),
    ("BM_Export/non_ascii", "lead_one_block", "export vs one-block writer, non-ASCII texts"),
    ("BM_Export/non_ascii", "lead_kept", "export vs one-block writer, size kept, non-ASCII"),
    ("BM_Export/varied", "lead_one_block", "export vs one-block writer, varied texts"),
    ("BM_Export/varied", "lead_kept", "export vs one-block writer, size kept, varied"),
]
# Costs against a floor, library time / floor time (not drawn).
FLOORS = [
    ("BM_Load", "x_parse", "load ÷ `yyjson_read`"),
    ("BM_Export/realistic", "x_parse", "export ÷ `yyjson_read` of the response"),
    ("BM_Export/realistic", "x_memcpy", "export ÷ a fresh block and `memcpy` of its text"),
    ("BM_Export/escaped", "x_memcpy", "the same, escaped texts"),
    ("BM_Export/non_ascii", "x_memcpy", "the same, non-ASCII texts"),
    ("BM_Export/varied", "x_memcpy", "the same, varied texts"),
]

# Times, ns an item or a lookup (not drawn).
TIMES = [
    ("BM_Export/realistic", "ns_library", "export, the library"),
    ("BM_Export/realistic", "ns_one_block", "export, the one-block writer"),
    ("BM_Export/realistic", "ns_kept", "export, the one-block writer, its size kept"),
    ("BM_Export/escaped", "ns_library", "export of escaped texts, the library"),
    ("BM_Export/escaped", "ns_one_block", "export of escaped texts, the one-block writer"),
    ("BM_Export/escaped", "ns_kept", "export of escaped texts, the one-block writer, its size kept"),
    ("BM_Export/non_ascii", "ns_library", "export of non-ASCII texts, the library"),
    ("BM_Export/non_ascii", "ns_one_block", "export of non-ASCII texts, the one-block writer"),
    ("BM_Export/non_ascii", "ns_kept", "export of non-ASCII texts, the one-block writer, its size kept"),
    ("BM_Export/varied", "ns_library", "export of varied texts, the library"),
    ("BM_Export/varied", "ns_one_block", "export of varied texts, the one-block writer"),
    ("BM_IsWishedHit", "ns_library", "hit, the library"),
    ("BM_IsWishedHit", "ns_arena", "hit, the arena store"),
    ("BM_IsWishedMiss", "ns_library", "miss, the library"),
    ("BM_IsWishedMiss", "ns_arena", "miss, the arena store"),
]

# The heap each store keeps after a load, bytes an item (not drawn).
KEPT = [
    ("BM_Kept", "B_library", "the library"),
    ("BM_Kept", "B_arena", "the arena store (the simdjson one alike)"),
    ("BM_Kept", "B_views", "the views store, its document included"),
]


def repetitions(runs):
    """(benchmark, counter) -> {items: [value of each repetition]}"""
    values = defaultdict(lambda: defaultdict(list))
    for r in runs:
        if r.get("run_type") != "iteration":
            continue
        # BM_Name[/capture]/items[/more]
        parts = r["run_name"].split("/")
        at = next((i for i, p in enumerate(parts) if p.isdigit()), None)
        if at is None:
            continue
        name, arg = "/".join(parts[:at]), parts[at]
        for key, value in r.items():
            if isinstance(value, (int, float)):
                values[(name, key)][int(arg)].append(value)
    return values


def cell(vals):
    digits = 1 if statistics.median(vals) >= 10 else 2
    return f"{statistics.median(vals):.{digits}f} ({min(vals):.{digits}f}–{max(vals):.{digits}f})"


def table(values, rows, head):
    sizes = sorted({n for bench, counter, _ in rows for n in values[(bench, counter)]})
    out = [f"| {head} | " + " | ".join(f"{n:,}" for n in sizes) + " |",
           "|---|" + "---:|" * len(sizes)]
    for bench, counter, label in rows:
        series = values[(bench, counter)]
        out.append(f"| {label} | " + " | ".join(cell(series[n]) if n in series else ""
                                               for n in sizes) + " |")
    return "\n".join(out)


def main():
    out, sources = sys.argv[1], sys.argv[2:]
    runs = []
    for src in sources:
        with open(src, encoding="utf-8") as f:
            runs += json.load(f)["benchmarks"]
    values = repetitions(runs)
    print(table(values, LINES, "peer ÷ library, median (min–max)"))
    print()
    print(table(values, FLOORS, "library ÷ floor, median (min–max)"))
    print()
    print(table(values, TIMES, "ns an item or lookup, median (min–max)"))
    print()
    print(table(values, KEPT, "kept after a load, bytes an item"))
    fig, ax = plt.subplots(figsize=(11, 5), dpi=110)
    ax.set_prop_cycle(color=plt.cm.tab20.colors)  # a colour for each line
    for bench, counter, label in LINES:
        series = sorted(values[(bench, counter)].items())
        if not series:
            continue
        xs = [n for n, _ in series]
        mid = [statistics.median(v) for _, v in series]
        lo = [m - min(v) for m, (_, v) in zip(mid, series)]
        hi = [max(v) - m for m, (_, v) in zip(mid, series)]
        ax.errorbar(xs, mid, yerr=[lo, hi], marker="o", capsize=3, label=label,
                    linestyle="--" if "size kept" in label else "-")
    ax.axhline(1.0, color="black", linewidth=0.8, linestyle="--")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.yaxis.set_major_formatter(ScalarFormatter())
    ax.yaxis.set_minor_formatter(NullFormatter())
    ax.set_yticks([0.75, 1, 1.25, 1.5, 2, 3, 4])
    ax.set_xlabel("items")
    ax.set_ylabel("peer time / library time (above 1: library faster)")
    ax.set_title("The library against its strongest peers (median, min–max)")
    ax.grid(True, which="both", linewidth=0.3)
    ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1.0))
    fig.tight_layout()
    fig.savefig(out)


if __name__ == "__main__":
    main()
