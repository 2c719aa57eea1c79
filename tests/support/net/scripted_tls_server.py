#!/usr/bin/env python3
"""HTTPS server with scripted answers for the network layer's tests. Listens on 127.0.0.1 only,
HTTP/1.1 with kept-alive connections.

    python3 scripted_tls_server.py --port P --cert C --key K

Prints "ready" on stdout once it accepts connections.

Routes (GET):
  /hello              "hello"
  /wrong-part?size=N  N bytes of the fixed pattern (byte i = (i * 31 + 7) & 255); asked for a
                      range, it answers 206 with the first half of the file whatever was asked
                      ("Content-Range: bytes 0-<N/2 - 1>/N")
"""
import argparse
import http.server
import ssl
import sys
import urllib.parse


def pattern(first, last):
    return bytes(((i * 31 + 7) & 255) for i in range(first, last))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/hello":
            self.answer(200, b"hello")
        elif url.path == "/wrong-part":
            size = int(query.get("size", ["20"])[0])
            if self.headers.get("Range"):
                half = size // 2
                self.answer(206, pattern(0, half), [("Content-Range", "bytes 0-%d/%d" % (half - 1, size))])
            else:
                self.answer(200, pattern(0, size))
        else:
            self.answer(404, b"no route")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
