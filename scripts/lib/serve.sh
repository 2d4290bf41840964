# Starts and stops scripts/lib/fake_release.py for scripts (bash); sourced, not run.

serve_pids=()

# serve_start DIR ARGS...: starts the server with ARGS, its port file in DIR; sets serve_port.
serve_start() {
  local portfile
  portfile=$(mktemp "$1/port.XXXXXX")
  shift
  python3 "$(dirname "${BASH_SOURCE[0]}")/fake_release.py" "$@" >"$portfile" &
  serve_pids+=($!)
  for _ in $(seq 200); do
    [ -s "$portfile" ] && break
    sleep 0.05
  done
  serve_port=$(cat "$portfile")
  if [ -z "$serve_port" ]; then
    echo "the loopback server (fake_release.py $*) did not start" >&2
    return 1
  fi
}

# serve_stop: ends every server serve_start started.
serve_stop() {
  local pid
  for pid in "${serve_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  serve_pids=()
}
