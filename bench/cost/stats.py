"""Medians of the runs that bench/cost/measure printed, and the ratios of
each program to the two floors. Reads "NAME wall_us user_us system_us
maxrss_kb status" lines on standard input; the page-copying floor is the
program named "floor", the whole-work floor the one named "floor-work"."""

import statistics
import sys


def ratio(value, base):
    return value / base if base else float("nan")


def main():
    runs = {}
    order = []
    for line in sys.stdin:
        name, wall, user, system, rss, status = line.split()
        if name not in runs:
            runs[name] = []
            order.append(name)
        runs[name].append((int(wall), int(user), int(system), int(rss), int(status)))
    medians = {}
    for name in order:
        rows = runs[name]
        bad = sum(1 for r in rows if r[4] != 0)
        medians[name] = {
            "runs": len(rows),
            "failed": bad,
            "wall_ms": statistics.median(r[0] for r in rows) / 1000,
            "user_ms": statistics.median(r[1] for r in rows) / 1000,
            "system_ms": statistics.median(r[2] for r in rows) / 1000,
            "cpu_ms": statistics.median(r[1] + r[2] for r in rows) / 1000,
            "cpu_p90_ms": statistics.quantiles([r[1] + r[2] for r in rows], n=10)[-1] / 1000,
            "maxrss_kb": statistics.median(r[3] for r in rows),
        }
    floor = medians.get("floor", {})
    work = medians.get("floor-work", {})
    print("%-24s %5s %9s %9s %9s %9s %9s %8s %7s %7s %7s %7s" % (
        "program", "runs", "wall ms", "user ms", "sys ms", "cpu ms", "cpu p90", "peak KB",
        "cpu/fl", "mem/fl", "cpu/wk", "mem/wk"))
    for name in order:
        m = medians[name]
        print("%-24s %5d %9.2f %9.3f %9.3f %9.3f %9.3f %8d %7.2f %7.2f %7.2f %7.2f" % (
            name, m["runs"], m["wall_ms"], m["user_ms"], m["system_ms"], m["cpu_ms"],
            m["cpu_p90_ms"], m["maxrss_kb"],
            ratio(m["cpu_ms"], floor.get("cpu_ms")), ratio(m["maxrss_kb"], floor.get("maxrss_kb")),
            ratio(m["cpu_ms"], work.get("cpu_ms")), ratio(m["maxrss_kb"], work.get("maxrss_kb"))))
        if m["failed"]:
            print("  %d runs of %s ended with a non-zero status" % (m["failed"], name))
    print("cpu/fl, mem/fl: against the page-copying floor; cpu/wk, mem/wk: against the "
          "whole-work floor")
    return 1 if any(m["failed"] for m in medians.values()) else 0


if __name__ == "__main__":
    sys.exit(main())
