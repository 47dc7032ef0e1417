#!/bin/bash
# Builds one libFuzzer target of fuzz/ with the clang "fuzz" preset and runs it for a bounded time.
# Usage: scripts/fuzz.sh <target> [seconds]        e.g. scripts/fuzz.sh json_text 600
# The corpus grows in build/fuzz/corpus/<target> (seeded from fuzz/corpus/<target>); inputs that fail
# land in build/fuzz/artifacts/<target>/. Exits non-zero when the fuzzer found a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?usage: scripts/fuzz.sh <target> [seconds]}
seconds=${2:-600}
jobs=${ORVEX_JOBS:-6}

cmake --preset fuzz >build-fuzz-configure.log 2>&1 || { cat build-fuzz-configure.log; exit 1; }
rm -f build-fuzz-configure.log
cmake --build --preset fuzz -j "$jobs" --target "fuzz_$target"

corpus=build/fuzz/corpus/$target
artifacts=build/fuzz/artifacts/$target
mkdir -p "$corpus" "$artifacts"
[ -d "fuzz/corpus/$target" ] && cp -n "fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true

# Undefined behaviour stops the run like a crash, except what fuzz/ubsan.supp lists (in RapidJSON).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/fuzz/ubsan.supp"
exec "build/fuzz/bin/fuzz_$target" "$corpus" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/"
