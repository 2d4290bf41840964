#!/usr/bin/env bash
# The figures velk's speed is judged by, side by side in one run, for the development build (the
# one the README makes, and the .deb) and the portable release build. Each pair of commands runs
# alternately, run by run, so that a change of load touches both alike; wall time and CPU time
# (user + system, with everything the command waited for) are medians. The load average is printed
# beside the figures: on a busy machine only the CPU ratios mean much.
#   1. 20 trivial probes (a two-line sh script printing its version): `velk check` against the
#      same 20 probes run one after another by one `sh -c` (aim: wall at most x1.0, CPU x1.3).
#   2. `velk --version` against /bin/true (aim: portable at most x1.3, development x2.0).
#   3. `velk env --shell bash` in that 20-tool project, the form a shell prompt hook runs
#      (aim: under 5 ms median).
#   4. A real project: every catalogue tool installed on this machine, one check, against the
#      larger of its slowest probe alone and the sum of its probes over the processors (aim: at
#      most x1.15). A probe alone is a one-tool check less an empty check (velk's own start).
set -euo pipefail
: "${velk:?run through scripts/bench}" "${velk_portable:?run through scripts/bench}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs=${runs:-30}
python3 - "$velk" "$velk_portable" "$work" "$runs" "$root/recipes/recipes.yaml" <<'PY'
import os, re, resource, shutil, statistics, subprocess, sys, time

dev, portable, work, runs, recipes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
builds = [("development", dev), ("portable", portable)]
cpus = len(os.sched_getaffinity(0))

def load():
    return open("/proc/loadavg").read().split()[0]

def once(cmd, cwd, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    wall = (time.perf_counter() - t) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    return wall, cpu

def paired(cmds, cwd, env, n=runs):
    """Runs the commands alternately n times; the median wall and CPU ms of each."""
    got = [([], []) for _ in cmds]
    for _ in range(n):
        for i, cmd in enumerate(cmds):
            w, c = once(cmd, cwd, env)
            got[i][0].append(w)
            got[i][1].append(c)
    return [(statistics.median(w), statistics.median(c)) for w, c in got]

def project(dir, tools, constraint):
    os.makedirs(dir, exist_ok=True)
    with open(os.path.join(dir, "velk.yaml"), "w") as f:
        f.write("provider: claude\ntools:\n")
        for t in tools:
            f.write(f"- name: {t}\n")
            if constraint:
                f.write(f"  version: '{constraint}'\n")

bin = os.path.join(work, "bin")
os.makedirs(bin)
with open(os.path.join(bin, "claude"), "w") as f:
    f.write("#!/bin/sh\nexit 0\n")
for i in range(1, 21):
    with open(os.path.join(bin, f"tool{i}"), "w") as f:
        f.write(f'#!/bin/sh\necho "tool{i} version 1.{i}.0"\n')
for name in os.listdir(bin):
    os.chmod(os.path.join(bin, name), 0o755)
home = os.path.join(work, "home")
os.makedirs(home)
env = dict(os.environ, HOME=home, PATH=bin + ":" + os.environ["PATH"], VELK_RECIPES_URL="http://127.0.0.1:9/r.yaml")
trivial = os.path.join(work, "trivial")
project(trivial, [f"tool{i}" for i in range(1, 21)], ">=1.0.0")
loop = ["sh", "-c", 'for i in $(seq 1 20); do "tool$i" --version >/dev/null 2>&1; done']

print(f"machine: {cpus} processors; load average {load()} at the start; medians of {runs} paired runs")
print(f"{'figure':<44} {'development':>24} {'portable':>24}   aim")

def row(label, values, aim):
    print(f"{label:<44} {values[0]:>24} {values[1]:>24}   {aim}")

# 1. Trivial probes.
cells = []
for _, v in builds:
    (vw, vc), (sw, sc) = paired([[v, "check"], loop], trivial, env)
    cells.append(f"x{vw / sw:.2f} ({vw:.1f}/{sw:.1f} ms)")
    cells.append(f"x{vc / sc:.2f} ({vc:.1f}/{sc:.1f} ms)")
row("20 probes: check / sh loop, wall", cells[0::2], "<= x1.0")
row("20 probes: check / sh loop, CPU", cells[1::2], "<= x1.3")

# 2. Start-up.
cells = []
for _, v in builds:
    (vw, vc), (tw, tc) = paired([[v, "--version"], ["/bin/true"]], work, env)
    cells.append(f"x{vw / tw:.2f} ({vw:.2f}/{tw:.2f} ms)")
row("velk --version / /bin/true, wall", cells, "<= x2.0 dev, x1.3 portable")

# 3. velk env for a prompt hook.
cells = []
for _, v in builds:
    (ew, _), = paired([[v, "env", "--shell", "bash"]], trivial, env)
    cells.append(f"{ew:.2f} ms")
row("velk env --shell bash, 20 tools", cells, "< 5 ms")
print(f"load average {load()} after the synthetic figures")

# 4. A real project: the catalogue's tools this machine has. Which ones velk finds it tells
#    itself: with no constraint a tool is only looked up.
names = [m.group(1) for m in re.finditer(r"^([A-Za-z0-9_.-]+):\s*$", open(recipes).read(), re.M)]
names = [n for n in names if n not in ("claude", "codex", "copilot", "opencode")]
real_env = dict(os.environ, HOME=home, PATH=bin + ":/usr/local/bin:/usr/bin:/bin",
                VELK_RECIPES_URL="http://127.0.0.1:9/r.yaml")
lookup = os.path.join(work, "lookup")
project(lookup, names, "")
out = subprocess.run([dev, "check"], cwd=lookup, env=real_env, capture_output=True, text=True).stdout
found = [n for n in names if re.search(rf"^\s+OK\s+{re.escape(n)}\b", out, re.M)]
if not found:
    print("real project: no catalogue tool is installed here")
    sys.exit(0)
real = os.path.join(work, "real")
project(real, found, ">=0.0.0")
empty = os.path.join(work, "empty")
project(empty, [], "")
n = max(3, runs // 6)
(base, _), = paired([[dev, "check"]], empty, real_env, n)
alone = {}
for t in found:
    one = os.path.join(work, "one-" + t)
    project(one, [t], ">=0.0.0")
    (ow, _), = paired([[dev, "check"]], one, real_env, n)
    alone[t] = max(ow - base, 0.0)
slowest = max(alone, key=alone.get)
target = max(alone[slowest], sum(alone.values()) / cpus)
cells = []
for _, v in builds:
    (cw, _), = paired([[v, "check"]], real, real_env, n)
    cells.append(f"x{cw / target:.2f} ({cw:.0f}/{target:.0f} ms)")
print(f"real project: {len(found)} tools ({' '.join(found)})")
print(f"  slowest probe alone {slowest} {alone[slowest]:.0f} ms; sum of probes {sum(alone.values()):.0f} ms "
      f"over {cpus} processors {sum(alone.values()) / cpus:.0f} ms (medians of {n})")
row("real project: check / max(slowest, sum/cpus)", cells, "<= x1.15")
print(f"load average {load()} at the end")
PY
