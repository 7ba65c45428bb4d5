#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz and fuzzes each of them
# for a bounded time, all at once, each on a scratch copy of its corpus (the
# repository's corpus folders are only read). Prints the executions of every
# target; exits non-zero when any target crashed, leaked, ran out of its
# memory limits or could not be built. A crashing input is kept under
# build-fuzz/artifacts/ and belongs, once understood, in fuzz/corpus/<target>/.
#
#   fuzz/run_fuzzers.sh [seconds per target]      (default 60, or $FUZZ_SECONDS)
#
# Environment: FUZZ_CXX (default clang++); FUZZ_TARGETS (names, default all);
# FUZZ_JOBS (targets run at once, default all); FUZZ_CORE_FLAGS (extra compile
# options of the library, to step over a known open finding, default none).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-${FUZZ_SECONDS:-60}}"
build="$root/build-fuzz"
read -r -a targets <<<"${FUZZ_TARGETS:-unpack read_stl ascii_stl roundtrip}"
cxx="${FUZZ_CXX:-clang++}"
if ! command -v "$cxx" >/dev/null; then
  echo "run_fuzzers.sh: $cxx not found; the fuzz targets need clang with libFuzzer" >&2
  exit 2
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DZYNTRAX_FUZZ=ON -DZYNTRAX_SANITIZE=ON -DZYNTRAX_TESTS=OFF -DZYNTRAX_WERROR=ON \
  -DZYNTRAX_FUZZ_CORE_FLAGS="${FUZZ_CORE_FLAGS:-}" >/dev/null
cmake --build "$build" -j --target "${targets[@]/#/fuzz_}"

work="$(mktemp -d "${TMPDIR:-/tmp}/zyntrax-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
artifacts="$build/artifacts"
mkdir -p "$artifacts"

run_target() {
  local name="$1"
  local corpus="$work/$name"
  mkdir -p "$corpus"
  cp -R "$root/fuzz/corpus/$name/." "$corpus/"
  local extra=()
  if [ "$name" = unpack ] && [ -d "$root/tests/fixtures/damaged" ]; then
    extra+=("$root/tests/fixtures/damaged")
  fi
  local options=(-max_total_time="$seconds" -malloc_limit_mb=256 -rss_limit_mb=1024 -timeout=20
                 -print_final_stats=1 -artifact_prefix="$artifacts/$name-")
  if [ "$name" = ascii_stl ]; then
    options+=(-dict="$root/fuzz/ascii_stl.dict" -max_len=8192)
  fi
  # New inputs go to the first folder, the scratch copy; the others are read.
  ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" \
    "$build/fuzz/fuzz_$name" "${options[@]}" "$corpus" "${extra[@]}" >"$work/$name.log" 2>&1
}

pids=()
for name in "${targets[@]}"; do
  while [ -n "${FUZZ_JOBS:-}" ] && [ "$(jobs -rp | wc -l)" -ge "$FUZZ_JOBS" ]; do
    sleep 1
  done
  run_target "$name" &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  name="${targets[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -n 1)"
  if [ "$status" -eq 0 ]; then
    printf 'fuzz_%-10s %ss, %s executions, ok\n' "$name" "$seconds" "${executions:-?}"
  else
    failed=1
    printf 'fuzz_%-10s FAILED (exit %s) after %s executions; log:\n' "$name" "$status" "${executions:-?}"
    grep -v -E '^#[0-9]+' "$work/$name.log" | tail -n 60
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "crashing inputs: $artifacts/ (keep each one in fuzz/corpus/<target>/)"
  exit 1
fi
