#!/usr/bin/env bash
# The Debian packages: builds them (packaging/make_debs.sh), runs lintian on
# every .deb when it is installed (any error fails; every tag is printed),
# unpacks them with dpkg -x into a scratch root and uses them from there: the
# packaged program packs the quick-start mesh into the bytes the build's
# program writes, examples/library builds against the -dev package's CMake
# files and runs on the packaged library, a program built with the packaged
# pkg-config file sees the project's version in the header and the library,
# and the packaged Python module passes the Python tests.
#
#   check_debs.sh SOURCE WORK PROGRAM VERSION
set -euo pipefail
src="$1" work="$2" program="$3" version="$4"
mkdir -p "$work"
debs="$work/debs"
fail() { echo "check_debs: $*" >&2; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps strip file pkg-config; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not found (dpkg-dev, binutils, file, pkgconf)"; exit 77; }
done

JOBS="${JOBS:-4}" bash "$src/packaging/make_debs.sh" "$src" "$debs" >"$work/make_debs.log" 2>&1 ||
  { cat "$work/make_debs.log"; fail "make_debs.sh failed"; }
soversion="${version%%.*}"
names=(zyntrax "libzyntrax$soversion" libzyntrax-dev python3-zyntrax)
arch="$(dpkg --print-architecture)"
for name in "${names[@]}"; do
  [ -f "$debs/${name}_${version}_${arch}.deb" ] || fail "no package ${name}_${version}_${arch}.deb"
done

if command -v lintian >/dev/null; then
  # Every tag shown (info and pedantic included); an error fails.
  status=0
  lintian --fail-on error --display-info --pedantic "$debs"/*.deb >"$work/lintian.log" 2>&1 || status=$?
  grep -v 'running with root' "$work/lintian.log" || true
  [ "$status" -eq 0 ] || fail "lintian found errors (exit $status)"
  echo "lintian: no error in ${names[*]}"
else
  echo "lintian not installed: the packages are not checked by it"
fi

root="$work/root"
rm -rf "$root" "$work/run"
for deb in "$debs"/*.deb; do dpkg -x "$deb" "$root"; done
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="$root/usr/lib/$multiarch"
export LD_LIBRARY_PATH="$libdir"

# The program.
mkdir -p "$work/run/deb" "$work/run/build"
cp "$src/examples/cube.stl" "$work/run/deb/" && cp "$src/examples/cube.stl" "$work/run/build/"
(cd "$work/run/deb" && "$root/usr/bin/zyntrax" cube.stl >stdout) || fail "the packaged program failed"
(cd "$work/run/build" && "$program" cube.stl >stdout) || fail "the build's program failed"
cmp "$work/run/deb/cube.zyp" "$work/run/build/cube.zyp" || fail "the packaged program packs other bytes"
cmp "$work/run/deb/stdout" "$work/run/build/stdout" || fail "the packaged program prints otherwise"
[ -f "$root/usr/share/man/man1/zyntrax.1.gz" ] || fail "no compressed manual page"

# examples/library through find_package(Zyntrax), from the scratch root only.
cmake -S "$src/examples/library" -B "$work/example" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >"$work/example.log" 2>&1 ||
  { cat "$work/example.log"; fail "examples/library does not configure against the -dev package"; }
found="$(sed -n 's/^Zyntrax_DIR:PATH=//p' "$work/example/CMakeCache.txt")"
[ "$found" = "$libdir/cmake/Zyntrax" ] || fail "find_package(Zyntrax) took $found"
cmake --build "$work/example" >>"$work/example.log" 2>&1 || { cat "$work/example.log"; fail "examples/library does not build"; }
loaded="$(ldd "$work/example/zyntrax_example")"
[[ "$loaded" == *"$libdir/libzyntrax.so.$soversion "* ]] || fail "the example does not load the packaged library: $loaded"
out="$(cd "$work/run/deb" && "$work/example/zyntrax_example" cube.stl)" || fail "the example failed"
[[ "$out" == "cube.zyp: 8 vertices, 12 facets, header"* ]] || fail "the example printed: $out"
echo "examples/library against the -dev package: $out"

# The version, by pkg-config's flags, in the header and in the library.
cat >"$work/version.cpp" <<'EOF'
#include <zyntrax/zyntrax.h>
#include <cstdio>
int main() { std::printf("%d.%d %s %s\n", ZYNTRAX_VERSION_MAJOR, ZYNTRAX_VERSION_MINOR, ZYNTRAX_VERSION_STRING, zyntrax::Version()); }
EOF
read -r -a flags <<<"$(PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_LIBDIR=/nonexistent pkg-config --cflags --libs zyntrax)"
c++ -std=c++17 "$work/version.cpp" "${flags[@]}" -o "$work/version" || fail "pkg-config's flags ${flags[*]} do not build"
out="$("$work/version")"
[ "$out" = "$version $version $version" ] || fail "version: header and library say '$out', the project $version"

# The Python module from the python3-zyntrax files, and the Python tests on it.
site="$root/usr/lib/python3/dist-packages"
out="$(cd "$work/run" && PYTHONPATH="$site" /usr/bin/python3 -c 'import zyntrax; print(zyntrax.__version__, zyntrax.__file__)')" ||
  fail "the packaged module does not import"
[ "$out" = "$version $site/zyntrax/__init__.py" ] || fail "the packaged module: $out"
echo "python3-zyntrax: $out"
(cd "$work/run" && PYTHONPATH="$site" ZYNTRAX_PROGRAM="$root/usr/bin/zyntrax" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider -k "not corpus" "$src/tests/python") ||
  fail "the Python tests fail on the packaged module"
