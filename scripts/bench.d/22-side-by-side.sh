#!/usr/bin/env bash
# The probes of a check run side by side. Two figures:
# 1. 20 fake tools whose "--version" takes 20 to 200 ms each (in a fixed shuffled order): `velk
#    check` against its slowest probe alone plus velk's own start-up (`velk --version`). The aim
#    is at most 1.15. Beside it: the same probes one after another (what a check took before),
#    and their sum.
# 2. The real programs of this machine (whichever of git, cmake, python3, node, npm, perl, curl
#    are on PATH): `velk check` against the same "--version" probes run one after another.
# 3. The heavy ones (JVM, BEAM and large Python programs: whichever of java, mvn, gradle, groovy,
#    scala, kotlin, elixir, erl, gcloud, az are on PATH), three runs each: side by side must
#    never be slower than one after another, nor time a program out.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/fake" "$work/real"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/claude"
chmod +x "$work/bin/claude"
export PATH="$work/bin:$PATH"
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

# 1. Fake tools. Tool k (k = 0..19) sleeps 20 + 180*k/19 ms; the file lists them as k = 7i mod 20.
sum=0
{
  echo "provider: claude"
  echo "tools:"
  for i in $(seq 0 19); do
    k=$(( (7 * i) % 20 ))
    ms=$(( 20 + 180 * k / 19 ))
    sum=$(( sum + ms ))
    printf '#!/bin/sh\nsleep %s\necho "slow%d 1.0.%d"\n' "$(python3 -c "print($ms / 1000)")" "$k" "$k" > "$work/bin/slow$k"
    chmod +x "$work/bin/slow$k"
    echo "- name: slow$k"
    echo "  version: '>=1.0.0'"
  done
} > "$work/fake/velk.yaml"
cd "$work/fake"
"$velk" check >/dev/null || { echo "22-side-by-side: velk check failed" >&2; exit 1; }
for k in $(seq 0 19); do echo "slow$k --version >/dev/null 2>&1 </dev/null"; done > "$work/fake-one-by-one.sh"
check=$(median_ms "$velk" check)
fakeLoop=$(median_ms bash "$work/fake-one-by-one.sh")
slowest=$(median_ms "$work/bin/slow19" --version)
start=$(median_ms "$velk" --version)
target=$(python3 -c "print(f'{$slowest + $start:.2f}')")
printf 'check, 20 tools of 20-200 ms     %8s ms (median of %d)\n' "$check" "$runs"
printf 'slowest probe + velk start-up    %8s ms (%s + %s)\n' "$target" "$slowest" "$start"
printf 'ratio                            %8s (aim: at most 1.15)\n' "$(ratio "$check" "$target")"
printf 'the same probes one by one       %8s ms\n' "$fakeLoop"
printf 'sum of the probes                 %8s ms\n' "$sum"

# 2. Real programs.
found=()
for t in git cmake python3 node npm perl curl; do
  command -v "$t" >/dev/null 2>&1 && found+=("$t")
done
if [ ${#found[@]} -eq 0 ]; then
  echo "real programs: none of git, cmake, python3, node, npm, perl, curl found"
else
{
  echo "provider: claude"
  echo "tools:"
  for t in "${found[@]}"; do
    echo "- name: $t"
    echo "  version: '>=0.0.1'"
  done
} > "$work/real/velk.yaml"
{
  for t in "${found[@]}"; do echo "$t --version >/dev/null 2>&1 </dev/null"; done
} > "$work/one-by-one.sh"
cd "$work/real"
check=$(median_ms "$velk" check)
loop=$(median_ms bash "$work/one-by-one.sh")
printf 'check, real programs             %8s ms (%s; median of %d)\n' "$check" "${found[*]}" "$runs"
printf 'the same probes one by one       %8s ms\n' "$loop"
printf 'ratio                            %8s\n' "$(ratio "$check" "$loop")"
fi

# 3. Heavy programs, by their catalogue names (the catalogue knows how to ask each for its
#    version); one after another is one single-tool check per program.
heavy=()
for t in java:java maven:mvn gradle:gradle groovy:groovy scala:scala kotlin:kotlin elixir:elixir erlang:erl \
         gcloud:gcloud az:az; do
  command -v "${t#*:}" >/dev/null 2>&1 && heavy+=("${t%%:*}")
done
if [ ${#heavy[@]} -eq 0 ]; then
  echo "heavy programs: none of java, mvn, gradle, groovy, scala, kotlin, elixir, erl, gcloud, az found"
  exit 0
fi
project() { # DIR TOOL...
  local dir=$1; shift
  mkdir -p "$dir"
  { echo "provider: claude"; echo "tools:"; for t in "$@"; do echo "- name: $t"; echo "  version: '>=0.0.1'"; done; } \
    > "$dir/velk.yaml"
}
project "$work/heavy" "${heavy[@]}"
: > "$work/heavy-one-by-one.sh"
for t in "${heavy[@]}"; do
  project "$work/heavy-$t" "$t"
  echo "cd '$work/heavy-$t' && '$velk' check >/dev/null 2>&1" >> "$work/heavy-one-by-one.sh"
done
cd "$work/heavy"
"$velk" check >/dev/null || { echo "22-side-by-side: velk check of the heavy programs failed:" >&2; "$velk" check >&2; exit 1; }
heavyRuns=3
check=$(runs=$heavyRuns median_ms "$velk" check)
loop=$(runs=$heavyRuns median_ms bash "$work/heavy-one-by-one.sh")
printf 'check, heavy programs            %8s ms (%s; median of %d)\n' "$check" "${heavy[*]}" "$heavyRuns"
printf 'the same, one check per program  %8s ms\n' "$loop"
printf 'ratio                            %8s\n' "$(ratio "$check" "$loop")"
