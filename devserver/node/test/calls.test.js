'use strict';
// The call signalling on the socket.io server, with the npm socket.io client over WebSocket:
// rooms, links, members and followers, the relay of call messages, statuses, the controls; the
// "getRoomDetails" endpoint (with curl) and the call servers of the registration answer.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { io } = require('socket.io-client');
const S = require('./support');

let srv;
before(async () => { srv = await S.startServer(); });
after(async () => { await srv.stop(); });

const open = [];
after(() => { for (const s of open) s.close(); });

// A signalling client: every event it receives is queued; next(event) waits for the next one.
async function client(server = srv, { reconnection = false } = {}) {
  const socket = io(server.urls.socketUrl, { transports: ['websocket'], forceNew: true, reconnection, reconnectionDelay: 100, ca: server.ca });
  open.push(socket);
  const queue = [];
  const waiters = [];
  socket.onAny((event, ...args) => {
    const w = waiters.findIndex((x) => x.event === event);
    if (w >= 0) waiters.splice(w, 1)[0].resolve(args);
    else queue.push({ event, args });
  });
  const c = {
    socket,
    next(event, ms = 3000) {
      const i = queue.findIndex((x) => x.event === event);
      if (i >= 0) return Promise.resolve(queue.splice(i, 1)[0].args);
      return new Promise((resolve, reject) => {
        const w = { event, resolve };
        waiters.push(w);
        setTimeout(() => {
          const k = waiters.indexOf(w);
          if (k >= 0) {
            waiters.splice(k, 1);
            reject(new Error(`no "${event}" within ${ms} ms; queued: ${JSON.stringify(queue.map((x) => x.event))}`));
          }
        }, ms);
      });
    },
    // Events of that name received so far (and not taken by next()).
    pending(event) { return queue.filter((x) => x.event === event); },
    emit(event, arg) { socket.emit(event, arg); },
  };
  [c.id] = await c.next('id');
  return c;
}

function joinArgs(room, jid, extra = {}) {
  return Object.assign({ room, jid, callType: 'audio', isAudioMute: false, isVideoMute: false, joinMode: 'call', userDetails: { displayName: jid, imageUrl: '' } }, extra);
}

// Settles the server: an answer on the same socket comes after every event that socket sent.
async function settle(c) {
  c.emit('subscribeRoom', { roomLink: 'settle' });
  await c.next('failure');
}

async function calls() {
  return srv.control('GET', '/control/calls');
}

let roomSeq = 0;
const newRoom = () => `${Date.now()}${++roomSeq}`;

test('the first joiner creates the room; later ones get "join" with the peers, the others "joined"', async () => {
  const room = newRoom();
  const a = await client();
  a.emit('createAndJoinRoom', joinArgs(room, 'alice@localhost'));
  const [created] = await a.next('created');
  assert.deepEqual(Object.keys(created).sort(), ['id', 'jid', 'room', 'roomLink']);
  assert.equal(created.room, room);
  assert.equal(created.id, a.id);
  assert.equal(created.jid, 'alice@localhost');
  assert.match(created.roomLink, /^[a-z0-9]{10}$/);

  const b = await client();
  b.emit('createAndJoinRoom', joinArgs(room, 'bob@localhost', { isVideoMute: true, callType: 'video', userDetails: { displayName: 'Bob', imageUrl: 'img' } }));
  const [join] = await b.next('join');
  assert.deepEqual(join, {
    id: b.id, jid: 'bob@localhost', isAudioMute: false, isVideoMute: true, status: '', userDetails: { displayName: 'Bob', imageUrl: 'img' },
    joinMode: 'call', room, roomLink: created.roomLink,
    peers: [{ id: a.id, jid: 'alice@localhost', isAudioMute: false, isVideoMute: false, status: 'ATTENDED', userDetails: { displayName: 'alice@localhost', imageUrl: '' }, joinMode: 'call', room }],
  });
  const [joined] = await a.next('joined');
  assert.deepEqual(joined, {
    id: b.id, jid: 'bob@localhost', isAudioMute: false, isVideoMute: true, status: '', userDetails: { displayName: 'Bob', imageUrl: 'img' }, joinMode: 'call', room,
  });

  // A joiner by link is attended at once; the peers come in join order; mistyped members take
  // their fallbacks.
  const c = await client();
  c.emit('createAndJoinRoom', joinArgs(room, 'carol@localhost', { joinMode: 'link', isAudioMute: 'yes', userDetails: 'x' }));
  const [join3] = await c.next('join');
  assert.equal(join3.status, 'ATTENDED');
  assert.equal(join3.joinMode, 'link');
  assert.equal(join3.isAudioMute, false);
  assert.deepEqual(join3.userDetails, { displayName: '', imageUrl: '' });
  assert.deepEqual(join3.peers.map((p) => p.id), [a.id, b.id]);
  assert.equal((await a.next('joined'))[0].id, c.id);
  assert.equal((await b.next('joined'))[0].id, c.id);
  assert.equal(a.pending('join').length + b.pending('created').length + c.pending('joined').length, 0);
  for (const x of [a, b, c]) x.socket.close();
});

test('"createAndJoinRoom" refusals: invalid requests and a full room', async () => {
  const x = await client();
  for (const arg of [undefined, 'text', [1], {}, { room: '', jid: 'a@b' }, { room: 5, jid: 'a@b' }, { room: 'r', jid: null }]) {
    x.socket.emit('createAndJoinRoom', arg);
    const [f] = await x.next('failure');
    assert.equal(f.reason, 'invalid_request', JSON.stringify(arg));
    assert.equal(typeof f.message, 'string');
  }
  const room = newRoom();
  const members = [];
  for (let i = 0; i < 8; i++) {
    const m = await client();
    m.emit('createAndJoinRoom', joinArgs(room, `u${i}@localhost`));
    await m.next(i === 0 ? 'created' : 'join');
    members.push(m);
  }
  x.emit('createAndJoinRoom', joinArgs(room, 'ninth@localhost'));
  const [full] = await x.next('failure');
  assert.equal(full.reason, 'room_full');
  // A follower may not watch a full room either.
  const link = (await calls()).rooms.find((r) => r.room === room).roomLink;
  x.emit('subscribeRoom', { room, roomLink: link, jid: 'ninth@localhost' });
  assert.equal((await x.next('failure'))[0].errorCode, 100603);
  for (const m of members) m.socket.close();
  x.socket.close();
});

test('links: "subscribeRoom" follows a running call, refuses unknown and ended links; "getRoomDetails" resolves both', async () => {
  const room = newRoom();
  const a = await client();
  a.emit('createAndJoinRoom', joinArgs(room, 'alice@localhost'));
  const [{ roomLink }] = await a.next('created');
  const f = await client();
  f.emit('subscribeRoom', { room, roomLink, jid: 'fan@localhost', userDetails: { displayName: 'Fan', imageUrl: '' } });
  const [sub] = await f.next('subscribed');
  assert.deepEqual(sub, {
    id: f.id, jid: 'fan@localhost', isAudioMute: false, isVideoMute: false, status: '', userDetails: { displayName: 'Fan', imageUrl: '' }, joinMode: 'link',
    room, roomLink, peers: [{ id: a.id, jid: 'alice@localhost', isAudioMute: false, isVideoMute: false, status: 'ATTENDED', userDetails: { displayName: 'alice@localhost', imageUrl: '' }, joinMode: 'call', room }],
  });
  // A follower hears who joins.
  const b = await client();
  b.emit('createAndJoinRoom', joinArgs(room, 'bob@localhost'));
  await b.next('join');
  assert.equal((await f.next('joined'))[0].jid, 'bob@localhost');

  const { token } = await srv.user(S.uniqueName('link'));
  const details = (link, tok = token) => {
    const args = ['-s', '--cacert', path.join(srv.run, 'tls', 'ca.pem'), '-H', 'Accept: application/json', '-w', '\n%{http_code} %{content_type}'];
    if (tok) args.push('-H', `Authorization: ${tok}`);
    args.push(`${srv.urls.restBaseUrl}users/calls/getRoomDetails?roomLink=${encodeURIComponent(link)}`);
    const out = execFileSync('curl', args).toString('utf8');
    const cut = out.lastIndexOf('\n');
    const [code, type] = out.slice(cut + 1).split(' ');
    return { http: Number(code), type, body: JSON.parse(out.slice(0, cut)) };
  };
  let d = details(roomLink);
  assert.equal(d.http, 200);
  assert.match(d.type, /^application\/json/);
  assert.deepEqual(d.body, { status: 200, message: 'Room details fetched', data: { roomId: room } });
  d = details('nosuchlink');
  assert.equal(d.http, 200);
  assert.deepEqual(d.body, { status: 400, message: 'Invalid room link' });
  assert.equal(details(roomLink, '').http, 401);
  assert.equal(details(roomLink, 'f'.repeat(40)).http, 401);

  const y = await client();
  for (const [arg, code] of [[{ room, roomLink: 'nosuchlink' }, 100601], [{ room: 'other', roomLink }, 100601], [{ room }, 100601], ['x', 100601]]) {
    y.socket.emit('subscribeRoom', arg);
    const [fail] = await y.next('failure');
    assert.equal(fail.errorCode, code, JSON.stringify(arg));
    assert.equal(typeof fail.message, 'string');
  }
  // The members leave (an "exit", a closing socket): the room ends, its link is known as ended.
  a.emit('exit', { room, jid: 'alice@localhost', from: a.id });
  b.socket.close();
  for (let i = 0; i < 50 && (await calls()).rooms.some((r) => r.room === room); i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal((await calls()).rooms.some((r) => r.room === room), false);
  y.emit('subscribeRoom', { room, roomLink, jid: 'late@localhost' });
  assert.equal((await y.next('failure'))[0].errorCode, 100602);
  assert.deepEqual(details(roomLink).body.data, { roomId: room });
  // The same room id again is a new room with a new link; the old link stays ended.
  a.emit('createAndJoinRoom', joinArgs(room, 'alice@localhost'));
  const [again] = await a.next('created');
  assert.notEqual(again.roomLink, roomLink);
  y.emit('subscribeRoom', { room, roomLink, jid: 'late@localhost' });
  assert.equal((await y.next('failure'))[0].errorCode, 100602);
  for (const x of [a, f, y]) x.socket.close();
});

test('messages reach every other member and follower in order, never the sender; statuses follow them', async () => {
  const room = newRoom();
  const a = await client();
  a.emit('createAndJoinRoom', joinArgs(room, 'alice@localhost'));
  const [{ roomLink }] = await a.next('created');
  const b = await client();
  b.emit('createAndJoinRoom', joinArgs(room, 'bob@localhost'));
  await b.next('join');
  const f = await client();
  f.emit('subscribeRoom', { room, roomLink, jid: 'fan@localhost' });
  await f.next('subscribed');
  const outsider = await client();

  const env = (type, payload, r = room) => ({ from: b.id, type, payload, room: r });
  const sent = [
    env('RECEIVED', { callType: 'audio', userJid: 'bob@localhost', callerDevice: 'ios' }),
    env('AUDIO_MUTE', { isMute: true, userJid: 'bob@localhost', extra: [1, { deep: 'x' }] }),
    env('CALL_STATUS', { isHold: true, userJid: 'bob@localhost' }),
    env('NOT_A_TYPE', {}),
  ];
  for (const m of sent) b.emit('message', m);
  for (const receiver of [a, f]) {
    for (const m of sent) assert.deepEqual((await receiver.next('message'))[0], m);
  }
  const status = async (id) => (await calls()).rooms.find((r) => r.room === room).members.find((m) => m.id === id).status;
  assert.equal(await status(b.id), 'HOLD');
  b.emit('message', env('CALL_STATUS', { isHold: false, userJid: 'bob@localhost' }));
  await a.next('message');
  await f.next('message');
  assert.equal(await status(b.id), 'CONNECTED');
  // An outsider's message is relayed as well (a rejoining client sends before joining), and
  // one for another room or without one reaches nobody here.
  outsider.emit('message', { from: outsider.id, type: 'ATTENDED', payload: {}, room });
  assert.equal((await a.next('message'))[0].from, outsider.id);
  assert.equal((await f.next('message'))[0].from, outsider.id);
  assert.equal((await b.next('message'))[0].from, outsider.id);
  outsider.emit('message', { from: outsider.id, type: 'ATTENDED', payload: {}, room: 'elsewhere' });
  outsider.emit('message', { type: 'ATTENDED' });
  outsider.socket.emit('message', 'text');
  await settle(outsider);
  await settle(b);
  // "ENDED" is relayed, then the sender has left.
  b.emit('message', env('ENDED', { callType: 'audio', userJid: 'bob@localhost', callerDevice: 'ios' }));
  assert.equal((await a.next('message'))[0].type, 'ENDED');
  assert.equal((await f.next('message'))[0].type, 'ENDED');
  assert.deepEqual((await calls()).rooms.find((r) => r.room === room).members.map((m) => m.id), [a.id]);
  await settle(a);
  assert.equal(b.pending('message').length, 0, 'the sender never hears its own messages');
  assert.equal(a.pending('message').length + f.pending('message').length, 0);
  for (const x of [a, b, f, outsider]) x.socket.close();
});

test('controls: events received, a dropped socket reconnects under a new id and leaves its rooms, any event to a socket', async () => {
  const room = newRoom();
  const since = (await calls()).next;
  const a = await client(srv, { reconnection: true });
  a.emit('createAndJoinRoom', joinArgs(room, 'alice@localhost'));
  await a.next('created');
  const got = (await srv.control('GET', `/control/calls?since=${since}`)).events.filter((e) => e.socketId === a.id);
  assert.deepEqual(got.map((e) => e.event), ['connect', 'createAndJoinRoom']);
  assert.deepEqual(got[1].args, [joinArgs(room, 'alice@localhost')]);

  const r = await srv.control('POST', '/control/calls/emit', { socketId: a.id, event: 'joined', args: [{ id: 5 }, 'two', null] });
  assert.deepEqual(r, { sent: true });
  assert.deepEqual(await a.next('joined'), [{ id: 5 }, 'two', null]);

  assert.deepEqual(await srv.control('POST', '/control/calls/drop', { socketId: a.id }), { dropped: 1 });
  const [newId] = await a.next('id', 5000);
  assert.notEqual(newId, a.id);
  const state = await calls();
  assert.equal(state.rooms.some((x) => x.room === room), false, 'the dropped socket left its room');
  assert.ok(state.sockets.includes(newId));
  assert.ok(state.events.some((e) => e.socketId === a.id && e.event === 'disconnect'));

  // A burst of one event, then the server's own disconnect (the client does not come back).
  assert.deepEqual(await srv.control('POST', '/control/calls/emit', { socketId: newId, event: 'joined', args: [{ n: 1 }], count: 3 }), { sent: true });
  for (let i = 0; i < 3; i++) assert.deepEqual(await a.next('joined'), [{ n: 1 }]);
  await assert.rejects(srv.control('POST', '/control/calls/emit', { socketId: newId, event: 'joined', count: 0 }), /: 400 /);
  const gone = new Promise((resolve) => a.socket.once('disconnect', resolve));
  assert.deepEqual(await srv.control('POST', '/control/calls/disconnect', { socketId: newId }), { disconnected: true });
  assert.equal(await gone, 'io server disconnect');
  assert.deepEqual(await srv.control('POST', '/control/calls/disconnect', { socketId: newId }), { disconnected: false });
  a.socket.close();
});

test('hostile clients: odd arguments and floods never stop the server', async () => {
  const x = await client();
  const odd = [undefined, null, 0, 'x'.repeat(30000), [], { room: {} }, { room: 'r', jid: 'j', userDetails: { displayName: 7 } }];
  for (let i = 0; i < 40; i++) {
    for (const event of ['createAndJoinRoom', 'subscribeRoom', 'exit', 'message', 'unknownEvent']) x.socket.emit(event, odd[i % odd.length], odd[(i + 1) % odd.length]);
  }
  await settle(x);
  // Larger than the server takes: that socket is closed, the others are served.
  const big = await client();
  const closed = new Promise((resolve) => big.socket.once('disconnect', resolve));
  big.socket.emit('message', { room: 'r', type: 'x', payload: { blob: 'y'.repeat(200 * 1024) } });
  await closed;
  const y = await client();
  y.emit('createAndJoinRoom', joinArgs(newRoom(), 'after@localhost'));
  await y.next('created');
  assert.equal(srv.child.exitCode, null);
  x.socket.close();
  y.socket.close();
});

test('registration hands out the media double and the run\'s TURN server, TURN first', async () => {
  const run = S.newRunDir();
  fs.writeFileSync(path.join(run, 'turn.json'), JSON.stringify({ address: '10.254.0.1', port: 3478, realm: 'r', username: 'u1', password: 'p1' }), { mode: 0o600 });
  const s = await S.startServer({ runDir: run, extraArgs: ['--media-url', 'wss://127.0.0.1:4443/', '--media-control-url', 'http://127.0.0.1:1'] });
  try {
    const r = await s.rest('POST', 'register', { body: S.registerData({ userIdentifier: S.uniqueName('reg') }) });
    const answer = S.openRegistrationAnswer(r.json.data);
    assert.equal(answer.config.callRoutingServer, 'wss://127.0.0.1:4443/');
    assert.equal(answer.config.signalServerDomain, s.urls.socketUrl);
    assert.deepEqual(answer.config.turns, [{ username: 'u1', password: 'p1', turn: 'turn:10.254.0.1:3478?transport=udp' }]);
    assert.deepEqual(answer.config.stuns, ['stun:10.254.0.1:3478']);
    // The media control forward reports a media double that does not answer.
    const fwd = await S.request(require('http'), new URL('/control/media/health', s.urls.controlUrl), { method: 'GET' });
    assert.equal(fwd.status, 502);
  } finally {
    await s.stop();
    S.removeRunDir(run);
  }
  // Without them the entries stay empty.
  const r = await srv.rest('POST', 'register', { body: S.registerData({ userIdentifier: S.uniqueName('reg') }) });
  const answer = S.openRegistrationAnswer(r.json.data);
  assert.deepEqual([answer.config.callRoutingServer, answer.config.turns, answer.config.stuns], ['', [], []]);
});
