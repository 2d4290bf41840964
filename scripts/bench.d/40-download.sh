#!/usr/bin/env bash
# A 50 MB GitHub release asset installed by `velk install` (isolated project, its .velk
# removed before every run) against curl fetching the same file from the same loopback server: the
# ratio of the medians, and the peak memory of both (the download must stream to disk).
set -euo pipefail
: "${velk:?run through scripts/bench}"
runs=${DOWNLOAD_RUNS:-10}
work=$(mktemp -d "${TMPDIR:-/tmp}/velk-bench-dl-XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/project" "$work/bin" "$work/tmp"
head -c $((50 * 1024 * 1024)) /dev/urandom > "$work/asset.bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/claude"
chmod +x "$work/bin/claude"

python3 - "$work" > "$work/port" <<'PY' &
import hashlib, http.server, json, os, shutil, sys
work = sys.argv[1]
asset = os.path.join(work, "asset.bin")
digest = hashlib.sha256(open(asset, "rb").read()).hexdigest()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def send(self, body, ctype="application/json"):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        base = "http://127.0.0.1:%d" % self.server.server_port
        if self.path == "/recipes.yaml":
            self.send(b"big:\n  linux:\n    - github: 'acme/big big-asset big'\n", "text/yaml")
        elif self.path == "/repos/acme/big/releases/latest":
            rel = {"tag_name": "v1.0.0", "draft": False, "prerelease": False,
                   "assets": [{"name": "big-asset", "browser_download_url": base + "/download/big-asset",
                               "digest": "sha256:" + digest}]}
            self.send(json.dumps(rel).encode())
        elif self.path == "/download/big-asset":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(os.path.getsize(asset)))
            self.end_headers()
            with open(asset, "rb") as f:
                shutil.copyfileobj(f, self.wfile, 1 << 20)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print(srv.server_port, flush=True)
srv.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
url="http://127.0.0.1:$port"
printf 'provider: claude\nmode: isolated\ntools:\n- name: big\n' > "$work/project/velk.yaml"

python3 - "$velk" "$url" "$work" "$runs" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, time
velk, url, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = {"HOME": work + "/home", "PATH": work + "/bin:/usr/bin:/bin", "TMPDIR": work + "/tmp",
       "VELK_GITHUB_API_URL": url, "VELK_RECIPES_URL": url + "/recipes.yaml"}
project, store = work + "/project", work + "/project/.velk/store"
velk_cmd = [velk, "install"]
curl_cmd = ["curl", "-sS", "-o", work + "/curl.out", url + "/download/big-asset"]

def timed(cmd, before=None):
    if before: before()
    t = time.perf_counter()
    subprocess.run(cmd, cwd=project, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return (time.perf_counter() - t) * 1000

def clear_store():
    # The shim goes too: with no constraint a shim alone passes the check, and nothing would
    # be installed.
    shutil.rmtree(project + "/.velk", ignore_errors=True)

def peak_kib(cmd, before=None):
    # ru_maxrss of the waited-for children; one child at a time, so the figure is this one's
    # (a fresh interpreter per measurement keeps earlier children out of it).
    if before: before()
    code = ("import resource, subprocess, sys;"
            "subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL);"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code] + cmd, cwd=project, env=env, capture_output=True, text=True)
    return int(out.stdout.strip())

timed(velk_cmd, clear_store)  # warm the recipe cache
if not os.path.exists(store + "/big/latest/bin/big"):
    sys.exit("velk did not install the asset; see `velk install` in " + project)
def velk_run():
    ms = timed(velk_cmd, clear_store)
    # A run that did not download would flatter velk; every timed run must have installed.
    if not os.path.exists(store + "/big/latest/bin/big"):
        sys.exit("a timed velk run did not install the asset")
    return ms

v = [velk_run() for _ in range(runs)]
c = [timed(curl_cmd) for _ in range(runs)]
# The same command once the tool is in place: velk's fixed cost (start, recipes, checks, launch).
n = [timed(velk_cmd) for _ in range(runs)]
mv, mc, mn = statistics.median(v), statistics.median(c), statistics.median(n)
print(f"download 50 MB: velk install {mv:8.1f} ms, curl {mc:8.1f} ms, ratio {mv / mc:.2f} (median of {runs}; aim <= 1.3)")
print(f"                velk install with nothing to install {mn:8.1f} ms")
print(f"peak memory:    velk install {peak_kib(velk_cmd, clear_store) / 1024:6.1f} MiB, curl {peak_kib(curl_cmd) / 1024:6.1f} MiB")
PY
