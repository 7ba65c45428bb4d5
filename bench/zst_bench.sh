#!/usr/bin/env bash
# Sizes and times of .zyp.zst (the packed file inside one zstd frame) against
# the plain .zyp and against other lossless mesh codecs.
#
#   bench/zst_bench.sh [--build] [--build-dir DIR] [--sizes 1M] [--kinds strip,shuffled,soup]
#                      [--time-size 4M] [--runs 5] [--dir /tmp/zyntrax-zst]
#
# Sizes, as a share of 50 bytes a facet (binary STL without its header), of
# every corpus mesh and the generated meshes of --sizes and --kinds:
#   zyp        zyntrax NAME.stl
#   zst        zyntrax NAME.stl NAME.zyp.zst                      (default level)
#   zst-max    ZYNTRAX_ZST_LEVEL=22 zyntrax NAME.stl NAME.zyp.zst  (highest level)
#   meshopt    meshoptimizer's vertex and index codecs, then zstd -19
#              (bench/meshopt_size; needs libmeshoptimizer-dev)
#   draco      draco_encoder -qp 0 -cl 10 --skip NORMAL on the binary STL of
#              the unpack (no quantisation: lossless positions; needs draco)
# Times, on the strip mesh of --time-size: pack into .zyp.zst against the plain
# pack, and unpack of the .zyp.zst against that of the .zyp, on every core and
# on one (taskset -c 0). The two commands run in turn, --runs pairs after one
# untimed pair; each pair gives a ratio of wall times, and the median ratio is
# printed with both median times. Peak memory of one unpack of each.
#
# The corpus is the folder ZYNTRAX_CORPUS, else ../shared/corpus/public beside
# the repository (left out when absent). Output: Markdown tables.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$repo/build-bench"
scratch=/tmp/zyntrax-zst
sizes="1M"
kinds="strip,shuffled,soup"
time_size="4M"
runs=5
do_build=0

while [[ $# -gt 0 ]]; do
    case "$1" in
        --build) do_build=1 ;;
        --build-dir) build_dir=${2:?}; shift ;;
        --sizes) sizes=${2:?}; shift ;;
        --kinds) kinds=${2:?}; shift ;;
        --time-size) time_size=${2:?}; shift ;;
        --runs) runs=${2:?}; shift ;;
        --dir) scratch=${2:?}; shift ;;
        -h|--help) sed -n '2,24p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "zst_bench.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
    shift
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "zst_bench.sh: --runs needs a positive number" >&2; exit 2; }

KIT_NAME=zst_bench.sh
# shellcheck source=bench/kit.sh
source "$repo/bench/kit.sh"
need_package /usr/bin/time time

mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
if [[ $do_build -eq 1 ]]; then
    cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZYNTRAX_BENCH=ON -DZYNTRAX_TESTS=OFF \
        > "$build_dir/zst_bench_configure.log" || die "configure failed, see $build_dir/zst_bench_configure.log"
    targets=(zyntrax make_mesh)
    grep -q meshopt_size "$build_dir/bench/Makefile" 2> /dev/null && targets+=(meshopt_size)
    cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}" > "$build_dir/zst_bench_build.log" \
        || die "build failed, see $build_dir/zst_bench_build.log"
fi
ZYNTRAX="$build_dir/zyntrax"
MAKE_MESH="$build_dir/bench/make_mesh"
MESHOPT="$build_dir/bench/meshopt_size"
[[ -x "$ZYNTRAX" && -x "$MAKE_MESH" ]] || die "no $ZYNTRAX or $MAKE_MESH: run with --build"
[[ -x "$MESHOPT" ]] || echo "zst_bench.sh: no $MESHOPT (libmeshoptimizer-dev): that column stays empty" >&2
command -v draco_encoder > /dev/null || echo "zst_bench.sh: no draco_encoder (draco): that column stays empty" >&2

corpus=${ZYNTRAX_CORPUS:-$repo/../shared/corpus/public}
mkdir -p "$scratch"
cd "$scratch"

# ---------------------------------------------------------------- sizes

names=()
if [[ -d "$corpus" ]]; then
    for file in "$corpus"/*; do
        [[ "${file,,}" == *.stl ]] || continue
        name=$(basename "$file")
        name=${name%%.*}
        cp "$file" "$name.stl"
        names+=("$name")
    done
fi
IFS=, read -r -a size_list <<< "$sizes"
IFS=, read -r -a kind_list <<< "$kinds"
for size in "${size_list[@]}"; do
    for kind in "${kind_list[@]}"; do
        [[ -f "$kind$size.stl" ]] || "$MAKE_MESH" "$kind" "$size" "$kind$size.stl"
        names+=("$kind$size")
    done
done

share() { awk -v b="$1" -v f="$2" 'BEGIN { if (b == "") print ""; else printf "%.1f%%", 100 * b / (50 * f) }'; }

echo "## Sizes as a share of 50 bytes a facet"
echo
echo "| mesh | facets | .zyp | .zyp.zst | .zyp.zst level 22 | zst / zyp | meshopt + zstd -19 | draco lossless |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
ratios=()
ratios_max=()
for name in "${names[@]}"; do
    out=$("$ZYNTRAX" "$name.stl" "$name.zyp") || die "packing $name failed"
    facets=$(sed -n 's/^Facets \([0-9]*\),.*/\1/p' <<< "$out")
    "$ZYNTRAX" "$name.stl" "$name.zyp.zst" > /dev/null || die "packing $name.zyp.zst failed"
    ZYNTRAX_ZST_LEVEL=22 "$ZYNTRAX" "$name.stl" "${name}_max.zyp.zst" > /dev/null || die "level 22 failed on $name"
    zyp=$(stat -c %s "$name.zyp")
    zst=$(stat -c %s "$name.zyp.zst")
    max=$(stat -c %s "${name}_max.zyp.zst")
    meshopt=""
    [[ -x "$MESHOPT" ]] && meshopt=$("$MESHOPT" "$name.zyp" 19 | awk '{ print $2 }')
    draco=""
    if command -v draco_encoder > /dev/null; then
        "$ZYNTRAX" "$name.zyp" "${name}_bin.stl" > /dev/null
        # A header that starts with "solid" would make draco read the file as text.
        dd if=/dev/zero of="${name}_bin.stl" bs=80 count=1 conv=notrunc status=none
        draco_encoder -i "${name}_bin.stl" -o "$name.drc" -qp 0 -cl 10 --skip NORMAL > /dev/null 2>&1 \
            && draco=$(stat -c %s "$name.drc")
        rm -f "${name}_bin.stl"
    fi
    ratio=$(awk -v a="$zst" -v b="$zyp" 'BEGIN { printf "%.3f", a / b }')
    ratios+=("$ratio")
    ratios_max+=("$(awk -v a="$max" -v b="$zyp" 'BEGIN { printf "%.3f", a / b }')")
    echo "| $name | $facets | $(share "$zyp" "$facets") | $(share "$zst" "$facets") | $(share "$max" "$facets") |" \
         "$ratio | $(share "$meshopt" "$facets") | $(share "$draco" "$facets") |"
done
middle() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "Median .zyp.zst / .zyp over the ${#ratios[@]} meshes: $(middle "${ratios[@]}") at the default level," \
     "$(middle "${ratios_max[@]}") at level 22 (target <= 0.6)."

# ---------------------------------------------------------------- times

strip="strip$time_size"
[[ -f "$strip.stl" ]] || "$MAKE_MESH" strip "$time_size" "$strip.stl"
"$ZYNTRAX" "$strip.stl" "$strip.zyp" > /dev/null
"$ZYNTRAX" "$strip.stl" "$strip.zyp.zst" > /dev/null

# wall command...: the wall time of one run in seconds.
wall() {
    local start
    start=$(date +%s%N)
    "$@" > /dev/null 2>&1 || die "'$*' failed in $scratch"
    awk -v ns="$(( $(date +%s%N) - start ))" 'BEGIN { printf "%.4f", ns / 1e9 }'
}
median_of() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m }'; }

# paired label "framed command" "plain command": a table row.
paired() {
    local label=$1 a=$2 b=$3 i ta tb
    local as="" bs="" rs=""
    # shellcheck disable=SC2086
    wall $a > /dev/null; wall $b > /dev/null
    for (( i = 0; i < runs; ++i )); do
        # shellcheck disable=SC2086
        ta=$(wall $a); tb=$(wall $b)
        as+="$ta"$'\n'; bs+="$tb"$'\n'
        rs+="$(awk -v x="$ta" -v y="$tb" 'BEGIN { printf "%.4f", x / y }')"$'\n'
    done
    echo "| $label | $(printf '%s' "$as" | median_of) | $(printf '%s' "$bs" | median_of) | $(printf '%s' "$rs" | median_of) | <= 1.25 |"
}

echo
echo "## Times on $strip (wall seconds, medians of $runs pairs run in turn)"
echo
echo "| run | .zyp.zst | .zyp | ratio | target |"
echo "|---|---:|---:|---:|---|"
paired "pack, every core" "$ZYNTRAX $strip.stl t.zyp.zst" "$ZYNTRAX $strip.stl t.zyp"
paired "unpack, every core" "$ZYNTRAX $strip.zyp.zst t.stl" "$ZYNTRAX $strip.zyp t.stl"
paired "pack, one core" "taskset -c 0 $ZYNTRAX $strip.stl t.zyp.zst" "taskset -c 0 $ZYNTRAX $strip.stl t.zyp"
paired "unpack, one core" "taskset -c 0 $ZYNTRAX $strip.zyp.zst t.stl" "taskset -c 0 $ZYNTRAX $strip.zyp t.stl"

peak() { /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1; }
echo
echo "Unpack peak memory: .zyp.zst $(peak "$ZYNTRAX" "$strip.zyp.zst" t.stl) KiB," \
     ".zyp $(peak "$ZYNTRAX" "$strip.zyp" t.stl) KiB; .zyp.zst file $(stat -c %s "$strip.zyp.zst") bytes."
echo "Pack peak memory: .zyp.zst $(peak "$ZYNTRAX" "$strip.stl" t.zyp.zst) KiB, .zyp $(peak "$ZYNTRAX" "$strip.stl" t.zyp) KiB."
rm -f t.stl t.zyp t.zyp.zst
