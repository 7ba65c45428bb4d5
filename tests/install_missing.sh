#!/usr/bin/env bash
# Installs, through apt-get, those Debian packages that are not installed yet,
# naming each, and nothing when all are there (then it needs no root and no
# network). With no names: everything the build and every test need, the list
# below. nodejs and npm are wanted only when the commands node and npm are
# missing (a node of another source will do). Recommended packages are left
# out: the tests need none of them.
#
#   tests/install_missing.sh [PACKAGE ...]
#
# Not root: sudo apt-get, when sudo is there. When the packages cannot be
# installed it says which are missing and exits 0 all the same: configure then
# names what a build or a test lacks, and the tests that need a tool skip.
# APT_LOCK=FILE takes that lock around apt (flock), to share a machine with
# other jobs that install.
set -euo pipefail

# ---- What the build and every test need (Debian 12) ---------------------
packages=(
  cmake g++ pkgconf libzstd-dev                     # the program and the library
  libgtest-dev                                      # unit, hostile-input and library tests
  pybind11-dev python3-dev python3-numpy            # the Python module
  python3-pytest python3-stl python3-meshio python3-distributed  # its tests
  python3-build python3-setuptools python3-venv python3-wheel    # the wheel and pip checks
  zstd strace chromium nodejs npm                   # tests that run these tools
  lintian dpkg-dev binutils file groff man-db       # the Debian packages and the manual page
)
# -------------------------------------------------------------------------

[ $# -gt 0 ] && packages=("$@")

present() {
  case "$1" in
    nodejs) command -v node >/dev/null ;;
    npm) command -v npm >/dev/null ;;
    *) [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ] ;;
  esac
}

missing=()
for p in "${packages[@]}"; do
  present "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install_missing.sh: installing ${missing[*]}"
apt=(apt-get)
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    apt=(sudo apt-get)
  else
    echo "install_missing.sh: not root and no sudo; as root: apt-get install ${missing[*]}" >&2
    exit 0
  fi
fi
[ -n "${APT_LOCK:-}" ] && apt=(flock "$APT_LOCK" "${apt[@]}")
export DEBIAN_FRONTEND=noninteractive
if ! { "${apt[@]}" update && "${apt[@]}" install -y --no-install-recommends "${missing[@]}"; }; then
  echo "install_missing.sh: could not install ${missing[*]}; as root: apt-get install ${missing[*]}" >&2
fi
exit 0
