#!/usr/bin/env bash
# install.sh end to end against a loopback HTTP server, as a table of cases. Each case runs it
# with only the settings it reads, in a shell without bash's extensions (dash unless the case
# names posh, BusyBox's sh or bash --posix), and checks what it says on stderr, its status, the
# install directory afterwards (an earlier velk stays unless a velk was installed) and that its
# temporary directory is empty again.
#
#   install_sh_test.sh [DIST]
#
# With DIST (scripts/release's output) the release's own archive is installed; without it a
# stand-in archive whose velk is a small script, so that the installer can be tried in seconds.
# The hostile releases (tampered, truncated, no velk, a link, `../` paths, a SHA256SUMS that
# lacks the archive or names it twice) are made here from either.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/serve.sh
. "$root/scripts/lib/serve.sh"
version=$(sed -n 's/.*kVersion = "\(.*\)";.*/\1/p' "$root/src/base/version.h")
name=velk-$version-linux-amd64
archive=$name.tar.gz
work=$(mktemp -d "${TMPDIR:-/tmp}/velk-install-sh-XXXXXX")
# The not-writable case runs as another user when this runs as root: the work directory, and the
# copy of install.sh every case runs (the checkout may be private to its owner), are readable by
# every user.
chmod 755 "$work"
install -m 644 "$root/install.sh" "$work/install.sh"
trap 'serve_stop; rm -rf "$work"' EXIT

failures=0
# check NAME WANT GOT: WANT is matched as a pattern when it holds a "*".
check() {
  # shellcheck disable=SC2053 # a pattern on purpose
  if [ "$2" = "$3" ] || { [[ $2 == *'*'* ]] && [[ $3 == $2 ]]; }; then
    echo "PASS  install.sh: $1"
  else
    echo "FAIL  install.sh: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/      /' || true
    failures=$((failures + 1))
  fi
}

# --- The programs an archive may hold as its velk. ---
prog=$work/prog
mkdir -p "$prog"
if [ -n "${1:-}" ]; then
  tar -xzf "$1/$archive" -O "$name/velk" >"$prog/velk"
else
  printf '#!/bin/sh\necho "velk version %s"\n' "$version" >"$prog/velk"
fi
printf '#!/bin/sh\necho "other 1.0"\n' >"$prog/other"
printf '#!/bin/sh\necho "cannot start" >&2\nexit 1\n' >"$prog/broken"
printf '#!/bin/sh\nsleep 60\n' >"$prog/hang"
chmod 755 "$prog"/*

# mkarchives ARCHIVE...: each ARCHIVE "FILE|ENTRY|ENTRY..." a gzipped tar of entries
# "file:PATH:PROGRAM", "link:PATH:TARGET" or "dir:PATH", written as given (`../` included).
# One interpreter for all of them: starting one is what costs.
mkarchives() {
  python3 - "$@" <<'EOF'
import io, sys, tarfile
for archive in sys.argv[1:]:
    out, *entries = archive.split("|")
    with tarfile.open(out, "w:gz") as t:
        for entry in entries:
            kind, path, arg = (entry.split(":", 2) + [""])[:3]
            info = tarfile.TarInfo(path)
            info.mode = 0o755
            if kind == "file":
                data = open(arg, "rb").read()
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
            elif kind == "link":
                info.type, info.linkname = tarfile.SYMTYPE, arg
                t.addfile(info)
            else:
                info.type = tarfile.DIRTYPE
                t.addfile(info)
EOF
}
sum() { sha256sum <"$1" | cut -d' ' -f1; }

# --- The releases the server offers, one directory each. ---
srv=$work/srv
release() { mkdir -p "$srv/$1"; }
# hostile DIR ENTRY...: a release whose archive holds ENTRY... and whose SHA256SUMS is made over
# it, made by the mkarchives below.
archives=()
hostile() {
  local dir=$1 IFS='|'
  shift
  release "$dir"
  archives+=("$srv/$dir/$archive|$*")
}
release good
if [ -n "${1:-}" ]; then cp "$1/$archive" "$srv/good/"; else hostile good "file:$name/velk:$prog/velk"; fi
hostile novelk "file:$name/README.md:$prog/other"
hostile symlink "link:$name/velk:/usr/bin/true"
hostile directory "dir:$name/velk"
hostile dotdot "file:../velk:$prog/velk" "file:$name/../../escaped:$prog/velk"
hostile beside "file:$name/velk:$prog/velk" "file:../escaped:$prog/velk" "file:$name/../../escaped:$prog/velk"
hostile other "file:$name/velk:$prog/other"
hostile broken "file:$name/velk:$prog/broken"
hostile hang "file:$name/velk:$prog/hang"
mkarchives "${archives[@]}"
(cd "$srv/good" && sha256sum "$archive" >SHA256SUMS)
for a in "${archives[@]}"; do
  a=${a%%|*}
  (cd "${a%/*}" && sha256sum "$archive" >SHA256SUMS)
done
good=$(sum "$srv/good/$archive")
# The good archive beside a SHA256SUMS written by the caller.
sums() {
  release "$1"
  cp "$srv/good/$archive" "$srv/$1/"
  # shellcheck disable=SC2059 # the caller's format
  printf "$2" "${@:3}" >"$srv/$1/SHA256SUMS"
}
other=velk-9.9.9-linux-amd64.tar.gz
zero=0000000000000000000000000000000000000000000000000000000000000000
sums crlf "%s  velk-$version-windows-amd64.zip\r\n%s  $archive\r\n" "$zero" "$good"
sums binary "%s *$archive\n" "$(printf '%s' "$good" | tr a-f A-F)"
sums twice "%s  $archive\n%s  $archive\n" "$good" "$good"
sums lacks "%s  velk-$version-windows-amd64.zip\n%s  velk_${version}_amd64.deb\n" "$zero" "$zero"
sums conflict "%s  $archive\n%s  $archive\n" "$good" "$zero"
sums two "%s  $archive\n%s  $other\n" "$good" "$zero"
sums htmlsums '<!DOCTYPE html>\n<html><body>Moved</body></html>\n'
release tampered
cp "$srv/good/$archive" "$srv/good/SHA256SUMS" "$srv/tampered/"
size=$(stat -c %s "$srv/good/$archive")
printf 'X' | dd of="$srv/tampered/$archive" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
tampered=$(sum "$srv/tampered/$archive")
release htmlarchive
cp "$srv/good/SHA256SUMS" "$srv/htmlarchive/"
printf '<html><body>Not here</body></html>\n' >"$srv/htmlarchive/$archive"
html=$(sum "$srv/htmlarchive/$archive")
# Cut short, with a SHA256SUMS made over the cut archive, so that unpacking has to catch it.
release truncated
head -c $((size / 2)) "$srv/good/$archive" >"$srv/truncated/$archive"
(cd "$srv/truncated" && sha256sum "$archive" >SHA256SUMS)

serve_start "$work" --dir "$srv"
port=$serve_port
base=http://127.0.0.1:$port/files
# What tar itself says about an archive's velk: the reason install.sh passes on.
tar_says() { tar -xzf "$srv/$1/$archive" -C "$work" "$name/velk" 2>&1 >/dev/null | sed -n '/[^[:space:]]/{p;q;}'; }

# --- The systems it may meet: another uname, a PATH without some tools, BusyBox alone. ---
fake=$work/fake
for f in darwin:Darwin:x86_64 arm:Linux:aarch64 mingw:MINGW64_NT-10.0-19045:x86_64; do
  IFS=: read -r d s m <<<"$f"
  mkdir -p "$fake/$d"
  printf '#!/bin/sh\ncase $1 in -s) echo %s ;; *) echo %s ;; esac\n' "$s" "$m" >"$fake/$d/uname"
  chmod +x "$fake/$d/uname"
done
# toolbox NAME PROGRAM...: a directory of every program of /usr/bin but the ones named.
toolbox() {
  local dir=$work/tools/$1
  shift
  mkdir -p "$dir"
  ln -s /usr/bin/* "$dir/"
  for p in "$@"; do rm -f "$dir/$p"; done
}
toolbox nocurl curl
toolbox nofetch curl wget
toolbox noshasum sha256sum
toolbox nodigest sha256sum shasum
mkdir -p "$work/tools/busybox"
busybox --install -s "$work/tools/busybox"

# run NAME SETTING...: install.sh in $work/case/NAME (its working directory), with HOME,
# TMPDIR, PATH=/usr/bin:/bin, VELK_DOWNLOAD_URL=$base/good and VELK_INSTALL_DIR=<case>/bin
# unless a SETTING "VAR=VALUE" replaces one or "-VAR" leaves it out. Options: "@sh=COMMAND" is
# the shell, "@earlier" puts an earlier velk where it installs, "@velkdir" a directory named
# velk there, "@readonly" makes that directory not writable for the installer (run as another
# user when this runs as root), "@alone" runs it in a session of its own whose number it writes
# into <case>/pid (for the interrupts), "@noexec=DIR" mounts a file system that runs no
# programs on DIR, seen by the installer alone. Sets dir, dest (where it installs), status (also in
# <case>/status) and err (what it said).
run() {
  local n=$1 a sh=dash as=() earlier='' readonly='' alone=() noexec=()
  shift
  dir=$work/case/$n
  mkdir -p "$dir/home" "$dir/tmp"
  declare -A vars=([HOME]=$dir/home [TMPDIR]=$dir/tmp [PATH]=/usr/bin:/bin
    [VELK_DOWNLOAD_URL]=$base/good [VELK_INSTALL_DIR]=$dir/bin)
  for a in "$@"; do
    # shellcheck disable=SC2016 # $$ and $@ are the inner shell's
    case $a in
      @sh=*) sh=${a#@sh=} ;;
      @earlier) earlier="file" ;;
      @velkdir) earlier=dir ;;
      @readonly) readonly=yes ;;
      @noexec=*)
        noexec=(unshare -rm sh -c 'mount -t tmpfs -o noexec tmpfs "$0" && exec "$@"' "${a#@noexec=}") ;;
      @alone) alone=(setsid sh -c 'echo $$ >"$0" && exec "$@"' "$dir/pid") ;;
      -*) unset "vars[${a#-}]" ;;
      *) vars[${a%%=*}]=${a#*=} ;;
    esac
  done
  dest=${vars[VELK_INSTALL_DIR]:-${vars[HOME]:-}/.local/bin}
  case $dest in /*) ;; *) dest=$dir/$dest ;; esac
  while [ "${dest%/}" != "$dest" ]; do dest=${dest%/}; done
  case $earlier in
    file) mkdir -p "$dest" && printf 'earlier velk\n' >"$dest/velk" ;;
    dir) mkdir -p "$dest/velk" ;;
  esac
  if [ -n "$readonly" ]; then
    chmod 555 "$dest"
    if [ "$(id -u)" -eq 0 ]; then
      as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
      chmod 777 "$dir/tmp" "$dir/home"
    fi
  fi
  local env=()
  for a in "${!vars[@]}"; do env+=("$a=${vars[$a]}"); done
  status=0
  # shellcheck disable=SC2086 # the shell is a command with its arguments
  (cd "$dir" && env -i "${env[@]}" "${as[@]}" "${alone[@]}" "${noexec[@]}" $sh "$work/install.sh") >"$dir/out" 2>"$dir/err" || status=$?
  echo "$status" >"$dir/status"
  err=$(cat "$dir/err")
}
# leftovers: what this case left in its temporary directory.
leftovers() { if [ -d "$dir/tmp" ]; then ls -A "$dir/tmp"; fi; }

# What a successful run says about the PATH when the directory is not on it.
advice() {
  local q
  q=$(printf '%s\n' "$1" | sed 's/[\\"$`]/\\&/g')
  printf 'install.sh: %s is not on your PATH; add it by putting this line into your shell'"'"'s start-up file
install.sh: (~/.bashrc, ~/.zshrc or ~/.profile), then open a new shell:

    export PATH="%s:$PATH"' "$1" "$q"
}
said() { printf 'install.sh: downloading %s\ninstall.sh: installed velk version %s into %s/velk' "$archive" "$version" "$1"; }

# success NAME EXTRA SETTING...: installs velk, says what it did followed by EXTRA (when not
# empty), and leaves velk alone in the directory and nothing in the temporary one.
success() {
  local n=$1 extra=$2
  shift 2
  run "$n" "$@"
  check "$n: installs velk and says so" "0 $(said "$dest")${extra:+$'\n'}$extra" "$status $err"
  check "$n: the installed velk runs; nothing else is left" "velk version $version|velk|" \
    "$("$dest/velk" --version 2>&1)|$(ls -A "$dest")|$(leftovers)"
}
# failure NAME WANT SETTING...: stops with status 1 and WANT followed by "nothing was
# installed", and leaves the install directory and the temporary one as they were. An earlier
# velk is there unless the settings say otherwise.
failure() {
  local n=$1 want=$2
  shift 2
  run "$n" @earlier "$@"
  check "$n: stops with its message" "1 $want${want:+$'\n'}install.sh: nothing was installed" "$status $err"
  check "$n: leaves the install directory and the temporary one as they were" \
    "velk|earlier velk|" "$(ls -A "$dest")|$(cat "$dest/velk" 2>&1)|$(leftovers)"
}
downloading="install.sh: downloading $archive"

# --- Installs. ---
success first "$(advice "$work/case/first/home/.local/bin")" -VELK_INSTALL_DIR
success replaces "$(advice "$work/case/replaces/bin")" @earlier
for sh in posh "busybox sh" "bash --posix"; do
  success "${sh%% *}" "$(advice "$work/case/${sh%% *}/bin")" "@sh=$sh"
done
success onpath "" "PATH=/usr/bin:/bin:$work/case/onpath/bin"
success onpath-slash "" "PATH=/usr/bin:/bin:$work/case/onpath-slash/bin/"
success dest-slash "" "PATH=/usr/bin:/bin:$work/case/dest-slash/bin" "VELK_INSTALL_DIR=$work/case/dest-slash/bin//"
mkdir -p "$work/case/onpath-link/bin"
ln -s bin "$work/case/onpath-link/link"
success onpath-link "" "PATH=/usr/bin:/bin:$work/case/onpath-link/link"
mkdir -p "$work/case/shadowed/first"
printf '#!/bin/sh\n' >"$work/case/shadowed/first/velk"
chmod +x "$work/case/shadowed/first/velk"
success shadowed "install.sh: $work/case/shadowed/first/velk comes first on your PATH, so \"velk\" runs that one; remove it or put $work/case/shadowed/bin before it" \
  "PATH=$work/case/shadowed/first:$work/case/shadowed/bin:/usr/bin:/bin"
success relative "$(advice "$work/case/relative/rel/bin")" VELK_INSTALL_DIR=rel/bin
odd='my $dir "q" `x`\'
success spaces "$(advice "$work/case/spaces/$odd/bin")" "VELK_INSTALL_DIR=$work/case/spaces/$odd/bin"
success deep "$(advice "$work/case/deep/a/b/c")" "VELK_INSTALL_DIR=$work/case/deep/a/b/c"
success nohome "$(advice "$work/case/nohome/bin")" -HOME
success tmpdir-slash "$(advice "$work/case/tmpdir-slash/bin")" "TMPDIR=$work/case/tmpdir-slash/tmp/"
success wget "$(advice "$work/case/wget/bin")" "PATH=$work/tools/nocurl"
success shasum "$(advice "$work/case/shasum/bin")" "PATH=$work/tools/noshasum"
success busybox "$(advice "$work/case/busybox/bin")" "PATH=$work/tools/busybox" "@sh=$work/tools/busybox/sh"
success crlf "$(advice "$work/case/crlf/bin")" "VELK_DOWNLOAD_URL=$base/crlf/"
success binary "$(advice "$work/case/binary/bin")" "VELK_DOWNLOAD_URL=$base/binary"
success twice "$(advice "$work/case/twice/bin")" "VELK_DOWNLOAD_URL=$base/twice"
success beside "$(advice "$work/case/beside/bin")" "VELK_DOWNLOAD_URL=$base/beside"
check "beside: a ../ path of the archive is not written" "" "$(find "$work" -name escaped)"

# --- Failures. ---
failure tampered "$downloading
install.sh: checksum mismatch for $archive: expected $good, got $tampered" "VELK_DOWNLOAD_URL=$base/tampered"
failure htmlarchive "$downloading
install.sh: checksum mismatch for $archive: expected $good, got $html" "VELK_DOWNLOAD_URL=$base/htmlarchive"
failure truncated "$downloading
install.sh: cannot unpack $archive: $(tar_says truncated)" "VELK_DOWNLOAD_URL=$base/truncated"
failure novelk "$downloading
install.sh: cannot unpack $archive: $(tar_says novelk)" "VELK_DOWNLOAD_URL=$base/novelk"
failure dotdot "$downloading
install.sh: cannot unpack $archive: $(tar_says dotdot)" "VELK_DOWNLOAD_URL=$base/dotdot"
check "dotdot: a ../ path of the archive is not written" "" "$(find "$work" -name escaped)"
failure symlink "$downloading
install.sh: $archive holds no program file $name/velk" "VELK_DOWNLOAD_URL=$base/symlink"
failure directory "$downloading
install.sh: $archive holds no program file $name/velk" "VELK_DOWNLOAD_URL=$base/directory"
failure other "$downloading
install.sh: the downloaded velk says \"other 1.0\" where \"velk version $version\" was expected" \
  "VELK_DOWNLOAD_URL=$base/other"
failure broken "$downloading
install.sh: the downloaded velk does not run here: cannot start" "VELK_DOWNLOAD_URL=$base/broken"
# An install directory it had to create goes again; one that was there stays.
mkdir -p "$work/case/fresh/new"
run fresh "VELK_DOWNLOAD_URL=$base/broken" "VELK_INSTALL_DIR=$work/case/fresh/new/a/bin"
check "fresh: a directory it created for nothing goes again" "1 $downloading
install.sh: the downloaded velk does not run here: cannot start
install.sh: nothing was installed|" "$status $err|$(ls -A "$work/case/fresh/new")$(leftovers)"
failure lacks "install.sh: $base/lacks/SHA256SUMS names no archive for linux-amd64" "VELK_DOWNLOAD_URL=$base/lacks"
failure htmlsums "install.sh: $base/htmlsums/SHA256SUMS names no archive for linux-amd64" "VELK_DOWNLOAD_URL=$base/htmlsums"
failure conflict "install.sh: $base/conflict/SHA256SUMS names more than one archive for linux-amd64:
$zero  $archive
$good  $archive" "VELK_DOWNLOAD_URL=$base/conflict"
failure two "install.sh: $base/two/SHA256SUMS names more than one archive for linux-amd64:
$zero  $other
$good  $archive" "VELK_DOWNLOAD_URL=$base/two"
failure unreachable "install.sh: cannot download http://127.0.0.1:1/release/SHA256SUMS: curl: (7) Failed to connect to 127.0.0.1 port 1 after * ms: Couldn't connect to server" \
  "VELK_DOWNLOAD_URL=http://127.0.0.1:1/release"
failure notfound "install.sh: cannot download $base/missing/SHA256SUMS: curl: (22) The requested URL returned error: 404" \
  "VELK_DOWNLOAD_URL=$base/missing"
# Credentials written into the address never reach a message: the user info and the value of a
# query parameter named like a credential.
failure userinfo "install.sh: cannot download http://alice:xxxxx@127.0.0.1:1/release/SHA256SUMS: curl: (7) Failed to connect to 127.0.0.1 port 1 after * ms: Couldn't connect to server" \
  "VELK_DOWNLOAD_URL=http://alice:SECRET@127.0.0.1:1/release"
failure bareuser "install.sh: cannot download http://xxxxx@127.0.0.1:1/release/SHA256SUMS: curl: (7) Failed to connect to 127.0.0.1 port 1 after * ms: Couldn't connect to server" \
  "VELK_DOWNLOAD_URL=http://ghp_SECRET@127.0.0.1:1/release"
failure querytoken "install.sh: cannot download $base/missing?ref=main&access_token=xxxxx/SHA256SUMS: curl: (22) The requested URL returned error: 404" \
  "VELK_DOWNLOAD_URL=$base/missing?ref=main&access_token=SECRET"
failure wget-userinfo "install.sh: cannot download http://alice:xxxxx@127.0.0.1:1/release/SHA256SUMS: wget: failed: Connection refused." \
  "VELK_DOWNLOAD_URL=http://alice:SECRET@127.0.0.1:1/release" "PATH=$work/tools/nocurl"
status500=http://127.0.0.1:$port/status/500
failure servererror "install.sh: cannot download $status500/SHA256SUMS: curl: (22) The requested URL returned error: 500" \
  "VELK_DOWNLOAD_URL=$status500"
failure wget-notfound "install.sh: cannot download $base/missing/SHA256SUMS: wget: ERROR 404: Not Found." \
  "VELK_DOWNLOAD_URL=$base/missing" "PATH=$work/tools/nocurl"
failure wget-unreachable "install.sh: cannot download http://127.0.0.1:1/release/SHA256SUMS: wget: failed: Connection refused." \
  "VELK_DOWNLOAD_URL=http://127.0.0.1:1/release" "PATH=$work/tools/nocurl"
failure busybox-notfound "install.sh: cannot download $base/missing/SHA256SUMS: wget: server returned error: HTTP/1.1 404 Not Found" \
  "VELK_DOWNLOAD_URL=$base/missing" "PATH=$work/tools/busybox" "@sh=$work/tools/busybox/sh"
failure nofetch "install.sh: neither curl nor wget is installed; install one of them" "PATH=$work/tools/nofetch"
failure nodigest "install.sh: neither sha256sum nor shasum is installed; install one of them" "PATH=$work/tools/nodigest"
failure darwin "install.sh: no velk archive for this system (Darwin); velk is published for Linux and Windows" \
  "PATH=$fake/darwin:/usr/bin:/bin"
failure arm "install.sh: no velk archive for this processor (aarch64); velk is published for x86_64 (amd64)" \
  "PATH=$fake/arm:/usr/bin:/bin"
failure mingw "install.sh: this installer is for Linux; on Windows, download velk-VERSION-windows-amd64.zip from $base/good" \
  "PATH=$fake/mingw:/usr/bin:/bin"
run nohome-nodir -HOME -VELK_INSTALL_DIR
check "nohome-nodir: stops with its message" "1 install.sh: HOME is not set; set VELK_INSTALL_DIR to the directory to install velk into
install.sh: nothing was installed|" "$status $err|$(leftovers)"
touch "$work/afile"
failure tmpdir "install.sh: cannot make a temporary directory in $work/afile; set TMPDIR to a writable directory" \
  "TMPDIR=$work/afile"
run destfile "VELK_INSTALL_DIR=$work/afile/bin"
check "destfile: stops with its message" "1 $downloading
install.sh: cannot create $work/afile/bin: mkdir: cannot create directory '$work/afile': Not a directory
install.sh: nothing was installed|" "$status $err|$(leftovers)"
run velkdir @velkdir
check "velkdir: a directory named velk is left alone" "1 $downloading
install.sh: $dest/velk is a directory
install.sh: nothing was installed|velk|" "$status $err|$(ls -A "$dest")|$(ls -A "$dest/velk")$(leftovers)"
# Not writable: the directory belongs to another user.
failure readonly "$downloading
install.sh: cannot write into $work/case/readonly/bin: mktemp: failed to create file via template '$work/case/readonly/bin/.velk.XXXXXX': Permission denied" \
  @readonly

# A temporary directory that runs no programs is no obstacle; an install directory that runs
# none is refused. Where no mount namespace can be had, these are skipped.
if unshare -rm true 2>/dev/null; then
  success noexec-tmp "$(advice "$work/case/noexec-tmp/bin")" "@noexec=$work/case/noexec-tmp/tmp"
  failure noexec-dest "$downloading
install.sh: the downloaded velk does not run here: *Permission denied" "@noexec=$work/case/noexec-dest/bin"
else
  echo "SKIP  install.sh: noexec-tmp, noexec-dest (no mount namespace here)"
fi

# --- Interrupts: while downloading, and while the new velk is tried beside the old one. ---
# interrupt NAME SIGNAL READY SETTING...: sends SIGNAL to the installer and what it runs, as a
# terminal would, once the file READY (relative to the case directory, a pattern) exists. The
# job has job control, so that SIGINT is not ignored as it is for other background commands.
# The wait is for that file, however long a busy machine takes to get there (a few minutes at
# most, so that an installer that never gets there fails the case instead of hanging the run).
interrupt() {
  local n=$1 sig=$2 ready=$3 job reached=''
  shift 3
  set -m
  run "$n" @earlier @alone "$@" &
  job=$!
  set +m
  dir=$work/case/$n
  for _ in $(seq 3600); do
    if [ -s "$dir/pid" ] && compgen -G "$dir/$ready" >/dev/null; then reached=yes; break; fi
    sleep 0.05
  done
  if [ -z "$reached" ]; then
    echo "FAIL  install.sh: $n: $ready never appeared"
    failures=$((failures + 1))
  fi
  sleep 0.2
  kill -s "$sig" -- -"$(cat "$dir/pid")"
  wait "$job" || true
}
interrupt interrupted-download TERM 'tmp/velk-install.*' "VELK_DOWNLOAD_URL=http://127.0.0.1:$port/slow/good"
check "interrupted-download: stops, says so and leaves nothing" "143 install.sh: interrupted
install.sh: nothing was installed|velk|earlier velk|" \
  "$(cat "$dir/status") $(cat "$dir/err")|$(ls -A "$dir/bin")|$(cat "$dir/bin/velk")|$(leftovers)"
interrupt interrupted-trial INT 'bin/.velk.*' "VELK_DOWNLOAD_URL=$base/hang"
check "interrupted-trial: stops, says so and leaves nothing" "130 $downloading
install.sh: interrupted
install.sh: nothing was installed|velk|earlier velk|" \
  "$(cat "$dir/status") $(cat "$dir/err")|$(ls -A "$dir/bin")|$(cat "$dir/bin/velk")|$(leftovers)"

exit $((failures > 0))
