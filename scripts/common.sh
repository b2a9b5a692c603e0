# Shared by the scripts: package installation and the build directories.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Runs a command as root: directly when root already, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# The packages among the arguments that are not installed yet, one a line.
missing_packages() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      echo "$package"
  done
}

# Installs the Debian packages that are not installed yet; non-zero when apt-get fails.
ensure_packages() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq || return 1
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

BUILD_PACKAGES=(build-essential cmake pkg-config nettle-dev libgmp-dev)
# What scripts/build-windows-deps needs to fetch and cross-build the reader's libraries.
WINDOWS_DEPS_PACKAGES=(dpkg-dev m4 autoconf automake libtool g++-mingw-w64-i686
  binutils-mingw-w64-i686 nettle-dev libgmp-dev)
# python3-cryptography: the fixtures' second reading and the strict parser check (e2e_parsers).
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev libssl-dev openssl gdb
  clang libclang-rt-14-dev clang-format-14 valgrind nginx file man-db dpkg-dev ca-certificates
  util-linux python3 python3-cryptography lintian devscripts)

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}
