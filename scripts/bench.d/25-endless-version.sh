#!/usr/bin/env bash
# Memory of a check whose one tool prints its "--version" without end: velk keeps at most 1 MiB
# of a child's output and ends the probe at its time limit (shortened here through the test
# hook to 2 s), so its peak stays near that of a plain check. Before the bound it grew by
# tens of megabytes a second.
set -euo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/project"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/claude"
printf '#!/bin/sh\nexec yes "chatty 1.2.3"\n' > "$work/bin/chatty"
chmod +x "$work/bin/"*
printf 'provider: claude\ntools:\n- name: chatty\n  version: ">=1"\n' > "$work/project/velk.yaml"
printf 'provider: claude\ntools: []\n' > "$work/plain.yaml"

peak_kb() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}
cd "$work/project"
export PATH="$work/bin:$PATH" VELK_TEST_VERSION_PROBE_TIMEOUT_MS=2000
endless=$(peak_kb "$velk")
cp "$work/plain.yaml" velk.yaml
plain=$(peak_kb "$velk")
printf 'peak, endless --version  %8s KiB\n' "$endless"
printf 'peak, plain check        %8s KiB (aim: within 2 MiB of each other)\n' "$plain"
