#!/usr/bin/env python3
"""Loopback HTTPS server for the update tests.

usage: update_server.py ROOT CERT KEY

Serves the files below ROOT over HTTPS on 127.0.0.1 (a file NAME.status beside one holds
its HTTP status), a few routes that misbehave on purpose (/special/...), and a plain TCP
listener that only records connections, so a test can tell that nothing fell back to
plain HTTP. Every request is appended to ROOT/requests.log. Prints "HTTPS_PORT PLAIN_PORT"
once listening and exits when its standard input closes, so it never outlives its test.
"""
import http.server
import os
import socket
import ssl
import sys
import threading
import time

ROOT, CERT, KEY = sys.argv[1:4]
LOG_LOCK = threading.Lock()
MIB = 1024 * 1024


def log(line):
    with LOG_LOCK, open(os.path.join(ROOT, "requests.log"), "a", encoding="utf-8") as f:
        f.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    plain_port = 0

    def log_message(self, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stream(self, length, chunk, pause=0.0, fast=0):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        block = b"\0" * chunk
        sent = 0
        try:
            while sent < length:
                n = min(chunk, length - sent)
                self.wfile.write(block[:n])
                sent += n
                if pause and sent > fast:
                    time.sleep(pause)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def do_GET(self):
        log("GET %s %s" % (self.path, self.headers.get("User-Agent", "")))
        path = self.path.split("?", 1)[0]
        if path.startswith("/special/short"):
            # Promises more than it sends, then hangs up.
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if path.startswith("/special/big"):
            return self.stream(100 * MIB, 64 * 1024)
        if path.startswith("/special/slow"):
            # 2 MiB at once, so progress shows, then a trickle that would take minutes.
            return self.stream(100 * MIB, 16 * 1024, pause=0.05, fast=2 * MIB)
        if path.startswith("/special/redirect-http"):
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/plain/setup.run" % Handler.plain_port)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path.startswith("/special/huge-version"):
            return self.send_body(200, b'{"error":"' + b"x" * (2 * MIB) + b'"}', "application/json")
        parts = [p for p in path.split("/") if p]
        if any(p in ("..", ".") for p in parts):
            return self.send_body(400, b"bad path")
        file = os.path.join(ROOT, *parts) if parts else ROOT
        if not os.path.isfile(file):
            return self.send_body(404, b"not found", "text/plain")
        status = 200
        if os.path.isfile(file + ".status"):
            with open(file + ".status", encoding="ascii") as f:
                status = int(f.read().strip())
        with open(file, "rb") as f:
            body = f.read()
        self.send_body(status, body, "application/json" if file.endswith("version") else "application/octet-stream")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and hung-up clients are part of the tests


def plain_listener(sock):
    while True:
        conn, _ = sock.accept()
        log("PLAIN connection")
        conn.close()


def main():
    plain = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    plain.bind(("127.0.0.1", 0))
    plain.listen(8)
    Handler.plain_port = plain.getsockname()[1]
    threading.Thread(target=plain_listener, args=(plain,), daemon=True).start()

    httpd = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    # The handshake happens in the handler's thread, so a client that refuses the
    # certificate never holds up the others.
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()

    print("%d %d" % (httpd.server_address[1], Handler.plain_port), flush=True)
    sys.stdin.read()  # until the test closes its end
    os._exit(0)


main()
