#!/usr/bin/env bash
# Checks that the tree's own C and C++ sources are formatted by .clang-format (third-party code,
# fetched sources and build trees are not ours and are left out).
#   format_check.sh          list the files that differ, exit 1 if any
#   format_check.sh --fix    reformat them in place
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || { echo "format_check.sh: clang-format is not installed" >&2; exit 1; }
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
                     grep -v -E '^(third_party|build)/|/node_modules/' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ "${1:-}" = "--fix" ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 clang-format -i
    exit 0
fi
# one clang-format per batch of files; each finding names its file first
mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P 4 clang-format --dry-run 2>&1 |
                   sed -n -E 's/^([^:]+):[0-9]+:[0-9]+: (warning|error): .*/\1/p' | sort -u)
if [ ${#bad[@]} -gt 0 ]; then
    printf 'not formatted: %s\n' "${bad[@]}"
    echo "format: ${#bad[@]} of ${#files[@]} files differ from .clang-format (scripts/format_check.sh --fix)"
    exit 1
fi
echo "format: ${#files[@]} files formatted"
