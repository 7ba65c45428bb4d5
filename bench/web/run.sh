#!/usr/bin/env bash
# The JavaScript decoder's speed against three's STLLoader, in node and in a
# page in headless chromium. Makes the strip meshes with the bench tool
# make_mesh when they are missing (a build with -DZYNTRAX_BENCH=ON) and packs
# them with the program; needs `npm ci` in js/ and Debian's chromium.
#
#   bench/web/run.sh [build dir] [mesh dir]      (defaults: build, /tmp/zyntrax-web-bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
meshes=${2:-/tmp/zyntrax-web-bench}
mkdir -p "$meshes"
for size in 4M 1M; do
  stl=$meshes/web-strip$size.stl
  [ -f "$stl" ] || "$build/bench/make_mesh" strip $size "$stl"
  [ -f "${stl%.stl}.zyp" ] || "$build/zyntrax" "$stl" "${stl%.stl}.zyp" >/dev/null
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "node $(node --version), 4M-facet strip, one core:"
taskset -c 0 node "$here/node_bench.mjs" "$meshes/web-strip4M.zyp" "$meshes/web-strip4M.stl" 7
echo
echo "chromium, 1M-facet strip:"
node "$here/browser_bench.mjs" "$meshes/web-strip1M.zyp" "$meshes/web-strip1M.stl" 7
