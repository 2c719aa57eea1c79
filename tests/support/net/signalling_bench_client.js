// Baseline for the signalling benchmark: the npm package socket.io-client, two connections to the
// signalling server joined to one room; the first sends a call "message", the second answers it
// with one, N round trips one after the other; prints the elapsed milliseconds.
//
//   node signalling_bench_client.js --url https://127.0.0.1:P --ca CA.pem --count N --room R
"use strict";
const fs = require("fs");
const { io } = require("socket.io-client");

function arg(name, d) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : d;
}

const url = arg("--url");
const ca = fs.readFileSync(arg("--ca"));
const count = Number(arg("--count", 200));
const room = arg("--room", "BENCH-NODE");

function open(name) {
  return new Promise((resolve, reject) => {
    const socket = io(url, { transports: ["websocket"], forceNew: true, reconnection: false, ca });
    socket.once("id", (id) => resolve({ socket, id, name }));
    socket.once("connect_error", reject);
  });
}

function join(c, answer) {
  return new Promise((resolve) => {
    c.socket.once(answer, resolve);
    c.socket.emit("createAndJoinRoom", { room, jid: `${c.name}@localhost`, callType: "audio", isAudioMute: false,
      isVideoMute: true, joinMode: "call", userDetails: { displayName: c.name, imageUrl: "" } });
  });
}

(async () => {
  const a = await open("a");
  const b = await open("b");
  await join(a, "created");
  await join(b, "join");
  b.socket.on("message", (m) => b.socket.emit("message", { from: b.id, type: "PONG", payload: m.payload, room }));
  const start = process.hrtime.bigint();
  for (let i = 0; i < count; i++) {
    await new Promise((resolve) => {
      a.socket.once("message", resolve);
      a.socket.emit("message", { from: a.id, type: "PING", payload: { n: i }, room });
    });
  }
  console.log(`elapsed_ms ${Number(process.hrtime.bigint() - start) / 1e6}`);
  a.socket.close();
  b.socket.close();
  process.exit(0);
})().catch((e) => {
  console.log(`failed ${e.message}`);
  process.exit(1);
});
