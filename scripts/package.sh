#!/usr/bin/env bash
# Makes the Debian packages of one architecture and checks them as a
# distribution would: names, architectures, file lists in the multiarch
# layout, dependencies, the libraries' control files, stripped and hardened
# objects for the right machine without run paths, and lintian's verdict.
# The amd64 packages are also unpacked into a temporary root, and the
# stand-in display server there must run.
#   scripts/package.sh [build-dir]
# ZUVO_PACKAGE_ARCH=armhf (the default), arm64 or amd64. A build folder that
# is already configured (the test command's tested trees) is built and
# packaged as it is; otherwise build/package-<arch> is configured for the
# system's prefix, without the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

arch=${ZUVO_PACKAGE_ARCH:-armhf}
case "$arch" in
  armhf) toolchain=cmake/arm-linux-gnueabihf.cmake triplet=arm-linux-gnueabihf machine=ARM
         packages="$ZUVO_ARM_PACKAGES libstdc++6:armhf" ;;
  arm64) toolchain=cmake/aarch64-linux-gnu.cmake triplet=aarch64-linux-gnu machine=AArch64
         packages="g++-aarch64-linux-gnu libfreetype-dev:arm64 libpng-dev:arm64 libfontconfig-dev:arm64
                  libharfbuzz-dev:arm64 libicu-dev:arm64 libstdc++6:arm64" ;;
  amd64) toolchain="" triplet=x86_64-linux-gnu machine=X86-64 packages="" ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
[ "$arch" != amd64 ] || [ "$(dpkg --print-architecture)" = amd64 ] ||
  { echo "amd64 packages are built on an amd64 machine" >&2; exit 2; }
dir=${1:-build/package-$arch}
# The target's libraries come from its multiarch packages; dpkg-shlibdeps
# needs the target's own C++ library to name the stand-in server's
# dependency on it.
if [ "$arch" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo dpkg --add-architecture "$arch"
fi
# shellcheck disable=SC2086
ensure_packages $ZUVO_BASE_PACKAGES $ZUVO_SIM_PACKAGES $packages $ZUVO_PACKAGING_PACKAGES

echo "== packages for $arch: build ($dir)"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  args=(-S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVO_BUILD_TESTS=OFF
        $(system_prefix_args "$triplet"))
  [ -z "$toolchain" ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain")
  cmake "${args[@]}" >/dev/null
fi
grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$dir/CMakeCache.txt" ||
  { echo "$dir is not configured for the prefix /usr" >&2; exit 1; }
if ! cmake --build "$dir" -j "$(zuvo_jobs)" >"$dir.package-build.log" 2>&1; then
  tail -n 40 "$dir.package-build.log"
  exit 1
fi
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { tail -n 40 "$dir/cpack.log"; exit 1; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
all_packages="libwirelet1 libzuvo1 libzuvo-dev zuvo-data zuvo-manager zuvo-sim"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

package_arch() { [ "$1" = zuvo-data ] && echo all || echo "$arch"; }
deb() { echo "$dir/$1_${version}_$(package_arch "$1").deb"; }
# field name package: one field of a package's control file.
field() { dpkg-deb -f "$(deb "$2")" "$1"; }
# files package: the package's regular files and links, pictures left out.
files() { dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|'; }

for package in $all_packages; do
  [ -f "$(deb "$package")" ] || { fail "$(deb "$package") missing"; continue; }
  [ "$(field Architecture "$package")" = "$(package_arch "$package")" ] ||
    fail "$package is not for $(package_arch "$package")"
  [ "$(field Package "$package")" = "$package" ] || fail "$package names itself otherwise"
done
[ "$failures" -eq 0 ] || exit 1

# check_files package < list: the package holds exactly these files (besides
# its copyright and changelog, and the pictures).
check_files() {
  local package=$1 expected actual
  expected=$( (sed "s|@T@|$triplet|"; printf '%s\n' "/usr/share/doc/$package/changelog.gz" \
    "/usr/share/doc/$package/copyright") | sort)
  actual=$(files "$package" | grep -v '^/usr/share/zuvo/pictures/' | sort)
  [ "$expected" = "$actual" ] ||
    fail "$package files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$actual") || true)"
}
check_files libwirelet1 <<'LIST'
/usr/lib/@T@/libwirelet.so.1
/usr/lib/@T@/libwirelet.so.1.0.0
LIST
check_files libzuvo1 <<'LIST'
/usr/lib/@T@/libzuvo.so.1
/usr/lib/@T@/libzuvo.so.1.0.0
/usr/lib/@T@/zuvo/1/zuvo_debug.so
LIST
check_files libzuvo-dev <<'LIST'
/usr/include/qvfb.h
/usr/include/wirelet.h
/usr/include/zuvo.h
/usr/include/zuvo_codes.h
/usr/include/zuvo.hpp
/usr/lib/@T@/cmake/zuvo/zuvoConfig.cmake
/usr/lib/@T@/cmake/zuvo/zuvoConfigVersion.cmake
/usr/lib/@T@/cmake/zuvo/zuvoTesting.cmake
/usr/lib/@T@/libwirelet.so
/usr/lib/@T@/libzuvo.so
/usr/lib/@T@/pkgconfig/wirelet.pc
/usr/lib/@T@/pkgconfig/zuvo.pc
/usr/share/zuvo/po/de.po
/usr/share/zuvo/po/fr.po
/usr/share/zuvo/po/zuvo.pot
LIST
check_files zuvo-data <<'LIST'
/usr/share/locale/de/LC_MESSAGES/messages.mo
/usr/share/locale/fr/LC_MESSAGES/messages.mo
LIST
check_files zuvo-manager <<'LIST'
/usr/bin/zuvo_manager
/usr/lib/@T@/zuvo/plugins/qvfb.so
/usr/share/man/man1/zuvo_manager.1.gz
LIST
check_files zuvo-sim <<'LIST'
/usr/bin/qvfb_send
/usr/bin/zuvo_sim
/usr/share/man/man1/qvfb_send.1.gz
/usr/share/man/man1/zuvo_sim.1.gz
LIST
for picture in ok.tga cancel.tga turnoff.tga shutdown.tga noicon.tga; do
  files zuvo-data | grep -qx "/usr/share/zuvo/pictures/$picture" || fail "zuvo-data lacks the picture $picture"
done

depends_on() {
  local package=$1 wanted=$2
  field Depends "$package" | tr ',' '\n' | sed 's/^ *//' | grep -qxE "$wanted" ||
    fail "$package does not depend on $wanted: $(field Depends "$package")"
}
lacks_dependency() {
  local package=$1 unwanted=$2
  ! field Depends "$package" | tr ',' '\n' | sed 's/^ *//' | grep -qE "^$unwanted( |$)" ||
    fail "$package depends on $unwanted: $(field Depends "$package")"
}
same_version="\\(= ${version//./\\.}\\)"
# The device needs libc only; the stand-in server its drawing libraries.
for package in libwirelet1 libzuvo1 zuvo-manager; do
  depends_on "$package" 'libc6 \(>= [0-9.]+\)'
  lacks_dependency "$package" 'libstdc\+\+6'
done
depends_on libzuvo1 "libwirelet1 $same_version"
for package in libzuvo-dev zuvo-manager; do
  depends_on "$package" "libzuvo1 $same_version"
  depends_on "$package" "libwirelet1 $same_version"
done
depends_on zuvo-manager "zuvo-data $same_version"
depends_on zuvo-sim "libwirelet1 $same_version"
for wanted in 'libfreetype6( .*)?' 'libpng16-16( .*)?' 'libharfbuzz0b( .*)?' 'libfontconfig1( .*)?' \
              'libicu[0-9]+( .*)?' 'fonts-dejavu-core' 'fonts-wqy-zenhei'; do
  depends_on zuvo-sim "$wanted"
done
[ -z "$(field Depends zuvo-data)" ] || fail "zuvo-data depends on $(field Depends zuvo-data)"

# The libraries' control files: shlibs, a symbols file listing exactly the
# exported names, and the ldconfig trigger instead of maintainer scripts.
control() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2" 2>/dev/null; }
for lib in wirelet zuvo; do
  package=lib${lib}1
  grep -qx "lib$lib 1 $package (>= $version)" <<<"$(control "$package" shlibs)" ||
    fail "$package shlibs: $(control "$package" shlibs)"
  grep -qx 'activate-noawait ldconfig' <<<"$(control "$package" triggers)" ||
    fail "$package has no ldconfig trigger"
  for script in postinst postrm; do
    [ -z "$(control "$package" "$script")" ] || fail "$package has a $script"
  done
  symbols=$(control "$package" symbols)
  [ "$(head -n1 <<<"$symbols")" = "lib$lib.so.1 $package #MINVER#" ] ||
    fail "$package symbols header: $(head -n1 <<<"$symbols")"
  listed=$(sed -n "s/^ \([a-z_0-9]*\)@Base ${version//./\\.}$/\1/p" <<<"$symbols" | sort)
  exported=$(cat tests/$lib/exports.txt $([ $lib = zuvo ] && echo tests/toolkit/exports.txt) | grep -v -e "^#" -e "^$" | sort)
  [ "$listed" = "$exported" ] ||
    fail "$package symbols differ from the exports:"$'\n'"$(diff <(echo "$exported") <(echo "$listed") || true)"
done

# Every object is built for the target, stripped, carries no run path and
# has the hardening a distribution asks for: stack protection, a read-only
# relocation table bound at start, and fortified C library calls. The
# plug-in and the bus only make calls whose buffer sizes the compiler cannot
# see (the bus's buffers are all on the heap), so nothing of them can be
# fortified.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for package in $all_packages; do
  dpkg-deb -x "$(deb "$package")" "$root"
done
lib=usr/lib/$triplet
for object in $lib/libwirelet.so.1.0.0 $lib/libzuvo.so.1.0.0 $lib/zuvo/1/zuvo_debug.so usr/bin/zuvo_manager \
              $lib/zuvo/plugins/qvfb.so usr/bin/zuvo_sim usr/bin/qvfb_send; do
  file=$root/$object
  readelf -h "$file" | grep -qE "Machine: +(Advanced Micro Devices )?$machine" || fail "$object is not for $machine"
  readelf -S "$file" | grep -q '\.debug_info' && fail "$object is not stripped"
  dynamic=$(readelf -dW "$file")
  grep -qE '\((RPATH|RUNPATH)\)' <<<"$dynamic" && fail "$object has a run path"
  readelf -lW "$file" | grep -q GNU_RELRO || fail "$object has no RELRO segment"
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$object is not bound at start"
  imports=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" { print $8 }' | sed 's/@.*//')
  grep -qx '__stack_chk_fail' <<<"$imports" || fail "$object has no stack protection"
  if [ "$object" != "$lib/zuvo/plugins/qvfb.so" ] && [ "$object" != "$lib/libwirelet.so.1.0.0" ]; then
    grep -qE '^__[a-z_]+_chk$' <<<"$imports" || fail "$object makes no fortified calls"
  fi
done

# Pages and changelogs compressed as man and the distribution expect.
for gz in usr/share/man/man1/zuvo_manager.1.gz usr/share/doc/libzuvo1/changelog.gz; do
  gzip -t "$root/$gz" || fail "$gz is not gzip"
done
grep -q 'Permission is hereby granted' "$root/usr/share/doc/libzuvo1/copyright" ||
  fail "the copyright file lacks the licence"

if [ "$arch" = amd64 ]; then
  # Unpacked, the packages' stand-in server runs and names its version.
  out=$(LD_LIBRARY_PATH=$root/$lib "$root/usr/bin/zuvo_sim" --version 2>&1) ||
    fail "unpacked zuvo_sim --version: $out"
  grep -q "$version" <<<"$out" || fail "unpacked zuvo_sim --version printed: $out"
fi

# lintian, as the distribution runs it: no error and no warning.
if ! lintian --no-cfg --fail-on error,warning \
  $(for package in $all_packages; do deb "$package"; done) >"$dir/lintian.log" 2>&1; then
  grep -E '^[EW]: ' "$dir/lintian.log" >&2 || cat "$dir/lintian.log" >&2
  fail "lintian"
fi

if [ "$failures" -ne 0 ]; then
  echo "FAILED: $failures package checks for $arch" >&2
  exit 1
fi
echo "Packages for $arch built and checked in $dir:"
(cd "$dir" && ls ./*.deb)
