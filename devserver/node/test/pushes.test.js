'use strict';
// The push outbox, driven by lines as the XMPP side appends them (through POST /control/messages)
// and by admin blocks; the call pushes and the call check with the npm socket.io client on the
// signalling double.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { io } = require('socket.io-client');
const S = require('./support');

let srv;
before(async () => { srv = await S.startServer(); });
after(async () => { await srv.stop(); });

const sockets = [];
after(() => { for (const s of sockets) s.close(); });

const jid = (u) => `${u}@${S.DOMAIN}`;

// Users with a token each; `devices` gives each a registration {deviceToken?, voipDeviceToken?}
// under tokens made unique per test.
async function people(spec) {
  const out = {};
  for (const [key, reg] of Object.entries(spec)) {
    const name = S.uniqueName(key);
    const token = (await srv.user(name, { nickName: key.toUpperCase() })).token;
    const p = { name, jid: jid(name), token, push: reg.push ? `${reg.push}-${name}` : '', voip: reg.voip ? `${reg.voip}-${name}` : '' };
    if (p.push || p.voip) {
      const r = await srv.rest('PUT', 'users/device', { token, body: { deviceType: 'ios', deviceToken: p.push, voipDeviceToken: p.voip, deviceOsVersion: '17.0', deviceId: `dev-${key}`, pushServerType: 'apns' } });
      assert.equal(r.status, 200);
    }
    out[key] = p;
  }
  return out;
}

async function take(token) {
  return srv.control('POST', '/control/calls/pushes/take', { token });
}

async function payloads(token) {
  return (await take(token)).pushes.map((p) => p.payload);
}

function lines(rows) {
  return srv.control('POST', '/control/messages', { rows });
}

const chat = (id, from, to, offline, extra = {}) => Object.assign({ kind: 'chat', id, from: from.jid, to: to.jid, content: { message: id }, offline: offline.map((p) => p.jid) }, extra);

test('chat pushes: one per message and offline recipient, key by key, in order; pushWhenOnline reaches the others', async () => {
  const { a, b, c } = await people({ a: { push: 'pa' }, b: { push: 'pb', voip: 'vb' }, c: { push: 'pc' } });
  await lines([chat('m1', a, b, [b]), chat('m2', a, b, []), chat('m3', a, b, [a, b])]);
  const got = await take(b.push);
  assert.deepEqual(got.pushes.map((p) => [p.token, p.channel, p.user, p.deviceId, p.kind]), [[b.push, 'push', b.name, 'dev-b', 'chat'], [b.push, 'push', b.name, 'dev-b', 'chat']]);
  assert.ok(got.pushes[0].seq < got.pushes[1].seq);
  assert.deepEqual(got.pushes.map((p) => p.payload), ['m1', 'm3'].map((id) => ({ type: 'chat', message_id: id, from_user: a.jid, chat_type: 'chat', aps: { alert: 'New message', 'mutable-content': 1 } })));
  assert.equal(got.dropped, 0);
  // Never to the VoIP token, never to the sender, and a take empties the queue.
  assert.deepEqual(await payloads(b.voip), []);
  assert.deepEqual(await payloads(a.push), []);
  assert.deepEqual(await payloads(b.push), []);
  // A group message: the group as "from_user", the member in "sent_from".
  await lines([{ kind: 'groupchat', id: 'g1', from: a.jid, to: `grp@mix.${S.DOMAIN}`, group: 'grp', content: { message: 'x' }, recipients: [b.jid, c.jid], offline: [c.jid] }]);
  assert.deepEqual(await payloads(c.push), [{ type: 'chat', message_id: 'g1', from_user: `grp@mix.${S.DOMAIN}`, sent_from: a.jid, chat_type: 'normal', group_id: 'grp', aps: { alert: 'New message', 'mutable-content': 1 } }]);
  assert.deepEqual(await payloads(b.push), []);
  await srv.control('POST', '/control/config', { pushWhenOnline: true });
  try {
    await lines([chat('m4', a, b, []), { kind: 'groupchat', id: 'g2', from: a.jid, to: `grp@mix.${S.DOMAIN}`, group: 'grp', recipients: [a.jid, b.jid, c.jid], offline: [] }]);
    assert.deepEqual((await payloads(b.push)).map((p) => p.message_id), ['m4', 'g2']);
    assert.deepEqual((await payloads(c.push)).map((p) => p.message_id), ['g2']);
    assert.deepEqual(await payloads(a.push), []);
  } finally {
    await srv.control('POST', '/control/config', { pushWhenOnline: false });
  }
});

test('recall pushes go to offline recipients for recalls the author made', async () => {
  const { a, b, c } = await people({ a: {}, b: { push: 'pb' }, c: { push: 'pc' } });
  await lines([chat('r1', a, b, []), { kind: 'recall', ref: 'r1', from: c.jid, to: b.jid, offline: [b.jid] }, { kind: 'recall', ref: 'r1', from: a.jid, to: b.jid, offline: [b.jid] }]);
  assert.deepEqual(await payloads(b.push), [{ type: 'recall', message_id: 'r1', from_user: a.jid }]);
  await lines([
    { kind: 'groupchat', id: 'gr1', from: a.jid, to: `grp@mix.${S.DOMAIN}`, group: 'grp', recipients: [b.jid, c.jid], offline: [] },
    { kind: 'recall', ref: 'gr1', from: a.jid, to: `grp@mix.${S.DOMAIN}`, group: 'grp', recipients: [b.jid, c.jid], offline: [c.jid] },
  ]);
  assert.deepEqual(await payloads(c.push), [{ type: 'recall', message_id: 'gr1', from_user: a.jid, group_id: 'grp' }]);
  assert.deepEqual(await payloads(b.push), []);
});

test('group event pushes: "added you" / "removed you" to the member concerned, "added <member>" to the others', async () => {
  const { a, b, c } = await people({ a: { push: 'pa' }, b: { push: 'pb' }, c: { push: 'pc' } });
  const items = { [a.jid]: 'item-a', [b.jid]: 'item-b', [c.jid]: 'item-c' };
  const event = (id, notification, member, offline) => ({ kind: 'groupevent', id, from: a.jid, to: `grp@mix.${S.DOMAIN}`, group: 'grp', notification, member: member.jid, timestamp: 1700000000000000, groupName: 'Team', itemIds: items, recipients: [a.jid, b.jid, c.jid], offline: offline.map((p) => p.jid) });
  await lines([event('e1', 2, b, [a, b, c]), event('e2', 3, c, [b, c]), event('e3', 4, b, [b, c]), event('e4', 5, b, [b, c])]);
  const base = (id, member) => ({ group_id: 'grp', group_name: 'Team', sent_from: a.jid, node_id: items[member.jid], notify_id: id, added_at: '1700000000000000', created_at: '1700000000000000' });
  assert.deepEqual(await payloads(b.push), [
    Object.assign(base('e1', b), { message_content: 'A added you' }),
    Object.assign(base('e2', c), { message_content: 'A removed C' }),
  ]);
  assert.deepEqual(await payloads(c.push), [
    Object.assign(base('e1', b), { message_content: 'A added B' }),
    Object.assign(base('e2', c), { message_content: 'A removed you' }),
  ]);
  assert.deepEqual(await payloads(a.push), [], 'the actor gets none');
});

test('admin block pushes reach the user and those who have it as a friend, on a change only', async () => {
  const { a, b, c } = await people({ a: { push: 'pa' }, b: { push: 'pb', voip: 'vb' }, c: { push: 'pc' } });
  await srv.control('POST', `/control/users/${c.name}/friends`, { friends: [b.name] });
  await srv.control('POST', '/control/users', { username: b.name, adminBlocked: true });
  await srv.control('POST', '/control/users', { username: b.name, adminBlocked: true });
  await srv.control('POST', '/control/users', { username: b.name, adminBlocked: false });
  const expected = ['1', '0'].map((s) => ({ user_jid: b.jid, block_status: s }));
  assert.deepEqual(await payloads(b.push), expected);
  assert.deepEqual(await payloads(c.push), expected);
  assert.deepEqual(await payloads(a.push), []);
  assert.deepEqual(await payloads(b.voip), []);
});

test('at most 1,000 pushes wait per token: the oldest go and are counted', async () => {
  const { a, b } = await people({ a: {}, b: { push: 'pb' } });
  const rows = [];
  for (let i = 0; i < 1003; i++) rows.push(chat(`c${i}`, a, b, [b]));
  await lines(rows);
  const listed = await srv.control('GET', `/control/calls/pushes?token=${encodeURIComponent(b.push)}`);
  assert.deepEqual([listed.pushes.length, listed.dropped, listed.pushes[0].payload.message_id, listed.pushes[999].payload.message_id], [1000, 3, 'c3', 'c1002']);
  assert.equal((await take(b.push)).pushes.length, 1000);
});

// --- calls: the signalling double with socket.io-client ---

async function client() {
  const socket = io(srv.urls.socketUrl, { transports: ['websocket'], forceNew: true, reconnection: false, ca: srv.ca });
  sockets.push(socket);
  const events = [];
  socket.onAny((event, ...args) => events.push([event, args]));
  await new Promise((resolve, reject) => { socket.once('id', resolve); setTimeout(() => reject(new Error('no id')), 3000); });
  const c = {
    socket,
    emit: (event, arg) => socket.emit(event, arg),
    // An answer on the same socket comes after every event it sent before.
    async settle() {
      const n = events.length;
      socket.emit('subscribeRoom', { roomLink: 'settle' });
      for (let i = 0; i < 100 && !events.slice(n).some(([e]) => e === 'failure'); i++) await new Promise((r) => setTimeout(r, 10));
    },
  };
  return c;
}

const joinArgs = (room, who) => ({ room, jid: `${who.jid}/Mobile`, callType: 'video', isAudioMute: false, isVideoMute: false, joinMode: 'call', userDetails: { displayName: who.name, imageUrl: '' } });

async function check(who, roomId) {
  const r = await srv.rest('POST', 'users/calls/validateCall', { token: who.token, body: { payload: {}, callingTime: 0, deviceType: 'ios', roomId, deviceId: 'abcd1234' } });
  return r.status === 200 ? [r.status, r.json.data.validCall, r.json.data.anotherResourceHandledThisCall, r.json.data.voipPushSend] : [r.status, r.json.message];
}

test('call pushes: "CALLING" to the VoIP token or the push token of offline callees, "ENDED" to those who never joined; the call check', async () => {
  const p = await people({ a: {}, b: { push: 'pb', voip: 'vb' }, c: { push: 'pc' }, d: { push: 'pd' }, e: { push: 'pe' }, f: {} });
  const room = S.uniqueName('room');
  const caller = await client();
  caller.emit('createAndJoinRoom', joinArgs(room, p.a));
  await caller.settle();
  const recipient = (who, status = 'CALLING') => ({ jid: who.jid, status, users: [p.a.jid, p.b.jid, p.c.jid] });
  await lines([{
    kind: 'mediacall', from: p.a.jid,
    attributes: { room_id: room, call_type: 'video', call_mode: 'onetomany', group_id: '', call_time: '1700000000000001', call_status: 'CALLING' },
    recipients: [recipient(p.b), recipient(p.c), recipient(p.d), recipient(p.e, 'INVITEUSERS')], offline: [p.b.jid, p.c.jid, p.e.jid],
  }]);
  const calling = {
    type: 'media_call', aps: { alert: 'A: Incoming video call' }, room_id: room, call_status: 'CALLING', call_type: 'video',
    call_time: '1700000000000001', end_time: '', call_mode: 'onetomany', group_id: '', caller_id: p.a.jid, users: [p.a.jid, p.b.jid, p.c.jid].join(','),
  };
  const viaPush = (x) => Object.assign({}, x, { aps: Object.assign({}, x.aps, { 'mutable-content': 1 }) });
  const rungB = await take(p.b.voip);
  assert.deepEqual(rungB.pushes.map((x) => [x.channel, x.kind, x.user]), [['voip', 'media_call', p.b.name]]);
  assert.deepEqual(rungB.pushes[0].payload, calling);
  assert.deepEqual(await payloads(p.b.push), [], 'a device with a VoIP token rings there only');
  assert.deepEqual(await payloads(p.c.push), [viaPush(calling)]);
  assert.deepEqual(await payloads(p.d.push), [], 'online callee');
  assert.deepEqual(await payloads(p.e.push), [], 'INVITEUSERS rings nobody');

  // The call check, as each callee's state changes.
  const table = async () => Object.fromEntries(await Promise.all(['b', 'c', 'd', 'f'].map(async (k) => [k, await check(p[k], room)])));
  assert.deepEqual(await table(), { b: [200, true, false, false], c: [200, true, false, false], d: [200, true, false, false], f: [200, true, false, false] });
  const b2 = await client(); // b answers on another device
  b2.emit('createAndJoinRoom', joinArgs(room, p.b));
  const other = await client(); // c declines from a socket that never joined
  other.emit('message', { from: '', type: 'BUSY', room, payload: { callType: 'video', userJid: p.c.jid, callerDevice: 'ios' } });
  const d2 = await client(); // d joins and leaves
  d2.emit('createAndJoinRoom', joinArgs(room, p.d));
  d2.emit('exit', { room, jid: p.d.jid });
  await Promise.all([b2.settle(), other.settle(), d2.settle()]);
  assert.deepEqual(await table(), { b: [200, false, true, false], c: [200, false, false, false], d: [200, false, true, false], f: [200, true, false, false] });
  for (const [name, roomId] of [['unknown', 'no-such-room'], ['empty', ''], ['not a text', 7]]) assert.deepEqual(await check(p.b, roomId), [400, 'Call not found'], name);

  // The room ends: "ENDED" with an end time to the tokens that rang for callees who never joined.
  b2.socket.close();
  caller.socket.close();
  for (let i = 0; i < 100 && (await srv.control('GET', '/control/calls')).rooms.some((r) => r.room === room); i++) await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(await table(), { b: [200, false, true, false], c: [200, false, false, false], d: [200, false, true, false], f: [200, false, false, false] });
  const ended = await payloads(p.c.push);
  assert.equal(ended.length, 1);
  assert.match(ended[0].end_time, /^[0-9]{16}$/);
  assert.deepEqual(ended[0], Object.assign(viaPush(calling), { call_status: 'ENDED', end_time: ended[0].end_time }));
  assert.deepEqual(await payloads(p.b.voip), [], 'b joined: no "ENDED"');
  // An announcement read after its room ended rings nobody.
  await lines([{ kind: 'mediacall', from: p.a.jid, attributes: { room_id: room, call_type: 'audio', call_status: 'CALLING' }, recipients: [recipient(p.c)], offline: [p.c.jid] }]);
  assert.deepEqual(await payloads(p.c.push), []);
});
