#!/usr/bin/env bash
# replay.sh --merge: the results of two shards (and a line both hold, as a rerun of a cut gives)
# make one table; a bad cut makes the exit status 1 and is listed.
# Usage: merge_test.sh REPLAY_SH WORK_DIR
set -euo pipefail
replay=$1 work=$2
rm -rf "$work"
mkdir -p "$work/a" "$work/b" "$work/c"
cat >"$work/a/results.txt" <<'R'
flash 1000 completed
card 2000 completed
kermit 3000 retryable
unpack 4000 completed
R
cat >"$work/b/results.txt" <<'R'
flash 1500 completed
card 2000 completed
random 5000 retryable
unpack 4500 completed
R
cat >"$work/c/results.txt" <<'R'
card 2500 bad lost clusters: /ext: 3 lost clusters
R
fail() {
    echo "merge_test: $*" >&2
    exit 1
}
out=$(bash "$replay" --merge "$work/a" "$work/b") || fail "a clean merge exits $?: $out"
expected='| cuts at  |   cuts | completed | retryable |   bad |
|----------|--------|-----------|-----------|-------|
| flash    |      2 |         2 |         0 |     0 |
| card     |      1 |         1 |         0 |     0 |
| kermit   |      1 |         0 |         1 |     0 |
| unpack   |      2 |         2 |         0 |     0 |
| random   |      1 |         0 |         1 |     0 |
| all      |      7 |         5 |         2 |     0 |'
[ "$out" = "$expected" ] || fail "the merged table is
$out
and not
$expected"
if out=$(bash "$replay" --merge "$work/a" "$work/b" "$work/c"); then
    fail "a merge with a bad cut exits 0: $out"
fi
grep -q '^| all      |      8 |         5 |         2 |     1 |$' <<<"$out" || fail "no bad cut counted: $out"
grep -q '^card 2500 bad lost clusters' <<<"$out" || fail "the bad cut is not listed: $out"
if out=$(bash "$replay" --merge "$work/missing" 2>&1); then
    fail "a folder without results is merged: $out"
fi
grep -q 'holds no results.txt' <<<"$out" || fail "no reason given: $out"
echo "merge_test: passed"
