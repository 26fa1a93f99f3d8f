#!/usr/bin/env bash
# Guard mutations: each row of scripts/mutations.txt removes or moves one guard (a critical
# section, a lock, an order of publication) in a scratch copy of the tree, builds the named test
# there and runs it. A mutation is "caught" when the test fails and "survived" when it passes.
#
#   scripts/mutate.sh [--table FILE] [ID ...]    every row, or the rows named
#
# A row whose id starts with "~" is a known survivor (the table says why): it is reported, and
# does not fail the run.
#
# The scratch copy is build/mutate/src (the sources as they are in this tree, uncommitted edits
# included), built with the host preset in build/mutate/src/build/host; each mutation is applied
# to the pristine file, built incrementally and undone. Exit status 0 when every mutation was
# caught, 1 when one survived, 2 on a set-up error: a row whose text is not found once in its
# file, or whose mutant does not build (the table must follow the code).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
table=$root/scripts/mutations.txt
if [[ ${1:-} == --table ]]; then
    table=$2
    shift 2
fi
only=("$@")
scratch=$root/build/mutate/src
jobs=${VELA_MUTATE_JOBS:-6}

echo "mutate: copying the tree to $scratch"
mkdir -p "$scratch/build"
# tracked and new files, times kept, so that a second run rebuilds only what changed
(cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 cp -a --parents -u -t "$scratch")
cp -a -u "$root/build/third_party" "$scratch/build/"
# the version record asks git; the scratch copy has none, which the build accepts
(cd "$scratch" && cmake --preset host >/dev/null) || {
    echo "mutate: the scratch copy does not configure"
    exit 2
}

# Applies one row: python replaces the exact text once (literal "\n" for line ends).
apply() { # file old new -> 0 applied, 3 text not found once
    python3 - "$@" <<'EOF'
import sys
path, old, new = sys.argv[1], sys.argv[2].replace("\\n", "\n"), sys.argv[3].replace("\\n", "\n")
s = open(path).read()
if s.count(old) != 1:
    sys.exit(3)
open(path, "w").write(s.replace(old, new))
EOF
}

caught=0
survived=0
known_survivors=0
results=()
while IFS='`' read -r id file test target old new; do
    [[ -z $id || $id == \#* ]] && continue
    id=$(echo "$id" | xargs)
    known=0
    if [[ $id == \~* ]]; then
        known=1
        id=${id#\~}
    fi
    file=$(echo "$file" | xargs)
    test=$(echo "$test" | xargs)
    target=$(echo "$target" | xargs)
    old=${old# }
    old=${old% }
    new=${new# }
    if ((${#only[@]})) && [[ ! " ${only[*]} " == *" $id "* ]]; then
        continue
    fi
    src=$scratch/$file
    cp "$root/$file" "$src"
    if ! apply "$src" "$old" "$new"; then
        echo "mutate: $id: the text to change is not found once in $file"
        exit 2
    fi
    log=$root/build/mutate/$id.log
    verdict=survived
    if ! (cd "$scratch" && cmake --build --preset host -j "$jobs" --target "$target") >"$log" 2>&1; then
        echo "mutate: $id does not build (see $log): the table must give code that compiles"
        cp "$root/$file" "$src"
        exit 2
    elif ! "$scratch/build/host/${test%%:*}" --gtest_filter="${test#*:}" >>"$log" 2>&1; then
        verdict=caught
    fi
    cp "$root/$file" "$src"
    if [[ $verdict == survived && $known == 1 ]]; then
        verdict="survived (known)"
        known_survivors=$((known_survivors + 1))
    elif [[ $verdict == survived ]]; then
        survived=$((survived + 1))
    else
        caught=$((caught + 1))
    fi
    results+=("$(printf '%-28s %-17s %s' "$id" "$verdict" "${test#*:}")")
    echo "mutate: $id: $verdict ($test)"
done <"$table"

echo
printf '%-28s %-17s %s\n' mutation verdict test
printf '%s\n' "${results[@]}"
echo "mutate: $caught caught, $survived survived, $known_survivors known survivors"
((survived == 0))
