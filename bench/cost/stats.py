"""Medians of the runs that bench/cost/measure printed, and the ratios of
each program to the two floors with their spread. Reads "NAME wall_us
user_us system_us maxrss_kb status round slot" lines on standard input; the
page-copying floor is the program named "floor", the whole-work floor the
one named "floor-work".

A ratio is the ratio of the two medians. Its spread comes from the rounds
themselves: the rounds are drawn again with replacement (the same rounds for
both programs, so a slow stretch of the machine weighs on both) and the ratio
of the medians taken each time; "lo-hi" is the 5th to 95th percentile of
those ratios. A ratio whose spread holds 1.00 does not tell the two apart.

  stats.py [--against NAME]...   # further columns: CPU and memory / NAME
"""

import random
import statistics
import sys

RESAMPLES = 1000


def ratio(value, base):
    return value / base if base else float("nan")


def spread(runs, name, base, field):
    """5th and 95th percentile of median(name) / median(base) over rounds
    drawn again with replacement."""
    if name not in runs or base not in runs:
        return float("nan"), float("nan")
    mine = runs[name]
    theirs = runs[base]
    rounds = sorted(set(mine) & set(theirs))
    if not rounds:
        return float("nan"), float("nan")
    draw = random.Random(23)
    ratios = []
    for _ in range(RESAMPLES):
        picked = [draw.choice(rounds) for _ in rounds]
        top = statistics.median(field(mine[r]) for r in picked)
        bottom = statistics.median(field(theirs[r]) for r in picked)
        ratios.append(ratio(top, bottom))
    ratios.sort()
    return ratios[int(0.05 * RESAMPLES)], ratios[int(0.95 * RESAMPLES) - 1]


def cpu(row):
    return row[1] + row[2]


def rss(row):
    return row[3]


def main(argv):
    against = []
    while argv:
        if argv[0] == "--against" and len(argv) > 1:
            against.append(argv[1])
            argv = argv[2:]
        else:
            print("usage: stats.py [--against NAME]...", file=sys.stderr)
            return 2
    runs = {}  # name -> round -> (wall, user, system, rss, status)
    order = []
    for line in sys.stdin:
        fields = line.split()
        name = fields[0]
        wall, user, system, peak, status = map(int, fields[1:6])
        round_number = int(fields[6]) if len(fields) > 6 else len(runs.get(name, {}))
        if name not in runs:
            runs[name] = {}
            order.append(name)
        runs[name][round_number] = (wall, user, system, peak, status)
    medians = {}
    for name in order:
        rows = list(runs[name].values())
        medians[name] = {
            "runs": len(rows),
            "failed": sum(1 for r in rows if r[4] != 0),
            "wall_ms": statistics.median(r[0] for r in rows) / 1000,
            "user_ms": statistics.median(r[1] for r in rows) / 1000,
            "system_ms": statistics.median(r[2] for r in rows) / 1000,
            "cpu_ms": statistics.median(cpu(r) for r in rows) / 1000,
            "cpu_p90_ms": statistics.quantiles([cpu(r) for r in rows], n=10)[-1] / 1000,
            "maxrss_kb": statistics.median(r[3] for r in rows),
        }
    floor = medians.get("floor", {})
    work = medians.get("floor-work", {})
    print("%-24s %5s %8s %8s %8s %8s %8s %7s %6s %6s %16s %16s" % (
        "program", "runs", "wall ms", "user ms", "sys ms", "cpu ms", "cpu p90", "peak KB",
        "cpu/fl", "mem/fl", "cpu/wk (lo-hi)", "mem/wk (lo-hi)"))
    for name in order:
        m = medians[name]
        cpu_lo, cpu_hi = spread(runs, name, "floor-work", cpu)
        mem_lo, mem_hi = spread(runs, name, "floor-work", rss)
        print("%-24s %5d %8.2f %8.3f %8.3f %8.3f %8.3f %7d %6.2f %6.2f %5.2f %4.2f-%4.2f "
              "%5.2f %4.2f-%4.2f" % (
                  name, m["runs"], m["wall_ms"], m["user_ms"], m["system_ms"], m["cpu_ms"],
                  m["cpu_p90_ms"], m["maxrss_kb"],
                  ratio(m["cpu_ms"], floor.get("cpu_ms")),
                  ratio(m["maxrss_kb"], floor.get("maxrss_kb")),
                  ratio(m["cpu_ms"], work.get("cpu_ms")), cpu_lo, cpu_hi,
                  ratio(m["maxrss_kb"], work.get("maxrss_kb")), mem_lo, mem_hi))
        if m["failed"]:
            print("  %d runs of %s ended with a non-zero status" % (m["failed"], name))
    print("cpu/fl, mem/fl: against the page-copying floor; cpu/wk, mem/wk: against the "
          "whole-work floor, lo-hi the 5th-95th percentile of the ratio over resampled rounds")
    for base in against:
        if base not in medians:
            print("no program named %s" % base)
            continue
        print()
        print("against %s:" % base)
        for name in order:
            if name == base:
                continue
            m = medians[name]
            cpu_lo, cpu_hi = spread(runs, name, base, cpu)
            mem_lo, mem_hi = spread(runs, name, base, rss)
            print("  %-22s cpu %5.3f (%5.3f-%5.3f)  mem %5.3f (%5.3f-%5.3f)" % (
                name, ratio(m["cpu_ms"], medians[base]["cpu_ms"]), cpu_lo, cpu_hi,
                ratio(m["maxrss_kb"], medians[base]["maxrss_kb"]), mem_lo, mem_hi))
    return 1 if any(m["failed"] for m in medians.values()) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
