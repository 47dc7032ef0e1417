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
        times.setdefault(benchmark["run_name"], []).append((benchmark[field], benchmark["time_unit"]))

    def find(pattern):
        matching = [name for name in times if re.search(pattern, name)]
        if len(matching) != 1:
            sys.exit("%r matches %s" % (pattern, matching or "no benchmark"))
        values = times[matching[0]]
        return matching[0], [value for value, _ in values], values[0][1]

    for subject, reference in pairs:
        subjectName, subjectTimes, unit = find(subject)
        referenceName, referenceTimes, referenceUnit = find(reference)
        if unit != referenceUnit:
            sys.exit("%s and %s are timed in different units" % (subjectName, referenceName))
        ratio = statistics.median(subjectTimes) / statistics.median(referenceTimes)
        low, high = quartiles(subjectTimes)
        referenceLow, referenceHigh = quartiles(referenceTimes)
        print("%-45s %9.2f %s [%.2f-%.2f]  %-35s %9.2f %s [%.2f-%.2f]  ratio %.2f" % (
            subjectName, statistics.median(subjectTimes), unit, low, high, referenceName,
            statistics.median(referenceTimes), unit, referenceLow, referenceHigh, ratio))
    return 0


if __name__ == "__main__":
    sys.exit(main())
