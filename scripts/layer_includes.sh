#!/usr/bin/env bash
# Counts the firmware includes that point up the layers (README "Layout"): each #include of a
# firmware source is resolved to a file of the tree (a quoted name beside the includer first,
# else the file whose path ends in the name: the one sharing the longest leading folders with the
# includer, then the shortest) and compared by layer. It also counts the includes of another
# module's private header (a "*_i.h" from outside the folder that holds it).
#   layer_includes.sh          the two counts
#   layer_includes.sh --list   also one line per include counted: "FILE: HEADER (FROM > TO)" for
#                              an upward one, "FILE: HEADER (private)" for a private one
# The arrows the build allows on top of the design's are in cmake/vela_layers.cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
list=0
[ "${1:-}" = "--list" ] && list=1

# layer of a path; the higher the number, the higher the layer (0: not firmware)
layer_awk='
function layer(p) {
    if (p ~ /^applications\// || p ~ /^boards\/[^\/]+\/images\//) return 6
    if (p ~ /^lib\// || p ~ /^core_libs\/lib\/(version|datetime|print)\//) return 5
    if (p ~ /^core_libs\/lib\/vela\//) return 4
    if (p ~ /^targets\// || p ~ /^boards\//) return 3
    if (p ~ /^platform\/stm32u5\// || p ~ /^sim\//) return 1
    if (p ~ /^platform\// || p ~ /^third_party\//) return 2
    return 0
}
# number of leading folders two paths share
function common(a, b,    na, nb, pa, pb, i) {
    na = split(a, pa, "/"); nb = split(b, pb, "/")
    for (i = 1; i < na && i < nb && pa[i] == pb[i]; i++) ;
    return i - 1
}
function name(l) {
    return l == 6 ? "applications" : l == 5 ? "libraries" : l == 4 ? "core runtime" : \
           l == 3 ? "hardware layer" : l == 2 ? "platform" : "register access"
}'

git ls-files -co --exclude-standard | grep -v -E '^build/|/node_modules/' > /tmp/layer_includes.$$.files
trap 'rm -f /tmp/layer_includes.$$.*' EXIT
grep -E '^(applications|boards|lib|core_libs|targets|platform|third_party)/.*\.(c|cc|cpp|h|hpp|inc|S)$' \
    /tmp/layer_includes.$$.files | while read -r f; do [ -f "$f" ] && echo "$f"; done \
    > /tmp/layer_includes.$$.sources
# FILE<TAB>QUOTE<TAB>NAME for every include line
xargs -a /tmp/layer_includes.$$.sources grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' |
    sed -E 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"].*/\1\t\2\t\3/' \
    > /tmp/layer_includes.$$.incs

awk -F'\t' -v list=$list "$layer_awk"'
FNR == NR { files[$0] = 1; next }
{
    from = $1; quote = $2; inc = $3
    lf = layer(from)
    if (lf == 0) next
    target = ""
    if (quote == "\"") {
        dir = from; sub(/\/[^\/]*$/, "", dir)
        cand = dir "/" inc
        while (cand ~ /\/[^\/]+\/\.\.\//) sub(/\/[^\/]+\/\.\.\//, "/", cand)
        if (cand in files) target = cand
    }
    if (target == "") {
        best = ""; bestc = -1
        for (p in files) {
            n = length(p); m = length(inc)
            if (n <= m || substr(p, n - m) != "/" inc) continue
            c = common(p, from)
            if (c > bestc || (c == bestc && (n < length(best) || (n == length(best) && p < best)))) {
                best = p; bestc = c
            }
        }
        target = best
    }
    if (target == "") next
    lt = layer(target)
    if (lt > lf) {
        count++
        if (list) printf "%s: %s (%s > %s)\n", from, target, name(lf), name(lt)
    }
    hdir = target; sub(/\/[^\/]*$/, "", hdir)
    if (target ~ /_i\.h$/ && index(from, hdir "/") != 1) {
        private++
        if (list) printf "%s: %s (private)\n", from, target
    }
}
END {
    printf "upward includes: %d\n", count
    printf "private headers of another module: %d\n", private
}' /tmp/layer_includes.$$.files /tmp/layer_includes.$$.incs
