#!/usr/bin/env bash
# The README's test command: installs what a fresh Debian machine lacks
# (tests/install_missing.sh), configures a Release build with the Python module
# in build/, builds everything and runs every test with ctest. Arguments go to
# ctest (tests/run_all.sh -R python). JOBS sets the parallelism (default: every
# CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
tests/install_missing.sh
jobs="${JOBS:-$(nproc)}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZYNTRAX_PYTHON=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" "$@"
