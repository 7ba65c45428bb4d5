#!/usr/bin/env bash
# Checks that two builds of the program give the same bytes.
#
#   bench/same.sh [--dir DIR] [--cpus "0 0,1 all"] BASE NEW [FILE ...]
#
# For every FILE (default: the corpus beside the checkout, ../shared/corpus,
# and the fixtures, tests/fixtures; a folder stands for the .stl and .zyp
# files in it) and every CPU list of --cpus (taskset -c; "all": no taskset):
# an STL file is packed by both programs and the .zyp that each wrote is
# unpacked by it again; a .zyp file is unpacked. Each run's standard output,
# standard error, exit code and written file must be equal between BASE and
# NEW (cmp). Every run happens in a folder of its own program under DIR, on a
# link to FILE of the same name, so that the texts name the same files.
# Prints one line per difference and a last line "N same, N differ"; exits 1
# when any differ.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${ZYNTRAX_SAME_DIR:-/tmp/zyntrax-same}
cpus="0 0,1 all"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --dir) dir=${2:?}; shift ;;
        --cpus) cpus=${2:?}; shift ;;
        -h|--help) sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) break ;;
    esac
    shift
done
[[ $# -ge 2 ]] || { sed -n '2,15p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
base=$(realpath "$1") new=$(realpath "$2")
shift 2
[[ -x "$base" && -x "$new" ]] || { echo "same.sh: $base or $new is not a program" >&2; exit 2; }
inputs=("$@")
[[ ${#inputs[@]} -gt 0 ]] || inputs=("$repo/../shared/corpus" "$repo/tests/fixtures")

files=()
for input in "${inputs[@]}"; do
    if [[ -d "$input" ]]; then
        while IFS= read -r f; do files+=("$f"); done \
            < <(find "$input" -type f \( -iname '*.stl' -o -iname '*.zyp' \) | sort)
    elif [[ -f "$input" ]]; then
        files+=("$(realpath "$input")")
    else
        echo "same.sh: no $input" >&2
    fi
done

same=0 differ=0
# run SIDE CPUS ARGS...: in DIR/SIDE, with standard output, standard error
# and the exit code into SIDE/out, SIDE/err, SIDE/rc.
run() {
    local side=$1 list=$2 program
    shift 2
    [[ $side == base ]] && program=$base || program=$new
    local pin=()
    [[ $list == all ]] || pin=(taskset -c "$list")
    (cd "$dir/$side" && "${pin[@]}" "$program" "$@" > out 2> err; echo $? > rc)
}

# compare WHAT FILE...: every FILE of base against new's.
compare() {
    local what=$1 f ok=1
    shift
    for f in out err rc "$@"; do
        if [[ -e "$dir/base/$f" || -e "$dir/new/$f" ]] && ! cmp -s "$dir/base/$f" "$dir/new/$f"; then
            echo "differ: $what: $f"
            ok=0
        fi
    done
    if [[ $ok -eq 1 ]]; then (( ++same )); else (( ++differ )); fi
}

for file in "${files[@]}"; do
    name=$(basename "$file")
    stem=${name%%.*}
    for list in $cpus; do
        for side in base new; do
            rm -rf "${dir:?}/$side"
            mkdir -p "$dir/$side"
            ln -s "$file" "$dir/$side/$name"
        done
        case "${name,,}" in
            *.stl)
                for side in base new; do run "$side" "$list" "$name"; done
                compare "pack $name (cpus $list)" "$stem.zyp"
                if [[ -f "$dir/base/$stem.zyp" ]]; then
                    for side in base new; do run "$side" "$list" "$stem.zyp" "${stem}_unpacked.stl"; done
                    compare "unpack $stem.zyp (cpus $list)" "${stem}_unpacked.stl"
                fi ;;
            *.zyp)
                for side in base new; do run "$side" "$list" "$name" "${stem}_unpacked.stl"; done
                compare "unpack $name (cpus $list)" "${stem}_unpacked.stl" ;;
        esac
    done
done
rm -rf "${dir:?}/base" "${dir:?}/new"
echo "same.sh: $same same, $differ differ"
[[ $differ -eq 0 ]]
