#!/usr/bin/env python3
"""Runs benchmarks of one program side by side and prints the ratio of each pair's times.

    bench/compare.py build/bench/bin/bench_library_load BM_LoadIntoTree$=BM_RapidJsonDom [more pairs]

Each pair is SUBJECT=REFERENCE (regular expressions matching one benchmark each). On a machine that others
share, a figure taken minutes after its reference is judged against a different machine, and the first
iterations over a fresh heap pay for its pages; so the repetitions of all the named benchmarks are run
interleaved in a random order after a warm-up, and the ratio is taken of the medians of the CPU times (or
of the real times with --real, for programs where threads, sockets or a child process take part). The
spread printed beside each median is the range of the middle half of the repetitions.
"""

import argparse
import json
import re
import statistics
import subprocess
import sys


UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def readable_unit(seconds):
    """The largest unit in which the figure is at least 1."""
    for unit in ("s", "ms", "us"):
        if seconds >= UNIT_SECONDS[unit]:
            return unit
    return "ns"


def quartiles(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 4], ordered[(3 * len(ordered)) // 4]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("pairs", nargs="+", metavar="SUBJECT=REFERENCE")
    parser.add_argument("--repetitions", type=int, default=9)
    parser.add_argument("--warmup", type=float, default=0.3, help="seconds of warm-up per benchmark")
    parser.add_argument("--min-time", type=float, default=0.3, help="seconds per repetition")
    parser.add_argument("--real", action="store_true", help="compare real instead of CPU time")
    arguments = parser.parse_args()

    pairs = [pair.split("=", 1) for pair in arguments.pairs]
    if any(len(pair) != 2 for pair in pairs):
        parser.error("each pair is SUBJECT=REFERENCE")
    names = sorted({name for pair in pairs for name in pair})
    command = [
        arguments.program,
        "--benchmark_filter=" + "|".join("(" + name + ")" for name in names),
        "--benchmark_repetitions=%d" % arguments.repetitions,
        "--benchmark_enable_random_interleaving=true",
        "--benchmark_min_warmup_time=%g" % arguments.warmup,
        "--benchmark_min_time=%g" % arguments.min_time,
        "--benchmark_format=json",
    ]
    run = subprocess.run(command, stdout=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit("%s failed with %d" % (arguments.program, run.returncode))
    field = "real_time" if arguments.real else "cpu_time"
    times = {}
    for benchmark in json.loads(run.stdout)["benchmarks"]:
        if benchmark.get("run_type") != "iteration":
            continue
        if benchmark.get("error_occurred"):
            sys.exit("%s: %s" % (benchmark["name"], benchmark.get("error_message", "failed")))
        # One unit for every figure, so that a pair timed in different units still compares.
        times.setdefault(benchmark["run_name"], []).append(benchmark[field] * UNIT_SECONDS[benchmark["time_unit"]])

    def find(pattern):
        matching = [name for name in times if re.search(pattern, name)]
        if len(matching) != 1:
            sys.exit("%r matches %s" % (pattern, matching or "no benchmark"))
        return matching[0], times[matching[0]]

    for subject, reference in pairs:
        subjectName, subjectTimes = find(subject)
        referenceName, referenceTimes = find(reference)
        unit = readable_unit(min(statistics.median(subjectTimes), statistics.median(referenceTimes)))
        scale = UNIT_SECONDS[unit]
        subjectTimes = [value / scale for value in subjectTimes]
        referenceTimes = [value / scale for value in referenceTimes]
        ratio = statistics.median(subjectTimes) / statistics.median(referenceTimes)
        low, high = quartiles(subjectTimes)
        referenceLow, referenceHigh = quartiles(referenceTimes)
        print("%-45s %9.2f %s [%.2f-%.2f]  %-35s %9.2f %s [%.2f-%.2f]  ratio %.2f" % (
            subjectName, statistics.median(subjectTimes), unit, low, high, referenceName,
            statistics.median(referenceTimes), unit, referenceLow, referenceHigh, ratio))
    return 0


if __name__ == "__main__":
    sys.exit(main())
