#!/usr/bin/env python3
"""Search as a process: kvmail-cli search beside notmuch search and mu find.

  bench/search_bench.py --cli BUILD/cli/kvmail-cli --maildir DIR [--work DIR] [--reps N]

Fifty queries of the search language (words, Chinese words, phrases, from:, to:, subject:,
attachments, flags, date ranges, combinations), each mapped to the peers' own syntax, run as
processes on the same Maildir in one run. Each query's time is the median of N runs (default 5)
after one warm-up round of every query and program; the report gives each program's median
and 95th percentile over the queries, and per query the ratio of kvmail's time to the faster
peer's. Every program writes its whole result to a pipe that the script reads.

The indexes live under --work (default /tmp/kvmail-search-bench): kvmail's in XDG_CACHE_HOME,
notmuch's database (with Xapian's CJK n-grams, XAPIAN_CJK_NGRAM=1, at indexing and at search)
and mu's store. Each is built when missing, and the build time is printed.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

# (kvmail, notmuch, mu), in the words of bench/index_gen.py's mail. A plain word also finds the
# words it begins, so the peers get "word*"; Chinese words go to them as they are (mu 1.8 has
# no CJK n-grams, so it finds a Chinese word only where it stands alone: its counts differ).
QUERIES = [
    ("report", "report*", "report*"),
    ("deliver", "deliver*", "deliver*"),
    ("meeting", "meeting*", "meeting*"),
    ("budget", "budget*", "budget*"),
    ("invoice", "invoice*", "invoice*"),
    ("schedule", "schedule*", "schedule*"),
    ("customer", "customer*", "customer*"),
    ("travel", "travel*", "travel*"),
    ("analysis", "analysis*", "analysis*"),
    ("REPORT", "report*", "report*"),
    ("报告", "报告", "报告"),
    ("季度", "季度", "季度"),
    ("季度报告", "季度报告", "季度报告"),
    ("会议", "会议", "会议"),
    ("预算", "预算", "预算"),
    ("服务器", "服务器", "服务器"),
    ("合同", "合同", "合同"),
    ("北京", "北京", "北京"),
    ('"quarterly report"', '"quarterly report"', '"quarterly report"'),
    ('"project release"', '"project release"', '"project release"'),
    ('"会议 纪要"', '"会议 纪要"', '"会议 纪要"'),
    ("from:alice", "from:alice*", "from:alice*"),
    ("from:smith", "from:smith*", "from:smith*"),
    ("from:林伟", "from:林伟", "from:林伟"),
    ("from:example.cn", "from:example.cn", "from:example.cn"),
    ("to:team1", "to:team1*", "to:team1*"),
    ("subject:report", "subject:report*", "subject:report*"),
    ("subject:季度", "subject:季度", "subject:季度"),
    ("has:attachment", "tag:attachment", "flag:attach"),
    ("attachment:report", "attachment:report*", "file:report*"),
    ("attachment:报告", "attachment:报告", "file:报告*"),
    ("is:unread", "tag:unread", "flag:unread"),
    ("is:flagged", "tag:flagged", "flag:flagged"),
    ("date:2026-03", "date:2026-03-01..2026-03-31", "date:20260301..20260331"),
    ("date:2025-06..2025-08", "date:2025-06-01..2025-08-31", "date:20250601..20250831"),
    ("date:..2025-02", "date:..2025-02-28", "date:..20250228"),
    ("date:2025-12-24", "date:2025-12-24", "date:20251224..20251224"),
    ("date:2026", "date:2026-01-01..2026-12-31", "date:20260101..20261231"),
    ("date:6m", "date:6months..", "date:6m.."),
    ("report has:attachment", "report* AND tag:attachment", "report* AND flag:attach"),
    ("from:alice date:2026", "from:alice* AND date:2026-01-01..2026-12-31",
     "from:alice* AND date:20260101..20261231"),
    ("季度报告 OR budget", "季度报告 OR budget*", "季度报告 OR budget*"),
    ("meeting -is:read", "meeting* AND tag:unread", "meeting* AND flag:unread"),
    ("(report OR 报告) NOT has:attachment", "(report* OR 报告) AND NOT tag:attachment",
     "(report* OR 报告) AND NOT flag:attach"),
    ("-report", "NOT report*", "NOT report*"),
    ("invoice is:flagged", "invoice* AND tag:flagged", "invoice* AND flag:flagged"),
    ("报告 date:2025-01..2025-06", "报告 AND date:2025-01-01..2025-06-30",
     "报告 AND date:20250101..20250630"),
    ("subject:report OR attachment:report", "subject:report* OR attachment:report*",
     "subject:report* OR file:report*"),
    ("from:alice OR from:林伟", "from:alice* OR from:林伟", "from:alice* OR from:林伟"),
    ("(会议 OR meeting) (预算 OR budget)", "(会议 OR meeting*) AND (预算 OR budget*)",
     "(会议 OR meeting*) AND (预算 OR budget*)"),
]


def run(cmd, env):
    """Seconds the process took and the lines it wrote."""
    start = time.perf_counter()
    p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    # mu find says "no matches" with status 4.
    if p.returncode != 0 and not (cmd[0] == "mu" and p.returncode == 4):
        sys.exit(f"search_bench: {' '.join(cmd)} failed ({p.returncode}): "
                 f"{p.stderr.decode(errors='replace').strip()}")
    return took, p.stdout.count(b"\n")


def p95(values):
    s = sorted(values)
    return s[min(len(s) - 1, max(0, round(0.95 * len(s)) - 1))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--maildir", required=True)
    ap.add_argument("--work", default="/tmp/kvmail-search-bench")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--limit", type=int, default=0,
                    help="the newest N results only (notmuch --limit, mu --maxnum --reverse)")
    ap.add_argument("--kvmail-only", action="store_true",
                    help="time kvmail-cli alone (to compare two builds)")
    ap.add_argument("--peers", default="notmuch,mu",
                    help="the peers to run beside kvmail-cli, of notmuch and mu")
    a = ap.parse_args()
    maildir = str(Path(a.maildir).resolve())
    work = Path(a.work)
    work.mkdir(parents=True, exist_ok=True)

    env = dict(os.environ)
    env["XDG_CACHE_HOME"] = str(work / "cache")
    env["NOTMUCH_CONFIG"] = str(work / "notmuch-config")
    env["XAPIAN_CJK_NGRAM"] = "1"
    muhome = str(work / "mu")

    (work / "notmuch-config").write_text(
        f"[database]\npath={work / 'notmuch-db'}\nmail_root={maildir}\n"
        "[user]\nname=Bench\nprimary_email=bench@example.com\n"
        "[new]\ntags=unread;inbox;\n[search]\nexclude_tags=\n"
        "[maildir]\nsynchronize_flags=true\n")
    builds = [
        ("kvmail", work / "cache" / "kvmail", [[a.cli, "index", "--maildir", maildir]]),
        ("notmuch", work / "notmuch-db", [["notmuch", "new", "--quiet"]]),
        ("mu", work / "mu", [["mu", "init", f"--muhome={muhome}", f"--maildir={maildir}"],
                             ["mu", "index", f"--muhome={muhome}", "--quiet"]]),
    ]
    peers = set() if a.kvmail_only else set(a.peers.split(","))
    for name, marker, cmds in builds:
        if marker.exists() or (name != "kvmail" and name not in peers):
            continue
        if name == "notmuch":
            marker.mkdir(parents=True)
        start = time.perf_counter()
        for cmd in cmds:
            subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
        print(f"{name}: index built in {time.perf_counter() - start:.1f} s")

    lim = {"kvmail": [], "notmuch": [], "mu": []}
    if a.limit:
        lim = {"kvmail": ["--limit", str(a.limit)], "notmuch": [f"--limit={a.limit}"],
               "mu": [f"--maxnum={a.limit}", "--sortfield=date", "--reverse"]}
    programs = {
        "kvmail": lambda q: [a.cli, "search", *lim["kvmail"], "--maildir", maildir, q[0]],
        "notmuch": lambda q: ["notmuch", "search", *lim["notmuch"], q[1]],
        "notmuch-files": lambda q: ["notmuch", "search", "--output=files", *lim["notmuch"],
                                    q[1]],
        "mu": lambda q: ["mu", "find", f"--muhome={muhome}", *lim["mu"], q[2]],
    }
    programs = {n: p for n, p in programs.items()
                if n == "kvmail" or n.split("-")[0] in peers}
    for q in QUERIES:  # warm-up: every index in the page cache
        for cmd in programs.values():
            run(cmd(q), env)
    times = {name: [] for name in programs}
    lines = {name: [] for name in programs}
    for q in QUERIES:
        samples = {name: [] for name in programs}
        counts = {}
        for _ in range(a.reps):  # the programs take turns, so noise falls on all alike
            for name, cmd in programs.items():
                took, counts[name] = run(cmd(q), env)
                samples[name].append(took)
        for name in programs:
            times[name].append(statistics.median(samples[name]) * 1000)
            lines[name].append(counts[name])

    names = list(programs)
    peers = [n for n in names if n != "kvmail"]
    print(f"\n{len(QUERIES)} queries on {maildir}, median of {a.reps} runs each, ms"
          + (f", at most {a.limit} results" if a.limit else ", every result") + "\n")
    print("| query | " + " | ".join(names) + (" | kvmail ÷ faster peer" if peers else "")
          + " | results (" + " / ".join(names) + ") |")
    print("|---|" + "---:|" * (len(names) + (1 if peers else 0)) + "---|")
    ratios = []
    for i, q in enumerate(QUERIES):
        cells = [f"{times[n][i]:.1f}" for n in names]
        # A peer that finds less than half of what kvmail finds (mu and Chinese words) did
        # other work; it is left out of the comparison for that query.
        alike = [n for n in peers if 2 * lines[n][i] >= lines["kvmail"][i]]
        if alike:
            ratios.append(times["kvmail"][i] / min(times[n][i] for n in alike))
            cells.append(f"{ratios[-1]:.2f}")
        elif peers:
            cells.append("–")
        print(f"| `{q[0]}` | " + " | ".join(cells) + " | "
              + " / ".join(str(lines[n][i]) for n in names) + " |")
    print("\n| program | median ms | p95 ms |\n|---|---:|---:|")
    for name in names:
        print(f"| {name} | {statistics.median(times[name]):.1f} | {p95(times[name]):.1f} |")
    if peers:
        faster = min(peers, key=lambda n: p95(times[n]))
        print(f"\nkvmail p95 ÷ faster peer's p95 ({faster}): "
              f"{p95(times['kvmail']) / p95(times[faster]):.2f}; per query kvmail ÷ faster "
              f"peer (finding at least half as many): median {statistics.median(ratios):.2f}, "
              f"largest {max(ratios):.2f}, over {len(ratios)} queries")

if __name__ == "__main__":
    main()
