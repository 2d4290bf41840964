#!/usr/bin/env bash
# `velk lock` for a project of 10 tools, each a GitHub release asset for 5 platforms, against the
# loopback release host: every run lists each repository's releases, chooses the one the
# constraint takes and records every platform's asset with GitHub's digest (nothing downloaded),
# then finds velk.lock unchanged. The whole-process time is the figure; nothing is asserted.
set -euo pipefail
: "${velk:?run through scripts/bench}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../lib/serve.sh
. "$root/scripts/lib/serve.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/velk-bench-lock-XXXXXX")
trap 'serve_stop; rm -rf "$work"' EXIT

mkdir -p "$work/home" "$work/project" "$work/bin"
printf '#!/bin/sh\necho "1.0.0 (Claude Code)"\n' > "$work/bin/claude"
chmod +x "$work/bin/claude"
{
  printf 'provider: claude\ntools:\n'
  for k in $(seq 10); do printf -- '- name: t%d\n  version: ^1.0\n' "$k"; done
} > "$work/project/velk.yaml"

serve_start "$work" --tools 10
url="http://127.0.0.1:$serve_port"
cd "$work/project"
export HOME="$work/home" PATH="$work/bin:/usr/bin:/bin" VELK_GITHUB_API_URL="$url" VELK_RECIPES_URL="$url/recipes.yaml"
if ! "$velk" lock >/dev/null 2>&1; then
  echo "50-lock: velk lock failed against the loopback server; see $work" >&2
  exit 1
fi
grep -q 'version: 1.1.0' velk.lock || { echo "50-lock: velk.lock does not hold the expected versions" >&2; exit 1; }
ms=$(median_ms "$velk" lock)
printf 'velk lock, 10 GitHub tools x 5 platforms (loopback) %8s ms (median of %d)\n' "$ms" "$runs"
