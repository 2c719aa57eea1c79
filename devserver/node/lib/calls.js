'use strict';
// The call signalling on the one socket.io server: rooms of members (sockets in a call) and
// followers (sockets previewing a call by its link), the call events that make and leave them,
// and the relay of call messages. Identities are self-asserted: every connection is accepted and
// its "jid" trusted, as the clients expect of the real server.
//
// Rules:
// - "createAndJoinRoom": an unknown room becomes a new room with a fresh link and the sender its
//   first member ("created"); a known room gains the sender ("join" to it with the other members
//   as "peers", "joined" to the others and the followers). No text "room"/"jid" or a full room:
//   "failure" {"reason", "message"}.
// - "subscribeRoom": the room's own link → the socket follows it ("subscribed"); a link whose
//   room has ended → "failure" 100602, a full room → 100603, anything else → 100601.
// - "message": relayed unchanged to every other member and follower of its "room", never back to
//   the sender; it updates the sender's status; "BUSY", "ENDED" and "ENGAGED" make the sender
//   leave the room after the relay.
// - "exit", or a socket that closes: it leaves the room (nobody is told). A room without members
//   ends; its link stays known as ended.
// - For the call check and the push outbox each room remembers, by bare JID, who joined it (any
//   socket) and who handled it (joined, answered, declined, ended or left); an ended room stays
//   known as ended (the latest MAX_ENDED).
const crypto = require('crypto');
const { isObject, isText } = require('./http');

const MAX_MEMBERS = 8;
const MAX_EVENTS = 5000;
const MAX_ENDED = 10000;
const HANDLING_TYPES = new Set(['ATTENDED', 'BUSY', 'ENDED', 'ENGAGED']);
const LINK_CHARS = 'abcdefghijklmnopqrstuvwxyz0123456789';
const LEAVING_TYPES = new Set(['BUSY', 'ENDED', 'ENGAGED']);
const INVALID_LINK = 100601;
const CALL_ENDED = 100602;
const ROOM_FULL = 100603;

// A link of 10 characters [a-z0-9] from the CSPRNG, unbiased.
function newLink() {
  let out = '';
  while (out.length < 10) {
    const b = crypto.randomBytes(16);
    for (const x of b) if (x < 252 && out.length < 10) out += LINK_CHARS[x % 36];
  }
  return out;
}

function flag(v) {
  return v === true;
}

function text(v) {
  return isText(v) ? v : '';
}

// "Bob@Host/res" -> "bob@host"; "" for anything but a text.
function bareJid(v) {
  return isText(v) ? v.trim().split('/')[0].toLowerCase() : '';
}

function userDetails(v) {
  const d = isObject(v) ? v : {};
  return { displayName: text(d.displayName), imageUrl: text(d.imageUrl) };
}

// What the event log shows of an argument: JSON values as they are, anything else by its type.
function shown(v) {
  try {
    return JSON.parse(JSON.stringify(v === undefined ? null : v));
  } catch (_) {
    return `<${typeof v}>`;
  }
}

class CallSignalling {
  constructor(app, io) {
    this.app = app;
    this.io = io;
    // room id -> {id, link, members: Map(socket id -> member), followers: Set(socket id),
    //             joined: Set(bare JID), handled: Set(bare JID)}
    this.rooms = new Map();
    this.ended = new Map(); // room id -> the ended room (its joined and handled sets)
    this.links = new Map(); // link -> {room, ended}
    this.sockets = new Map(); // socket id -> socket
    this.events = [];
    this.eventSeq = 0;
    io.on('connection', (socket) => this.connected(socket));
  }

  connected(socket) {
    this.sockets.set(socket.id, socket);
    this.record(socket.id, 'connect', []);
    const handlers = {
      createAndJoinRoom: (a) => this.createAndJoinRoom(socket, a),
      subscribeRoom: (a) => this.subscribeRoom(socket, a),
      exit: (a) => this.exit(socket, a),
      message: (a) => this.message(socket, a),
    };
    for (const [event, handler] of Object.entries(handlers)) {
      socket.on(event, (...args) => {
        this.record(socket.id, event, args);
        try {
          handler(args[0]);
        } catch (e) {
          this.app.log(`calls: ${event}: ${e && e.stack}`);
        }
      });
    }
    socket.on('disconnect', (reason) => {
      this.record(socket.id, 'disconnect', [reason]);
      this.sockets.delete(socket.id);
      this.leaveAll(socket.id);
    });
  }

  record(socketId, event, args) {
    this.events.push({ seq: ++this.eventSeq, at: Date.now(), socketId, event, args: args.map(shown) });
    if (this.events.length > MAX_EVENTS) this.events.splice(0, this.events.length - MAX_EVENTS);
  }

  participant(room, m) {
    return { id: m.id, jid: m.jid, isAudioMute: m.isAudioMute, isVideoMute: m.isVideoMute, status: m.status, userDetails: m.userDetails, joinMode: m.joinMode, room: room.id };
  }

  peersOf(room, exceptId) {
    return [...room.members.values()].filter((m) => m.id !== exceptId).map((m) => this.participant(room, m));
  }

  // Every member and follower of the room but `exceptId`.
  audience(room, exceptId) {
    const ids = new Set([...room.members.keys(), ...room.followers]);
    ids.delete(exceptId);
    return [...ids].map((id) => this.sockets.get(id)).filter(Boolean);
  }

  createAndJoinRoom(socket, a) {
    if (!isObject(a) || !isText(a.room) || a.room === '' || !isText(a.jid)) {
      socket.emit('failure', { reason: 'invalid_request', message: 'A room id and a jid are required' });
      return;
    }
    const joinMode = a.joinMode === 'link' ? 'link' : 'call';
    const member = {
      id: socket.id, jid: a.jid, isAudioMute: flag(a.isAudioMute), isVideoMute: flag(a.isVideoMute),
      status: '', userDetails: userDetails(a.userDetails), joinMode, callType: text(a.callType),
    };
    let room = this.rooms.get(a.room);
    if (!room) {
      room = { id: a.room, link: newLink(), members: new Map(), followers: new Set(), joined: new Set(), handled: new Set() };
      this.rooms.set(room.id, room);
      this.ended.delete(room.id);
      this.joinedBy(room, member.jid);
      this.links.set(room.link, { room: room.id, ended: false });
      member.status = 'ATTENDED';
      room.members.set(socket.id, member);
      socket.emit('created', { room: room.id, id: socket.id, jid: member.jid, roomLink: room.link });
      return;
    }
    const rejoin = room.members.has(socket.id);
    if (!rejoin && room.members.size >= MAX_MEMBERS) {
      socket.emit('failure', { reason: 'room_full', message: `The room holds at most ${MAX_MEMBERS} members` });
      return;
    }
    if (joinMode === 'link') member.status = 'ATTENDED';
    this.joinedBy(room, member.jid);
    room.members.delete(socket.id);
    room.members.set(socket.id, member);
    room.followers.delete(socket.id);
    const own = this.participant(room, member);
    socket.emit('join', Object.assign({}, own, { roomLink: room.link, peers: this.peersOf(room, socket.id) }));
    for (const other of this.audience(room, socket.id)) other.emit('joined', own);
  }

  subscribeRoom(socket, a) {
    const refuse = (errorCode, message) => socket.emit('failure', { errorCode, message });
    if (!isObject(a) || !isText(a.roomLink)) return refuse(INVALID_LINK, 'Invalid room link');
    const link = this.links.get(a.roomLink);
    if (!link) return refuse(INVALID_LINK, 'Invalid room link');
    const room = this.rooms.get(link.room);
    if (link.ended || !room || room.link !== a.roomLink) return refuse(CALL_ENDED, 'The call has ended');
    if (isText(a.room) && a.room !== room.id) return refuse(INVALID_LINK, 'Invalid room link');
    if (room.members.size >= MAX_MEMBERS) return refuse(ROOM_FULL, 'The room is full');
    room.followers.add(socket.id);
    const own = { id: socket.id, jid: text(a.jid), isAudioMute: false, isVideoMute: false, status: '', userDetails: userDetails(a.userDetails), joinMode: 'link', room: room.id };
    socket.emit('subscribed', Object.assign(own, { roomLink: room.link, peers: this.peersOf(room, null) }));
  }

  exit(socket, a) {
    if (!isObject(a) || !isText(a.room)) return;
    const room = this.rooms.get(a.room);
    const member = room && room.members.get(socket.id);
    if (member) room.handled.add(bareJid(member.jid));
    this.leave(a.room, socket.id);
  }

  joinedBy(room, jid) {
    const bare = bareJid(jid);
    room.joined.add(bare);
    room.handled.add(bare);
  }

  message(socket, a) {
    if (!isObject(a) || !isText(a.room)) return;
    const room = this.rooms.get(a.room);
    if (!room) return;
    for (const other of this.audience(room, socket.id)) other.emit('message', a);
    const member = room.members.get(socket.id);
    const type = a.type;
    if (member && (type === 'RECEIVED' || type === 'ATTENDED')) member.status = type;
    else if (member && type === 'CALL_STATUS' && isObject(a.payload) && typeof a.payload.isHold === 'boolean') member.status = a.payload.isHold ? 'HOLD' : 'CONNECTED';
    if (HANDLING_TYPES.has(type)) {
      // Who answered, declined or ended: the member's JID, else the one the payload names.
      const who = member ? member.jid : isObject(a.payload) ? a.payload.userJid : '';
      if (bareJid(who)) room.handled.add(bareJid(who));
    }
    if (LEAVING_TYPES.has(type)) this.leave(room.id, socket.id);
  }

  leave(roomId, socketId) {
    const room = this.rooms.get(roomId);
    if (!room) return;
    room.members.delete(socketId);
    room.followers.delete(socketId);
    if (room.members.size === 0) {
      // The outbox reads the announcements written so far before the room is gone.
      if (this.app.pushes) this.app.pushes.roomEnded(roomId, room.joined);
      this.rooms.delete(roomId);
      this.links.set(room.link, { room: roomId, ended: true });
      this.ended.set(roomId, room);
      if (this.ended.size > MAX_ENDED) this.ended.delete(this.ended.keys().next().value);
    }
  }

  leaveAll(socketId) {
    for (const id of [...this.rooms.keys()]) this.leave(id, socketId);
  }

  // The room as the call check sees it for `jid`: null when unknown; {live, joined (a socket
  // with that JID joined it), handled (that JID joined, answered, declined, ended or left it)}.
  viewOf(roomId, jid) {
    const live = this.rooms.get(roomId);
    const room = live || this.ended.get(roomId);
    if (!room) return null;
    const bare = bareJid(jid);
    return { live: !!live, joined: room.joined.has(bare), handled: room.handled.has(bare) };
  }

  hasEnded(roomId) {
    return !this.rooms.has(roomId) && this.ended.has(roomId);
  }

  // --- controls ---

  // The link's room (also an ended one), or null.
  roomOfLink(link) {
    const l = this.links.get(link);
    return l ? l.room : null;
  }

  describe(since) {
    const rooms = [...this.rooms.values()].map((r) => ({
      room: r.id, roomLink: r.link, members: [...r.members.values()].map((m) => this.participant(r, m)), followers: [...r.followers],
    }));
    const links = [...this.links.entries()].map(([link, l]) => ({ roomLink: link, room: l.room, ended: l.ended }));
    return { events: this.events.filter((e) => e.seq > since), next: this.eventSeq, rooms, links, sockets: [...this.sockets.keys()] };
  }

  // Cuts the socket's transport without a goodbye (the client sees a lost connection and
  // reconnects under a new id). Returns how many were cut.
  drop(socketId) {
    const targets = socketId === undefined ? [...this.sockets.values()] : [this.sockets.get(socketId)].filter(Boolean);
    for (const s of targets) {
      const transport = s.conn && s.conn.transport;
      if (transport && transport.socket && typeof transport.socket.terminate === 'function') transport.socket.terminate();
      else s.conn.close();
    }
    return targets.length;
  }

  // The event `count` times in a row (a burst), each with the same arguments.
  emit(socketId, event, args, count = 1) {
    const s = this.sockets.get(socketId);
    if (!s) return false;
    for (let i = 0; i < count; i++) s.emit(event, ...args);
    return true;
  }

  // Ends the socket from the server's side (a Socket.IO DISCONNECT: the client does not come
  // back by itself). Returns whether the socket was known.
  disconnect(socketId) {
    const s = this.sockets.get(socketId);
    if (!s) return false;
    s.disconnect(true);
    return true;
  }

  resetEvents() {
    this.events.length = 0;
  }
}

module.exports = { CallSignalling, MAX_MEMBERS, newLink };
