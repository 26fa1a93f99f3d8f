#!/usr/bin/env bash
# The cut lists of replay.sh: three shards together are the whole list, each cut in one of them;
# a sample of 50 takes 10 of each of the five kinds; another seed moves the random cuts only.
# Usage: cuts_test.sh REPLAY_SH BUILD_DIR WORK_DIR
set -euo pipefail
replay=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() {
    echo "cuts_test: $*" >&2
    exit 1
}
cuts() { bash "$replay" --build "$build" --work "$work/run" --cuts-only "$@"; }
cuts >"$work/all"
for k in 1 2 3; do
    cuts --shard "$k/3" >"$work/shard$k"
done
sort "$work/shard1" "$work/shard2" "$work/shard3" >"$work/joined"
sort "$work/all" | cmp -s - "$work/joined" || fail "the three shards are not the whole list"
[ "$(sort "$work/joined" | uniq -d | wc -l)" = 0 ] || fail "a cut is in two shards"
cuts --sample 50 >"$work/sample"
[ "$(wc -l <"$work/sample")" = 50 ] || fail "a sample of $(wc -l <"$work/sample") cuts"
for kind in flash card kermit unpack random; do
    [ "$(grep -c "^$kind " "$work/sample")" = 10 ] || fail "$(grep -c "^$kind " "$work/sample") $kind cuts in the sample"
done
cuts --seed 2 >"$work/seed2"
diff <(grep -v '^random' "$work/all") <(grep -v '^random' "$work/seed2") >/dev/null ||
    fail "another seed moves cuts that are not random"
! cmp -s "$work/all" "$work/seed2" || fail "another seed gives the same random cuts"
if out=$(bash "$replay" --build "$build" --work "$work/run" --shard 4/3 2>&1); then
    fail "shard 4/3 accepted"
fi
grep -q 'shard takes K/N' <<<"$out" || fail "no reason for refusing shard 4/3: $out"
echo "cuts_test: passed"
