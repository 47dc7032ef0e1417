#!/bin/bash
# Runs the example host: installs what is missing, builds what it needs, prepares a private messaging home
# whose end-point registry names the built library process with a data folder under the build folder,
# runs the example host and shows what it does. A later run finds the libraries and the element of the
# earlier ones.
#
# Usage: scripts/run-example.sh [native|windows] [--fresh] [--runs N] [--build-dir DIR]
#   native        the native build (the default); windows: the windows build, run under Wine
#   --fresh       forget what earlier runs made
#   --runs N      run the example host N times in a row (default 1)
#   --build-dir   a build folder of that kind that is built already: nothing is installed or built
set -uo pipefail
cd "$(dirname "$0")/.."

build=native
fresh=0
runs=1
buildDir=
while [ $# -gt 0 ]; do
    case "$1" in
    native | windows) build=$1 ;;
    --fresh) fresh=1 ;;
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --build-dir) buildDir=${2:?--build-dir needs a folder}; shift ;;
    *) sed -n '7,11p' "$0" >&2; exit 2 ;;
    esac
    shift
done
case "$runs" in
'' | *[!0-9]*) echo "--runs needs a number, not \"$runs\"" >&2; exit 2 ;;
esac

if [ -z "$buildDir" ]; then
    scripts/install-deps.sh || exit 1
    buildDir=build/$build
    mkdir -p build
    echo "== $build: configuring and building the example host, the library process and the messaging broker"
    if ! cmake --preset "$build" >"build/$build.example.log" 2>&1 ||
        ! cmake --build --preset "$build" --target lumo_example_host -j "${ORVEX_JOBS:-$(nproc)}" \
            >>"build/$build.example.log" 2>&1; then
        tail -n 40 "build/$build.example.log"
        echo "The build failed; its log is build/$build.example.log" >&2
        exit 1
    fi
fi
[ -d "$buildDir" ] || { echo "No build folder $buildDir" >&2; exit 2; }
buildDir=$(cd "$buildDir" && pwd)
example=$buildDir/example
[ "$fresh" = 1 ] && rm -rf "$example"
mkdir -p "$example/messaging-home" "$example/library-data" "$example/work"

if [ "$build" = windows ]; then
    exe=.exe
    runner=("$buildDir/wine-run.sh")
    export WINEPREFIX="$buildDir/wineprefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== preparing the Wine prefix"
        wineboot -i >/dev/null 2>&1 </dev/null
    fi
    # Wine shows the machine's root as drive Z:.
    localPath() { echo "Z:$1"; }
else
    exe=
    runner=()
    localPath() { echo "$1"; }
fi

# The end point "LIBS" is the built library process, keeping its data under the build folder: the same
# script that an installed package holds prepares the messaging home (see the README).
cmake -DMESSAGING_HOME="$example/messaging-home" -DDATA_FOLDER="$example/library-data" \
    -DLOG_FILE="$example/library-process.log" -DPROGRAM="$buildDir/bin/LumoLibraryProcess$exe" \
    -P "$buildDir/package/PrepareMessagingHome.cmake" >/dev/null || exit 1

# Only this script's processes use this home.
export CORVID_MESSAGING_HOME
CORVID_MESSAGING_HOME=$(localPath "$example/messaging-home")
export DOVIZOZ_APPLICATION_NAME=LumoExampleHost
export DOVIZOZ_LOG_FILE
DOVIZOZ_LOG_FILE=$(localPath "$example/host.log")

stopLibraryProcess() {
    # The library process's own stop command; it answers once the process has stopped, or at once
    # when none runs.
    "${runner[@]}" "$buildDir/bin/LumoLibraryProcess$exe" --stop --data "$(localPath "$example/library-data")" \
        --stop-wait-ms 10000 >/dev/null 2>&1 && echo "== the library process has stopped"
}
trap stopLibraryProcess EXIT

status=0
for run in $(seq 1 "$runs"); do
    echo "== $build: run $run of the example host (its data: $example/library-data)"
    # The example host's lines are shown; the SDK's own log lines, on the same output, go to the log.
    "${runner[@]}" "$buildDir/bin/lumo_example_host$exe" --work "$(localPath "$example/work")" \
        2>>"$example/host.log" |
        awk -v logFile="$example/host.log" \
            '/^(Trace|Debug|Info|Warning|Error|Fatal): \[/ { print >>logFile; next } { print; fflush() }'
    [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done
echo "== logs: $example/host.log, $example/library-process.log"
exit $status
