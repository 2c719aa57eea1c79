// A second member of a signalling room for the media-server client's tests: the npm package
// socket.io-client joins the room and prints each event it receives as one JSON line
// {"event", "args"}; it leaves when its standard input ends.
//
//   NODE_PATH=devserver/node/node_modules node signalling_member.js --url U --ca CA --room R --jid J
"use strict";
const fs = require("fs");
const { io } = require("socket.io-client");

function arg(name, d) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : d;
}

const socket = io(arg("--url"), { transports: ["websocket"], forceNew: true, reconnection: false,
  ca: fs.readFileSync(arg("--ca")) });
socket.onAny((event, ...args) => process.stdout.write(JSON.stringify({ event, args }) + "\n"));
socket.once("id", () => {
  socket.emit("createAndJoinRoom", { room: arg("--room"), jid: arg("--jid"), callType: "video", isAudioMute: true,
    isVideoMute: false, joinMode: "call", userDetails: { displayName: "Member", imageUrl: "" } });
});
process.stdin.resume();
process.stdin.on("end", () => { socket.close(); process.exit(0); });
