#!/usr/bin/env bash
# Cross-builds the shipped pieces and makes the Debian packages, then checks
# each package's architecture, dependencies and file list.
#   scripts/package.sh [build-dir]     (build/package-armhf by default)
# ZUVO_PACKAGE_ARCH=arm64 builds with the 64-bit ARM toolchain instead.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

arch=${ZUVO_PACKAGE_ARCH:-armhf}
case "$arch" in
  armhf) toolchain=cmake/arm-linux-gnueabihf.cmake
         packages="$ZUVO_ARM_PACKAGES libstdc++6:armhf" ;;
  arm64) toolchain=cmake/aarch64-linux-gnu.cmake
         packages="g++-aarch64-linux-gnu qemu-user libfreetype-dev:arm64 libpng-dev:arm64 libstdc++6:arm64" ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
dir=${1:-build/package-$arch}
# The target's libraries come from its multiarch packages; dpkg-shlibdeps
# needs the target's own C++ library to name the stand-in server's
# dependency on it.
if [ "$arch" != armhf ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo dpkg --add-architecture "$arch"
fi
ensure_packages $ZUVO_BASE_PACKAGES $ZUVO_SIM_PACKAGES $packages dpkg-dev file

echo "== packages for $arch: build"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVO_BUILD_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" >/dev/null
if ! cmake --build "$dir" -j "$(zuvo_jobs)" >"$dir.build.log" 2>&1; then
  tail -n 40 "$dir.build.log"
  exit 1
fi
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { tail -n 40 "$dir/cpack.log"; exit 1; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# field package name: one field of a package's control file.
field() { dpkg-deb -f "$dir/$2_${version}_$arch.deb" "$1"; }
# files package: the package's regular files and links, pictures counted apart.
files() { dpkg-deb -c "$dir/$1_${version}_$arch.deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|'; }

check_files() {
  local package=$1 expected actual
  expected=$(sort)
  actual=$(files "$package" | grep -v '^/usr/share/zuvo/pictures/' | sort)
  [ "$expected" = "$actual" ] ||
    fail "$package files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$actual") || true)"
}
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

for package in libzuvo1 libzuvo-dev zuvo-manager zuvo-sim; do
  deb="$dir/${package}_${version}_$arch.deb"
  [ -f "$deb" ] || { fail "$deb missing"; continue; }
  [ "$(field Architecture "$package")" = "$arch" ] || fail "$package is not for $arch"
  [ "$(field Package "$package")" = "$package" ] || fail "$package names itself otherwise"
done
[ "$failures" -eq 0 ] || exit 1

check_files libzuvo1 <<'LIST'
/usr/lib/libwirelet.so.1
/usr/lib/libwirelet.so.1.0.0
/usr/lib/libzuvo.so.1
/usr/lib/libzuvo.so.1.0.0
/usr/share/locale/de/LC_MESSAGES/messages.mo
/usr/share/locale/fr/LC_MESSAGES/messages.mo
LIST
check_files libzuvo-dev <<'LIST'
/usr/include/qvfb.h
/usr/include/wirelet.h
/usr/include/zuvo.h
/usr/lib/cmake/zuvo/zuvoConfig.cmake
/usr/lib/cmake/zuvo/zuvoConfigVersion.cmake
/usr/lib/libwirelet.so
/usr/lib/libzuvo.so
/usr/lib/pkgconfig/wirelet.pc
/usr/lib/pkgconfig/zuvo.pc
/usr/share/zuvo/po/de.po
/usr/share/zuvo/po/fr.po
/usr/share/zuvo/po/zuvo.pot
LIST
check_files zuvo-manager <<'LIST'
/usr/bin/zuvo_manager
/usr/lib/zuvo/plugins/qvfb.so
/usr/share/man/man1/zuvo_manager.1
LIST
check_files zuvo-sim <<'LIST'
/usr/bin/qvfb_send
/usr/bin/zuvo_sim
/usr/share/man/man1/qvfb_send.1
/usr/share/man/man1/zuvo_sim.1
LIST
for picture in ok.tga cancel.tga turnoff.tga shutdown.tga noicon.tga; do
  files libzuvo1 | grep -qx "/usr/share/zuvo/pictures/$picture" || fail "libzuvo1 lacks the picture $picture"
done
for package in zuvo-manager zuvo-sim; do
  files "$package" | grep -q '^/usr/share/zuvo/pictures/' && fail "$package carries pictures"
done

# The device needs libc only; the stand-in server its drawing libraries.
depends_on libzuvo1 'libc6( \(>= [0-9.]+\))?'
lacks_dependency libzuvo1 'libstdc\+\+6'
for package in libzuvo-dev zuvo-manager zuvo-sim; do
  depends_on "$package" "libzuvo1 \\(= ${version//./\\.}\\)"
done
depends_on zuvo-manager 'libc6( \(>= [0-9.]+\))?'
lacks_dependency zuvo-manager 'libstdc\+\+6'
for wanted in 'libfreetype6( .*)?' 'libpng16-16( .*)?' 'fonts-dejavu-core'; do
  depends_on zuvo-sim "$wanted"
done

# The libraries' shlibs file, so that packages linking them get dependencies.
shlibs=$(dpkg-deb --ctrl-tarfile "$dir/libzuvo1_${version}_$arch.deb" | tar -xO ./shlibs)
for lib in libwirelet libzuvo; do
  grep -qx "$lib 1 libzuvo1 (= $version)" <<<"$shlibs" || fail "shlibs lacks $lib: $shlibs"
done

# Every binary is built for the target.
case "$arch" in armhf) machine=ARM ;; arm64) machine=AArch64 ;; esac
extract=$(mktemp -d)
trap 'rm -rf "$extract"' EXIT
for package in libzuvo1 zuvo-manager zuvo-sim; do
  dpkg-deb -x "$dir/${package}_${version}_$arch.deb" "$extract"
done
for binary in usr/lib/libwirelet.so.1.0.0 usr/lib/libzuvo.so.1.0.0 usr/bin/zuvo_manager \
              usr/lib/zuvo/plugins/qvfb.so usr/bin/zuvo_sim usr/bin/qvfb_send; do
  readelf -h "$extract/$binary" | grep -qE "Machine: +$machine" || fail "$binary is not for $machine"
  readelf -S "$extract/$binary" | grep -q '\.debug_info' && fail "$binary is not stripped"
done

if [ "$failures" -ne 0 ]; then
  echo "FAILED: $failures package checks" >&2
  exit 1
fi
echo "Packages for $arch built and checked in $dir:"
(cd "$dir" && ls ./*.deb)
