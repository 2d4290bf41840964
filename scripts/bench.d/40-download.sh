#!/usr/bin/env bash
# A GitHub release asset (a .tar.gz holding one 50 MB program, then one of 200 MB) installed by
# the portable velk (isolated project, its .velk removed before every run) against the shell
# pipeline that does the same work durably from the same loopback server: curl to a file,
# sha256sum against the published digest, tar -x, the program moved into place and synced. The
# ratio of the medians (aim: at most 1.1), and the peak memory of both, which must not grow with
# the asset (the download streams to disk).
set -euo pipefail
: "${velk_portable:?run through scripts/bench}"
runs=${DOWNLOAD_RUNS:-10}
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=../lib/serve.sh
. "$root/scripts/lib/serve.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/velk-bench-dl-XXXXXX")
trap 'serve_stop; rm -rf "$work"' EXIT

mkdir -p "$work/home" "$work/project" "$work/bin" "$work/tmp"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/claude"
chmod +x "$work/bin/claude"
printf 'provider: claude\nmode: isolated\ntools:\n- name: big\n' > "$work/project/velk.yaml"

for mb in 50 200; do
  rm -rf "$work/asset" "$work/big.tar.gz"
  mkdir -p "$work/asset/big-1.0"
  head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/asset/big-1.0/big"
  chmod +x "$work/asset/big-1.0/big"
  # Random bytes do not shrink: the archive is the asset's size, as a packed program would be.
  tar -C "$work/asset" -czf "$work/big.tar.gz" big-1.0
  serve_start "$work" --asset "$work/big.tar.gz" big.tar.gz big
  url="http://127.0.0.1:$serve_port"
  n=$runs
  [ "$mb" -le 50 ] || n=$(( (runs + 2) / 3 ))
  python3 - "$velk_portable" "$url" "$work" "$n" "$mb" <<'PY'
import hashlib, os, resource, shutil, statistics, subprocess, sys, time
velk, url, work, runs, mb = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
env = {"HOME": work + "/home", "PATH": work + "/bin:/usr/bin:/bin", "TMPDIR": work + "/tmp",
       "VELK_GITHUB_API_URL": url, "VELK_RECIPES_URL": url + "/recipes.yaml"}
project, store = work + "/project", work + "/project/.velk/store"
h = hashlib.sha256()
with open(work + "/big.tar.gz", "rb") as f:
    for block in iter(lambda: f.read(1 << 20), b""):
        h.update(block)
digest = h.hexdigest()
velk_cmd = [velk, "install"]
# The same work as velk's, each step as a shell user would write it.
pipe = work + "/pipe"
pipeline = (f"set -e; mkdir -p {pipe}/x {pipe}/bin; curl -sS -o {pipe}/big.tar.gz {url}/download/big.tar.gz; "
            f"echo '{digest}  {pipe}/big.tar.gz' | sha256sum -c --quiet; "
            f"tar -xzf {pipe}/big.tar.gz -C {pipe}/x; mv {pipe}/x/big-1.0/big {pipe}/bin/big; sync {pipe}/bin/big")
pipe_cmd = ["sh", "-c", pipeline]

def clear_store():
    # The shim goes too: with no constraint a shim alone passes the check, and nothing would
    # be installed.
    shutil.rmtree(project + "/.velk", ignore_errors=True)

def clear_pipe():
    shutil.rmtree(pipe, ignore_errors=True)

def timed(cmd, before):
    before()
    t = time.perf_counter()
    r = subprocess.run(cmd, cwd=project, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    ms = (time.perf_counter() - t) * 1000
    if r.returncode != 0:
        sys.exit(f"{cmd[0]} failed (exit status {r.returncode}) in {project}")
    return ms

def peak_kib(cmd, before):
    # GNU time starts the command from its own small process, so no interpreter's memory counts;
    # for the pipeline it is the largest of its steps (and the shell).
    before()
    out = work + "/peak"
    subprocess.run(["/usr/bin/time", "-o", out, "-f", "%M"] + cmd, cwd=project, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        return int(f.read().split()[-1])

def velk_run():
    ms = timed(velk_cmd, clear_store)
    # A run that did not download would flatter velk; every timed run must have installed.
    if not os.path.exists(store + "/big/latest/bin/big"):
        sys.exit("a timed velk run did not install the asset; see `velk install` in " + project)
    return ms

velk_run()  # warms the recipe cache
v = [velk_run() for _ in range(runs)]
p = [timed(pipe_cmd, clear_pipe) for _ in range(runs)]
mv, mp = statistics.median(v), statistics.median(p)
print(f"download {mb:>3} MB: velk install {mv:8.1f} ms, curl+sha256sum+tar+mv+sync {mp:8.1f} ms, "
      f"ratio {mv / mp:.2f} (median of {runs}; aim <= 1.1)")
print(f"peak memory {mb:>3} MB: velk install {peak_kib(velk_cmd, clear_store) / 1024:6.1f} MiB, "
      f"pipeline's largest step {peak_kib(pipe_cmd, clear_pipe) / 1024:6.1f} MiB")
PY
  serve_stop
done
