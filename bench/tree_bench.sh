#!/usr/bin/env bash
# zyntrax-tree on a tree of 10,000 small files, against one program run a file.
#
#   bench/tree_bench.sh [--build-dir DIR] [--dir DIR] [--files 10000] [--runs 3] [--execdir-runs 1]
#                       [--keep] [--kill-only]
#
# Writes, under --dir (default: a new folder zyntrax-tree-XXXX in TMPDIR or /tmp, removed at the
# end unless --keep), a tree of --files binary STL files cut from the corpus
# (ZYNTRAX_CORPUS, else ../shared/corpus/public beside the repository): 100 folders in 10, each
# file a run of 100 to 100,000 facets (log-uniform) of the corpus's binary
# meshes laid end to end. Then, with the source tree in the page cache, it
# times in --runs rounds (/usr/bin/time -v; the ratios taken within a round,
# their median given; execdir only in the first --execdir-runs rounds):
#   tree      zyntrax-tree pack SRC DST                    (every CPU, one process)
#   execdir   the README's find -execdir recipe           (one program run a file, one at a time)
#   parallel  GNU parallel -j CPUS running the program     (one program run a file, every CPU)
# and, on a second tree of 2,000 of those files and one file of 4,000,000
# facets (the corpus tiled, shifted apart), zyntrax-tree's CPU use: CPU time
# over wall time x CPUs, and per second of its run (sampled from /proc).
# Last (alone with --kill-only), a run on the 10,000-file tree killed
# (SIGKILL) once half its files are in its manifest, and started again: files in the manifest at the kill, the second run's
# time and files skipped, and whether outputs and manifest equal an
# uninterrupted run's. The machine's load is printed before and after.
#
# Needs the build with -DZYNTRAX_PYTHON=ON, /usr/bin/time and GNU parallel
# (installed with apt-get when missing and run as root).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KIT_NAME=tree_bench
source "$repo/bench/kit.sh"

build_dir="$repo/build"
dir=""
files=10000
runs=3
execdir_runs=1
keep=0
kill_only=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --build-dir) build_dir=$(cd "$2" && pwd); shift 2 ;;
        --dir) dir=$2; shift 2 ;;
        --files) files=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --execdir-runs) execdir_runs=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        --kill-only) kill_only=1; shift ;;
        *) die "unknown argument $1" ;;
    esac
done
program="$build_dir/zyntrax"
[[ -x $program && -f $build_dir/python/zyntrax/tree.py ]] || die "no build with the Python package in $build_dir"
corpus=${ZYNTRAX_CORPUS:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/../shared/corpus/public}
[[ -d $corpus ]] || die "no corpus folder $corpus"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (apt-get install time)"
if ! command -v parallel > /dev/null; then
    [[ $(id -u) -eq 0 ]] || die "GNU parallel is missing: apt-get install parallel"
    apt-get install -y -qq parallel > /dev/null
fi
if [[ -z $dir ]]; then
    dir=$(mktemp -d "${TMPDIR:-/tmp}/zyntrax-tree-XXXX")
fi
mkdir -p "$dir"
[[ $keep -eq 1 ]] || trap 'rm -rf "$dir"' EXIT
cpus=$(nproc)
export PYTHONPATH="$build_dir/python${PYTHONPATH:+:$PYTHONPATH}"
py=/usr/bin/python3
tree=("$py" -m zyntrax)

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $cpus CPUs ($(date -u +%H:%M) UTC)"

# ---- the trees (kept from an earlier run with --keep and the same --files)
[[ -f $dir/made-$files ]] || "$py" - "$corpus" "$dir" "$files" <<'EOF'
import os, struct, sys
import numpy as np
corpus, out, files = sys.argv[1], sys.argv[2], int(sys.argv[3])
pool = []
for name in sorted(os.listdir(corpus)):
    data = open(os.path.join(corpus, name), "rb").read()
    n = struct.unpack_from("<I", data, 80)[0] if len(data) >= 84 else 0
    if name.lower().endswith(".stl") and n and len(data) >= 84 + 50 * n:
        pool.append(np.frombuffer(data, np.uint8, 50 * n, 84).reshape(n, 50))
pool = np.concatenate(pool)
rng = np.random.default_rng(23)

def write(path, records):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"zyntrax-tree bench".ljust(80, b"\0") + struct.pack("<I", len(records)))
        f.write(records.tobytes())

def cut(n):
    return pool[(rng.integers(len(pool)) + np.arange(n)) % len(pool)]

total = 0
for i in range(files):
    n = int(round(100 * 1000 ** rng.random()))
    write(os.path.join(out, "small", "d%d" % (i % 10), "e%d" % (i // 10 % 10), "f%05d.stl" % i), cut(n))
    total += n
    if i < 2000:
        os.makedirs(os.path.join(out, "mixed", "d%d" % (i % 10)), exist_ok=True)
        os.link(os.path.join(out, "small", "d%d" % (i % 10), "e%d" % (i // 10 % 10), "f%05d.stl" % i),
                os.path.join(out, "mixed", "d%d" % (i % 10), "f%05d.stl" % i))
# The large file: the pool laid end to end, each copy moved along x.
copies = -(-4000000 // len(pool))
big = np.concatenate([pool] * copies)[:4000000].copy()
shift = (np.arange(len(big)) // len(pool)).astype(np.float32) * np.float32(4096)
corners = big[:, 12:48].copy().view("<f4").reshape(-1, 3, 3)
corners[:, :, 0] += shift[:, None]
big[:, 12:48] = corners.reshape(-1, 9).view(np.uint8)
write(os.path.join(out, "mixed", "large.stl"), big)
print("tree: %d files, %d facets, %.1f MiB; mixed: 2,000 of them and one of 4,000,000 facets"
      % (files, total, (84 * files + 50 * total) / 2 ** 20))
EOF
touch "$dir/made-$files"
src="$dir/small"
cat "$src"/*/*/*.stl "$dir/mixed/large.stl" > /dev/null

# seconds of a command's wall clock and its CPU share, from /usr/bin/time -v
timed() {
    /usr/bin/time -v -o "$dir/time.txt" "$@" > "$dir/out.txt" 2>&1 || true
    local wall user sys
    wall=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$dir/time.txt")
    user=$(awk -F': ' '/User time/ {print $2}' "$dir/time.txt")
    sys=$(awk -F': ' '/System time/ {print $2}' "$dir/time.txt")
    echo "$wall $user $sys"
}

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
run_tree() { rm -rf "$dir/dst"; timed "${tree[@]}" pack "$src" "$dir/dst" --quiet; cp "$dir/out.txt" "$dir/tree.txt"; }
run_execdir() {
    find "$src" -name '*.zyp' -delete
    timed bash -c 'cd "$1" && find . -name "*.stl" -execdir sh -c "\"\$0\" \"\${1#./}\" > /dev/null" "$2" {} \;' sh "$src" "$program"
}
run_parallel() {
    find "$src" -name '*.zyp' -delete
    # Names without the ./ in front, whose first '.' would be taken for the extension.
    timed bash -c 'cd "$1" && find . -name "*.stl" -printf "%P\n" | parallel -j "$3" --will-cite "$2 {} > /dev/null"' \
        sh "$src" "$program" "$cpus"
}
if [[ $kill_only -eq 0 ]]; then
# Rounds of tree, parallel, execdir one after the other (execdir in the first
# --execdir-runs rounds): each ratio is taken within a round, where the
# machine's other load is about the same, and the median of the rounds given.
: > "$dir/rounds"
for ((r = 0; r < runs; r++)); do
    line=""
    for way in tree parallel execdir; do
        if [[ $way == execdir && $r -ge $execdir_runs ]]; then
            line+=" - - -"
            continue
        fi
        read -r w u s < <("run_$way")
        echo "  round $((r + 1)) $way: $w s wall, $u s user, $s s system, load $(cut -d' ' -f1 /proc/loadavg)" >&2
        [[ $way == tree ]] || echo "  $way wrote $(find "$src" -name '*.zyp' | wc -l) .zyp files" >&2
        line+=" $w $u $s"
    done
    echo "${line# }" >> "$dir/rounds"
done
find "$src" -name '*.zyp' -delete
echo "zyntrax-tree's last run: $(head -1 "$dir/tree.txt")"
echo
echo "| $files files, $cpus CPUs | wall s (median) | CPUs used | zyntrax-tree / this (median of rounds) |"
echo "|---|---:|---:|---:|"
awk -v c="$cpus" '
    function median(a, n,   i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) {t = a[j]; a[j] = a[j - 1]; a[j - 1] = t}
        return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    {
        for (k = 0; k < 3; k++) if ($(3 * k + 1) != "-") {
            n[k]++; w[k, n[k]] = $(3 * k + 1); u[k, n[k]] = ($(3 * k + 2) + $(3 * k + 3)) / $(3 * k + 1)
            r[k, n[k]] = $1 / $(3 * k + 1)
        }
    }
    END {
        split("tree parallel execdir", name)
        for (k = 0; k < 3; k++) {
            for (i = 1; i <= n[k]; i++) {ww[i] = w[k, i]; uu[i] = u[k, i]; rr[i] = r[k, i]}
            printf "| %s (%d runs) | %.2f | %.1f | %.2f |\n", name[k + 1], n[k], median(ww, n[k]), median(uu, n[k]), median(rr, n[k])
        }
    }' "$dir/rounds"
echo "(targets: zyntrax-tree / execdir <= 0.5, zyntrax-tree / parallel <= 1.0)"
wall_tree=$(awk '{print $1}' "$dir/rounds" | median)

# ---- one large file among many small ones: CPU use over the run, the
# process's own (in CPUs) and the machine's idle share, every half second
rm -rf "$dir/dst-mixed"
"${tree[@]}" pack "$dir/mixed" "$dir/dst-mixed" --quiet > /dev/null &
pid=$!
: > "$dir/samples"
while kill -0 "$pid" 2> /dev/null; do
    echo "$(awk '{print $14 + $15}' "/proc/$pid/stat" 2> /dev/null || echo x) $(head -1 /proc/stat)" >> "$dir/samples"
    sleep 0.5
done
wait "$pid" || true
echo
awk -v t="$(getconf CLK_TCK)" -v c="$cpus" '
    $1 == "x" {next}
    {
        total = 0; for (i = 3; i <= NF; i++) total += $i
        idle = $6 + $7
        if (seen) {
            n++; used[n] = ($1 - p) / (t * 0.5); free[n] = 100 * (idle - pi) / (total - pt); sum += used[n]; fsum += free[n]
        }
        seen = 1; p = $1; pi = idle; pt = total
    }
    END {
        if (n < 2) {print "mixed tree: too short to sample"; exit}
        printf "mixed tree (2,000 small files and one of 4M facets): %.1f s; CPUs used per half second:", n * 0.5
        for (i = 1; i <= n; i++) printf " %.1f", used[i]
        printf "\n  mean %.1f CPUs of %d; the machine idle %.0f%% of the time (per half second:", sum / n, c, fsum / n
        for (i = 1; i <= n; i++) printf " %.0f", free[i]
        printf ")\n"
    }' "$dir/samples"
"$py" - "$dir/dst-mixed/zyntrax-manifest.jsonl" <<'EOF'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
at = next(i for i, e in enumerate(lines) if e["source"] == "large.stl")
print("  large.stl: %.2f s, ended as file %d of %d (files ended after it: %d, %.2f s of their work)"
      % (lines[at]["seconds"], at + 1, len(lines), len(lines) - at - 1, sum(e["seconds"] for e in lines[at + 1:])))
EOF
else
    read -r wall_tree _ _ < <(run_tree)
fi

# ---- killed halfway, started again
reference="$dir/dst"
rm -rf "$dir/dst-kill"
# Killed once half the files are in its manifest.
start=$(date +%s.%N)
"${tree[@]}" pack "$src" "$dir/dst-kill" --quiet > /dev/null &
pid=$!
until [[ $(cat "$dir/dst-kill/zyntrax-manifest.jsonl" 2> /dev/null | wc -l) -ge $((files / 2)) ]] || ! kill -0 "$pid" 2> /dev/null; do
    sleep 0.02
done
kill -KILL "$pid" 2> /dev/null || echo "warning: the run ended before it was killed"
wait "$pid" 2> /dev/null || true
half=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')
at_kill=$(grep -c '' "$dir/dst-kill/zyntrax-manifest.jsonl" || true)
leftovers=$(find "$dir/dst-kill" -type f \( -name '.zyntrax-*.tmp' -o -path '*/.zyntrax-work/*' \) | wc -l)
read -r w u s < <(timed "${tree[@]}" pack "$src" "$dir/dst-kill" --quiet)
cp "$dir/out.txt" "$dir/resume.txt"
same=$("$py" - "$reference" "$dir/dst-kill" <<'EOF'
import filecmp, json, os, sys
def entries(d):
    out = {}
    for line in open(os.path.join(d, "zyntrax-manifest.jsonl"), encoding="utf-8"):
        e = json.loads(line)
        e.pop("seconds")
        out[e["source"]] = e
    return out
def files(d):
    return sorted(os.path.relpath(os.path.join(r, f), d) for r, _, fs in os.walk(d) for f in fs)
a, b = sys.argv[1:]
same = entries(a) == entries(b) and files(a) == files(b) and \
    all(filecmp.cmp(os.path.join(a, f), os.path.join(b, f), shallow=False) for f in files(a) if f.endswith(".zyp"))
print("yes" if same else "NO")
EOF
)
echo
echo "killed after ${half} s: $at_kill manifest lines, $leftovers temporary files left"
echo "started again: $(head -1 "$dir/resume.txt")"
echo "  $(grep '^resumed' "$dir/resume.txt" || echo 'nothing to clean')"
awk -v w="$w" -v f="$wall_tree" 'BEGIN {printf "  %.2f s (an uninterrupted run: %.2f s)\n", w, f}'
echo "  manifest entries and outputs equal to the uninterrupted run's: $same"
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) ($(date -u +%H:%M) UTC)"
