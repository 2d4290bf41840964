"""A loopback stand-in for a release host, for scripts/bench and scripts/test-release.

    fake_release.py [--tls CERT KEY] [--asset FILE NAME BINARY] [--dir DIR]

Prints the port it listens on (127.0.0.1), then serves until killed:
  --asset: /recipes.yaml naming one tool "big" installed from the GitHub release asset NAME of
           acme/big, /repos/acme/big/releases/latest (with the asset's sha256 digest) and
           /download/NAME (FILE, streamed); BINARY is the program inside the asset.
  --dir:   every file under DIR at /files/<path>; /slow/<path> sends the headers of that file,
           then nothing for a minute; /status/<code>/<anything> answers <code>
           with a small HTML page.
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
args = parser.parse_args()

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
