# Helpers shared by the project's scripts. Source it; do not run it.

# Packages every build of the project needs on a Debian machine.
ZUVO_BASE_PACKAGES="cmake make g++ gcc binutils googletest gettext"
# The stand-in display server draws text with FreeType (fonts found by
# fontconfig, shaped by HarfBuzz, lines broken by ICU; DejaVu for the
# alphabets, WenQuanYi Zen Hei for Chinese and Japanese), writes PNG files
# and shows its desktop window with SDL2.
ZUVO_SIM_PACKAGES="libfreetype-dev libpng-dev libfontconfig-dev libharfbuzz-dev libicu-dev
  fonts-dejavu-core fonts-wqy-zenhei pkg-config libsdl2-dev"
# The sample and the test that run a client inside libuv's loop.
ZUVO_EMBED_PACKAGES="libuv1-dev"
# The test of that window: a virtual X server, synthetic clicks, and reading
# the window back as a picture.
ZUVO_WINDOW_TEST_PACKAGES="xvfb xdotool x11-apps netpbm"
# The 32-bit ARM cross build, its emulator, and the stand-in server's
# libraries for that architecture.
ZUVO_ARM_PACKAGES="g++-arm-linux-gnueabihf qemu-user libfreetype-dev:armhf libpng-dev:armhf
  libfontconfig-dev:armhf libharfbuzz-dev:armhf libicu-dev:armhf"
# The API reference and the Debian packages (dpkg-shlibdeps names the
# stand-in server's dependency on the target's C++ library; lintian judges
# the packages).
ZUVO_DOC_PACKAGES="doxygen"
# One house style, checked by the test command (scripts/format.sh).
ZUVO_FORMAT_PACKAGES="clang-format"
# The fuzz targets built for 32-bit x86 as well: the C and C++ libraries and
# the stand-in server's libraries for i386, as multiarch packages (clang
# finds them with -m32). Not gcc-multilib: it conflicts with the ARM cross
# compiler, which installing it would remove.
ZUVO_FUZZ32_PACKAGES="libc6-dev:i386 libstdc++-12-dev:i386 libfreetype-dev:i386 libpng-dev:i386
  libfontconfig-dev:i386 libharfbuzz-dev:i386 libicu-dev:i386"
ZUVO_PACKAGING_PACKAGES="dpkg-dev file lintian"

# ensure_packages pkg...: installs with apt-get whatever is missing.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  local arch
  for arch in armhf i386; do
    case " ${missing[*]}" in
      *:$arch*) dpkg --print-foreign-architectures | grep -qx $arch || $sudo dpkg --add-architecture $arch ;;
    esac
  done
  echo "Installing: ${missing[*]}"
  # A mirror that fails for a moment (a refused connection, a list being
  # rewritten) must not fail the whole run: three tries, a pause between.
  local try
  for try in 1 2 3; do
    if $sudo apt-get update -q >/dev/null &&
       DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; then
      return 0
    fi
    [ "$try" = 3 ] || { echo "apt-get failed; trying again in 15 s" >&2; sleep 15; }
  done
  echo "Could not install: ${missing[*]}" >&2
  return 1
}

# Parallel build jobs: every core unless ZUVO_JOBS says otherwise (a
# machine shared with other builds).
zuvo_jobs() { echo "${ZUVO_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# system_prefix_args triplet: the configure options of a tree that packages
# are cut from (given, rather than left to the defaults, so that a tree
# configured earlier for another prefix follows too).
system_prefix_args() {
  echo -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$1" \
    -DZUVO_PLUGIN_DIR="lib/$1/zuvo/plugins"
}

# configure_flavour name build-dir: configures one build flavour.
configure_flavour() {
  local flavour=$1 dir=$2
  local args=(-S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVO_BUILD_TESTS=ON)
  case "$flavour" in
    native) ;;
    asan) args+=(-DZUVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    # The packages for the device are cut from the tested ARM tree, and
    # those for desktops from the Release tree: both are configured for the
    # system's prefix and its multiarch library folder.
    arm) args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake"
                $(system_prefix_args arm-linux-gnueabihf)) ;;
    # A packager's build: everything, tests included, at the highest
    # optimisation, where compilers find the most to warn about.
    release) args+=(-DCMAKE_BUILD_TYPE=Release $(system_prefix_args "$(gcc -print-multiarch)")) ;;
    *) echo "unknown flavour $flavour" >&2; return 2 ;;
  esac
  # Only when asked: a tree keeps what it was configured with, so the demo
  # does not rebuild a tree the test command made with warnings as errors.
  [ -z "${ZUVO_WERROR:-}" ] || args+=(-DZUVO_WERROR="$ZUVO_WERROR")
  [ -z "${ZUVO_REQUIRE_LIBUV:-}" ] || args+=(-DZUVO_REQUIRE_LIBUV="$ZUVO_REQUIRE_LIBUV")
  cmake "${args[@]}" >/dev/null
}

# The project's root, with symbolic links resolved.
ZUVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)

# private_tmp [OPTION]... cmd...: runs cmd with a /tmp and a /dev/shm of its
# own when the machine allows a private mount namespace, so that the display
# server's fixed socket path /tmp/zuvo_queue and the shared-memory files of
# one test run cannot meet another run's (two build trees tested at once, or a
# stand-in server left running by a developer). A tree checked out under
# /tmp, and the current folder if it is there too, stay visible at their
# paths: the fresh /tmp would hide them otherwise. The one way the scripts,
# ctest's launcher (scripts/private_tmp.sh) and developers make such a /tmp.
#   --user-namespace  also tries an unprivileged user namespace, for programs
#                     that do not mind running as that namespace's root (the
#                     tests do mind: root reads files whose permissions forbid it)
#   --keep PATH       keeps PATH visible too (a build tree under /tmp)
#   --or-lock FILE    without a private namespace, runs cmd holding FILE's
#                     lock, so that such runs take turns instead of meeting
#   --exec            replaces the shell by cmd, for a caller that signals
#                     the process it started (ctest at a time-out)
private_tmp() {
  local prefixes=("unshare -m --propagation private") extra=() lock= exec=
  while :; do
    case "${1:-}" in
    --user-namespace) prefixes+=("unshare --user --map-root-user -m --propagation private"); shift ;;
    --keep) extra+=("$2"); shift 2 ;;
    --or-lock) lock=$2; shift 2 ;;
    --exec) exec=exec; shift ;;
    *) break ;;
    esac
  done
  local prefix here kept
  here=$(pwd -P)
  mapfile -t kept < <(_zuvo_kept_paths "$ZUVO_ROOT" "$here" "${extra[@]}")
  for prefix in "${prefixes[@]}"; do
    # shellcheck disable=SC2086
    if $prefix true 2>/dev/null; then
      $exec $prefix sh -c "$_zuvo_private_tmp_script" sh "$here" "${kept[@]}" -- "$@"
      return
    fi
  done
  if [ -n "$lock" ]; then
    $exec flock "$lock" "$@"
    return
  fi
  $exec "$@"
}

# _zuvo_kept_paths path...: the paths one a line, the shorter first: binding
# a folder may already bring the others within it.
_zuvo_kept_paths() {
  local path
  for path in "$@"; do
    printf '%s %s\n' "${#path}" "$path"
  done | sort -n | cut -d' ' -f2-
}

# sh -c script: sh FOLDER KEPT... -- cmd...; runs cmd in FOLDER under a fresh
# /tmp with every KEPT path under /tmp bound back from the old /tmp, which an
# open descriptor still reaches once the new one covers it.
# shellcheck disable=SC2016
_zuvo_private_tmp_script='
set -e
folder=$1
shift
exec 3</tmp
mount -t tmpfs -o mode=1777 tmpfs /tmp
# The shared-memory files of the client library are named after the client
# numbers the server hands out, the same in every server: each run keeps its
# own.
[ ! -d /dev/shm ] || mount -t tmpfs -o mode=1777 tmpfs /dev/shm
while [ "$1" != -- ]; do
  case $1 in
  /tmp/*)
    if [ ! -d "$1" ]; then
      mkdir -p "$1"
      mount --no-canonicalize --bind "/proc/self/fd/3/${1#/tmp/}" "$1"
    fi ;;
  esac
  shift
done
shift
exec 3<&-
cd "$folder"
exec "$@"'
