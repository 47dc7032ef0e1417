#!/bin/bash
# Installs what is missing, checks the C++ files' format and, with a clang build of the data library,
# the annotated lock rules, then configures, builds and tests: native, windows under Wine, native with
# AddressSanitizer and UndefinedBehaviorSanitizer, native with ThreadSanitizer, and the fuzz targets,
# each run for ORVEX_FUZZ_SECONDS (20) seconds.
# Usage: scripts/test-all.sh [native|windows|asan|tsan|fuzz]...   (default: all five)
# ORVEX_JOBS (default: the number of processors) is the one job count of every build and every ctest
# run; the test presets name none, so that a run by hand takes ctest's -j or CTEST_PARALLEL_LEVEL.
# ORVEX_SKIP_INSTALL=1 skips the package check (scripts/install-deps.sh).
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || exit 1

builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=(native windows asan tsan fuzz)
jobs=${ORVEX_JOBS:-$(nproc)}
failed=()

prepare_wine() {
    export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all WINEARCH=win64
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== preparing the Wine prefix"
        wineboot -i >/dev/null 2>&1
    fi
    # One wineserver for the whole run keeps each test's start short.
    wineserver -p >/dev/null 2>&1 &
    # Start Wine's own services now, so that they do not inherit a test's output pipe and keep
    # ctest waiting for it to close.
    wineboot >/dev/null 2>&1 </dev/null
    trap 'WINEPREFIX="$WINEPREFIX" wineserver -k >/dev/null 2>&1 || true' EXIT
}

echo "== format"
scripts/check-format.sh || failed+=(format)

mkdir -p build

# The annotated lock rules, checked by clang's thread-safety analysis: a build of the data library only,
# quick after the first time.
echo "== thread-safety: build"
if cmake --preset thread-safety >build/thread-safety.configure.log 2>&1; then
    rm -f build/thread-safety.configure.log
    if cmake --build --preset thread-safety -j "$jobs" >build/thread-safety.build.log 2>&1; then
        rm -f build/thread-safety.build.log
    else
        cat build/thread-safety.build.log
        failed+=(thread-safety)
    fi
else
    cat build/thread-safety.configure.log
    failed+=(thread-safety)
fi

for build in "${builds[@]}"; do
    echo "== $build: configure"
    cmake --preset "$build" >"build/$build.configure.log" 2>&1 || { cat "build/$build.configure.log"; failed+=("$build"); continue; }
    rm -f "build/$build.configure.log"
    if [ "$build" = fuzz ]; then
        # The fuzz preset is for its targets alone; scripts/fuzz.sh builds them and runs each.
        echo "== fuzz: build and run"
        ORVEX_JOBS=$jobs scripts/fuzz.sh all "${ORVEX_FUZZ_SECONDS:-20}" || failed+=("$build")
        continue
    fi
    echo "== $build: build"
    if ! cmake --build --preset "$build" -j "$jobs"; then
        failed+=("$build")
        continue
    fi
    [ "$build" = windows ] && prepare_wine
    echo "== $build: test"
    # The scale run once, natively, on its own: it takes the machine for itself.
    ctest --preset "$build" -j "$jobs" -LE scale || failed+=("$build")
    if [ "$build" = native ]; then
        ctest --preset native -L scale || failed+=(scale)
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All builds passed: ${builds[*]}"
