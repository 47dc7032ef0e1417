#!/bin/bash
# Installs what is missing, checks the C++ files' format, then configures, builds and tests both builds:
# native, and windows under Wine.
# Usage: scripts/test-all.sh [native|windows|asan|tsan]...   (default: native windows asan)
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || exit 1

builds=("$@")
[ ${#builds[@]} -eq 0 ] && builds=(native windows asan)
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
for build in "${builds[@]}"; do
    echo "== $build: configure"
    cmake --preset "$build" >"build/$build.configure.log" 2>&1 || { cat "build/$build.configure.log"; failed+=("$build"); continue; }
    rm -f "build/$build.configure.log"
    echo "== $build: build"
    if ! cmake --build --preset "$build" -j "$jobs"; then
        failed+=("$build")
        continue
    fi
    [ "$build" = windows ] && prepare_wine
    echo "== $build: test"
    ctest --preset "$build" -j "$jobs" || failed+=("$build")
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All builds passed: ${builds[*]}"
