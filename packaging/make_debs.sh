#!/usr/bin/env bash
# Builds the Debian packages of the project into OUTDIR:
#
#   zyntrax           the program and its manual page
#   libzyntrax<N>     the shared library (N: its soname's number)
#   libzyntrax-dev    the header, the CMake package and the pkg-config file
#   python3-zyntrax   the Python module (and zyntrax-tree when the package has it)
#
#   packaging/make_debs.sh SOURCE OUTDIR      (or: cmake --build build --target debs)
#
# The tree is built again in OUTDIR/build for /usr, with the distribution's
# flags (dpkg-buildflags) and the distribution's interpreter; what
# `cmake --install` puts in each component becomes a package, with stripped
# binaries, the compressed manual page, the copyright file and the changelog.
# Every version comes from project() in CMakeLists.txt. Needs dpkg-dev,
# binutils and pybind11-dev. JOBS sets the build's parallelism; MAINTAINER the
# packages' contact.
set -euo pipefail
umask 022
src="$(cd "$1" && pwd)"
out="$(mkdir -p "$2" && cd "$2" && pwd)"
here="$src/packaging"
maintainer="${MAINTAINER:-Zyntrax project <zyntrax@example.org>}"

version="$(sed -n 's/^project(zyntrax VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")"
[ -n "$version" ] || { echo "make_debs.sh: no version in $src/CMakeLists.txt" >&2; exit 1; }
soversion="${version%%.*}"
lib="libzyntrax$soversion"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"

# ---- build and install each component into its own staging tree
build="$out/build"
stage="$out/stage"
export DEB_BUILD_MAINT_OPTIONS="${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZYNTRAX_PYTHON=ON -DZYNTRAX_TESTS=OFF -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target zyntrax zyntrax_lib _zyntrax >/dev/null
rm -rf "$stage" "$out"/*.deb
for component in program library python; do
  DESTDIR="$stage/$component" cmake --install "$build" --component "$component" >/dev/null
done
# The licence is in each package's copyright file.
rm -rf "$stage/program/usr/share/doc"

# ---- the packages' trees
roots="$out/roots"
rm -rf "$roots"
move() {  # move PACKAGE COMPONENT PATH...: the staged paths into the package's tree
  local package="$1" component="$2"
  shift 2
  for path in "$@"; do
    mkdir -p "$roots/$package/$(dirname "$path")"
    mv "$stage/$component/$path" "$roots/$package/$path"
  done
}
libdir="usr/lib/$multiarch"
python_dir=usr/lib/python3/dist-packages
move zyntrax program usr/bin/zyntrax usr/share/man/man1/zyntrax.1
gzip -9n "$roots/zyntrax/usr/share/man/man1/zyntrax.1"
move "$lib" library "$libdir/libzyntrax.so.$soversion" "$libdir/libzyntrax.so.$version"
move libzyntrax-dev library usr/include "$libdir/libzyntrax.so" "$libdir/cmake" "$libdir/pkgconfig"
move python3-zyntrax python "$python_dir"
[ -e "$stage/python/usr/bin/zyntrax-tree" ] && move python3-zyntrax python usr/bin/zyntrax-tree
# Nothing installed may be left out of a package.
left="$(find "$stage" -type f -o -type l)"
[ -z "$left" ] || { echo "make_debs.sh: installed but in no package:" "$left" >&2; exit 1; }

find "$roots" -type f -name '*.so*' -exec strip --remove-section=.comment --remove-section=.note --strip-unneeded {} +
strip --remove-section=.comment --remove-section=.note "$roots/zyntrax/usr/bin/zyntrax"

sed -e "s/@VERSION@/$version/" -e "s/@MAINTAINER@/$maintainer/" "$here/changelog.in" | gzip -9n >"$out/changelog.gz"
for root in "$roots"/*; do
  package="$(basename "$root")"
  mkdir -p "$root/usr/share/doc/$package" "$root/DEBIAN"
  cp "$here/copyright" "$root/usr/share/doc/$package/copyright"
  cp "$out/changelog.gz" "$root/usr/share/doc/$package/changelog.gz"
done

# The library's shlibs and its ldconfig trigger.
echo "libzyntrax $soversion $lib (>= $version)" >"$roots/$lib/DEBIAN/shlibs"
echo "activate-noawait ldconfig" >"$roots/$lib/DEBIAN/triggers"

# ---- control files
# What the binaries need, as dpkg-shlibdeps finds it (the library's own shlibs
# from its package tree).
shlibs_dir="$out/shlibdeps"
mkdir -p "$shlibs_dir/debian"
printf 'Source: zyntrax\n\nPackage: zyntrax\nArchitecture: any\n' >"$shlibs_dir/debian/control"
shlibdeps() {  # shlibdeps PACKAGE: its ${shlibs:Depends}
  local binaries
  binaries="$(find "$roots/$1" -type f \( -name '*.so*' -o -path '*/usr/bin/*' \) -exec sh -c \
              'file -b "$1" | grep -q ^ELF && echo "$1"' sh {} \;)"
  [ -n "$binaries" ] || return 0
  # shellcheck disable=SC2086
  (cd "$shlibs_dir" && dpkg-shlibdeps -O -S"$roots/$lib" $binaries 2>>"$out/shlibdeps.log") |
    sed -n 's/^shlibs:Depends=//p'
}
description() {  # description PACKAGE: its Section and Description fields
  awk -v p="$1" '/^Package: / { on = ($2 == p); next } on && /^$/ { exit } on' "$here/descriptions"
}
python_next="$(/usr/bin/python3 -c 'import sys; print("3.%d" % (sys.version_info[1] + 1))')"
python_now="$(/usr/bin/python3 -c 'import sys; print("3.%d" % sys.version_info[1])')"
for root in "$roots"/*; do
  package="$(basename "$root")"
  depends="$(shlibdeps "$package")"
  extra=""
  case "$package" in
    "$lib") extra="Multi-Arch: same" ;;
    libzyntrax-dev) depends="$lib (= $version)"; extra="Multi-Arch: same" ;;
    python3-zyntrax) depends="$depends, python3 (>= $python_now~), python3 (<< $python_next), python3-numpy" ;;
  esac
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
    >"$root/DEBIAN/md5sums"
  {
    echo "Package: $package"
    [ "$package" = zyntrax ] || echo "Source: zyntrax"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)"
    [ -n "$depends" ] && echo "Depends: $depends"
    [ -n "$extra" ] && echo "$extra"
    echo "Priority: optional"
    description "$package"
  } >"$root/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${package}_${version}_${arch}.deb" >/dev/null
  echo "$out/${package}_${version}_${arch}.deb"
done
