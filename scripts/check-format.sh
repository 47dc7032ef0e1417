#!/bin/bash
# Checks that every C++ file of the tree is formatted as .clang-format says; lists those that are not.
# Only C++ sources and headers: CMake and other files are never run through clang-format.
set -uo pipefail
cd "$(dirname "$0")/.."

# The tree is formatted with clang-format 14; other versions lay some constructs out differently.
clang_format=${CLANG_FORMAT:-$(command -v clang-format-14 || echo clang-format)}
if ! command -v "$clang_format" >/dev/null; then
    echo "$clang_format is missing; run scripts/install-deps.sh"
    exit 1
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
        '*.cpp' '*.cc' '*.h' '*.hpp' '*.inl' ':!:build/**')
else
    mapfile -t files < <(find . -path ./build -prune -o -type f \
        \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' -o -name '*.inl' \) -print)
fi

# One clang-format for the whole tree: it names each file it would change.
report=$("$clang_format" --dry-run --Werror "${files[@]}" 2>&1)
status=$?
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
    <<<"$report" | sort -u)
if [ $status -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
    echo "$report"
    exit 1
fi

if [ ${#unformatted[@]} -ne 0 ]; then
    echo "Not formatted (run $clang_format -i on them):"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
echo "All ${#files[@]} C++ files are formatted."
