"""A loopback stand-in for a release host, for scripts/bench and scripts/test-release.

    fake_release.py [--tls CERT KEY] [--asset FILE NAME BINARY] [--dir DIR] [--tools N]

Prints the port it listens on (127.0.0.1), then serves until killed:
  --asset: /recipes.yaml naming one tool "big" installed from the GitHub release asset NAME of
           acme/big, /repos/acme/big/releases/latest (with the asset's sha256 digest) and
           /download/NAME (FILE, streamed); BINARY is the program inside the asset.
  --dir:   every file under DIR at /files/<path>; /slow/<path> sends the headers of that file,
           then nothing for a minute; /status/<code>/<anything> answers <code>
           with a small HTML page.
  --tools: /recipes.yaml naming N tools t1..tN, each installed on every system from a GitHub
           release asset of acme/tK; each repository lists three releases (v2.0.0, v1.1.0,
           v1.0.0), every one with an asset per platform (darwin, linux: amd64 and arm64;
           windows: amd64) and GitHub's sha256 digest of it; /download/... serves the assets.
With --tls it speaks HTTPS with the given certificate and key.
"""
import argparse
import hashlib
import http.server
import json
import os
import shutil
import ssl
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
parser.add_argument("--asset", nargs=3, metavar=("FILE", "NAME", "BINARY"))
parser.add_argument("--dir")
parser.add_argument("--tools", type=int, default=0)
args = parser.parse_args()

PLATFORMS = [("darwin", "amd64"), ("darwin", "arm64"), ("linux", "amd64"), ("linux", "arm64"), ("windows", "amd64")]


def tool_asset_bytes(tool, tag, os_, arch):
    return ("%s %s %s-%s\n" % (tool, tag, os_, arch)).encode()


def tool_recipes(n):
    lines = []
    for k in range(1, n + 1):
        t = "t%d" % k
        lines.append("%s:\n" % t)
        for column, ext in (("linux", "tar.gz"), ("macos", "tar.gz"), ("windows", "zip")):
            lines.append("  %s:\n    - github: 'acme/%s %s-${GOOS}-${GOARCH}.%s %s'\n" % (column, t, t, ext, t))
    return "".join(lines).encode()


def tool_releases(base, tool):
    out = []
    for tag in ("v2.0.0", "v1.1.0", "v1.0.0"):
        assets = []
        for os_, arch in PLATFORMS:
            name = "%s-%s-%s.%s" % (tool, os_, arch, "zip" if os_ == "windows" else "tar.gz")
            data = tool_asset_bytes(tool, tag, os_, arch)
            assets.append({"name": name, "browser_download_url": "%s/download/%s/%s" % (base, tag, name),
                           "digest": "sha256:" + hashlib.sha256(data).hexdigest()})
        out.append({"tag_name": tag, "draft": False, "prerelease": False,
                    "published_at": "2024-01-01T00:00:00Z", "assets": assets})
    return out

digest = None
if args.asset:
    h = hashlib.sha256()
    with open(args.asset[0], "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    digest = h.hexdigest()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def send(self, body, ctype="application/json"):
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, path):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(os.path.getsize(path)))
        self.end_headers()
        with open(path, "rb") as f:
            shutil.copyfileobj(f, self.wfile, 1 << 20)

    def not_found(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        scheme = "https" if args.tls else "http"
        base = "%s://127.0.0.1:%d" % (scheme, self.server.server_port)
        if args.asset:
            _, name, binary = args.asset
            if self.path == "/recipes.yaml":
                text = "big:\n  linux:\n    - github: 'acme/big %s %s'\n" % (name, binary)
                return self.send(text.encode(), "text/yaml")
            if self.path == "/repos/acme/big/releases/latest":
                rel = {"tag_name": "v1.0.0", "draft": False, "prerelease": False,
                       "assets": [{"name": name, "browser_download_url": base + "/download/" + name,
                                   "digest": "sha256:" + digest}]}
                return self.send(json.dumps(rel).encode())
            if self.path == "/download/" + name:
                return self.send_file(args.asset[0])
        if args.tools:
            path = self.path.split("?", 1)[0]
            parts = path.strip("/").split("/")
            if path == "/recipes.yaml":
                return self.send(tool_recipes(args.tools), "text/yaml")
            if len(parts) >= 4 and parts[0] == "repos" and parts[3] == "releases":
                rels = tool_releases(base, parts[2])
                if len(parts) == 5 and parts[4] == "latest":
                    return self.send(json.dumps(rels[0]).encode())
                page = 1
                if "page=" in self.path:
                    page = int(self.path.split("page=")[-1].split("&")[0])
                return self.send(json.dumps(rels if page == 1 else []).encode())
            if len(parts) == 3 and parts[0] == "download":
                name = parts[2]
                tool, os_, rest = name.split("-", 2)
                return self.send(tool_asset_bytes(tool, parts[1], os_, rest.split(".")[0]), "application/octet-stream")
        if args.dir and self.path.startswith("/status/"):
            code = int(self.path.split("/")[2])
            body = b"<html><body><h1>%d</h1></body></html>\n" % code
            self.send_response(code)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            return self.wfile.write(body)
        for prefix in ("/files/", "/slow/"):
            if args.dir and self.path.startswith(prefix):
                rel = self.path[len(prefix):]
                path = os.path.realpath(os.path.join(args.dir, rel))
                if path.startswith(os.path.realpath(args.dir) + os.sep) and os.path.isfile(path):
                    if prefix == "/files/":
                        return self.send_file(path)
                    self.send_response(200)
                    self.send_header("Content-Length", str(os.path.getsize(path)))
                    self.end_headers()
                    self.wfile.flush()
                    return time.sleep(60)
        self.not_found()


srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if args.tls:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.tls[0], args.tls[1])
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_port, flush=True)
try:
    srv.serve_forever()
except KeyboardInterrupt:
    sys.exit(0)
