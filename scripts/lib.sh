# Helpers shared by the project's scripts. Source it; do not run it.

# Packages every build of the project needs on a Debian machine.
ZUVO_BASE_PACKAGES="cmake make g++ gcc binutils googletest gettext"
# The stand-in display server draws text with FreeType, writes PNG files and
# shows its desktop window with SDL2.
ZUVO_SIM_PACKAGES="libfreetype-dev libpng-dev fonts-dejavu-core pkg-config libsdl2-dev"
# The test of that window: a virtual X server, synthetic clicks, and reading
# the window back as a picture.
ZUVO_WINDOW_TEST_PACKAGES="xvfb xdotool x11-apps netpbm"
# The 32-bit ARM cross build, its emulator, and the stand-in server's
# libraries for that architecture.
ZUVO_ARM_PACKAGES="g++-arm-linux-gnueabihf qemu-user libfreetype-dev:armhf libpng-dev:armhf"
# The API reference and the Debian packages (dpkg-shlibdeps names the
# stand-in server's dependency on the target's C++ library).
ZUVO_DOC_PACKAGES="doxygen"
ZUVO_PACKAGING_PACKAGES="dpkg-dev file libstdc++6:armhf"

# ensure_packages pkg...: installs with apt-get whatever is missing.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  case " ${missing[*]}" in
    *:armhf*) dpkg --print-foreign-architectures | grep -qx armhf || $sudo dpkg --add-architecture armhf ;;
  esac
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

zuvo_jobs() { nproc 2>/dev/null || echo 2; }

# configure_flavour name build-dir: configures one build flavour.
configure_flavour() {
  local flavour=$1 dir=$2
  local args=(-S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVO_BUILD_TESTS=ON)
  case "$flavour" in
    native) ;;
    asan) args+=(-DZUVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    arm) args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake") ;;
    release) args=(-S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZUVO_BUILD_TESTS=OFF) ;;
    *) echo "unknown flavour $flavour" >&2; return 2 ;;
  esac
  cmake "${args[@]}" >/dev/null
}

# private_tmp cmd...: runs cmd with a /tmp of its own when the machine allows a
# private mount namespace, so that the display server's fixed socket path
# /tmp/zuvo_queue of one test run cannot meet another run's (two build trees
# tested at once, or a stand-in server left running by a developer).
private_tmp() {
  if unshare -m --propagation private true 2>/dev/null; then
    unshare -m --propagation private sh -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp && exec "$@"' sh "$@"
  else
    "$@"
  fi
}
