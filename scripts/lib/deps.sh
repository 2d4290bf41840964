# Shared by the scripts that build velk's libraries from the distribution's source packages as
# static archives (scripts/build-windows, scripts/build-portable); sourced, not run.
#
# The caller sets, before calling deps_build:
#   deps          the cache directory (sources, stamps, logs, the install prefix)
#   prefix        where the recipes install the libraries
#   compiler_id   the compiler's name and version: a new compiler builds everything again
#   cmake_common  the options every recipe passes to cmake
#   jobs          parallel build jobs
#   root          the checkout
# and, for recipe_curl and recipe_libarchive, their parameters:
#   deps_tls                curl's TLS back end: schannel (Windows' own) or openssl (the
#                           distribution's static OpenSSL)
#   deps_zlib_library, deps_zlib_include   the static zlib libarchive links
#   deps_libarchive_extra   further cmake options of libarchive (an array; may be empty)
# and may define deps_key_extra, which prints whatever else the libraries depend on (a toolchain
# file). log and die come from scripts/lib/common.sh. Each library carries a stamp holding the package version and a digest of its recipe: an
# unchanged library is reused, a changed one is built again, and a library whose build failed has
# no stamp, so the next run starts it over.

recipe_fmt() {
  cmake -S "$1" -B "$2" "${cmake_common[@]}" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
  cmake --build "$2" -j "$jobs"
  cmake --install "$2"
}

# HTTP and HTTPS through the TLS back end deps_tls names; every other protocol and every optional
# library is off, so the archive pulls in nothing velk does not use. No certificate place is
# compiled in: velk names the system's at run time (on Windows, the system's store).
recipe_curl() {
  local tls
  case $deps_tls in
    schannel) tls=(-DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DUSE_WIN32_IDN=OFF) ;;
    openssl) tls=(-DCURL_USE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DCURL_CA_FALLBACK=OFF) ;;
    *) echo "recipe_curl: unknown TLS back end '$deps_tls'" >&2; return 1 ;;
  esac
  cmake -S "$1" -B "$2" "${cmake_common[@]}" "${tls[@]}" \
    -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DBUILD_LIBCURL_DOCS=OFF -DCURL_DISABLE_INSTALL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_MBEDTLS=OFF \
    -DCURL_USE_BEARSSL=OFF -DCURL_USE_WOLFSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_LIBRTMP=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_LTO=OFF -DPICKY_COMPILER=OFF
  cmake --build "$2" -j "$jobs"
  cmake --install "$2"
}

# Reading .tar.gz and .zip needs zlib only (a static one, deps_zlib_library). libarchive builds
# its shared and static library from the same sources twice, so only the static target is built,
# and it is installed by hand (libarchive.a, or libarchive_static.a on Windows).
recipe_libarchive() {
  cmake -S "$1" -B "$2" "${cmake_common[@]}" "${deps_libarchive_extra[@]}" \
    -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_INSTALL=OFF \
    -DENABLE_ZLIB=ON -DZLIB_LIBRARY="$deps_zlib_library" -DZLIB_INCLUDE_DIR="$deps_zlib_include" \
    -DENABLE_BZip2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_PCRE2POSIX=OFF -DENABLE_LibGCC=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF \
    -DENABLE_WERROR=OFF -DENABLE_COVERAGE=OFF
  cmake --build "$2" -j "$jobs" --target archive_static
  install -d "$prefix/lib" "$prefix/include"
  install -m 644 "$2"/libarchive/libarchive*.a "$prefix/lib/"
  install -m 644 "$1/libarchive/archive.h" "$1/libarchive/archive_entry.h" "$prefix/include/"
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
      # The parameters the recipe reads, and only those: another library's stamp stays valid.
      local param
      for param in deps_tls deps_zlib_library deps_zlib_include deps_libarchive_extra; do
        if declare -f "recipe_$name" | grep -q "$param"; then
          declare -p "$param" | sed -e "s|$deps|DEPS|g" -e "s|$root|ROOT|g"
        fi
      done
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
