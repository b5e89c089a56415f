#!/usr/bin/env python3
"""Medians of bench/show_bench.sh's measurements and its targets: kvmail-cli show (text and
--json) at most 0.6 x gmime_peer's wall time on every input, its slowest round at most 1.3 x
its fastest, and its peak memory over that of a process that only starts at most 1.2 x the
message (the folder's files excepted). Exits 1 when a target is missed.

    show_report.py WORK_DIR FOLDER_FILES "INPUT..." "SIZE..."
WORK_DIR holds one file per side and input ("text.qp_html_20mb"), a line "<wall s> <peak KiB>"
per round; SIZE is the file's size in bytes (for the folder, its largest file; 0 for start)."""
import statistics
import sys


def main():
    work, folder_files = sys.argv[1], sys.argv[2]
    inputs, sizes = sys.argv[3].split(), [int(s) for s in sys.argv[4].split()]

    def read(side, name):
        with open(f"{work}/{side}.{name}") as f:
            rows = [line.split() for line in f]
        walls = [float(r[0]) for r in rows]
        read.spread[(side, name)] = max(walls) / min(walls)
        return (statistics.median(walls),
                statistics.median(int(r[1]) for r in rows) / 1024, len(rows))
    read.spread = {}

    start = {"text": read("text", "start")[1], "gmime": read("gmime", "start")[1]}
    start["json"] = start["text"]
    print(f"rounds: {read('text', 'start')[2]}; folder: {folder_files} files, one process each "
          "(MB: its largest file); x: peak / size, then (peak - peak of a process that only "
          "starts) / size")
    print(f"{'input':<16} {'MB':>6} {'text s':>7} {'json s':>7} {'GMime s':>7} {'text/G':>6} "
          f"{'json/G':>6} {'spread':>6} {'text MiB':>8} {'json MiB':>8} {'GMime MiB':>9} {'text x':>11} {'json x':>11}")
    missed = []
    for name, size in zip(inputs, sizes):
        tt, tm, _ = read("text", name)
        gt, gm, _ = read("gmime", name)
        jt, jm, _ = (tt, tm, 0) if name == "start" else read("json", name)

        def x(side, peak):
            if not size:
                return "-"
            return f"{peak * 2**20 / size:.2f} {(peak - start[side]) * 2**20 / size:.2f}"

        spread = max(read.spread.get((s, name), 1.0) for s in ("text", "json"))
        print(f"{name:<16} {size / 1e6:>6.1f} {tt:>7.3f} {jt:>7.3f} {gt:>7.3f} {tt / gt:>6.2f} "
              f"{jt / gt:>6.2f} {spread:>6.2f} {tm:>8.1f} {jm:>8.1f} {gm:>9.1f} {x('text', tm):>11} {x('json', jm):>11}")
        if name == "start":
            continue
        if spread > 1.3:
            missed.append(f"{name}: slowest round {spread:.2f} x the fastest")
        if max(tt, jt) > 0.6 * gt:
            missed.append(f"{name}: time {max(tt, jt) / gt:.2f} x GMime")
        # One process per folder file: each message is smaller than the code a process pages
        # in, so the folder's peak is shown but not held to the target.
        over = max(tm - start["text"], jm - start["json"]) * 2**20 / size
        if name != "folder" and over > 1.2:
            missed.append(f"{name}: peak over the process start {over:.2f} x the message")
    for m in missed:
        print("missed:", m)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
