// Baseline for the web-login benchmark: the npm package socket.io-client opens a new connection
// to the web-login socket and waits for its "id", N times one after the other, and prints the
// elapsed milliseconds.
//
//   node weblogin_bench_client.js --url https://127.0.0.1:P --ca CA.pem --count N
"use strict";
const fs = require("fs");
const { io } = require("socket.io-client");

function arg(name, d) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : d;
}

const url = arg("--url");
const ca = fs.readFileSync(arg("--ca"));
const count = Number(arg("--count", 20));

function once() {
  return new Promise((resolve, reject) => {
    const socket = io(url, { transports: ["websocket"], forceNew: true, reconnection: false, ca });
    socket.once("id", () => {
      socket.close();
      resolve();
    });
    socket.once("connect_error", reject);
  });
}

(async () => {
  const start = process.hrtime.bigint();
  for (let i = 0; i < count; i++) await once();
  console.log(`elapsed_ms ${Number(process.hrtime.bigint() - start) / 1e6}`);
  process.exit(0);
})().catch((e) => {
  console.log(`failed ${e.message}`);
  process.exit(1);
});
