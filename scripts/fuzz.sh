#!/bin/bash
# Builds libFuzzer targets of fuzz/ with the clang "fuzz" preset and runs them for a bounded time.
# Usage: scripts/fuzz.sh <target>|all [seconds]        e.g. scripts/fuzz.sh json_text 600
# "all" runs every target at once, each for the time given, and prints the end of the log of any
# that failed (the test command runs them so, for 20 s each). The corpus grows in
# build/fuzz/corpus/<target> (seeded from fuzz/corpus/<target>); inputs that fail land in
# build/fuzz/artifacts/<target>/ and the output in build/fuzz/logs/<target>.log. Exits non-zero
# when a fuzzer found a failure. The build runs ORVEX_JOBS jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: scripts/fuzz.sh <target>|all [seconds]}
seconds=${2:-600}
jobs=${ORVEX_JOBS:-$(nproc)}

if [ "$target" = all ]; then
    targets=()
    for source in fuzz/*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
else
    targets=("$target")
fi

mkdir -p build
cmake --preset fuzz >build/fuzz.configure.log 2>&1 || { cat build/fuzz.configure.log; exit 1; }
rm -f build/fuzz.configure.log
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}"

# Undefined behaviour stops the run like a crash, except what fuzz/ubsan.supp lists (in RapidJSON).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/fuzz/ubsan.supp"

run() {
    local name=$1 corpus=build/fuzz/corpus/$1 artifacts=build/fuzz/artifacts/$1
    mkdir -p "$corpus" "$artifacts"
    [ -d "fuzz/corpus/$name" ] && cp -n "fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
    "build/fuzz/bin/fuzz_$name" "$corpus" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/"
}

if [ ${#targets[@]} -eq 1 ]; then
    run "${targets[0]}"
    exit
fi

mkdir -p build/fuzz/logs
pids=()
for name in "${targets[@]}"; do
    run "$name" >"build/fuzz/logs/$name.log" 2>&1 &
    pids+=($!)
done
failed=()
for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
        echo "fuzz_${targets[$i]}: $(grep -a -m1 '^stat::number_of_executed_units' "build/fuzz/logs/${targets[$i]}.log" | cut -d: -f4 | tr -d ' ') runs, no failure"
    else
        failed+=("${targets[$i]}")
        echo "fuzz_${targets[$i]} FAILED; the end of build/fuzz/logs/${targets[$i]}.log:"
        tail -n 40 "build/fuzz/logs/${targets[$i]}.log"
    fi
done
[ ${#failed[@]} -eq 0 ]
