#!/usr/bin/env bash
# The cost of loading the recipe table, seen from outside: `velk install` in a project where
# nothing needs installing (it loads the recipes, checks, finds nothing to do and launches a
# provider that exits at once) against the plain check-and-launch `velk` in the same project.
# The difference is the recipe load plus the remote-file step:
#   - "no remote": the recipes URL points at a closed loopback port, so only the embedded
#     catalogue is parsed (after one refused connection);
#   - "cached remote": a fresh cache file (a copy of the whole catalogue, so two full parses)
#     is used without any request.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/project" "$work/home"
printf '#!/bin/sh\n[ "$1" = --version ] && echo "1.0.0 (Claude Code)"\nexit 0\n' > "$work/bin/claude"
chmod +x "$work/bin/claude"
echo "provider: claude" > "$work/project/velk.yaml"

cd "$work/project"
export HOME="$work/home" PATH="$work/bin:$PATH"
if ! "$velk" install >/dev/null 2>&1; then
  echo "30-recipes: velk install is not available in this build; skipped" >&2
  exit 0
fi

check=$(median_ms "$velk")
export VELK_RECIPES_URL="http://127.0.0.1:9/recipes.yaml"
none=$(median_ms "$velk" install)

url="http://127.0.0.1:9/cached/recipes.yaml"
mkdir -p "$HOME/.velk/cache"
cp "$root/recipes/recipes.yaml" "$HOME/.velk/cache/$(printf '%s' "$url" | sha256sum | cut -d' ' -f1).yaml"
export VELK_RECIPES_URL="$url"
cached=$(median_ms "$velk" install)

printf 'check only             %8s ms (median of %d)\n' "$check" "$runs"
printf 'install, no remote     %8s ms (recipes: +%s ms)\n' "$none" "$(python3 -c "print(f'{$none - $check:.2f}')")"
printf 'install, cached remote %8s ms (recipes: +%s ms)\n' "$cached" "$(python3 -c "print(f'{$cached - $check:.2f}')")"
