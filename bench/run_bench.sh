#!/usr/bin/env bash
# Times the program on large generated meshes against reference tools run on
# the same files in the same session, and prints the figures as ratios.
#
#   bench/run_bench.sh [--build] [--sizes 1M,4M,16M] [--kinds strip,shuffled,soup]
#                      [--runs 5] [--dir /tmp/zyntrax-bench] [--build-dir DIR]
#                      [--program PATH] [--ascii-size 1M | --no-ascii] [--keep]
#
# For every size and kind it generates the mesh with make_mesh (binary STL),
# then takes the median wall time and the median peak resident memory of
# --runs runs (after one untimed run that checks the result) of
#   pack     zyntrax NAME.stl                  (read, weld, pack, read back, compare)
#   unpack   zyntrax NAME.zyp NAME_unpacked.stl
#   cat      cat NAME.stl > /dev/null
#   zstd-3   zstd -3 -T1 -c NAME.stl > NAME.stl.zst    (its default: one thread)
#   zstd-3-T0 zstd -3 -T0 -c NAME.stl > NAME.stl.zst   (every core)
#   zstd-d   zstd -d -T1 -c NAME.stl.zst > NAME_zstd.stl
#   admesh   admesh -c NAME.stl
# then, for strip meshes, pack, unpack, zstd -3 and zstd -d again on one
# core (taskset -c 0) and, when the build has the Python package, zyntrax.load
# of NAME.zyp into numpy against libzstd decompressing NAME.stl.zst into
# memory (bench/load_bench.py, in one process), and, once, an ASCII strip mesh of --ascii-size facets
# packed against zstd -3 on the same text. --program times another build of
# the program (an earlier one, say) with the same meshes and references. All files live in --dir, in the page cache after their
# first use; every command runs there on bare file names (the program takes
# the text behind the first '.' of a name as its extension).
#
# A soup of n facets has 3n distinct corners; above 2^24 of them (n > 5592405)
# the packed format cannot index them, so those soups are skipped.
#
# Output: Markdown tables on standard output, and the raw medians in
# DIR/results.tsv. Needs /usr/bin/time, zstd and admesh; as root the missing
# ones are installed with apt-get.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$repo/build-bench"
scratch=${ZYNTRAX_BENCH_DIR:-/tmp/zyntrax-bench}
sizes="1M,4M,16M"
kinds="strip,shuffled,soup"
runs=5
ascii_size="1M"
program=""
do_build=0
keep=0

usage() {
    sed -n '2,28p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit "${1:-0}"
}

while [[ $# -gt 0 ]]; do
    case "$1" in
        --build) do_build=1 ;;
        --sizes) sizes=${2:?}; shift ;;
        --kinds) kinds=${2:?}; shift ;;
        --runs) runs=${2:?}; shift ;;
        --dir) scratch=${2:?}; shift ;;
        --build-dir) build_dir=${2:?}; shift ;;
        --program) program=${2:?}; shift ;;
        --ascii-size) ascii_size=${2:?}; shift ;;
        --no-ascii) ascii_size="" ;;
        --keep) keep=1 ;;
        -h|--help) usage 0 ;;
        *) echo "run_bench.sh: unknown argument '$1'" >&2; usage 2 >&2 ;;
    esac
    shift
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "run_bench.sh: --runs needs a positive number" >&2; exit 2; }
build_dir=$(mkdir -p "$build_dir" && cd "$build_dir" && pwd)

KIT_NAME=run_bench.sh
# shellcheck source=bench/kit.sh
source "$repo/bench/kit.sh"

# "1M" -> 1000000, "250K" -> 250000, "1234" -> 1234.
count_of() {
    case "$1" in
        *[Mm]) echo $(( ${1%?} * 1000000 )) ;;
        *[Kk]) echo $(( ${1%?} * 1000 )) ;;
        *) echo $(( $1 )) ;;
    esac
}

# ---- tools ---------------------------------------------------------------

[[ -x /usr/bin/time ]] || { need_package /usr/bin/time time; }
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing: apt-get install time"
need_package zstd zstd
need_package admesh admesh
TIME=/usr/bin/time

if [[ $do_build -eq 1 ]]; then
    generator=()
    python_option=()
    /usr/bin/python3 -c "import pybind11, numpy" 2> /dev/null && python_option=(-DZYNTRAX_PYTHON=ON)
    command -v ninja > /dev/null 2>&1 && generator=(-G Ninja)
    cmake -S "$repo" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
        "${python_option[@]}" -DZYNTRAX_BENCH=ON -DZYNTRAX_TESTS=OFF > "$build_dir/run_bench_configure.log" \
        || die "configure failed, see $build_dir/run_bench_configure.log"
    targets=(zyntrax make_mesh)
    [[ ${#python_option[@]} -eq 0 ]] || targets+=(_zyntrax)
    cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}" > "$build_dir/run_bench_build.log" \
        || die "build failed, see $build_dir/run_bench_build.log"
fi
ZYNTRAX=${program:-$build_dir/zyntrax}
ZYNTRAX=$(cd "$(dirname "$ZYNTRAX")" && pwd)/$(basename "$ZYNTRAX")
MAKE_MESH="$build_dir/bench/make_mesh"
command -v taskset > /dev/null 2>&1 || need_package taskset util-linux
PYTHON_PACKAGE="$build_dir/python"
if [[ -f "$PYTHON_PACKAGE/zyntrax/__init__.py" ]]; then
    /usr/bin/python3 -c "import zstandard" 2> /dev/null || need_package python3-zstandard python3-zstandard
else
    PYTHON_PACKAGE=""
fi
[[ -x "$ZYNTRAX" && -x "$MAKE_MESH" ]] \
    || die "no $ZYNTRAX or $MAKE_MESH: run with --build, or build with -DZYNTRAX_BENCH=ON"
if grep -q '^CMAKE_BUILD_TYPE:STRING=' "$build_dir/CMakeCache.txt" 2>/dev/null; then
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt")
    [[ "$build_type" == Release ]] || echo "warning: $build_dir is a '$build_type' build, not Release" >&2
fi

mkdir -p "$scratch"
cd "$scratch"
: > results.tsv
printf 'key\tseconds\tpeak_kb\n' >> results.tsv

# ---- measuring -----------------------------------------------------------

declare -A SEC KB

median() {  # numbers on stdin, one a line
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# run_once OUT -- command...: one run with stdout to OUT; sets run_ns, run_kb.
run_once() {
    local out=$1; shift; shift
    local start end status=0
    start=$(date +%s%N)
    "$TIME" -v -o time.txt "$@" > "$out" 2> stderr.txt || status=$?
    end=$(date +%s%N)
    if [[ $status -ne 0 ]]; then
        echo "run_bench.sh: '$*' exited with $status in $scratch" >&2
        tail -c 2000 stderr.txt >&2 || true
        [[ "$out" == /dev/null ]] || tail -c 2000 "$out" >&2 || true
        exit 1
    fi
    run_ns=$(( end - start ))
    run_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' time.txt)
}

# measure KEY OUT -- command...: the untimed check run is done by the caller.
measure() {
    local key=$1 out=$2; shift 2
    local times="" mems="" i
    for (( i = 0; i < runs; ++i )); do
        run_once "$out" "$@"
        times+="$run_ns"$'\n'
        mems+="$run_kb"$'\n'
    done
    SEC[$key]=$(printf '%s' "$times" | median | awk '{ printf "%.4f", $1 / 1e9 }')
    KB[$key]=$(printf '%s' "$mems" | median | awk '{ printf "%d", $1 }')
    printf '%s\t%s\t%s\n' "$key" "${SEC[$key]}" "${KB[$key]}" >> results.tsv
    printf '  %-24s %9ss %9s KiB\n' "$key" "${SEC[$key]}" "${KB[$key]}" >&2
}

# The pack run must end with the comparison's "Ok" and write a file.
check_pack() {  # log zyp
    grep -q 'Ok$' "$1" || { tail -c 2000 "$1" >&2; die "pack run did not end with Ok (log: $scratch/$1)"; }
    [[ -s "$2" ]] || die "pack run wrote no $2"
}

facets_of() {  # binary STL -> its facet count
    od -An -t u4 -j 80 -N 4 "$1" | tr -d ' '
}

bench_mesh() {  # kind size
    local kind=$1 size=$2
    local name="${kind}_${size}"
    local stl="$name.stl" zyp="$name.zyp"
    echo "== $name" >&2
    "$MAKE_MESH" "$kind" "$size" "$stl" > /dev/null
    local n; n=$(facets_of "$stl")
    FACETS[$name]=$n

    run_once pack.log -- "$ZYNTRAX" "$stl"
    check_pack pack.log "$zyp"
    ZYP_BYTES[$name]=$(stat -c %s "$zyp")
    measure "$name.pack" pack.log -- "$ZYNTRAX" "$stl"
    check_pack pack.log "$zyp"

    run_once unpack.log -- "$ZYNTRAX" "$zyp" "${name}_unpacked.stl"
    [[ $(stat -c %s "${name}_unpacked.stl") -eq $(( 84 + 50 * n )) ]] || die "unpacked ${name} has the wrong length"
    measure "$name.unpack" unpack.log -- "$ZYNTRAX" "$zyp" "${name}_unpacked.stl"

    run_once /dev/null -- cat "$stl"
    measure "$name.cat" /dev/null -- cat "$stl"
    run_once "$stl.zst" -- zstd -3 -T1 -c "$stl"
    measure "$name.zstd3" "$stl.zst" -- zstd -3 -T1 -c "$stl"
    run_once "${name}_zstd.stl" -- zstd -d -T1 -c "$stl.zst"
    cmp -s "$stl" "${name}_zstd.stl" || die "zstd round trip of $stl differs"
    measure "$name.zstdd" "${name}_zstd.stl" -- zstd -d -T1 -c "$stl.zst"
    run_once "$stl.zst" -- zstd -3 -T0 -c "$stl"
    measure "$name.zstd3mt" "$stl.zst" -- zstd -3 -T0 -c "$stl"
    run_once admesh.log -- admesh -c "$stl"
    measure "$name.admesh" admesh.log -- admesh -c "$stl"
    if [[ "$kind" == strip ]]; then
        measure "$name.pack1" pack.log -- taskset -c 0 "$ZYNTRAX" "$stl"
        check_pack pack.log "$zyp"
        measure "$name.unpack1" unpack.log -- taskset -c 0 "$ZYNTRAX" "$zyp" "${name}_unpacked.stl"
        measure "$name.zstd31" "$stl.zst" -- taskset -c 0 zstd -3 -T1 -c "$stl"
        measure "$name.zstdd1" "${name}_zstd.stl" -- taskset -c 0 zstd -d -T1 -c "$stl.zst"
        if [[ -n "$PYTHON_PACKAGE" ]]; then
            local load
            read -r -a load <<< "$(PYTHONPATH="$PYTHON_PACKAGE" /usr/bin/python3 "$repo/bench/load_bench.py" \
                "$zyp" "$stl.zst" "$runs")" || die "load_bench.py failed on $zyp"
            SEC[$name.load]=${load[0]}
            SEC[$name.zstdmem]=${load[1]}
            printf '%s\t%s\t\n%s\t%s\t\n' "$name.load" "${load[0]}" "$name.zstdmem" "${load[1]}" >> results.tsv
            printf '  %-24s %9ss\n  %-24s %9ss\n' "$name.load" "${load[0]}" "$name.zstdmem" "${load[1]}" >&2
        fi
    fi

    if [[ $keep -eq 0 ]]; then
        rm -f "${name}_unpacked.stl" "${name}_zstd.stl" "$stl.zst" "$zyp" "$stl"
    fi
}

declare -A FACETS ZYP_BYTES
IFS=, read -r -a size_list <<< "$sizes"
IFS=, read -r -a kind_list <<< "$kinds"
max_soup=$(( 16777216 / 3 ))
skipped=()

started=$(date +%s)
for size in "${size_list[@]}"; do
    for kind in "${kind_list[@]}"; do
        case "$kind" in strip|shuffled|soup) ;; *) die "unknown kind '$kind'" ;; esac
        if [[ "$kind" == soup && $(count_of "$size") -gt $max_soup ]]; then
            skipped+=("soup_$size")
            continue
        fi
        bench_mesh "$kind" "$size"
    done
done

if [[ -n "$ascii_size" ]]; then
    name="ascii_${ascii_size}"
    echo "== $name" >&2
    # make_mesh says "NAME: N facets (...)".
    FACETS[$name]=$("$MAKE_MESH" strip "$ascii_size" "$name.stl" ascii | sed -n 's/^[^ ]* \([0-9]*\) facets.*/\1/p')
    [[ -n "${FACETS[$name]}" ]] || die "make_mesh gave no facet count for $name"
    ASCII_BYTES=$(stat -c %s "$name.stl")
    run_once pack.log -- "$ZYNTRAX" "$name.stl"
    check_pack pack.log "$name.zyp"
    measure "$name.pack" pack.log -- "$ZYNTRAX" "$name.stl"
    check_pack pack.log "$name.zyp"
    run_once "$name.stl.zst" -- zstd -3 -T1 -c "$name.stl"
    measure "$name.zstd3" "$name.stl.zst" -- zstd -3 -T1 -c "$name.stl"
    [[ $keep -eq 1 ]] || rm -f "$name.stl" "$name.zyp" "$name.stl.zst"
fi
elapsed=$(( $(date +%s) - started ))
rm -f time.txt stderr.txt

# ---- report --------------------------------------------------------------

calc() { awk "BEGIN { printf \"$1\", $2 }"; }
ratio() { calc "%.2f" "$1 / $2"; }

echo "Zyntrax benchmark: median of $runs runs (wall time), peak RSS from /usr/bin/time -v"
echo "Build: $build_dir ($(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null))"
echo "Scratch: $scratch; total time of the runs: ${elapsed}s"
echo
echo "### Times (seconds, median)"
echo
echo "| mesh | facets | pack | unpack | cat | zstd -3 | zstd -3 -T0 | zstd -d | admesh -c | zyp bytes/facet |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for size in "${size_list[@]}"; do
    for kind in "${kind_list[@]}"; do
        name="${kind}_${size}"
        [[ -n "${FACETS[$name]:-}" ]] || continue
        echo "| $name | ${FACETS[$name]} | ${SEC[$name.pack]} | ${SEC[$name.unpack]} | ${SEC[$name.cat]} | ${SEC[$name.zstd3]} | ${SEC[$name.zstd3mt]} | ${SEC[$name.zstdd]} | ${SEC[$name.admesh]} | $(calc "%.2f" "${ZYP_BYTES[$name]} / ${FACETS[$name]}") |"
    done
done
echo
echo "### Ratios, speed and memory"
echo
echo "Targets: pack/zstd-3 <= 0.3, pack/zstd-3-T0 <= 1.0, pack/admesh <= 0.6, unpack/zstd-d <= 0.5; pack peak <= 60 B/facet (strip), <= 120 (soup); unpack peak <= 25 B/facet."
echo
echo "| mesh | pack/zstd-3 | pack/zstd-3-T0 | pack/admesh | unpack/zstd-d | pack/cat | pack Mfacets/s | unpack Mfacets/s | pack peak B/facet | unpack peak B/facet | admesh peak B/facet |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for size in "${size_list[@]}"; do
    for kind in "${kind_list[@]}"; do
        name="${kind}_${size}"
        [[ -n "${FACETS[$name]:-}" ]] || continue
        n=${FACETS[$name]}
        echo "| $name | $(ratio "${SEC[$name.pack]}" "${SEC[$name.zstd3]}") | $(ratio "${SEC[$name.pack]}" "${SEC[$name.zstd3mt]}") | $(ratio "${SEC[$name.pack]}" "${SEC[$name.admesh]}") | $(ratio "${SEC[$name.unpack]}" "${SEC[$name.zstdd]}") | $(ratio "${SEC[$name.pack]}" "${SEC[$name.cat]}") | $(calc "%.2f" "$n / ${SEC[$name.pack]} / 1e6") | $(calc "%.2f" "$n / ${SEC[$name.unpack]} / 1e6") | $(calc "%.1f" "${KB[$name.pack]} * 1024 / $n") | $(calc "%.1f" "${KB[$name.unpack]} * 1024 / $n") | $(calc "%.1f" "${KB[$name.admesh]} * 1024 / $n") |"
    done
done
for name in "${skipped[@]}"; do
    echo "| $name | n/a: 3 x facets corners exceed the 2^24 vertex indices | | | | | | | | | |"
done

if [[ -n "$ascii_size" ]]; then
    name="ascii_${ascii_size}"
    echo
    echo "### ASCII pack (target: ascii-pack/zstd-3 <= 0.4)"
    echo
    echo "| mesh | facets | text bytes | pack s | zstd -3 s | ascii-pack/zstd-3 | pack Mfacets/s | pack peak B/facet |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
    n=${FACETS[$name]}
    echo "| $name strip | $n | $ASCII_BYTES | ${SEC[$name.pack]} | ${SEC[$name.zstd3]} | $(ratio "${SEC[$name.pack]}" "${SEC[$name.zstd3]}") | $(calc "%.2f" "$n / ${SEC[$name.pack]} / 1e6") | $(calc "%.1f" "${KB[$name.pack]} * 1024 / $n") |"
fi

# Growth: time per facet at the largest size over the smallest, per kind
# (for a kind skipped at the largest size, its largest measured size).
if [[ ${#size_list[@]} -ge 2 ]]; then
    echo
    echo "### Growth: time per facet at the largest size / at the smallest (target: strip 16M/1M <= 1.1)"
    echo
    echo "| kind | sizes | pack | unpack | zstd -3 | admesh -c |"
    echo "|---|---|---:|---:|---:|---:|"
    for kind in "${kind_list[@]}"; do
        have=()
        for size in "${size_list[@]}"; do
            [[ -n "${FACETS[${kind}_${size}]:-}" ]] && have+=("$size")
        done
        if [[ ${#have[@]} -lt 2 ]]; then
            echo "| $kind | n/a | | | | |"
            continue
        fi
        a="${kind}_${have[0]}"; b="${kind}_${have[${#have[@]}-1]}"
        row="| $kind | ${have[${#have[@]}-1]}/${have[0]}"
        for op in pack unpack zstd3 admesh; do
            row+=" | $(calc "%.2f" "(${SEC[$b.$op]} / ${FACETS[$b]}) / (${SEC[$a.$op]} / ${FACETS[$a]})")"
        done
        echo "$row |"
    done
fi

# Order: shuffled and soup against strip, per facet, at each size.
echo
echo "### Facet order: time per facet against strip of the same size (target: shuffled/strip <= 1.3 at 16M)"
echo
echo "| size | shuffled/strip pack | shuffled/strip unpack | soup/strip pack | soup/strip unpack |"
echo "|---|---:|---:|---:|---:|"
for size in "${size_list[@]}"; do
    s="strip_${size}"
    [[ -n "${FACETS[$s]:-}" ]] || continue
    row="| $size"
    for kind in shuffled soup; do
        o="${kind}_${size}"
        for op in pack unpack; do
            if [[ -n "${FACETS[$o]:-}" ]]; then
                row+=" | $(calc "%.2f" "(${SEC[$o.$op]} / ${FACETS[$o]}) / (${SEC[$s.$op]} / ${FACETS[$s]})")"
            else
                row+=" | n/a"
            fi
        done
    done
    echo "$row |"
done

# The issue's targets in one place: the 4M strip (else the largest strip
# measured) for the binary ratios, the worst case for memory and order.
ref=""
for size in "${size_list[@]}"; do
    [[ -n "${FACETS[strip_${size}]:-}" ]] && ref="strip_${size}"
done
[[ -n "${FACETS[strip_4M]:-}" ]] && ref=strip_4M
verdict() {  # value limit
    awk "BEGIN { print ($1 <= $2) ? \"yes\" : \"NO\" }"
}
row() {  # label value limit
    echo "| $1 | $2 | <= $3 | $(verdict "$2" "$3") |"
}
echo
echo "### Targets"
echo
echo "| target | measured | limit | met |"
echo "|---|---:|---:|---|"
per_facet() {  # key name
    calc "%.1f" "${KB[$1]} * 1024 / ${FACETS[$2]}"
}
if [[ -n "$ref" ]]; then
    row "pack / zstd -3, $ref" "$(ratio "${SEC[$ref.pack]}" "${SEC[$ref.zstd3]}")" 0.3
    row "pack / zstd -3 -T0, $ref" "$(ratio "${SEC[$ref.pack]}" "${SEC[$ref.zstd3mt]}")" 1.0
    row "pack / admesh -c, $ref" "$(ratio "${SEC[$ref.pack]}" "${SEC[$ref.admesh]}")" 0.6
    row "unpack / zstd -d, $ref" "$(ratio "${SEC[$ref.unpack]}" "${SEC[$ref.zstdd]}")" 0.5
    row "pack peak bytes/facet, $ref" "$(per_facet "$ref.pack" "$ref")" 60
    row "unpack peak bytes/facet, $ref" "$(per_facet "$ref.unpack" "$ref")" 25
    row "one core: pack / zstd -3, $ref" "$(ratio "${SEC[$ref.pack1]}" "${SEC[$ref.zstd31]}")" 0.6
    row "one core: unpack / zstd -d, $ref" "$(ratio "${SEC[$ref.unpack1]}" "${SEC[$ref.zstdd1]}")" 1.0
    if [[ -n "${SEC[$ref.load]:-}" ]]; then
        row "Python load / zstd -d into memory, $ref" "$(ratio "${SEC[$ref.load]}" "${SEC[$ref.zstdmem]}")" 1.0
    fi
fi
soup=""
for size in "${size_list[@]}"; do
    [[ -n "${FACETS[soup_${size}]:-}" ]] && soup="soup_${size}"
done
[[ -n "${FACETS[soup_4M]:-}" ]] && soup=soup_4M
[[ -n "$soup" ]] && row "pack peak bytes/facet, $soup" "$(per_facet "$soup.pack" "$soup")" 120
if [[ -n "$ascii_size" ]]; then
    name="ascii_${ascii_size}"
    row "ascii pack / zstd -3, $name" "$(ratio "${SEC[$name.pack]}" "${SEC[$name.zstd3]}")" 0.4
fi
first=${size_list[0]}; last=${size_list[${#size_list[@]}-1]}
if [[ "$first" != "$last" && -n "${FACETS[strip_$first]:-}" && -n "${FACETS[strip_$last]:-}" ]]; then
    row "pack time/facet strip $last / $first" "$(calc "%.2f" "(${SEC[strip_$last.pack]} / ${FACETS[strip_$last]}) / (${SEC[strip_$first.pack]} / ${FACETS[strip_$first]})")" 1.1
fi
if [[ -n "${FACETS[shuffled_$last]:-}" && -n "${FACETS[strip_$last]:-}" ]]; then
    row "shuffled/strip pack time per facet, $last" "$(calc "%.2f" "(${SEC[shuffled_$last.pack]} / ${FACETS[shuffled_$last]}) / (${SEC[strip_$last.pack]} / ${FACETS[strip_$last]})")" 1.3
fi
true
