#!/bin/bash
# Installs the Debian packages the project builds with, when any is missing. When all are there it asks
# one dpkg-query, runs neither sudo nor apt-get and prints nothing. ORVEX_SKIP_INSTALL=1 skips even that
# (a machine without dpkg, or one that lacks a package on purpose, such as Wine for native builds only).
set -euo pipefail

[ "${ORVEX_SKIP_INSTALL:-0}" = 1 ] && exit 0

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev clang-format-14
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    rapidjson-dev libboost-dev libcurl4-openssl-dev libicu-dev libssl-dev
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
)

# One query for all: a package dpkg does not know is left out of its answer (and named on stderr).
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
    sed -n 's/^\([^ ]*\) install ok installed$/\1/p' || true)
missing=()
for package in "${packages[@]}"; do
    grep -qxF "$package" <<<"$installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
