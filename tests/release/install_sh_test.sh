#!/usr/bin/env bash
# install.sh end to end, run by dash (a POSIX shell without bash's extensions) against a loopback
# HTTP server serving copies of DIST (scripts/release's output): it installs the velk of the
# release and says how to get the directory onto PATH; a tampered or truncated archive, an
# unreachable base address and an unknown system or processor each stop it with its message and
# leave nothing installed, an earlier velk included.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:?usage: install_sh_test.sh DIST}" && pwd)
# shellcheck source=../../scripts/lib/serve.sh
. "$root/scripts/lib/serve.sh"
version=$(sed -n 's/.*kVersion = "\(.*\)";.*/\1/p' "$root/src/base/version.h")
archive=velk-$version-linux-amd64.tar.gz
work=$(mktemp -d "${TMPDIR:-/tmp}/velk-install-sh-XXXXXX")
trap 'serve_stop; rm -rf "$work"' EXIT

failures=0
check() {
  if [ "$2" = "$3" ]; then
    echo "PASS  install.sh: $1"
  else
    echo "FAIL  install.sh: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/      /' || true
    failures=$((failures + 1))
  fi
}

# Release directories the server offers: the real one, one with a byte of the archive changed,
# and one whose archive is cut short but whose SHA256SUMS was made over the cut archive (so
# that unpacking, not the checksum, has to catch it).
for d in good tampered truncated; do
  mkdir -p "$work/srv/$d"
  cp "$dist/$archive" "$dist/SHA256SUMS" "$work/srv/$d/"
done
size=$(stat -c %s "$dist/$archive")
printf 'X' | dd of="$work/srv/tampered/$archive" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
head -c $((size / 2)) "$dist/$archive" >"$work/srv/truncated/$archive"
(cd "$work/srv/truncated" && sha256sum "$archive" >SHA256SUMS)
serve_start "$work" --dir "$work/srv"
base=http://127.0.0.1:$serve_port/files

# A uname that names another system or processor, for the unknown-system cases.
mkdir -p "$work/fake/darwin" "$work/fake/arm"
printf '#!/bin/sh\ncase $1 in -s) echo Darwin ;; *) echo x86_64 ;; esac\n' >"$work/fake/darwin/uname"
printf '#!/bin/sh\ncase $1 in -s) echo Linux ;; *) echo aarch64 ;; esac\n' >"$work/fake/arm/uname"
chmod +x "$work/fake/darwin/uname" "$work/fake/arm/uname"

# run NAME URL [PATH-PREFIX]: install.sh into $work/NAME/bin, with only the settings it reads;
# its messages go to $work/NAME/err and its status to $status.
run() {
  local dest=$work/$1/bin
  mkdir -p "$work/$1/home"
  status=0
  env -i HOME="$work/$1/home" PATH="${3:+$3:}/usr/bin:/bin" VELK_DOWNLOAD_URL="$2" \
    VELK_INSTALL_DIR="$dest" dash "$root/install.sh" >"$work/$1/out" 2>"$work/$1/err" || status=$?
}

run ok "$base/good"
check "installs the release's velk" "0 velk version $version" "$status $("$work/ok/bin/velk" --version 2>&1)"
check "says what it did and how to get the directory onto PATH" \
  "install.sh: downloading $archive
install.sh: installed velk version $version into $work/ok/bin/velk
install.sh: $work/ok/bin is not on your PATH; add it by putting this line into your shell's start-up file
install.sh: (~/.bashrc, ~/.zshrc or ~/.profile), then open a new shell:

    export PATH=\"$work/ok/bin:\$PATH\"" "$(cat "$work/ok/err")"
check "leaves only velk in the install directory" "velk" "$(ls -A "$work/ok/bin")"

# A directory already on PATH gets no advice.
run onpath "$base/good" "$work/onpath/bin"
check "gives no PATH advice when the directory is on PATH" \
  "0 install.sh: downloading $archive
install.sh: installed velk version $version into $work/onpath/bin/velk" "$status $(cat "$work/onpath/err")"

# Failures: the message, status 1, and the install directory as it was (an earlier velk stays).
failure() {
  local name=$1 url=$2 want=$3 prefix=${4:-}
  mkdir -p "$work/$name/bin"
  printf 'earlier velk\n' >"$work/$name/bin/velk"
  run "$name" "$url" "$prefix"
  check "$name: stops with its message" "1 $want
install.sh: nothing was installed" "$status $(cat "$work/$name/err")"
  check "$name: leaves the install directory as it was" "velk earlier velk" \
    "$(ls -A "$work/$name/bin") $(cat "$work/$name/bin/velk")"
}
tampered=$(sha256sum "$work/srv/tampered/$archive" | cut -d' ' -f1)
want=$(grep " $archive\$" "$dist/SHA256SUMS" | cut -d' ' -f1)
failure tampered "$base/tampered" "install.sh: downloading $archive
install.sh: checksum mismatch for $archive: expected $want, got $tampered"
failure truncated "$base/truncated" "install.sh: downloading $archive
install.sh: cannot unpack $archive: $(tar -xzf "$work/srv/truncated/$archive" -C "$work" velk-"$version"-linux-amd64/velk 2>&1 >/dev/null | head -n 1)"
failure unreachable "http://127.0.0.1:1/release" \
  "install.sh: cannot download http://127.0.0.1:1/release/SHA256SUMS"
failure nosums "$base/missing" "install.sh: cannot download $base/missing/SHA256SUMS"
failure darwin "$base/good" \
  "install.sh: no velk archive for this system (Darwin); velk is published for Linux and Windows" "$work/fake/darwin"
failure arm "$base/good" \
  "install.sh: no velk archive for this processor (aarch64); velk is published for x86_64 (amd64)" "$work/fake/arm"

exit $((failures > 0))
