#!/usr/bin/env bash
# The check of a project with 20 tools, each a tiny program printing its version, against the
# same 20 version probes (and the provider start) run directly from a shell loop. The ratio of
# the medians is velk's own share on top of the programs it has to run.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/project"

printf '#!/bin/sh\nexit 0\n' > "$work/bin/claude"
{
  echo "provider: claude"
  echo "tools:"
  for i in $(seq 1 20); do
    printf '#!/bin/sh\necho "tool%d version 1.%d.0"\n' "$i" "$i" > "$work/bin/tool$i"
    echo "- name: tool$i"
    echo "  version: '>=1.0.0'"
  done
} > "$work/project/velk.yaml"
chmod +x "$work/bin/"*

cat > "$work/loop.sh" <<'LOOP'
for i in $(seq 1 20); do "tool$i" --version >/dev/null 2>&1; done
claude
LOOP

cd "$work/project"
export PATH="$work/bin:$PATH"
"$velk" >/dev/null || { echo "20-check: velk check failed" >&2; exit 1; }
check=$(median_ms "$velk")
loop=$(median_ms bash "$work/loop.sh")
printf 'check, 20 tools  %8s ms (median of %d)\n' "$check" "$runs"
printf 'shell loop       %8s ms (median of %d)\n' "$loop" "$runs"
printf 'ratio            %8s (aim: at most 1.0; CPU 1.3, see 10-targets)\n' "$(python3 -c "print(f'{$check / $loop:.2f}')")"
printf 'peak memory      %8s KiB development, %s KiB portable (check, 20 tools)\n' \
  "$(peak_kib "$velk")" "$(peak_kib "$velk_portable")"
