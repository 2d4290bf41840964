#!/bin/sh
# Installs the portable velk for this system.
#
#   curl -fsSLO https://github.com/velk-dev/velk/releases/latest/download/install.sh && sh install.sh
#
# Downloads SHA256SUMS and the archive of this system and processor from VELK_DOWNLOAD_URL
# (default https://github.com/velk-dev/velk/releases/latest/download), checks the archive
# against its checksum, and puts velk into VELK_INSTALL_DIR (default ~/.local/bin). Nothing it
# downloads is run by a shell; on any failure nothing is installed.
set -eu

base=${VELK_DOWNLOAD_URL:-https://github.com/velk-dev/velk/releases/latest/download}
base=${base%/}
dest=${VELK_INSTALL_DIR:-${HOME:?HOME is not set}/.local/bin}

say() { printf 'install.sh: %s\n' "$*" >&2; }
die() {
  say "$*"
  say "nothing was installed"
  exit 1
}

case $(uname -s) in
  Linux) os=linux ;;
  *) die "no velk archive for this system ($(uname -s)); velk is published for Linux and Windows" ;;
esac
case $(uname -m) in
  x86_64 | amd64) cpu=amd64 ;;
  *) die "no velk archive for this processor ($(uname -m)); velk is published for x86_64 (amd64)" ;;
esac

if command -v curl >/dev/null 2>&1; then
  fetch() { curl -fsL --retry 2 -o "$2" "$1"; }
elif command -v wget >/dev/null 2>&1; then
  fetch() { wget -q -O "$2" "$1"; }
else
  die "neither curl nor wget is installed"
fi
if command -v sha256sum >/dev/null 2>&1; then
  digest() { sha256sum "$1" | cut -d' ' -f1; }
elif command -v shasum >/dev/null 2>&1; then
  digest() { shasum -a 256 "$1" | cut -d' ' -f1; }
else
  die "neither sha256sum nor shasum is installed"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-install.XXXXXX") || die "cannot make a temporary directory"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

fetch "$base/SHA256SUMS" "$tmp/SHA256SUMS" || die "cannot download $base/SHA256SUMS"
# The one line naming this system's archive: "<64 hex digits>  velk-VERSION-OS-CPU.tar.gz".
line=$(grep -E "^[0-9a-f]{64}  velk-[0-9][0-9A-Za-z.+~-]*-$os-$cpu\.tar\.gz\$" "$tmp/SHA256SUMS" | head -n 1)
[ -n "$line" ] || die "$base/SHA256SUMS names no archive for $os-$cpu"
want=${line%% *}
archive=${line##* }
name=${archive%.tar.gz}

say "downloading $archive"
fetch "$base/$archive" "$tmp/$archive" || die "cannot download $base/$archive"
got=$(digest "$tmp/$archive")
[ "$got" = "$want" ] || die "checksum mismatch for $archive: expected $want, got $got"

mkdir "$tmp/x"
tar -xzf "$tmp/$archive" -C "$tmp/x" "$name/velk" 2>"$tmp/tar.err" ||
  die "cannot unpack $archive: $(head -n 1 "$tmp/tar.err")"
"$tmp/x/$name/velk" --version >/dev/null 2>&1 || die "the downloaded velk does not run on this system"

mkdir -p "$dest" || die "cannot create $dest"
# Copied beside its place, then renamed over it: an existing velk is replaced whole or not at all.
part=$dest/.velk.install.$$
if ! { cp "$tmp/x/$name/velk" "$part" && chmod 755 "$part" && mv -f "$part" "$dest/velk"; }; then
  rm -f "$part"
  die "cannot write $dest/velk"
fi
say "installed $("$dest/velk" --version) into $dest/velk"

case ":${PATH:-}:" in
  *":$dest:"*) ;;
  *)
    say "$dest is not on your PATH; add it by putting this line into your shell's start-up file"
    say "(~/.bashrc, ~/.zshrc or ~/.profile), then open a new shell:"
    # shellcheck disable=SC2016 # $PATH is meant literally: the user's shell expands it
    printf '\n    export PATH="%s:$PATH"\n\n' "$dest" >&2
    ;;
esac
