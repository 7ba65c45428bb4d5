#!/usr/bin/env bash
# Paired timings: the program against zstd (and against itself), both sides
# pinned to the same cores, run in turn (A B A B ...), the median of the pair
# ratios. Regenerates the table in bench/RESULTS.md.
#
#   bench/pair_bench.sh --program NAME=PATH [--program NAME=PATH ...]
#                       [--cores 0-9] [--pairs 5] [--sizes 1M,4M,16M] [--idle-sizes 4M]
#                       [--rows REGEX] [--dir DIR] [--make-mesh PATH] [--results FILE | --no-results]
#
# Every --program is a build of the program (zyntrax); with two, the table has
# a column for each (an earlier build first, say, then the one under test).
# Their Google Benchmark bench_weld is taken from bench/ beside the program.
# In each pair every program's A command is followed by its B command; the
# row's figure is the median over --pairs pairs of A's wall time / B's.
#
# Rows (KIND is strip or shuffled, SIZE one of --sizes):
#   pack.KIND.SIZE      zyntrax NAME.stl            / zstd -3 -T0 -c NAME.stl > NAME.stl.zst
#   unpack.KIND.SIZE    zyntrax NAME.zyp OUT.stl    / zstd -d -c NAME.stl.zst > OUT.stl
#   pack.soup.4M        as pack (for its peak memory)
#   order.16M           pack of the shuffled 16M mesh / pack of the strip 16M mesh
#   one.KIND.SIZE       pack on one core / zstd -3 -T1 on that core (strip 4M, shuffled 4M and 16M)
#   weld.1M             bench_weld's 1M strip weld on one core / on all --cores (a speed-up)
# and, in "after 5 s idle" mode (each command preceded by 5 s of sleep), pack
# and unpack of the strip and shuffled meshes of --idle-sizes. From the pack
# runs: the peak resident memory per facet, and the kernel's share of the CPU
# time (system / (user + system), /usr/bin/time -v).
#
# The meshes (bench/make_mesh, of a build with -DZYNTRAX_BENCH=ON) are made in
# --dir when absent, and every output is written there. The raw figures go to
# DIR/pairs.tsv; the table to standard output and, between its two marker
# lines, into --results (default bench/RESULTS.md). Needs taskset, zstd and
# /usr/bin/time; as root the missing ones are installed with apt-get.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores="0-9"
pairs=5
sizes="1M,4M,16M"
idle_sizes="4M"
rows_wanted="."
dir=${ZYNTRAX_BENCH_DIR:-/tmp/zyntrax-pairs}
make_mesh=""
results="$repo/bench/RESULTS.md"
names=()
programs=()

usage() {
    sed -n '2,32p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit "${1:-0}"
}

while [[ $# -gt 0 ]]; do
    case "$1" in
        --program) [[ "${2:?}" == *=* ]] || usage 2 >&2
                   names+=("${2%%=*}"); programs+=("$(realpath "${2#*=}")"); shift ;;
        --cores) cores=${2:?}; shift ;;
        --pairs) pairs=${2:?}; shift ;;
        --sizes) sizes=${2:?}; shift ;;
        --idle-sizes) idle_sizes=${2?}; shift ;;
        --rows) rows_wanted=${2:?}; shift ;;
        --dir) dir=${2:?}; shift ;;
        --make-mesh) make_mesh=$(realpath "${2:?}"); shift ;;
        --results) results=$(realpath "${2:?}"); shift ;;
        --no-results) results="" ;;
        -h|--help) usage 0 ;;
        *) echo "pair_bench.sh: unknown argument '$1'" >&2; usage 2 >&2 ;;
    esac
    shift
done

KIT_NAME=pair_bench.sh
# shellcheck source=bench/kit.sh
source "$repo/bench/kit.sh"

[[ ${#programs[@]} -gt 0 ]] || die "give at least one --program NAME=PATH"
[[ "$pairs" =~ ^[1-9][0-9]*$ ]] || die "--pairs needs a positive number"
for p in "${programs[@]}"; do [[ -x "$p" ]] || die "no program $p"; done
[[ -x /usr/bin/time ]] || need_package /usr/bin/time time
need_package zstd zstd
need_package taskset util-linux
[[ -n "$make_mesh" ]] || make_mesh="$(dirname "${programs[-1]}")/bench/make_mesh"
first_core=$(taskset -c "$cores" sh -c 'taskset -pc $$' | sed 's/.*: *//; s/[-,].*//')
n_cores=$(taskset -c "$cores" nproc)

mkdir -p "$dir"
cd "$dir"

# ---- meshes --------------------------------------------------------------

mesh() {  # kind size -> file name, made when absent
    local file="$1_$2.stl"
    if [[ ! -s "$file" ]]; then
        [[ -x "$make_mesh" ]] || die "no $make_mesh to make $file (build with -DZYNTRAX_BENCH=ON or give --make-mesh)"
        "$make_mesh" "$1" "$2" "$file.part" > /dev/null && mv "$file.part" "$file"
    fi
    echo "$file"
}

facets_of() {  # binary STL -> its facet count
    od -An -t u4 -j 80 -N 4 "$1" | tr -d ' '
}

# ---- one timed run -------------------------------------------------------

# timed OUT cmd...: runs cmd pinned to the cores with stdout to OUT and sets
# t_sec (wall), t_user, t_sys and t_kb (peak resident). Every command starts
# with nothing left to write to the disk (a sync, not timed): what the
# command before it left behind (zstd does not sync its output) is not
# waited for by the next one that syncs.
timed() {
    local out=$1 start end
    shift
    sync
    start=$(date +%s%N)
    /usr/bin/time -v -o time.txt taskset -c "$cores" "$@" > "$out" 2> stderr.txt \
        || { tail -c 2000 stderr.txt >&2; die "'$*' failed in $dir"; }
    end=$(date +%s%N)
    t_sec=$(awk -v n=$(( end - start )) 'BEGIN { printf "%.6f", n / 1e9 }')
    t_user=$(sed -n 's/^[[:space:]]*User time (seconds): //p' time.txt)
    t_sys=$(sed -n 's/^[[:space:]]*System time (seconds): //p' time.txt)
    t_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' time.txt)
}

# The commands of the rows: side PROGRAM_INDEX. Each sets run_out and
# run_cmd; a weld run sets t_sec from the benchmark's own figure.
cmd_pack()   { run_out=pack.log; run_cmd=("${programs[$2]}" "$1"); }
cmd_unpack() { run_out=unpack.log; run_cmd=("${programs[$2]}" "${1%.stl}.zyp" "${1%.stl}_unpacked.stl"); }
cmd_zstd()   { run_out="$1.zst"; run_cmd=(zstd -q -3 -T0 -c "$1"); }
cmd_zstd1()  { run_out="$1.zst1"; run_cmd=(taskset -c "$first_core" zstd -q -3 -T1 -c "$1"); }
cmd_zstdd()  { run_out="${1%.stl}_zstd.stl"; run_cmd=(zstd -q -d -c "$1.zst"); }
cmd_one()    { run_out=pack.log; run_cmd=(taskset -c "$first_core" "${programs[$2]}" "$1"); }

bench_weld_of() { echo "$(dirname "${programs[$1]}")/bench/bench_weld"; }

weld_time() {  # program_index cpu_list -> t_sec of the 1M strip weld
    local csv
    csv=$(taskset -c "$2" "$(bench_weld_of "$1")" --benchmark_filter='BM_WeldStrip/1048576$' \
        --benchmark_format=csv 2> /dev/null | grep '^"BM_WeldStrip/1048576"') \
        || die "bench_weld of ${programs[$1]} failed"
    t_sec=$(echo "$csv" | awk -F, '{ printf "%.6f", $3 / 1e3 }')  # ms -> s
    t_user=0 t_sys=0 t_kb=0
}

echo -e "row\tmode\tprogram\tpair\ta_sec\tb_sec\tratio\ta_user\ta_sys\ta_kb\tfacets" > pairs.tsv

# pair ROW MODE FILE_A CMD_A FILE_B CMD_B: --pairs pairs of every program.
pair() {
    local row=$1 mode=$2 fa=$3 ca=$4 fb=$5 cb=$6 i p a b
    [[ "$row" =~ $rows_wanted ]] || return 0
    echo "== $row ($mode)" >&2
    local facets; facets=$(facets_of "$fa")
    for (( i = 1; i <= pairs; ++i )); do
        for p in "${!programs[@]}"; do
            [[ "$mode" == idle ]] && sleep 5
            "$ca" "$fa" "$p"; timed "$run_out" "${run_cmd[@]}"
            a=$t_sec; local au=$t_user as=$t_sys akb=$t_kb
            [[ "$mode" == idle ]] && sleep 5
            "$cb" "$fb" "$p"; timed "$run_out" "${run_cmd[@]}"
            b=$t_sec
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$row" "$mode" "${names[$p]}" "$i" "$a" "$b" \
                "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')" "$au" "$as" "$akb" "$facets" >> pairs.tsv
        done
    done
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)

IFS=, read -r -a size_list <<< "$sizes"
IFS=, read -r -a idle_list <<< "$idle_sizes"
for size in "${size_list[@]}"; do
    for kind in strip shuffled; do
        stl=$(mesh "$kind" "$size")
        # The first runs make the files the unpack rows read.
        if [[ "pack.$kind.$size unpack.$kind.$size" =~ $rows_wanted ]]; then
            "${programs[0]}" "$stl" > pack.log; grep -q 'Ok$' pack.log || die "packing $stl did not end with Ok"
            zstd -q -f -3 -T0 "$stl" -o "$stl.zst"
        fi
        pair "pack.$kind.$size" back "$stl" cmd_pack "$stl" cmd_zstd
        pair "unpack.$kind.$size" back "$stl" cmd_unpack "$stl" cmd_zstdd
    done
done
for size in "${idle_list[@]}"; do
    for kind in strip shuffled; do
        stl=$(mesh "$kind" "$size")
        pair "pack.$kind.$size" idle "$stl" cmd_pack "$stl" cmd_zstd
        pair "unpack.$kind.$size" idle "$stl" cmd_unpack "$stl" cmd_zstdd
    done
done
if [[ ",$sizes," == *,4M,* ]]; then
    soup=$(mesh soup 4M)
    pair pack.soup.4M back "$soup" cmd_pack "$soup" cmd_zstd
    pair one.strip.4M back "$(mesh strip 4M)" cmd_one "$(mesh strip 4M)" cmd_zstd1
    pair one.shuffled.4M back "$(mesh shuffled 4M)" cmd_one "$(mesh shuffled 4M)" cmd_zstd1
fi
if [[ ",$sizes," == *,16M,* ]]; then
    pair order.16M back "$(mesh shuffled 16M)" cmd_pack "$(mesh strip 16M)" cmd_pack
    pair one.shuffled.16M back "$(mesh shuffled 16M)" cmd_one "$(mesh shuffled 16M)" cmd_zstd1
fi
if [[ weld.1M =~ $rows_wanted ]]; then
    echo "== weld.1M (back)" >&2
    for (( i = 1; i <= pairs; ++i )); do
        for p in "${!programs[@]}"; do
            weld_time "$p" "$first_core"; a=$t_sec
            weld_time "$p" "$cores"; b=$t_sec
            printf 'weld.1M\tback\t%s\t%s\t%s\t%s\t%s\t0\t0\t0\t1048576\n' "${names[$p]}" "$i" "$a" "$b" \
                "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')" >> pairs.tsv
        done
    done
fi
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- the table -----------------------------------------------------------

# figure ROW MODE PROGRAM WHAT: the median over the pairs of
# ratio | kernel (a_sys / (a_user + a_sys)) | bpf (a_kb * 1024 / facets).
figure() {
    awk -F'\t' -v row="$1" -v mode="$2" -v prog="$3" -v what="$4" '
        $1 == row && $2 == mode && $3 == prog {
            if (what == "ratio") v = $7
            else if (what == "kernel") v = ($8 + $9 > 0) ? 100 * $9 / ($8 + $9) : 0
            else v = $10 * 1024 / $11
            print v
        }' pairs.tsv | sort -g | awk '
        { v[NR] = $1 }
        END {
            if (NR == 0) { print "n/a"; exit }
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf (m >= 10 ? "%.1f" : "%.2f"), m
        }'
}

table_line() {  # label row mode what target; nothing for a row not run
    local line="| $1 |" p
    grep -q "^$2	$3	" pairs.tsv || return 0
    for p in "${names[@]}"; do line+=" $(figure "$2" "$3" "$p" "$4") |"; done
    echo "$line $5 |"
}

table() {
    local header="| | " rule="|---|" p kind size
    for p in "${names[@]}"; do header+="$p | "; rule+="---:|"; done
    echo "Made by \`bench/pair_bench.sh --cores $cores --pairs $pairs --sizes $sizes --idle-sizes $idle_sizes\` on"
    echo "$(date -u +%Y-%m-%d): $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, $(free -g | awk '/^Mem:/ { print $2 }') GiB;"
    echo "both sides of every pair pinned to cores $cores ($n_cores cores; one-core rows: core $first_core). Load average"
    echo "(1, 5, 15 min) $load_start at the start, $load_end at the end ($(( $(date +%s) - started )) s); the machine is"
    echo "shared, so compare ratios. Each figure is the median of $pairs pair ratios (A / B, run in turn)."
    echo "Mode: back to back, unless it says \"after 5 s idle\" (5 s of sleep before every command)."
    echo
    echo "${header}target |"
    echo "${rule}---:|"
    for size in "${size_list[@]}"; do
        for kind in strip shuffled; do
            table_line "pack / \`zstd -3 -T0\`, $size $kind" "pack.$kind.$size" back ratio \
                "$( [[ $kind$size == strip4M ]] && echo '≤ 0.7'; [[ $kind$size == strip16M ]] && echo '≤ 0.9';
                    [[ $kind$size == shuffled16M ]] && echo '≤ 1.2')"
        done
    done
    for size in "${idle_list[@]}"; do
        for kind in strip shuffled; do
            table_line "pack / \`zstd -3 -T0\`, $size $kind, after 5 s idle" "pack.$kind.$size" idle ratio \
                "$( [[ $kind$size == strip4M ]] && echo '≤ 1.0')"
        done
    done
    table_line "shuffled / strip pack time, 16M" order.16M back ratio "≤ 1.3"
    table_line "kernel share of the pack's CPU time, 4M strip (%)" pack.strip.4M back kernel "≤ 25"
    table_line "weld, 1M strip: 1 thread / $n_cores threads (speed-up)" weld.1M back ratio "≥ 6"
    table_line "one core: pack / \`zstd -3\`, 4M strip" one.strip.4M back ratio "≤ 0.6"
    table_line "one core: pack / \`zstd -3\`, 4M shuffled" one.shuffled.4M back ratio "≤ 0.8"
    table_line "one core: pack / \`zstd -3\`, 16M shuffled" one.shuffled.16M back ratio "≤ 1.0"
    for size in "${size_list[@]}"; do
        for kind in strip shuffled; do
            table_line "unpack / \`zstd -d\`, $size $kind" "unpack.$kind.$size" back ratio "≤ 0.5"
        done
    done
    for size in "${idle_list[@]}"; do
        for kind in strip shuffled; do
            table_line "unpack / \`zstd -d\`, $size $kind, after 5 s idle" "unpack.$kind.$size" idle ratio \
                "$( [[ $size == 4M ]] && echo '≤ 0.7')"
        done
    done
    for size in "${size_list[@]}"; do
        table_line "pack peak memory, bytes/facet, $size strip" "pack.strip.$size" back bpf "≤ 45"
    done
    table_line "pack peak memory, bytes/facet, 4M soup" pack.soup.4M back bpf "≤ 110"
}

table > table.md
cat table.md
if [[ -n "$results" ]]; then
    begin='<!-- pair_bench.sh: begin -->'
    end='<!-- pair_bench.sh: end -->'
    [[ -f "$results" ]] && grep -qF "$begin" "$results" \
        || die "no line '$begin' in $results: the table is in $dir/table.md"
    awk -v begin="$begin" -v end="$end" -v table="$dir/table.md" '
        $0 == begin { print; while ((getline line < table) > 0) print line; skip = 1; next }
        $0 == end { skip = 0 }
        !skip' "$results" > "$results.new" && mv "$results.new" "$results"
    echo "pair_bench.sh: the table is in $results" >&2
fi
