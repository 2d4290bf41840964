#!/bin/sh
# Installs the portable velk for this system.
#
#   curl -fsSLO https://github.com/velk-dev/velk/releases/latest/download/install.sh && sh install.sh
#
# Downloads SHA256SUMS and the archive of this system and processor from VELK_DOWNLOAD_URL
# (default https://github.com/velk-dev/velk/releases/latest/download), checks the archive
# against its checksum, and puts velk into VELK_INSTALL_DIR (default ~/.local/bin). Nothing it
# downloads is run by a shell; on any failure or interrupt nothing is installed, an earlier velk
# stays as it was, and no temporary file is left behind.
set -eu

nl='
'
tmp=
part=
made=
installed=

say() { printf 'install.sh: %s\n' "$*" >&2; }
die() {
  say "$*"
  say "nothing was installed"
  exit 1
}
# shown TEXT: TEXT with every credential a URL in it may carry replaced by xxxxx: the user info
# (a user name before ":" is kept) and the value of each query parameter whose name means a
# credential (token, access_token, key, sig, signature, password, secret, ...). Messages end up
# in CI logs; a download URL may hold a token.
shown() {
  printf '%s\n' "$1" | awk '
    function secret(k,   i, n, parts) {
      if (k == "key" || k == "sig" || k == "auth" || k == "pass" || k == "pwd" || k == "code" || k == "session") return 1
      n = split("token secret password passwd signature credential apikey api_key api-key access_key accesskey private_key auth_key sessionid", parts, " ")
      for (i = 1; i <= n; i++) if (index(k, parts[i])) return 1
      return k ~ /[_-](key|sig)$/
    }
    {
      u = $0
      if (match(u, /^[A-Za-z][A-Za-z0-9+.-]*:\/\//)) {
        s = substr(u, 1, RLENGTH); rest = substr(u, RLENGTH + 1)
        e = match(rest, /[\/?#]/)
        auth = e ? substr(rest, 1, e - 1) : rest; tail = e ? substr(rest, e) : ""
        at = 0
        for (i = length(auth); i > 0; i--) if (substr(auth, i, 1) == "@") { at = i; break }
        if (at) {
          ui = substr(auth, 1, at - 1); c = index(ui, ":")
          auth = (c ? substr(ui, 1, c) "xxxxx" : "xxxxx") substr(auth, at)
        }
        u = s auth tail
      }
      q = index(u, "?")
      if (q) {
        head = substr(u, 1, q); rest = substr(u, q + 1); frag = ""
        h = index(rest, "#")
        if (h) { frag = substr(rest, h); rest = substr(rest, 1, h - 1) }
        n = split(rest, ps, "&"); out = ""
        for (i = 1; i <= n; i++) {
          p = ps[i]; eq = index(p, "=")
          if (eq && eq < length(p) && secret(tolower(substr(p, 1, eq - 1)))) p = substr(p, 1, eq) "xxxxx"
          out = out (i > 1 ? "&" : "") p
        }
        u = head out frag
      }
      print u
    }'
}
# fail MESSAGE: dies with MESSAGE and the reason, the first line a failed command wrote into
# $tmp/err (a downloader may name the URL there).
fail() {
  why=$(sed -n '/[^[:space:]]/{p;q;}' "$tmp/err" 2>/dev/null | tr -d '\r') || :
  [ -z "$why" ] || why=$(shown "$why")
  die "$1${why:+: $why}"
}

# Everything this run made goes again on every way out: the temporary directory, the half-placed
# copy, and an install directory it created for a velk that never arrived.
cleanup() {
  [ -z "$part" ] || rm -f -- "$part"
  [ -z "$tmp" ] || rm -rf -- "$tmp"
  if [ -n "$made" ] && [ -z "$installed" ]; then
    d=$dest
    while rmdir -- "$d" 2>/dev/null && [ "$d" != "$made" ]; do d=$(dirname -- "$d"); done
  fi
}
interrupted() {
  say "interrupted"
  [ -n "$installed" ] || say "nothing was installed"
  exit "$1"
}
trap cleanup EXIT
trap 'interrupted 129' HUP
trap 'interrupted 130' INT
trap 'interrupted 143' TERM

base=${VELK_DOWNLOAD_URL:-https://github.com/velk-dev/velk/releases/latest/download}
while [ "${base%/}" != "$base" ]; do base=${base%/}; done
# The address as messages show it.
url=$(shown "$base")

if [ -n "${VELK_INSTALL_DIR:-}" ]; then
  dest=$VELK_INSTALL_DIR
elif [ -n "${HOME:-}" ]; then
  dest=$HOME/.local/bin
else
  die "HOME is not set; set VELK_INSTALL_DIR to the directory to install velk into"
fi
# Absolute and without a trailing slash: the PATH advice must name it from any directory.
case $dest in
  /*) ;;
  *) dest=$(pwd)/$dest ;;
esac
while [ "${dest%/}" != "$dest" ]; do dest=${dest%/}; done
dest=${dest:-/}

system=$(uname -s 2>/dev/null) || :
case $system in
  Linux) os=linux ;;
  MINGW* | MSYS* | CYGWIN* | Windows_NT)
    die "this installer is for Linux; on Windows, download velk-VERSION-windows-amd64.zip from $url" ;;
  *) die "no velk archive for this system ($system); velk is published for Linux and Windows" ;;
esac
processor=$(uname -m 2>/dev/null) || :
case $processor in
  x86_64 | amd64) cpu=amd64 ;;
  *) die "no velk archive for this processor ($processor); velk is published for x86_64 (amd64)" ;;
esac

# fetch URL FILE, its complaints into $tmp/err. An HTTP error is a failure, not a file of its
# text; a redirect from an https address may not lead to plain http.
if command -v curl >/dev/null 2>&1; then
  case $base in
    https://*) redirects='=https' ;;
    *) redirects='=http,https' ;;
  esac
  fetch() { curl -fsSL --connect-timeout 30 --retry 2 --proto-redir "$redirects" -o "$2" "$1" 2>"$tmp/err"; }
elif command -v wget >/dev/null 2>&1; then
  if wget --version >/dev/null 2>&1; then
    # GNU wget: three tries rather than twenty; of what it says, the error without the address
    # and the time.
    fetch() {
      wget -nv -t 3 -T 30 -O "$2" "$1" 2>"$tmp/wget" && return 0
      sed -e '/:$/d' -e 's/^[0-9][0-9-]* [0-9:]* //' -e 's/^/wget: /' "$tmp/wget" >"$tmp/err"
      return 1
    }
  else
    # BusyBox's wget, which knows neither (and whose -T crashes some builds).
    fetch() { wget -q -O "$2" "$1" 2>"$tmp/err"; }
  fi
else
  die "neither curl nor wget is installed; install one of them"
fi
# digest FILE: prints "<sha256>  -". Read from standard input, so that no file name (which
# sha256sum would escape) can change the line.
if command -v sha256sum >/dev/null 2>&1; then
  digest() { sha256sum <"$1"; }
elif command -v shasum >/dev/null 2>&1; then
  digest() { shasum -a 256 <"$1"; }
else
  die "neither sha256sum nor shasum is installed; install one of them"
fi

tmpdir=${TMPDIR:-/tmp}
tmp=$(mktemp -d "${tmpdir%/}/velk-install.XXXXXX" 2>/dev/null) ||
  die "cannot make a temporary directory in $tmpdir; set TMPDIR to a writable directory"

fetch "$base/SHA256SUMS" "$tmp/SHA256SUMS" || fail "cannot download $url/SHA256SUMS"
# The line naming this system's archive: "<64 hex digits>  velk-VERSION-OS-CPU.tar.gz" (a "*"
# before the name in binary mode). Line ends of a file that went through Windows are read too.
lines=$(tr -d '\r' <"$tmp/SHA256SUMS" |
  LC_ALL=C grep -E "^[0-9A-Fa-f]{64} [ *]velk-[0-9][0-9A-Za-z.+~-]*-$os-$cpu\.tar\.gz\$" |
  LC_ALL=C sort -u) || :
case $lines in
  '') die "$url/SHA256SUMS names no archive for $os-$cpu" ;;
  *"$nl"*) die "$url/SHA256SUMS names more than one archive for $os-$cpu:$nl$lines" ;;
esac
want=$(printf '%s\n' "${lines%% *}" | tr A-F a-f)
archive=${lines##*[ *]}
name=${archive%.tar.gz}
version=${name#velk-}
version=${version%-"$os"-"$cpu"}

say "downloading $archive"
fetch "$base/$archive" "$tmp/$archive" || fail "cannot download $url/$archive"
got=$(digest "$tmp/$archive" 2>"$tmp/err") || fail "cannot compute the checksum of $archive"
got=${got%% *}
[ "$got" = "$want" ] || die "checksum mismatch for $archive: expected $want, got $got"

mkdir "$tmp/x"
tar -xzf "$tmp/$archive" -C "$tmp/x" "$name/velk" 2>"$tmp/err" ||
  fail "cannot unpack $archive"
new=$tmp/x/$name/velk
# Only a program file is installed: a link could name any file of this system.
if [ -L "$new" ] || [ ! -f "$new" ]; then die "$archive holds no program file $name/velk"; fi

# Remember the outermost directory this run creates, so that a failure takes it away again.
d=$dest
while [ ! -d "$d" ] && [ ! -L "$d" ]; do
  made=$d
  d=$(dirname -- "$d")
done
mkdir -p -- "$dest" 2>"$tmp/err" || fail "cannot create $dest"
[ ! -d "$dest/velk" ] || die "$dest/velk is a directory"
# Copied beside its place, tried there (a directory mounted noexec shows here, not later), then
# renamed over the old one: an existing velk is replaced whole or not at all.
part=$(mktemp "$dest/.velk.XXXXXX" 2>"$tmp/err") || fail "cannot write into $dest"
{ cp -- "$new" "$part" && chmod 755 "$part"; } 2>"$tmp/err" || fail "cannot write into $dest"
said=$("$part" --version 2>"$tmp/err") || fail "the downloaded velk does not run here"
said=${said%%"$nl"*}
[ "$said" = "velk version $version" ] ||
  die "the downloaded velk says \"$said\" where \"velk version $version\" was expected"
sync "$part" 2>/dev/null || :
mv -f -- "$part" "$dest/velk" 2>"$tmp/err" || fail "cannot write $dest/velk"
part=
installed=yes
say "installed $said into $dest/velk"

# Whether directory $1 is on PATH, however the entry is written (a trailing slash, a link).
on_path() {
  here=$(cd -P -- "$1" 2>/dev/null && pwd -P) || return 1
  rest=${PATH:-}:
  while [ -n "$rest" ]; do
    entry=${rest%%:*}
    rest=${rest#*:}
    case $entry in
      /*) [ "$(cd -P -- "$entry" 2>/dev/null && pwd -P)" != "$here" ] || return 0 ;;
    esac
  done
  return 1
}
if on_path "$dest"; then
  first=$(command -v velk 2>/dev/null) || :
  case $first in
    /*) [ "$(cd -P -- "$(dirname -- "$first")" && pwd -P)" = "$(cd -P -- "$dest" && pwd -P)" ] ||
      say "$first comes first on your PATH, so \"velk\" runs that one; remove it or put $dest before it" ;;
  esac
else
  say "$dest is not on your PATH; add it by putting this line into your shell's start-up file"
  say "(~/.bashrc, ~/.zshrc or ~/.profile), then open a new shell:"
  # Quoted for the double quotes of the line: a $, `, " or \ in the name is taken as it is.
  quoted=$(printf '%s\n' "$dest" | sed 's/[\\"$`]/\\&/g')
  # shellcheck disable=SC2016 # $PATH is meant literally: the user's shell expands it
  printf '\n    export PATH="%s:$PATH"\n\n' "$quoted" >&2
fi
