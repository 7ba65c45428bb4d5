#!/usr/bin/env bash
# What syncing the output costs: paired runs of the program on the same
# files, once as built (the complete temporary file synced before the rename,
# the folder after it) and once with fsync and fdatasync made no-ops by a
# preloaded shim this script builds, in alternating order; the figure of a
# file is the median of the pairs' time ratios (synced / not synced).
#
#   bench/fsync_cost.sh [--program PATH] [--pairs 7] [--dir DIR] FILE.stl ...
#
# Each STL file is packed (zyntrax m.stl) and its packed file unpacked
# (zyntrax m.zyp m_unpacked.stl) in --dir, which decides the file system
# measured (default: a fresh folder under /tmp, removed at the end).
set -euo pipefail
KIT_NAME=fsync_cost
source "$(dirname "$0")/kit.sh"

program="$(dirname "$0")/../build/zyntrax"
pairs=7
dir=""
files=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --program) program="$2"; shift 2 ;;
        --pairs) pairs="$2"; shift 2 ;;
        --dir) dir="$2"; shift 2 ;;
        -*) die "unknown option $1" ;;
        *) files+=("$1"); shift ;;
    esac
done
[[ ${#files[@]} -gt 0 ]] || die "name the STL files to measure"
[[ -x "$program" ]] || die "no program at $program (build first)"
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"
need_package cc gcc
own_dir=0
if [[ -z "$dir" ]]; then
    dir="$(mktemp -d /tmp/zyntrax-fsync.XXXXXX)"
    own_dir=1
fi
mkdir -p "$dir"
cleanup() { [[ $own_dir -eq 1 ]] && rm -rf "$dir"; return 0; }
trap cleanup EXIT

# A copy, so that a rebuild meanwhile changes nothing.
cp "$program" "$dir/zyntrax"
program="$dir/zyntrax"
shim="$dir/no_fsync.so"
cat > "$dir/no_fsync.c" <<'C'
int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }
C
cc -shared -fPIC -O2 -o "$shim" "$dir/no_fsync.c"

# Wall seconds of one run in $dir; the output is removed after.
seconds() {
    local preload="$1"; shift
    local start end
    start=$EPOCHREALTIME
    if [[ -n "$preload" ]]; then
        (cd "$dir" && LD_PRELOAD="$preload" "$program" "$@" > /dev/null)
    else
        (cd "$dir" && "$program" "$@" > /dev/null)
    fi
    end=$EPOCHREALTIME
    echo "$start $end" | awk '{ printf "%.6f\n", $2 - $1 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Median synced and unsynced times and the median pair ratio of a run.
measure() {
    local output="$1"; shift
    local synced=() bare=() ratios=() s b k
    for ((k = 0; k < pairs; ++k)); do
        if ((k % 2 == 0)); then
            s=$(seconds "" "$@"); rm -f "$dir/$output"
            b=$(seconds "$shim" "$@"); rm -f "$dir/$output"
        else
            b=$(seconds "$shim" "$@"); rm -f "$dir/$output"
            s=$(seconds "" "$@"); rm -f "$dir/$output"
        fi
        synced+=("$s"); bare+=("$b")
        ratios+=("$(awk -v s="$s" -v b="$b" 'BEGIN { printf "%.4f\n", s / b }')")
    done
    printf '%s %s %s\n' "$(printf '%s\n' "${synced[@]}" | median)" "$(printf '%s\n' "${bare[@]}" | median)" \
        "$(printf '%s\n' "${ratios[@]}" | median)"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs; $(df -T "$dir" | awk 'NR == 2 { print $2 }') at $dir"
printf '| %-36s | %-6s | %10s | %10s | %12s |\n' file run "synced s" "no-op s" "median ratio"
printf '|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..38})" "--------" "------------" "------------" "--------------"
for file in "${files[@]}"; do
    cp "$file" "$dir/m.stl"
    (cd "$dir" && "$program" m.stl > /dev/null) || die "$file does not pack"
    read -r s b r < <(measure m.zyp m.stl)
    printf '| %-36s | %-6s | %10.3f | %10.3f | %12.3f |\n' "$(basename "$file")" pack "$s" "$b" "$r"
    (cd "$dir" && "$program" m.stl > /dev/null)
    read -r s b r < <(measure m_unpacked.stl m.zyp m_unpacked.stl)
    printf '| %-36s | %-6s | %10.3f | %10.3f | %12.3f |\n' "$(basename "$file")" unpack "$s" "$b" "$r"
    rm -f "$dir/m.stl" "$dir/m.zyp"
done
