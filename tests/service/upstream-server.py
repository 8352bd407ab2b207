#!/usr/bin/env python3
"""A stand-in for a rate source's web server, on loopback, for tests and demos.

Serves the files of a folder over HTTP, or HTTPS with a certificate given,
the way the published sources do: with an ETag and a Last-Modified header,
answering 304 to a conditional request for an unchanged file. It prints
"listening on 127.0.0.1:PORT" as its first line once it accepts connections,
and runs until it is terminated.

  upstream-server.py --root DIR [--port N] [--cert CERT --key KEY] [--key-required KEY]

A test certificate for 127.0.0.1, which is also its own CA file:
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
      -addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem
The rate service then trusts it with --ca-file cert.pem, for example
  rate-service --ecb-daily https://127.0.0.1:PORT/ecb-daily.xml --ca-file cert.pem

Besides the files, these paths answer for tests of failure handling:
  /status/NNN        a reply with HTTP status NNN and a short body
  /truncated/FILE    announces FILE's full length, sends half of it, closes
  /redirect?to=URL   a 302 to URL
  /stall/SECONDS     waits that long before it answers 204
With --key-required KEY, files under /keyed/ are served only to a request
that carries the key, as the query parameter access_key=KEY or as the header
"Authorization: Bearer KEY"; others get 401. A request for any other file
that carries the key gets 400: a key sent where none is asked for has
leaked to a server that is not its own.
"""
import argparse
import email.utils
import hashlib
import http.server
import os
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    key = None

    def log_message(self, format, *args):  # quiet: tests read their own output
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        query = urllib.parse.parse_qs(url.query)
        if path.startswith("/status/"):
            code = int(path.split("/")[2])
            return self.reply(code, b"status %d\n" % code)
        if path == "/redirect":
            return self.reply(302, headers=[("Location", query.get("to", ["/"])[0])])
        if path.startswith("/stall/"):
            time.sleep(float(path.split("/")[2]))
            return self.reply(204)
        truncated = path.startswith("/truncated/")
        if truncated:
            path = path[len("/truncated"):]
        given = query.get("access_key", [None])[0]
        bearer = self.headers.get("Authorization", "")
        carries_key = self.key is not None and (given == self.key or bearer == "Bearer " + self.key)
        if path.startswith("/keyed/"):
            if not carries_key:
                return self.reply(401, b"missing or wrong access key\n")
            path = path[len("/keyed"):]
        elif carries_key:
            return self.reply(400, b"an access key where none is asked for\n")
        file = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not file.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(file):
            return self.reply(404, b"not found\n")
        with open(file, "rb") as f:
            body = f.read()
        stat = os.stat(file)
        etag = '"%s"' % hashlib.sha256(body).hexdigest()[:16]
        modified = email.utils.formatdate(int(stat.st_mtime), usegmt=True)
        validators = [("ETag", etag), ("Last-Modified", modified)]
        if self.headers.get("If-None-Match") == etag or (
            "If-None-Match" not in self.headers and self.headers.get("If-Modified-Since") == modified
        ):
            self.send_response(304)
            for name, value in validators:
                self.send_header(name, value)
            self.end_headers()
            return
        if truncated:
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.reply(200, body, validators + [("Content-Type", "application/octet-stream")])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    context = None

    def get_request(self):
        # The TLS handshake happens on the connection's own thread, so a
        # client that stalls or refuses the certificate holds up no other.
        sock, address = super().get_request()
        if self.context:
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # a client that refuses the certificate is expected in tests


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--key-required")
    args = parser.parse_args()
    Handler.root = args.root
    Handler.key = args.key_required
    server = Server(("127.0.0.1", args.port), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.context = context
    print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
