#!/usr/bin/env bash
# Power-loss replay of the reference update on the simulated device.
#
# A first run of the update (main firmware, both co-processor images, a resources folder) writes
# its trace and log; the cut points come from them, so the list follows the code: every flash
# erase and program operation, every card block written, every Kermit packet sent to the
# co-processor, every millisecond of the resources step, and random device times over the whole
# update. Each cut is a run of the same device and card ended at that device time, then one run
# with the main supply lost (backup SRAM gone) and the same card and state, until the device
# finds nothing to install. A cut is
#   completed  the update finished: no pointer file left (a session file without it, from a cut
#              between the two deletions, starts nothing and is noted), the firmware in flash,
#              the flash outside the firmware's pages as before, every resource file byte for
#              byte, both co-processor slots holding their images;
#   retryable  the update failed with its failure screen and left its pointer file, and one more
#              boot then completes it;
#   bad        anything else, or a volume that fsck -n or `vela-sdcard check` finds damaged (any
#              lost cluster) after the recovery.
#
#   replay.sh [--build DIR] [--work DIR] [--fs exfat|fat32] [--jobs N] [--shard K/N]
#             [--sample N] [--random N] [--seed S] [--sshlogin LOGIN]... [--cuts-only]
#   replay.sh --merge DIR...
#
# --shard K/N runs every N-th cut from the K-th (1 <= K <= N), so that a CI matrix runs one shard
# each; --sample N keeps N cuts spread evenly over the kinds (0: all); --random N adds N cuts at
# device times drawn from seed S; --cuts-only prints the cuts and runs none; --sshlogin hands jobs
# to GNU parallel's ssh logins (":" is this machine; the build at the same path there, the
# prepared folder copied over; each job's result line comes back on its output). Each run leaves
# WORK/results.txt (one line a cut: kind, device time in ns, verdict, detail), the folders of bad
# cuts in WORK/bad, and prints the table; --merge adds the results of several work folders
# (shards, machines) into one table. Exit status 1 when a cut is bad.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build/host
work=$here/build/replay
fs=exfat
jobs=4
shard=1/1
sample=0
random_cuts=20
seed=1
sshlogins=()
merge=()
cuts_only=0

die() {
    echo "replay.sh: $*" >&2
    exit 1
}

# ---- the table ----

# results lines: KIND NS VERDICT DETAIL...
table() {
    awk '
        { kinds[$1] = 1; n[$1]++; v[$1 SUBSEP $3]++; total++; tv[$3]++ }
        END {
            printf "| %-8s | %6s | %9s | %9s | %5s |\n", "cuts at", "cuts", "completed", "retryable", "bad"
            printf "|----------|--------|-----------|-----------|-------|\n"
            split("flash card kermit unpack random", order, " ")
            for (i = 1; i <= 5; i++) {
                k = order[i]
                if (!(k in kinds)) continue
                printf "| %-8s | %6d | %9d | %9d | %5d |\n", k, n[k], v[k SUBSEP "completed"], v[k SUBSEP "retryable"], v[k SUBSEP "bad"]
            }
            printf "| %-8s | %6d | %9d | %9d | %5d |\n", "all", total, tv["completed"], tv["retryable"], tv["bad"]
        }'
}

report() {
    local results=$1
    table <"$results"
    if grep -q ' bad ' "$results"; then
        echo "bad cuts (kind, device time in ns, detail):"
        grep ' bad ' "$results" | sort -k2n | head -50
        return 1
    fi
}

# ---- one cut ----

# Bytes of FILE from byte FROM, COUNT bytes (COUNT 0: to the end), as a digest
digest_range() {
    if [ "$3" = 0 ]; then
        tail -c +"$(($2 + 1))" "$1" | sha256sum | cut -d' ' -f1
    else
        tail -c +"$(($2 + 1))" "$1" | head -c "$3" | sha256sum | cut -d' ' -f1
    fi
}

sim() {
    "$build/sim/supervisor/vela-sim" --set flash.provisioned=1 --set bkpsram.boot_mode=update "$@"
}

# fsck -n of partition N of CARD (the volume copied out with dd, as the card holds it)
fsck_partition() {
    local card=$1 n=$2 scratch=$3
    local entry
    entry=$(od -An -tu4 -j $((446 + 16 * (n - 1) + 8)) -N 8 "$card")
    read -r first count <<<"$entry"
    dd if="$card" of="$scratch" bs=512 skip="$first" count="$count" conv=sparse status=none
    if [ "$(od -An -tu1 -j 3 -N 5 "$scratch" | tr -s ' ')" = " 69 88 70 65 84" ]; then
        fsck.exfat -n "$scratch" >"$scratch.fsck" 2>&1
    else
        fsck.fat -n "$scratch" >"$scratch.fsck" 2>&1
    fi
}

# Everything that must hold once the update has completed; prints what does not
judge_completed() {
    local dir=$1 prep=$2
    local card=$dir/card.img state=$dir/state
    local ls_ext
    ls_ext=$("$build/tools/vela_sdcard/vela-sdcard" ls "$card" /ext 2>&1) || true
    # the pointer is what offers the package; the worker deletes it before the session file,
    # so a cut between the two leaves a session file that starts nothing (noted, not a fault)
    if grep -q 'sys_update' <<<"$ls_ext"; then
        echo "pointer file left on the card"
    fi
    if ! cmp -s -n "$(stat -c %s "$prep/in/firmware.bin")" "$prep/in/firmware.bin" "$state/flash.bin"; then
        echo "the firmware in flash is not the package's"
    fi
    if [ "$(digest_range "$state/flash.bin" "$(cat "$prep/fw_pages_bytes")" 0)" != "$(cat "$prep/outside.sha256")" ]; then
        echo "flash outside the firmware's pages changed"
    fi
    local f
    while IFS= read -r f; do
        "$build/tools/vela_sdcard/vela-sdcard" get "$card" "/ext/$f" "$dir/res.file" >/dev/null 2>&1 ||
            { echo "resource file $f missing"; continue; }
        cmp -s "$dir/res.file" "$prep/in/resources/$f" || echo "resource file $f differs"
        rm -f "$dir/res.file"
    done <"$prep/resource_files"
    cmp -s "$state/coproc_nwp_0.bin" "$prep/in/917_nwp.rps" || echo "co-processor slot 0 is not the network processor's image"
    cmp -s "$state/coproc_mcu_1.bin" "$prep/in/917_fw.rps" || echo "co-processor slot 1 is not the application's image"
}

# What must hold of the card after every recovery; prints what does not
judge_card() {
    local dir=$1
    local card=$dir/card.img n
    for n in 1 2; do
        fsck_partition "$card" "$n" "$dir/part.img" ||
            echo "fsck -n partition $n: $(tr '\n' ' ' <"$dir/part.img.fsck" | cut -c1-200)"
        rm -f "$dir/part.img"
    done
    "$build/tools/vela_sdcard/vela-sdcard" check "$card" >"$dir/check.txt" 2>&1 ||
        echo "vela-sdcard check: $(grep -v 'clusters of\|: clean$\|: damaged$' "$dir/check.txt" | tr '\n' ' ' | cut -c1-300)"
    # a lost cluster is a finding even where the tool counts the volume usable
    if grep -q 'lost cluster' "$dir/check.txt"; then
        echo "lost clusters: $(grep 'lost cluster' "$dir/check.txt" | tr '\n' ' ')"
    fi
}

# One cut at NS device time; prints "KIND NS VERDICT DETAIL"
one_cut() {
    local prep=$1 kind=$2 ns=$3
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/replay-cut.XXXXXX")
    local secs
    secs=$(printf '%d.%09d' $((ns / 1000000000)) $((ns % 1000000000)))
    cp --sparse=always "$prep/card.img" "$dir/card.img"
    cp -a "$prep/state" "$dir/state"
    local verdict="" detail=""
    if ! sim --quiet --sd "$dir/card.img" --state "$dir/state" --time-limit "$secs" \
        --log "$dir/cut.log" 2>"$dir/cut.err"; then
        verdict=bad
        detail="the cut run failed: $(tail -1 "$dir/cut.err")"
    else
        sim --quiet --sd "$dir/card.img" --state "$dir/state" --set bkpsram.main_power_lost=1 \
            --until "nothing to install" --time-limit 30 --log "$dir/rec.log" 2>"$dir/rec.err" || true
        local problems
        problems=$(judge_card "$dir")
        if grep -q 'end: until' "$dir/rec.err"; then
            problems+=$'\n'$(judge_completed "$dir" "$prep")
            verdict=completed
        elif grep -q 'Update failed' "$dir/rec.log" &&
            "$build/tools/vela_sdcard/vela-sdcard" ls "$dir/card.img" /ext | grep -q 'sys_update'; then
            # the failure screen, the package still offered: a later boot must complete it
            sim --quiet --sd "$dir/card.img" --state "$dir/state" --until "nothing to install" \
                --time-limit 30 --log "$dir/retry.log" 2>"$dir/retry.err" || true
            if grep -q 'end: until' "$dir/retry.err"; then
                problems+=$'\n'$(judge_card "$dir")$'\n'$(judge_completed "$dir" "$prep")
                verdict=retryable
            else
                problems+=$'\n'"the retry did not complete: $(tail -1 "$dir/retry.err")"
            fi
        else
            problems+=$'\n'"the recovery did not complete: $(grep -a 'Update failed' "$dir/rec.log" | head -1) $(tail -1 "$dir/rec.err")"
        fi
        problems=$(grep -v '^$' <<<"$problems" || true)
        if [ "$verdict" != bad ] && "$build/tools/vela_sdcard/vela-sdcard" ls "$dir/card.img" /ext |
            grep -q 'update_session'; then
            detail="session file left without its pointer"
        fi
        if [ -n "$problems" ]; then
            verdict=bad
            detail=$(tr '\n' ';' <<<"$problems")
        fi
    fi
    echo "$kind $ns $verdict $detail"
    if [ "$verdict" = bad ] && [ -n "${REPLAY_KEEP:-}" ]; then
        mkdir -p "$REPLAY_KEEP" && mv "$dir" "$REPLAY_KEEP/$kind-$ns"
    else
        rm -rf "$dir"
    fi
}

# ---- the reference run and its cut points ----

fill() { head -c "$2" < <(yes "$1"); }

# The demo's inputs, a few more resource files, a card with the package, a device whose flash
# outside the firmware's pages holds a pattern, and the reference run's trace and log
prepare() {
    local prep=$1
    rm -rf "$prep"
    mkdir -p "$prep/in/resources/apps_assets/shared" "$prep/in/resources/docs"
    fill "vela demo firmware" 262144 >"$prep/in/firmware.bin"
    fill "co-processor application" 65536 >"$prep/in/917_fw.rps"
    fill "network processor" 65536 >"$prep/in/917_nwp.rps"
    fill "updater stage" 4096 >"$prep/in/stage.bin"
    cp "$here/README.md" "$prep/in/resources/docs/README.md"
    fill "shared asset" 20000 >"$prep/in/resources/apps_assets/shared/demo.bin"
    cp -r "$build/default_assets/." "$prep/in/resources/"
    local i
    for i in $(seq 1 24); do
        mkdir -p "$prep/in/resources/extra/set$((i % 3))"
        fill "resource $i" $((i * 3331 % 30000 + 1)) >"$prep/in/resources/extra/set$((i % 3))/file_$i.bin"
    done
    (cd "$prep/in/resources" && find . -type f | sed 's|^\./||' | sort) >"$prep/resource_files"
    "$build/tools/vela_sdcard/vela-sdcard" create "$prep/card.img" --size 300 >/dev/null
    if [ "$fs" = fat32 ]; then
        # /ext formatted FAT32 by mkfs.fat in partition 2 (sector 526336, the rest of 300 MiB)
        mkfs.fat -F 32 -s 1 --offset=526336 "$prep/card.img" 44032 >/dev/null
    fi
    "$build/tools/vela-pkg/vela-pkg" --out "$prep/package" --stage "$prep/in/stage.bin" \
        --firmware "$prep/in/firmware.bin" --address 0x08000000 \
        --917-fw "$prep/in/917_fw.rps" --917-nwp "$prep/in/917_nwp.rps" \
        --resources "$prep/in/resources" --timestamp 1766534400 --card "$prep/card.img" >/dev/null
    # a device that has run once without a card; then a pattern outside the firmware's pages
    sim --quiet --state "$prep/state" --time-limit 0.2 2>/dev/null
    echo 262144 >"$prep/fw_pages_bytes"
    local size
    size=$(stat -c %s "$prep/state/flash.bin")
    python3 - "$prep/state/flash.bin" 262144 "$size" <<'PY'
import sys
path, start, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
x, out = 12345, bytearray()
for _ in range(start, size, 4):
    x = (x * 1103515245 + 12345) & 0xFFFFFFFF
    out += x.to_bytes(4, "little")
with open(path, "r+b") as f:
    f.seek(start)
    f.write(out[: size - start])
PY
    digest_range "$prep/state/flash.bin" 262144 0 >"$prep/outside.sha256"
    mkdir -p "$prep/ref"
    cp --sparse=always "$prep/card.img" "$prep/ref/card.img"
    cp -a "$prep/state" "$prep/ref/state"
    sim --sd "$prep/ref/card.img" --state "$prep/ref/state" --until "nothing to install" \
        --time-limit 60 --trace "$prep/ref/trace.txt" --log "$prep/ref/log.txt" --log-times \
        >"$prep/ref/log_times.txt" 2>"$prep/ref/err.txt" ||
        die "the reference run failed: $(tail -1 "$prep/ref/err.txt")"
    grep -q 'end: until' "$prep/ref/err.txt" || die "the reference update did not complete"
    local problems
    problems=$(judge_card "$prep/ref"; judge_completed "$prep/ref" "$prep")
    [ -z "$problems" ] || die "the reference run does not pass its own checks: $problems"
    cut_points "$prep" >"$prep/cuts.txt"
}

# "KIND NS" lines from the reference run's first boot (the update). The log's own times are the
# firmware's tick, which is not device time; the windows come from the log lines' device times
# (vela-sim --log-times) instead.
cut_points() {
    local prep=$1
    local trace=$prep/ref/trace.txt log=$prep/ref/log_times.txt
    local unpack_from unpack_to kermit
    unpack_from=$(grep -a -m1 'Stage 11, progress 0' "$log" | cut -d' ' -f1)
    unpack_to=$(grep -a -m1 'Stage 12, progress 100' "$log" | cut -d' ' -f1)
    [ -n "$unpack_from" ] && [ -n "$unpack_to" ] || die "no resources step in the reference log"
    # the Kermit transfers: from each "Kermit init" to its "File transfer done"
    kermit=$(grep -a 'Kermit init\|File transfer done' "$log" | cut -d' ' -f1 | tr '\n' ' ')
    {
        awk -v from="$unpack_from" -v to="$unpack_to" -v seed="$seed" -v nrandom="$random_cuts" '
            function ns(t,   p) { p = index(t, "."); return substr(t, 1, p - 1) * 1000000000 + substr(t, p + 1) }
            $2 == "boot" && $3 ~ /^end/ { end_ns = ns($1); exit }
            # mid-operation: the flash is busy, the card block on its way
            $2 == "flash" && $3 == "operation" && $5 == "begins," { printf "flash %.0f\n", ns($1) + 1 }
            $2 == "sdmmc1" && $3 == "idma" && $6 == "from" { printf "card %.0f\n", ns($1) + 1 }
            END {
                for (ms = int(ns(from) / 1000000); ms < ns(to) / 1000000; ms++) printf "unpack %.0f\n", ms * 1000000 + 500000
                srand(seed)
                for (i = 0; i < nrandom; i++) printf "random %.0f\n", int(rand() * end_ns)
            }' "$trace"
        # a Kermit packet: the bytes sent to the co-processor between two of its answers, during
        # a transfer (the trace's batches by their first byte's time; a batch holds 256 at most)
        awk '$2 == "boot" && $3 ~ /^end/ { exit } $2 == "usart2" { print $7, $3, $4 }' "$trace" |
            sort -g | awk -v kermit="$kermit" '
            function ns(t,   p) { p = index(t, "."); return substr(t, 1, p - 1) * 1000000000 + substr(t, p + 1) }
            function in_kermit(t,   i) {
                for (i = 1; i < nk; i += 2) if (t >= ns(kw[i]) && t <= ns(kw[i + 1])) return 1
                return 0
            }
            function packet() { if (bytes > 0 && in_kermit(first)) printf "kermit %.0f\n", int((first + last) / 2) + 1; bytes = 0 }
            BEGIN { nk = split(kermit, kw, " ") }
            $2 == "rx" { packet() }
            $2 == "tx" { if (!bytes) first = ns($1); last = ns($1); bytes += $3 }
            END { packet() }'
    } | sort -u -k1,1 -k2n
}

# The cuts of this run: an even sample of each kind (N in all), then this shard's share
select_cuts() {
    local cuts=$1
    awk -v want="$sample" '
        { kind[NR] = $1; t[NR] = $2; count[$1]++ }
        END {
            nk = 0
            for (k in count) nk++
            for (i = 1; i <= NR; i++) {
                k = kind[i]; idx[k]++
                if (want == 0) { print kind[i], t[i]; continue }
                m = int(want / nk); if (m < 1) m = 1
                if (count[k] <= m) { print kind[i], t[i]; continue }
                # the j-th of m evenly spaced picks
                for (j = 0; j < m; j++) if (idx[k] == 1 + int(j * count[k] / m)) { print kind[i], t[i]; break }
            }
        }' "$cuts" | awk -v k="${shard%/*}" -v n="${shard#*/}" '(NR - 1) % n == k - 1'
}

# ---- the command line ----

# What a completed update must leave in DIR (card.img, state/): the problems, exit status 1 if any
if [ "${1:-}" = --judge ]; then
    build=$2 prep=$3
    problems=$(judge_card "$4"; judge_completed "$4" "$prep")
    [ -z "$problems" ] || { echo "$problems"; exit 1; }
    exit 0
fi

if [ "${1:-}" = --one-cut ]; then
    shift
    build=$1 fs=$2
    one_cut "$3" "$4" "$5"
    exit 0
fi

while [ $# -gt 0 ]; do
    case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --work) mkdir -p "$2"; work=$(cd "$2" && pwd); shift 2 ;;
    --fs) fs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --shard) shard=$2; shift 2 ;;
    --sample) sample=$2; shift 2 ;;
    --random) random_cuts=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --sshlogin) sshlogins+=(--sshlogin "$2"); shift 2 ;;
    --cuts-only) cuts_only=1; shift ;;
    --merge) shift; merge=("$@"); break ;;
    -h | --help) sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
    esac
done

if [ ${#merge[@]} -gt 0 ]; then
    for d in "${merge[@]}"; do
        [ -f "$d/results.txt" ] || die "$d holds no results.txt"
    done
    all=$(mktemp)
    trap 'rm -f "$all"' EXIT
    for d in "${merge[@]}"; do cat "$d/results.txt"; done | sort -u -k1,1 -k2n >"$all"
    report "$all"
    exit $?
fi

case $fs in exfat | fat32) ;; *) die "--fs takes exfat or fat32" ;; esac
[[ $shard =~ ^[0-9]+/[0-9]+$ ]] && [ "${shard%/*}" -ge 1 ] && [ "${shard%/*}" -le "${shard#*/}" ] ||
    die "--shard takes K/N with 1 <= K <= N"
[[ $sample =~ ^[0-9]+$ ]] || die "--sample takes a number of cuts"
command -v parallel >/dev/null || die "GNU parallel is missing (Debian package parallel)"
for tool in sim/supervisor/vela-sim tools/vela_sdcard/vela-sdcard tools/vela-pkg/vela-pkg; do
    [ -x "$build/$tool" ] || die "$build/$tool is missing: build the host preset first"
done

prep=$work/prep
prepare "$prep"
select_cuts "$prep/cuts.txt" >"$work/selected.txt"
if [ "$cuts_only" = 1 ]; then
    cat "$work/selected.txt"
    exit 0
fi
echo "replay.sh: $(wc -l <"$work/selected.txt") cuts of $(wc -l <"$prep/cuts.txt") (shard $shard, $fs)" >&2
export REPLAY_KEEP=$work/bad
# other machines get the prepared folder before their first job (the build must be there)
if [ ${#sshlogins[@]} -gt 0 ]; then
    sshlogins+=(--basefile "$prep")
fi
# each cut's line as it ends (a run cut short keeps what it did), in order at the end
parallel --colsep ' ' -j "$jobs" "${sshlogins[@]}" --joblog "$work/joblog.txt" \
    "$here/scripts/replay.sh" --one-cut "$build" "$fs" "$prep" {1} {2} \
    :::: "$work/selected.txt" >"$work/results.txt" || true
sort -k1,1 -k2n -o "$work/results.txt" "$work/results.txt"
[ "$(wc -l <"$work/results.txt")" = "$(wc -l <"$work/selected.txt")" ] ||
    echo "replay.sh: $(wc -l <"$work/results.txt") results for $(wc -l <"$work/selected.txt") cuts" >&2
report "$work/results.txt"
