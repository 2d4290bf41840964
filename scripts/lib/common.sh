# Shared by velk's scripts (bash); sourced, not run: messages, failing, velk's version, the
# Debian packages a script needs, and the compiler cache.

velk_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# log MESSAGE: one line on standard error, named after the script that says it.
log() { echo "${0##*/}: $*" >&2; }

# die MESSAGE: says why and ends the script.
die() {
  log "$*"
  exit 1
}

# velk_version: prints velk's own version, as src/base/version.h states it.
velk_version() {
  local v
  v=$(sed -n 's/.*kVersion = "\(.*\)";.*/\1/p' "$velk_root/src/base/version.h")
  [ -n "$v" ] || die "no version found in src/base/version.h"
  echo "$v"
}

# as_root CMD...: runs CMD as root, through sudo when the script is not root already.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# apt_get ARGS...: apt-get that waits for the package manager's locks instead of failing on them:
# a fresh machine may be installing its own updates when a script starts. DPkg::Lock::Timeout
# covers dpkg's locks; the package lists' lock, which "update" takes, is not waited for by apt
# itself, so a run refused for it is tried again, for as long as that timeout.
apt_get() {
  local err status waited=0
  while :; do
    status=0
    { err=$(as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@" 2>&1 >&3) || status=$?; } 3>&1
    if [ "$status" -ne 0 ] && [ "$waited" -lt 900 ] && grep -q 'Could not get lock' <<<"$err"; then
      [ "$waited" -ne 0 ] || log "waiting for another package manager to finish"
      sleep 5
      waited=$((waited + 5))
      continue
    fi
    [ -z "$err" ] || printf '%s\n' "$err" >&2
    return "$status"
  done
}

# apt_install_missing PACKAGE...: installs those of the packages that are not installed yet; the
# package lists are refreshed only when something must be installed.
apt_install_missing() {
  local p missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -ne 0 ] || return 0
  log "installing ${missing[*]}"
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# use_ccache: sends every build of velk and of its libraries through the compiler cache when
# ccache is installed (scripts/bootstrap installs it, so a script calls this after its
# bootstrap), kept under ~/.cache, so that a configuration compiled once is not compiled again,
# in this checkout or another. A CMake build directory takes ccache_cmake at its configure; the
# libraries' recipes configure fresh directories, which take the launcher from the environment.
# Paths below the checkout are hashed relative to it and the working directory is left out of
# the hash, so that a clone elsewhere (CI's) reuses what this one compiled; the price is that the
# debug information of a reused object names the directory it was first compiled in.
ccache_cmake=()
use_ccache() {
  command -v ccache >/dev/null || return 0
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$velk_root}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  ccache_cmake=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# configure_sanitized DIR [CMAKE ARGS...]: configures the one sanitized build, clang 16 with
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage on everything: the fuzz
# targets (scripts/fuzz) and the unit and end-to-end tests (scripts/test) build from the same
# objects, so velk's code is compiled for both once. -O1 with line tables: quicker to build than
# -O2 -g, quicker to run than -O0, and a report still names files and lines. Reports name
# functions through llvm-symbolizer, put on PATH.
configure_sanitized() {
  local dir=$1
  shift
  cmake -S "$velk_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
    -DCMAKE_CXX_COMPILER=clang++-16 -DVELK_FUZZ=ON "${ccache_cmake[@]}" "$@" >/dev/null
  export PATH=/usr/lib/llvm-16/bin:$PATH
}
