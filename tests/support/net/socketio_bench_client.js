// Baseline for the Socket.IO benchmark: the npm package socket.io-client emits N events with an
// ack to the "echo" event of socketio_server.js, all in flight at once, and prints the elapsed
// milliseconds from the first emit to the last ack.
//
//   node socketio_bench_client.js --url http://127.0.0.1:P --count N
"use strict";
const { io } = require("socket.io-client");

function arg(name, d) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : d;
}

const count = Number(arg("--count", 100000));
const socket = io(arg("--url"), { transports: ["websocket"] });
socket.on("connect", () => {
  let left = count;
  const start = process.hrtime.bigint();
  for (let i = 0; i < count; i++) {
    socket.emit("echo", i, () => {
      if (--left === 0) {
        const ms = Number(process.hrtime.bigint() - start) / 1e6;
        console.log(`elapsed_ms ${ms}`);
        socket.close();
        process.exit(0);
      }
    });
  }
});
