// Baseline for the join-by-link benchmark: the npm package socket.io-client and Node's fetch, one
// connection to the signalling server; N times one after the other, the room's details looked up
// by its link on the REST server, then "subscribeRoom" with the room it names until "subscribed";
// prints the elapsed milliseconds (the connections opened before the clock starts). The run's CA comes through NODE_EXTRA_CA_CERTS for fetch.
//
//   node link_subscribe_bench_client.js --url SOCKET --rest BASE/ --ca CA.pem --token T --link L
//        --jid J --count N
"use strict";
const fs = require("fs");
const { io } = require("socket.io-client");

function arg(name, d) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : d;
}

const rest = arg("--rest");
const link = arg("--link");
const jid = arg("--jid");
const count = Number(arg("--count", 20));

async function lookUp() {
  const url = new URL("users/calls/getRoomDetails", rest);
  url.searchParams.set("roomLink", link);
  const answer = await fetch(url, { headers: { "Content-Type": "application/json", Accept: "application/json",
    Authorization: arg("--token") } });
  const body = await answer.json();
  if (answer.status !== 200 || body.status !== 200 || typeof (body.data || {}).roomId !== "string") {
    throw new Error(`lookup refused: ${answer.status}`);
  }
  return body.data.roomId;
}

function subscribe(socket, room) {
  return new Promise((resolve, reject) => {
    socket.once("subscribed", resolve);
    socket.once("failure", (f) => reject(new Error(`subscription refused: ${JSON.stringify(f)}`)));
    socket.emit("subscribeRoom", { room, jid, roomLink: link, userDetails: { displayName: "Bench", imageUrl: "" } });
  }).finally(() => socket.removeAllListeners("subscribed").removeAllListeners("failure"));
}

(async () => {
  const socket = io(arg("--url"), { transports: ["websocket"], forceNew: true, reconnection: false,
    ca: fs.readFileSync(arg("--ca")) });
  await new Promise((resolve, reject) => {
    socket.once("id", resolve);
    socket.once("connect_error", reject);
  });
  await lookUp();  // the REST connection opened before the clock starts, as the socket's is
  const start = process.hrtime.bigint();
  for (let i = 0; i < count; i++) await subscribe(socket, await lookUp());
  console.log(`elapsed_ms ${Number(process.hrtime.bigint() - start) / 1e6}`);
  socket.close();
  process.exit(0);
})().catch((e) => {
  console.log(`failed ${e.message}`);
  process.exit(1);
});
