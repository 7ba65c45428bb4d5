#!/usr/bin/env bash
# The Python package as Python users install it, offline, against the
# distribution's setuptools and pybind11: a source distribution of the tree
# (python3 -m build --sdist), from it `pip install --no-build-isolation` into
# one virtual environment and a wheel (python3 -m build --wheel) installed into
# another, both made with --system-site-packages; in each, zyntrax.__version__
# is the project's, the module is the environment's, its calls are those of
# the CMake build's module, and the Python tests pass.
#
#   check_wheel.sh SOURCE WORK PROGRAM VERSION CMAKE_MODULE_DIR
set -euo pipefail
src="$1" work="$2" program="$3" version="$4" cmake_module="$5"
python=/usr/bin/python3
fail() { echo "check_wheel: $*" >&2; exit 1; }
for module in build setuptools wheel venv pip; do
  "$python" -c "import $module" 2>/dev/null ||
    { echo "skipped: Python's $module not found (python3-build, python3-setuptools, python3-wheel, python3-venv)"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/dist"
unset PYTHONPATH

"$python" -m build --no-isolation --sdist --outdir "$work/dist" "$src" >"$work/sdist.log" 2>&1 ||
  { cat "$work/sdist.log"; fail "no source distribution"; }
tar -xzf "$work/dist/zyntrax-$version.tar.gz" -C "$work" || fail "no zyntrax-$version.tar.gz"
tree="$work/zyntrax-$version"

calls() { "$1" -c 'import zyntrax._zyntrax as m; print(sorted(n for n in dir(m) if not n.startswith("__")))'; }
expected_calls="$(PYTHONPATH="$cmake_module" calls "$python")"

check() {  # check VENV: the package installed there
  local venv="$1" out
  out="$(cd "$work" && "$venv/bin/python" -c 'import zyntrax; print(zyntrax.__version__, zyntrax.__file__)')" ||
    fail "$venv: zyntrax does not import"
  [[ "$out" == "$version $venv/lib/python3."*"/site-packages/zyntrax/__init__.py" ]] || fail "$venv: $out"
  echo "$(basename "$venv"): $out"
  [ "$(cd "$work" && calls "$venv/bin/python")" = "$expected_calls" ] ||
    fail "$venv: the module's calls differ from the CMake build's $expected_calls"
  if [ -f "$src/python/zyntrax/tree.py" ]; then
    [ -x "$venv/bin/zyntrax-tree" ] || fail "$venv: no zyntrax-tree command"
  fi
  (cd "$work" && ZYNTRAX_PROGRAM="$program" "$venv/bin/python" -m pytest -q -p no:cacheprovider \
    -k "not corpus" "$src/tests/python") || fail "$venv: the Python tests fail"
}

"$python" -m venv --system-site-packages "$work/venv-pip"
"$work/venv-pip/bin/pip" install --no-build-isolation --no-cache-dir --no-index "$tree" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; fail "pip install --no-build-isolation failed"; }
check "$work/venv-pip"

"$python" -m build --no-isolation --wheel --outdir "$work/dist" "$tree" >"$work/wheel.log" 2>&1 ||
  { cat "$work/wheel.log"; fail "no wheel"; }
wheel="$(ls "$work/dist"/zyntrax-"$version"-*.whl)" || fail "no zyntrax-$version wheel"
"$python" -m venv --system-site-packages "$work/venv-wheel"
"$work/venv-wheel/bin/pip" install --no-cache-dir --no-index --no-deps "$wheel" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "the wheel does not install"; }
check "$work/venv-wheel"
