#!/usr/bin/env python3
"""Turns a bench_mime JSON run (and its --peak-rss output) into the tables of
docs/performance.md, with each figure checked against its target."""
import json
import re
import sys

TIME_TARGETS = {  # ours / GMime wall time
    "big_mixed_100mb": 1.0,
    "parts_10000": 0.5,
    "headers_50000": 1.0,
    "folder_10000": 1.0,
}
COPY_TARGETS = {"big_mixed_100mb": 5.0}  # ours / copying the same bytes in warm memory
PAIRS = [("big_mixed_10mb", "big_mixed_100mb"), ("qp_html_2mb", "qp_html_20mb"),
         ("parts_1000", "parts_10000"), ("headers_5000", "headers_50000"),
         ("folder_1000", "folder_10000")]


def load(path, statistic):
    runs = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != statistic:
            continue
        name = "/".join(b.get("run_name", b["name"]).split("/")[:2])
        runs[name] = b
    return runs


def ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale


def main():
    runs = load(sys.argv[1], "median")
    fastest = load(sys.argv[1], "min")
    inputs = sorted({n.split("/")[0] for n in runs}, key=lambda n: list(runs).index(n + "/ours"))
    print("| input | MB | ours ms (median) | GMime ms (median) | ours / GMime | target "
          "| ours MB/s | copy ms | ours / copy | target |")
    print("|---|---:|---:|---:|---:|---|---:|---:|---:|---|")
    for name in inputs:
        o, g = runs[name + "/ours"], runs[name + "/gmime"]
        ratio = ms(o) / ms(g)
        target = TIME_TARGETS.get(name)
        verdict = "-" if target is None else ("≤ %.1f %s" % (target, "met" if ratio <= target else "MISSED"))
        mb = o["input_MB"]
        c = runs.get(name + "/copy")
        copy, per_copy, copy_verdict = "-", "-", "-"
        if c:
            copy, per_copy = "%.1f" % ms(c), "%.2f" % (ms(o) / ms(c))
            t = COPY_TARGETS.get(name)
            if t is not None:
                copy_verdict = "≤ %.1f %s" % (t, "met" if ms(o) / ms(c) <= t else "MISSED")
        print("| %s | %.1f | %.1f | %.1f | %.2f | %s | %.0f | %s | %s | %s |" % (
            name, mb, ms(o), ms(g), ratio, verdict, mb / (ms(o) / 1e3), copy, per_copy,
            copy_verdict))
    print()
    print("| growth (fastest of the repetitions) | input × | ours time × | GMime time × "
          "| ours linear (≤ 1.1 × input ×) |")
    print("|---|---:|---:|---:|---|")
    for small, big in PAIRS:
        if small + "/ours" not in fastest or big + "/ours" not in fastest:
            continue
        size = fastest[big + "/ours"]["input_MB"] / fastest[small + "/ours"]["input_MB"]
        ours = ms(fastest[big + "/ours"]) / ms(fastest[small + "/ours"])
        gm = ms(fastest[big + "/gmime"]) / ms(fastest[small + "/gmime"])
        print("| %s → %s | %.2f | %.2f | %.2f | %s |" % (
            small, big, size, ours, gm, "met" if ours <= 1.1 * size else "MISSED"))
    if len(sys.argv) > 2:
        print()
        print("| input | MB | ours peak MB | × size | GMime peak MB | × size | target (ours) |")
        print("|---|---:|---:|---:|---:|---:|---|")
        text = open(sys.argv[2]).read()
        rows, current = [], {}
        for line in text.splitlines():
            m = re.match(r"(ours|gmime)\s+(\d+)\s+(-?\d+)\s+([\d.]+)", line)
            if m:
                current[m.group(1)] = (int(m.group(2)) / 1024.0, float(m.group(4)))
            m = re.match(r"input: (\S+), ([\d.]+) MB", line)
            if m:
                rows.append((m.group(1).split("/")[-1], float(m.group(2)), current))
                current = {}
        for name, mb, r in rows:
            target = ""
            if name.startswith("big_mixed_100mb"):
                target = "≤ 2.0 %s" % ("met" if r["ours"][1] <= 2.0 else "MISSED")
            print("| %s | %.1f | %.0f | %.2f | %.0f | %.2f | %s |" % (
                name, mb, r["ours"][0], r["ours"][1], r["gmime"][0], r["gmime"][1], target))
    if len(sys.argv) > 3:
        print()
        print("| growth, one parse per new process | input × | ours ms | ours time × | GMime ms "
              "| GMime time × | ours linear |")
        print("|---|---:|---:|---:|---:|---:|---|")
        cold = {}
        for line in open(sys.argv[3]):
            f = line.split()
            if len(f) == 8 and f[0] == "cold":
                cold.setdefault((f[2], f[3], float(f[4])), {})[f[1]] = (float(f[5]), float(f[6]))
        for (small, big, size), r in cold.items():
            o, g = r["ours"], r["gmime"]
            print("| %s → %s | %.2f | %.1f → %.1f | %.2f | %.1f → %.1f | %.2f | %s |" % (
                small, big, size, o[0], o[1], o[1] / o[0], g[0], g[1], g[1] / g[0],
                "met" if o[1] / o[0] <= 1.1 * size else "MISSED"))


if __name__ == "__main__":
    main()
