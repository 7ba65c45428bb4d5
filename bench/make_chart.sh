#!/usr/bin/env bash
# Draws bench/chart.svg: packed size (bytes per facet) and pack time of the
# program (into .zyp, and into .zyp.zst at its default level) against gzip -9,
# xz -9, zstd -3, zstd -19 and admesh -c (time only: it writes nothing) on the
# shared corpus's meshes and on generated meshes.
#
#   bench/make_chart.sh [--build] [--build-dir DIR] [--sizes 1M] [--kinds strip,shuffled,soup]
#                       [--runs 3] [--dir /tmp/zyntrax-chart] [--out bench/chart.svg] [--replot]
#
# Every tool runs on the same file in the same session; the time is the
# median wall time of --runs runs after one untimed run. The corpus is the
# folder named by ZYNTRAX_CORPUS, else ../shared/corpus/public beside the
# repository (left out when absent). The figures go to DIR/chart.tsv; the
# chart is drawn by gnuplot (as root, missing tools are installed with
# apt-get). --replot draws the chart again from DIR/chart.tsv.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir="$repo/build-bench"
scratch=/tmp/zyntrax-chart
sizes="1M"
kinds="strip,shuffled,soup"
runs=3
out="$repo/bench/chart.svg"
do_build=0
replot=0

while [[ $# -gt 0 ]]; do
    case "$1" in
        --build) do_build=1 ;;
        --build-dir) build_dir=${2:?}; shift ;;
        --sizes) sizes=${2:?}; shift ;;
        --kinds) kinds=${2:?}; shift ;;
        --runs) runs=${2:?}; shift ;;
        --dir) scratch=${2:?}; shift ;;
        --out) out=${2:?}; shift ;;
        --replot) replot=1 ;;
        -h|--help) sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "make_chart.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
    shift
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "make_chart.sh: --runs needs a positive number" >&2; exit 2; }

KIT_NAME=make_chart.sh
# shellcheck source=bench/kit.sh
source "$repo/bench/kit.sh"
need_package gnuplot gnuplot-nox
need_package xz xz-utils
need_package zstd zstd
need_package admesh admesh

measure_all() {
    mkdir -p "$build_dir"
    build_dir=$(cd "$build_dir" && pwd)
    if [[ $do_build -eq 1 ]]; then
        cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZYNTRAX_BENCH=ON -DZYNTRAX_TESTS=OFF \
            > "$build_dir/make_chart_configure.log" || die "configure failed, see $build_dir/make_chart_configure.log"
        cmake --build "$build_dir" -j "$(nproc)" --target zyntrax make_mesh > "$build_dir/make_chart_build.log" \
            || die "build failed, see $build_dir/make_chart_build.log"
    fi
    ZYNTRAX="$build_dir/zyntrax"
    MAKE_MESH="$build_dir/bench/make_mesh"
    [[ -x "$ZYNTRAX" && -x "$MAKE_MESH" ]] || die "no $ZYNTRAX or $MAKE_MESH: run with --build"

    corpus=${ZYNTRAX_CORPUS:-$repo/../shared/corpus/public}
    mkdir -p "$scratch"
    cd "$scratch"

    # seconds_of command...: the median wall time of the runs, after one untimed run.
    seconds_of() {
        "$@" > /dev/null 2>&1 || die "'$*' failed in $scratch"
        local times="" i start
        for (( i = 0; i < runs; ++i )); do
            start=$(date +%s%N)
            "$@" > /dev/null 2>&1
            times+="$(( $(date +%s%N) - start ))"$'\n'
        done
        printf '%s' "$times" | sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f", m / 1e9 }'
    }

    # One row of chart.tsv a tool: mesh, facets, tool, bytes per facet, seconds.
    printf 'mesh\tfacets\ttool\tbytes_per_facet\tseconds\n' > chart.tsv
    chart_mesh() {  # label stl
        local label=$1 stl=$2 facets
        echo "== $label" >&2
        # The pack run's size line: "Facets N, STL memory ...".
        facets=$("$ZYNTRAX" "$stl" | sed -n 's/^Facets \([0-9]*\),.*/\1/p')
        [[ -n "$facets" && "$facets" -gt 0 ]] || die "the program did not pack $stl"
        local name=${stl%.stl}
        row() {  # tool bytes seconds
            local per="?"
            [[ "$2" == "?" ]] || per=$(awk "BEGIN { printf \"%.2f\", $2 / $facets }")
            printf '%s\t%s\t%s\t%s\t%s\n' "$label" "$facets" "$1" "$per" "$3" >> chart.tsv
        }
        row zyntrax "$(stat -c %s "$name.zyp")" "$(seconds_of "$ZYNTRAX" "$stl")"
        local framed; framed=$(seconds_of "$ZYNTRAX" "$stl" "$name.zyp.zst")
        row "zyntrax .zst" "$(stat -c %s "$name.zyp.zst")" "$framed"
        local tool
        for tool in "gzip -9" "xz -9" "zstd -3" "zstd -19"; do
            # shellcheck disable=SC2086
            local seconds; seconds=$(seconds_of sh -c "$tool -c '$stl' > packed.out")
            row "$tool" "$(stat -c %s packed.out)" "$seconds"
        done
        row "admesh -c" "?" "$(seconds_of admesh -c "$stl")"
        rm -f packed.out "$name.zyp" "$name.zyp.zst"
    }

    if [[ -d "$corpus" ]]; then
        for file in "$corpus"/*; do
            [[ -f "$file" ]] || continue
            base=$(basename "$file")
            lower=$(printf '%s' "$base" | tr 'A-Z' 'a-z')
            [[ "$lower" == *.stl ]] || continue
            label=${base%.*}
            # Bare names: the program takes the text behind the first '.' as the extension.
            stl="c_$(printf '%s' "$label" | tr -c 'A-Za-z0-9_\n' '_').stl"
            cp "$file" "$stl"
            chart_mesh "$label" "$stl"
            rm -f "$stl"
        done
    else
        echo "no corpus folder $corpus: generated meshes only" >&2
    fi
    IFS=, read -r -a size_list <<< "$sizes"
    IFS=, read -r -a kind_list <<< "$kinds"
    for size in "${size_list[@]}"; do
        for kind in "${kind_list[@]}"; do
            "$MAKE_MESH" "$kind" "$size" "g_${kind}_${size}.stl" > /dev/null
            chart_mesh "$kind $size" "g_${kind}_${size}.stl"
            rm -f "g_${kind}_${size}.stl"
        done
    done
}

case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
if [[ $replot -eq 1 ]]; then
    cd "$scratch" && [[ -f chart.tsv ]] || die "no $scratch/chart.tsv to draw from"
else
    measure_all
fi

# The two panels take one column a tool, one row a mesh.
tools=("zyntrax" "zyntrax .zst" "gzip -9" "xz -9" "zstd -3" "zstd -19" "admesh -c")
for field in 4 5; do
    awk -F'\t' -v field="$field" '
        NR == 1 { next }
        !($1 in seen) { seen[$1] = 1; order[++n] = $1 }
        { value[$1, $3] = $field }
        END {
            split("zyntrax|zyntrax .zst|gzip -9|xz -9|zstd -3|zstd -19|admesh -c", tools, "|")
            for (i = 1; i <= n; ++i) {
                line = "\"" order[i] "\""
                for (t = 1; t <= 7; ++t) line = line "\t" ((order[i], tools[t]) in value ? value[order[i], tools[t]] : "?")
                print line
            }
        }' chart.tsv > "panel$field.dat"
done

plot_columns() {  # first last
    local i line="" title
    for (( i = $1; i <= $2; ++i )); do
        title=${tools[$((i - 2))]}
        [[ -z "$line" ]] || line+=", "
        if [[ -z "$line" || $i -eq $1 ]]; then
            line+="'\$file' using $i:xtic(1) title '$title'"
        else
            line+="'' using $i title '$title'"
        fi
    done
    printf '%s' "$line"
}

sizes_plot=$(plot_columns 2 7)
times_plot=$(plot_columns 2 8)
gnuplot <<EOF
set terminal svg size 1300,1150 dynamic noenhanced font "sans,11" background rgb "white"
set output "$out"
set datafile separator "\t"
set datafile missing "?"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set logscale y
set grid ytics
set key outside right top
set xtics rotate by -40 left scale 0 nomirror font "sans,10" offset -1,0
set lmargin 10
set rmargin 19
set bmargin 9
set multiplot layout 2,1 title "Zyntrax against general compressors (median of $runs runs, one machine, one session)"
set title "Packed size: bytes per facet (binary STL: 50)"
set ylabel "bytes per facet"
file = "panel4.dat"
plot ${sizes_plot//\$file/panel4.dat}
set title "Pack time: seconds (admesh -c: read and check only)"
set ylabel "seconds"
plot ${times_plot//\$file/panel5.dat}
unset multiplot
EOF
echo "wrote $out (figures in $scratch/chart.tsv)" >&2
