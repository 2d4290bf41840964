# Shared by the scripts that build velk's libraries from the distribution's source packages as
# static archives (scripts/build-windows, scripts/build-portable); sourced, not run.
#
# The caller sets, before calling deps_build:
#   deps          the cache directory (sources, stamps, logs, the install prefix)
#   prefix        where the recipes install the libraries
#   compiler_id   the compiler's name and version: a new compiler builds everything again
#   cmake_common  the options every recipe passes to cmake
#   jobs          parallel build jobs
#   log, die      its own message functions
# and may define deps_key_extra, which prints whatever else the libraries depend on (a toolchain
# file). Each library carries a stamp holding the package version and a digest of its recipe: an
# unchanged library is reused, a changed one is built again, and a library whose build failed has
# no stamp, so the next run starts it over.

recipe_fmt() {
  cmake -S "$1" -B "$2" "${cmake_common[@]}" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
  cmake --build "$2" -j "$jobs"
  cmake --install "$2"
}

# The .dsc names apt would fetch for the source packages, looked up once without fetching.
dsc_names=""
source_version() {
  local dsc
  dsc=$(printf '%s\n' "$dsc_names" | grep -E "^$1_[^_]+\.dsc\$" | head -n 1) || true
  [ -n "$dsc" ] || die "no source package found for $1 (is a deb-src entry configured? scripts/bootstrap-deb-src adds one)"
  dsc=${dsc%.dsc}
  echo "${dsc#*_}"
}

# Unpacks a source package (with the distribution's patches applied) under $deps/src once per
# version and prints the directory.
fetch_source() {
  local pkg=$1 version=$2 dir=$deps/src/$1-$2 tmp
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    tmp=$(mktemp -d "$deps/src/.fetch.XXXXXX")
    if ! (cd "$tmp" && apt-get source -qq "$pkg=$version" >"$tmp.log" 2>&1); then
      cat "$tmp.log" >&2
      rm -rf "$tmp" "$tmp.log"
      die "fetching the source package $pkg $version failed"
    fi
    local unpacked
    unpacked=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    [ -n "$unpacked" ] || die "the source package $pkg $version unpacked nothing"
    mv "$unpacked" "$dir"
    rm -rf "$tmp" "$tmp.log"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# build_lib NAME VERSION SOURCE_DIR: runs recipe_NAME unless the stamp says the same version was
# built with the same recipe, toolchain and compiler.
build_lib() {
  local name=$1 version=$2 src=$3
  local stamp=$deps/stamps/$name key start
  key=$(
    {
      echo "$name $version"
      echo "$compiler_id"
      declare -f "recipe_$name"
      # Where the cache and the checkout live is not part of the recipe: every checkout on the
      # machine shares the same libraries.
      declare -p cmake_common | sed -e "s|$deps|DEPS|g" -e "s|$root|ROOT|g"
      if declare -F deps_key_extra >/dev/null; then deps_key_extra; fi
    } | sha256sum | cut -d' ' -f1
  )
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    log "$name $version: up to date"
    return
  fi
  rm -f "$stamp"
  mkdir -p "$deps/stamps" "$deps/logs"
  log "$name $version: building"
  start=$SECONDS
  rm -rf "$deps/build/$name"
  local buildlog=$deps/logs/$name.log status
  # The recipe runs in a subshell of its own so that its first failing step ends it (errexit
  # would be ignored inside it if its status were tested with || or if).
  set +e
  (set -e; "recipe_$name" "$src" "$deps/build/$name") >"$buildlog" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    log "building $name $version failed (exit status $status); the end of $buildlog:"
    tail -n 30 "$buildlog" >&2
    die "$name is left without a stamp and is built again on the next run"
  fi
  rm -rf "$deps/build/$name"
  echo "$key" >"$stamp.tmp"
  mv "$stamp.tmp" "$stamp"
  log "$name $version: built in $((SECONDS - start)) s"
}

# deps_lock: several checkouts may build at once; one of them at a time works on the shared
# cache. Holds the lock on descriptor 9 until deps_unlock.
deps_lock() {
  mkdir -p "$deps/src"
  exec 9>"$deps/.lock"
  if ! flock -n 9; then
    log "waiting for another build using $deps"
    flock 9
  fi
}

deps_unlock() {
  exec 9>&-
}

# deps_build PACKAGE:NAME...: fetches each source package and builds it with recipe_NAME.
deps_build() {
  local entry pkg name version src pkgs=()
  for entry in "$@"; do pkgs+=("${entry%%:*}"); done
  dsc_names=$(apt-get source --print-uris -qq "${pkgs[@]}" 2>/dev/null | awk '{print $2}' | grep '\.dsc$') || true
  for entry in "$@"; do
    pkg=${entry%%:*}
    name=${entry#*:}
    version=$(source_version "$pkg")
    src=$(fetch_source "$pkg" "$version")
    build_lib "$name" "$version" "$src"
  done
}
