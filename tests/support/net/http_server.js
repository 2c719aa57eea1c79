// HTTP(S) and WebSocket server for the network layer's tests and benchmarks. Listens on
// 127.0.0.1 only.
//
//   node http_server.js --port P [--tls-port Q --cert C --key K]
//
// Prints "ready" on stdout once every listener accepts connections.
//
// Routes (any method unless said):
//   /echo            JSON {method, path, query, headers, bodyLength, bodySha256, bodyBase64}
//   /multipart       multipart/form-data parsed with busboy: JSON {method, contentType,
//                    fields: [{name, value}], files: [{name, filename, mimeType, size, sha256}]}
//   /upload          counts and hashes the raw body: JSON {size, sha256}
//   /blob?size=N     N bytes of the fixed pattern (byte i = (i * 31 + 7) & 255), Content-Length,
//                    honours "Range: bytes=A-"
//   /cut?size=N&after=M   announces N bytes, sends M of them, then destroys the connection
//   /stall?size=N&after=M announces N bytes, sends M, then sends nothing more
//   /reject          destroys the connection as soon as the request head arrived
//   /status/NNN      answers NNN with the body "status NNN"
//   /slow?ms=T       answers "slow" after T milliseconds
//   /json            small JSON answer (kept-alive connection benchmark)
// WebSocket (on both ports), by path (other paths refuse the upgrade with 404):
//   /ws/echo         echoes every message with its kind (text or binary); a text "close:<code>"
//                    makes the server close with that code; "drop" destroys the socket
//   /ws/huge?size=N  sends one binary message of N bytes once open
"use strict";
const http = require("http");
const https = require("https");
const fs = require("fs");
const crypto = require("crypto");
const Busboy = require("busboy");
const { WebSocketServer } = require("ws");

function arg(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

function pattern(from, to) {
  const buf = Buffer.allocUnsafe(to - from);
  for (let i = from; i < to; i++) buf[i - from] = (i * 31 + 7) & 255;
  return buf;
}

// A pattern block aligned to 256 bytes, reused for large bodies.
const BLOCK = pattern(0, 1 << 20);

function writePattern(res, from, to, done) {
  let pos = from;
  function pump() {
    while (pos < to) {
      const start = pos % 256;
      const len = Math.min(to - pos, BLOCK.length - start);
      const ok = res.write(BLOCK.subarray(start, start + len));
      pos += len;
      if (!ok) { res.once("drain", pump); return; }
    }
    done();
  }
  pump();
}

function handle(req, res) {
  const url = new URL(req.url, "http://127.0.0.1");
  const path = url.pathname;
  const q = (k, d) => (url.searchParams.has(k) ? Number(url.searchParams.get(k)) : d);
  if (path === "/echo") {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks);
      const out = JSON.stringify({
        method: req.method, path, query: url.search, headers: req.headers,
        bodyLength: body.length,
        bodySha256: crypto.createHash("sha256").update(body).digest("hex"),
        bodyBase64: body.toString("base64"),
      });
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(out);
    });
  } else if (path === "/multipart") {
    const result = { method: req.method, contentType: req.headers["content-type"], fields: [], files: [] };
    let bb;
    try { bb = Busboy({ headers: req.headers, limits: { fileSize: Infinity } }); } catch (e) {
      res.writeHead(400); res.end(String(e)); return;
    }
    bb.on("field", (name, value) => result.fields.push({ name, value }));
    bb.on("file", (name, stream, info) => {
      const h = crypto.createHash("sha256");
      const entry = { name, filename: info.filename, mimeType: info.mimeType, size: 0, sha256: "" };
      result.files.push(entry);
      stream.on("data", (c) => { h.update(c); entry.size += c.length; });
      stream.on("end", () => { entry.sha256 = h.digest("hex"); });
    });
    bb.on("close", () => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(result));
    });
    req.pipe(bb);
  } else if (path === "/upload") {
    const h = crypto.createHash("sha256");
    let size = 0;
    req.on("data", (c) => { h.update(c); size += c.length; });
    req.on("end", () => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ size, sha256: h.digest("hex") }));
    });
  } else if (path === "/blob") {
    const size = q("size", 0);
    let from = 0;
    const range = /^bytes=(\d+)-$/.exec(req.headers.range || "");
    if (range && Number(range[1]) < size) from = Number(range[1]);
    const headers = { "Content-Type": "application/octet-stream", "Content-Length": size - from };
    if (range) headers["Content-Range"] = `bytes ${from}-${size - 1}/${size}`;
    res.writeHead(range ? 206 : 200, headers);
    writePattern(res, from, size, () => res.end());
  } else if (path === "/cut" || path === "/stall") {
    const size = q("size", 1 << 20), after = q("after", 1000);
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": size });
    writePattern(res, 0, after, () => {
      if (path === "/cut") setTimeout(() => req.socket.destroy(), 50);
    });
  } else if (path === "/reject") {
    req.socket.destroy();
  } else if (path.startsWith("/status/")) {
    const code = Number(path.slice(8));
    res.writeHead(code, { "Content-Type": "text/plain" });
    res.end(`status ${code}`);
  } else if (path === "/slow") {
    setTimeout(() => { res.writeHead(200); res.end("slow"); }, q("ms", 100));
  } else if (path === "/json") {
    req.resume();
    req.on("end", () => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end('{"ok":true,"n":1}');
    });
  } else {
    res.writeHead(404); res.end("no route");
  }
}

function attachWebSocket(server) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 30 });
  server.on("upgrade", (req, socket, head) => {
    if (!req.url.startsWith("/ws/")) {
      socket.end("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const url = new URL(req.url, "http://127.0.0.1");
      if (url.pathname === "/ws/huge") {
        ws.send(Buffer.alloc(Number(url.searchParams.get("size") || 0), 65));
      }
      ws.on("message", (data, isBinary) => {
        if (!isBinary) {
          const text = data.toString();
          if (text.startsWith("close:")) { ws.close(Number(text.slice(6)), "bye"); return; }
          if (text === "drop") { ws._socket.destroy(); return; }
        }
        ws.send(data, { binary: isBinary });
      });
    });
  });
}

const servers = [];
const plain = http.createServer(handle);
plain.keepAliveTimeout = 60000;
attachWebSocket(plain);
servers.push([plain, Number(arg("--port"))]);
if (arg("--tls-port")) {
  const secure = https.createServer({ cert: fs.readFileSync(arg("--cert")), key: fs.readFileSync(arg("--key")) }, handle);
  secure.keepAliveTimeout = 60000;
  attachWebSocket(secure);
  servers.push([secure, Number(arg("--tls-port"))]);
}
let waiting = servers.length;
for (const [s, port] of servers) {
  s.listen(port, "127.0.0.1", () => { if (--waiting === 0) console.log("ready"); });
}
process.on("SIGTERM", () => process.exit(0));
