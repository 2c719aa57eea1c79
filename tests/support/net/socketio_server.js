// Socket.IO server (the npm package socket.io) for the network layer's tests and benchmarks, on
// 127.0.0.1 only.
//
//   node socketio_server.js --port P [--ping-interval MS --ping-timeout MS] [--hostile]
//
// Prints "ready" once listening.
// Namespace "/":
//   "echo" (...args, ack)   acks with the same arguments
//   "burst" (n)             emits "seq" with 0..n-1, in order
//   "ask" (text)            emits "question" (text) with an ack; the client's reply comes back
//                           as "answered" (reply)
//   "kick"                  the server disconnects this socket from "/"
//   "drop"                  the server closes this client's engine connection
//   "binary"                emits "bin" with a Buffer (a binary packet)
//   "pongs" (ack)           acks with the number of pongs this connection has sent so far
//   "note" (text)           kept, by every connection, in arrival order (a text over 20
//                           characters as "<length> chars")
//   "notes" (ack)           acks with the notes kept so far
// Namespace "/secure": only with auth {token: "good"} (else CONNECT_ERROR "not authorized" with
//   data {reason: "bad token"}); on connection emits "welcome" {auth, query} (the handshake's
//   auth and query).
// --hostile: instead of Socket.IO, a bare WebSocket server at /socket.io/ that sends an open
//   packet, then broken packets, then the event "alive" ["still here"].
"use strict";
const http = require("http");

function arg(name, d) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : d;
}

const port = Number(arg("--port"));
const server = http.createServer();

if (process.argv.includes("--hostile")) {
  const { WebSocketServer } = require("ws");
  const wss = new WebSocketServer({ server, path: "/socket.io/" });
  wss.on("connection", (ws) => {
    ws.send('0{"sid":"hostile","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000}');
    ws.on("message", (data) => {
      const text = data.toString();
      if (!text.startsWith("40")) return;
      ws.send("40" + JSON.stringify({ sid: "s1" }));
      const broken = [
        "", "9", "4", "4x", "42", "42[", "42{}", "42[1,2]", "43[]", "43abc", "4/unknown,2[\"x\"]",
        "451-[\"bin\",{\"_placeholder\":true,\"num\":0}]", "4" + "2".repeat(40) + "[\"x\"]",
        "42" + "[".repeat(100000), "0{\"sid\":1}", "40" + "[".repeat(5000),
      ];
      for (const b of broken) ws.send(b);
      ws.send(Buffer.from([1, 2, 3]));
      ws.send('42["alive","still here"]');
    });
  });
} else {
  const { Server } = require("socket.io");
  const io = new Server(server, {
    pingInterval: Number(arg("--ping-interval", 25000)),
    pingTimeout: Number(arg("--ping-timeout", 20000)),
    transports: ["websocket"],
    maxHttpBufferSize: 1e7,
  });
  const notes = [];
  io.on("connection", (socket) => {
    let pongs = 0;
    socket.on("note", (text) => {
      if (typeof text === "string") notes.push(text.length > 20 ? `${text.length} chars` : text);
    });
    socket.on("notes", (ack) => {
      if (typeof ack === "function") ack(notes);
    });
    socket.conn.on("packet", (packet) => {
      if (packet.type === "pong") pongs++;
    });
    socket.on("pongs", (ack) => {
      if (typeof ack === "function") ack(pongs);
    });
    socket.on("echo", (...args) => {
      const ack = typeof args[args.length - 1] === "function" ? args.pop() : null;
      if (ack) ack(...args);
    });
    socket.on("burst", (n) => {
      for (let i = 0; i < n; i++) socket.emit("seq", i);
    });
    socket.on("ask", (text) => {
      socket.emit("question", text, (reply) => socket.emit("answered", reply));
    });
    socket.on("kick", () => socket.disconnect());
    socket.on("drop", () => socket.conn.close());
    socket.on("binary", () => socket.emit("bin", Buffer.from([1, 2, 3])));
  });
  const secure = io.of("/secure");
  secure.use((socket, next) => {
    if (socket.handshake.auth && socket.handshake.auth.token === "good") return next();
    const err = new Error("not authorized");
    err.data = { reason: "bad token" };
    next(err);
  });
  secure.on("connection", (socket) => {
    socket.emit("welcome", { auth: socket.handshake.auth, query: socket.handshake.query });
    socket.on("echo", (...args) => {
      const ack = typeof args[args.length - 1] === "function" ? args.pop() : null;
      if (ack) ack(...args);
    });
  });
}

server.listen(port, "127.0.0.1", () => console.log("ready"));
process.on("SIGTERM", () => process.exit(0));
