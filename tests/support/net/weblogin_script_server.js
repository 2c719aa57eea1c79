// A scripted web-login Socket.IO server (the npm package socket.io) for the web-login tests, on
// 127.0.0.1 only. It plays honest and hostile servers alike.
//
//   node weblogin_script_server.js --port P --script JSON
//
// JSON: {"connect": [step, ...], "qrlogin": [step, ...]}; the "connect" steps run for each new
// connection, the "qrlogin" steps for each "qrlogin" event. A step is
//   ["emit", event, arg, ...]   the text "$id" as an argument stands for the socket's id
//   ["disconnect"]              the server closes this connection
//   ["exit"]                    the whole server ends (a server that dies mid-login)
// Prints "ready" once listening, "connection <id>" and "disconnect <id>" for each socket, and
// "qrlogin <JSON of the event's arguments>" for each "qrlogin".
"use strict";
const http = require("http");
const { Server } = require("socket.io");

function arg(name, d) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : d;
}

const port = Number(arg("--port"));
const script = JSON.parse(arg("--script", "{}"));
const server = http.createServer();
const io = new Server(server, { transports: ["websocket"] });

function run(socket, steps) {
  if (!Array.isArray(steps)) return;
  for (const step of steps) {
    const [kind, ...rest] = step;
    if (kind === "emit") {
      const [event, ...args] = rest;
      socket.emit(event, ...args.map((a) => (a === "$id" ? socket.id : a)));
    } else if (kind === "disconnect") {
      socket.disconnect(true);
    } else if (kind === "exit") {
      process.exit(0);
    }
  }
}

io.on("connection", (socket) => {
  console.log(`connection ${socket.id}`);
  socket.on("disconnect", () => console.log(`disconnect ${socket.id}`));
  socket.on("qrlogin", (...args) => {
    console.log(`qrlogin ${JSON.stringify(args)}`);
    run(socket, script.qrlogin);
  });
  run(socket, script.connect);
});

server.listen(port, "127.0.0.1", () => console.log("ready"));
