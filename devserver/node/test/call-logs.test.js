'use strict';
// The call side's REST endpoints: call logs (merge over uploaders, per-user "callState", order,
// paging, upload, hiding), device registrations, their HTTP statuses and token rules, hostile
// bodies, and what a restart keeps.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const S = require('./support');

let srv;
before(async () => { srv = await S.startServer(); });
after(async () => { await srv.stop(); });

const jid = (u) => `${u}@${S.DOMAIN}`;

// An upload record as the device builds it.
function rec(roomId, from, to, extra = {}) {
  return Object.assign({
    roomId, callType: 'audio', callerDevice: 'ios', fromUser: jid(from), toUser: [].concat(to).map(jid).join(','),
    callTime: 1000, endTime: 2000, startTime: 0, callMode: 'onetoone', userList: [from].concat(to).map(jid).join(','),
    sessionStatus: 'Closed', groupId: '', inviteUserList: '', callState: 1,
  }, extra);
}

async function users(...prefixes) {
  const out = {};
  for (const p of prefixes) {
    const name = S.uniqueName(p);
    out[p] = { name, token: (await srv.user(name)).token };
  }
  return out;
}

function upload(token, callLogs) {
  return srv.rest('POST', 'users/callLogs', { token, body: { callLogs } });
}

async function list(token, page = 1, size = 50) {
  const r = await srv.rest('GET', `users/callLogs?page=${page}&size=${size}`, { token });
  assert.equal(r.status, 200, r.raw.toString());
  assert.match(r.headers['content-type'], /^application\/json/);
  return r.json.data;
}

async function rooms(token) {
  return (await list(token)).callLogs.map((l) => l.roomId);
}

test('uploads of a room merge; "callState" is the requester\'s; only named users see a call', async () => {
  const u = await users('a', 'b', 'c', 'd');
  const [a, b, c, d] = [u.a, u.b, u.c, u.d];
  const room = () => S.uniqueName('room');
  const r = { answered: room(), missed: room(), callerOnly: room(), group: room(), groupUnanswered: room() };
  // a's uploads come first (a is the first uploader of every room).
  assert.equal((await upload(a.token, [
    rec(r.answered, a.name, b.name, { callTime: 500, startTime: 0, endTime: 900 }),
    rec(r.missed, a.name, b.name),
    rec(r.callerOnly, a.name, b.name, { startTime: 1500, callType: 'video' }),
    rec(r.group, a.name, [b.name, c.name], { callMode: 'manytomany', groupId: 'g1@mix.localhost', startTime: 1200 }),
    rec(r.groupUnanswered, a.name, [b.name, c.name], { callMode: 'onetomany' }),
  ])).status, 200);
  await upload(b.token, [
    rec(r.answered, a.name, b.name, { callTime: 400, startTime: 1100, endTime: 3000, callType: 'video', callState: 0 }),
    rec(r.missed, a.name, b.name, { callTime: 0, callState: 2 }),
    rec(r.group, a.name, [b.name, c.name], { callMode: 'manytomany', startTime: 1300, callState: 0 }),
  ]);
  await upload(c.token, [rec(r.group, a.name, [b.name, c.name], { callMode: 'manytomany', startTime: 0, callState: 2 })]);
  const stateOf = async (who) => Object.fromEntries((await list(who.token)).callLogs.map((l) => [l.roomId, l.callState]));
  const cases = [
    // room, a (caller), b, c
    ['answered', 1, 0, undefined],
    ['missed', 1, 2, undefined],
    ['callerOnly', 1, 0, undefined], // one-to-one: any upload's start time counts
    ['group', 1, 0, 2], // a group call c uploaded as missed stays missed for c
    ['groupUnanswered', 1, 2, 2],
  ];
  const seen = { a: await stateOf(a), b: await stateOf(b), c: await stateOf(c) };
  for (const [name, sa, sb, sc] of cases) {
    assert.equal(seen.a[r[name]], sa, `${name} for the caller`);
    assert.equal(seen.b[r[name]], sb, `${name} for b`);
    assert.equal(seen.c[r[name]], sc, `${name} for c`);
  }
  assert.deepEqual(await rooms(d.token), []);
  // Merge: the first uploader's texts, earliest non-zero call and start times, latest end time.
  const merged = (await list(b.token)).callLogs.find((l) => l.roomId === r.answered);
  assert.deepEqual(merged, {
    roomId: r.answered, callTime: 400, startTime: 1100, endTime: 3000, fromUser: jid(a.name), toUser: jid(b.name), groupId: '',
    callState: 0, callType: 'audio', callMode: 'onetoone', userList: `${jid(a.name)},${jid(b.name)}`, sessionStatus: 'Closed',
    inviteUserList: '', callerDevice: 'ios',
  });
  // Texts no upload has are "": a record of a room id and a bare user id as caller.
  const bare = S.uniqueName('bare');
  await upload(d.token, [{ roomId: bare, fromUser: c.name, callTime: 7, endTime: 0, startTime: 0, sessionStatus: 'Closed', inviteUserList: '', callType: 'audio', callState: 2 }]);
  const forC = (await list(c.token)).callLogs.find((l) => l.roomId === bare);
  assert.deepEqual([forC.callState, forC.toUser, forC.userList, forC.callMode, forC.groupId], [1, '', '', '', '']);
  assert.deepEqual(await rooms(d.token), [bare], 'the uploader sees its own upload');
});

test('order (newest "callTime" first, ties by room id) and paging', async () => {
  const { p, q } = await users('p', 'q');
  const records = [];
  for (let i = 0; i < 25; i++) records.push(rec(`r${String(i).padStart(2, '0')}`, p.name, q.name, { callTime: 1000 + i }));
  records.push(rec('tie-b', p.name, q.name, { callTime: 1024 }), rec('tie-a', p.name, q.name, { callTime: 1024 }));
  await srv.control('POST', '/control/calls/logs', { uploader: p.name, callLogs: records });
  const all = (await list(p.token, 1, 50)).callLogs.map((l) => l.roomId);
  assert.deepEqual(all.slice(0, 4), ['r24', 'tie-a', 'tie-b', 'r23']);
  assert.equal(all.length, 27);
  const pages = [
    // page, size, rooms, totalPages
    [1, 20, 20, 2], [2, 20, 7, 2], [3, 20, 0, 2], [1, 50, 27, 1], [1, '999999999999999999999', 27, 1], [400, 7, 0, 4],
  ];
  for (const [page, size, n, totalPages] of pages) {
    const d = await list(p.token, page, size);
    assert.deepEqual([d.callLogs.length, d.totalRecords, d.totalPages], [n, 27, totalPages], `page ${page} size ${size}`);
  }
  assert.deepEqual((await list(p.token, 2, 20)).callLogs.map((l) => l.roomId), all.slice(20));
  // Size over 500 is served as 500.
  const many = [];
  for (let i = 0; i < 520; i++) many.push(rec(`m${i}`, q.name, p.name, { callTime: 1 }));
  await srv.control('POST', '/control/calls/logs', { uploader: q.name, callLogs: many });
  const big = await list(q.token, 1, 100000);
  assert.deepEqual([big.callLogs.length, big.totalRecords, big.totalPages], [500, 547, 2]);
  const empty = await users('e');
  assert.deepEqual(await list(empty.e.token), { totalPages: 1, totalRecords: 0, callLogs: [] });
  for (const query of ['page=0&size=20', 'page=x&size=20', 'page=1&size=0', 'page=1', 'size=20', 'page=1.5&size=20', 'page=-1&size=20', 'page=1&size=2e3']) {
    const r = await srv.rest('GET', `users/callLogs?${query}`, { token: p.token });
    assert.deepEqual([r.status, r.json.status], [400, 400], query);
  }
});

test('an upload replaces the uploader\'s record of a room; a bad record stores nothing', async () => {
  const { a, b } = await users('a', 'b');
  const room = S.uniqueName('rep');
  await upload(a.token, [rec(room, a.name, b.name, { callType: 'audio', endTime: 5000 })]);
  await upload(a.token, [rec(room, a.name, b.name, { callType: 'video', endTime: 4000 })]);
  const stored = (await srv.control('GET', '/control/calls/logs')).stored.filter((e) => e.roomId === room);
  assert.deepEqual(stored.map((e) => [e.uploader, e.callType, e.endTime]), [[a.name, 'video', 4000]]);
  const good = rec(S.uniqueName('good'), a.name, b.name);
  const cases = [
    ['not an object', 'x'],
    ['no roomId', { callTime: 1 }],
    ['an empty roomId', rec('', a.name, b.name)],
    ['a roomId of 257 characters', rec('r'.repeat(257), a.name, b.name)],
    ['a roomId that is a number', rec(7, a.name, b.name)],
    ['a time as text', rec('t', a.name, b.name, { callTime: '1000' })],
    ['callState 3', rec('t', a.name, b.name, { callState: 3 })],
    ['callState as text', rec('t', a.name, b.name, { callState: '1' })],
    ['callState 1.5', rec('t', a.name, b.name, { callState: 1.5 })],
    ['a text member as number', rec('t', a.name, b.name, { callMode: 2 })],
    ['an unknown member that is an object', rec('t', a.name, b.name, { extra: {} })],
  ];
  for (const [name, bad] of cases) {
    const r = await upload(a.token, [good, bad]);
    assert.deepEqual([r.status, r.json.status], [400, 400], name);
    assert.match(r.json.message, /callLogs\[1\]/, name);
  }
  for (const [name, body] of [['no list', { callLogs: {} }], ['1,001 records', { callLogs: new Array(1001).fill(good) }], ['a list body', [good]]]) {
    const r = await srv.rest('POST', 'users/callLogs', { token: a.token, body });
    assert.deepEqual([r.status, r.json.status], [400, 400], name);
  }
  assert.equal((await srv.control('GET', '/control/calls/logs')).stored.some((e) => e.roomId === good.roomId), false);
  // Times are stored as integers; 1,000 records are one upload.
  const full = [];
  for (let i = 0; i < 1000; i++) full.push(rec(`${room}-${i}`, a.name, b.name, { callTime: 1000.7 + i }));
  assert.equal((await upload(a.token, full)).status, 200);
  const top = (await list(a.token, 1, 1)).callLogs[0];
  assert.deepEqual([top.roomId, top.callTime], [`${room}-999`, 1999]);
});

test('deleting hides calls for the requester only; its own upload shows them again', async () => {
  const { a, b } = await users('a', 'b');
  const [one, two, later] = [S.uniqueName('one'), S.uniqueName('two'), S.uniqueName('later')];
  await upload(a.token, [rec(one, a.name, b.name, { callTime: 3 }), rec(two, a.name, b.name, { callTime: 2 })]);
  const del = (token, roomId) => srv.rest('DELETE', 'users/callLogs', { token, body: { roomId } });
  assert.equal((await del(b.token, [one])).status, 200);
  assert.deepEqual(await rooms(b.token), [two]);
  assert.deepEqual(await rooms(a.token), [one, two]);
  // A room the server does not have yet stays hidden when the peer uploads it ...
  assert.equal((await del(b.token, [later])).status, 200);
  await upload(a.token, [rec(later, a.name, b.name, { callTime: 9 })]);
  assert.deepEqual(await rooms(b.token), [two]);
  // ... and shows again when the requester uploads it.
  await upload(b.token, [rec(later, a.name, b.name, { callTime: 9 })]);
  assert.deepEqual(await rooms(b.token), [later, two]);
  // [] hides everything the requester sees now, not calls that come later.
  assert.equal((await del(a.token, [])).status, 200);
  assert.deepEqual(await rooms(a.token), []);
  const after = S.uniqueName('after');
  await upload(b.token, [rec(after, a.name, b.name)]);
  assert.deepEqual(await rooms(a.token), [after]);
  for (const body of [{}, { roomId: 'x' }, { roomId: [1] }, { roomId: [''] }, { roomId: null }, [], 'x', { roomId: new Array(1001).fill('r') }]) {
    const r = await srv.rest('DELETE', 'users/callLogs', { token: a.token, body });
    assert.deepEqual([r.status, r.json.status], [400, 400], JSON.stringify(body).slice(0, 40));
  }
  const none = await srv.rest('DELETE', 'users/callLogs', { token: a.token });
  assert.deepEqual([none.status, none.json.status], [400, 400]);
});

test('hostile bodies get an error and serving goes on; "__proto__" is an ordinary room id', async () => {
  const { a, b } = await users('a', 'b');
  const paths = [['POST', 'users/callLogs'], ['DELETE', 'users/callLogs'], ['PUT', 'users/device'], ['POST', 'users/calls/validateCall']];
  const bodies = [
    ['malformed', '{"callLogs": [', 400],
    ['2 MiB', `{"callLogs": ["${'x'.repeat(2 << 20)}"]}`, 413],
    ['deep nesting', '['.repeat(200000) + ']'.repeat(200000), 400],
    ['deep nesting inside', `{"callLogs": [{"roomId": "r", "x": ${'['.repeat(50000)}${']'.repeat(50000)}}], "roomId": ${'['.repeat(50000)}${']'.repeat(50000)}}`, 400],
    ['a number', '12', 400],
    ['null', 'null', 400],
  ];
  for (const [method, p] of paths) {
    for (const [name, body, status] of bodies) {
      const r = await srv.rest(method, p, { token: a.token, body });
      assert.equal(r.status, status, `${method} ${p}: ${name}`);
      assert.equal(r.json.status, status, `${method} ${p}: ${name}`);
    }
  }
  const odd = ['__proto__', 'constructor', 'toString', 'hasOwnProperty'];
  // Records that also carry a "__proto__" member (JSON text: a literal would not make one).
  const text = JSON.stringify({ callLogs: odd.map((id, i) => rec(id, a.name, b.name, { callTime: 10 - i })) }).replaceAll('"roomId":', '"__proto__":"x","roomId":');
  assert.equal((await srv.rest('POST', 'users/callLogs', { token: a.token, body: text })).status, 200);
  assert.deepEqual(await rooms(b.token), odd);
  assert.equal((await srv.rest('DELETE', 'users/callLogs', { token: b.token, body: JSON.parse('{"roomId": ["__proto__"]}') })).status, 200);
  assert.deepEqual(await rooms(b.token), odd.slice(1));
  const v = await srv.rest('POST', 'users/calls/validateCall', { token: a.token, body: { roomId: '__proto__' } });
  assert.deepEqual([v.status, v.json.message], [400, 'Call not found']);
  assert.equal(({}).polluted, undefined);
  assert.equal((await srv.rest('GET', 'users/callLogs?page=1&size=5', { token: a.token })).status, 200);
});

test('real HTTP statuses whatever "errorsAsHttpStatus"; the token rules of every endpoint; renewal by "login"', async () => {
  const { a } = await users('a');
  const requests = [
    ['GET', 'users/callLogs?page=1&size=20', undefined],
    ['POST', 'users/callLogs', { callLogs: [] }],
    ['DELETE', 'users/callLogs', { roomId: ['x'] }],
    ['PUT', 'users/device', { deviceType: 'ios', deviceToken: '', voipDeviceToken: '', deviceOsVersion: '17.0', deviceId: 'abcd1234', pushServerType: 'apns' }],
    ['POST', 'users/calls/validateCall', { roomId: 'no such room' }],
  ];
  for (const errorsAsHttpStatus of [false, true]) {
    await srv.control('POST', '/control/config', { errorsAsHttpStatus });
    for (const [method, p, body] of requests) {
      const ok = await srv.rest(method, p, { token: a.token, body });
      const expect = p === 'users/calls/validateCall' ? 400 : 200;
      assert.deepEqual([ok.status, ok.json.status, typeof ok.json.message], [expect, expect, 'string'], `${method} ${p}`);
      assert.match(ok.headers['content-type'], /^application\/json/);
      const refused = await srv.rest(method, p.replace('page=1', 'page=0'), { token: a.token, body: method === 'GET' ? undefined : { roomId: 5, callLogs: 5 } });
      assert.deepEqual([refused.status, refused.json.status], [400, 400], `${method} ${p} refused`);
    }
    // The link lookup keeps its envelope-only refusal.
    const link = await srv.rest('GET', 'users/calls/getRoomDetails?roomLink=nolink', { token: a.token });
    assert.deepEqual([link.status, link.json.status], [errorsAsHttpStatus ? 400 : 200, 400]);
  }
  await srv.control('POST', '/control/config', { errorsAsHttpStatus: false });
  const expired = (await srv.control('POST', `/control/users/${a.name}/token`, {})).token;
  await srv.control('POST', `/control/users/${a.name}/expire-token`, {});
  for (const [method, p, body] of requests) {
    for (const [name, token] of [['no token', undefined], ['unknown token', 'f'.repeat(40)], ['expired token', expired]]) {
      const r = await srv.rest(method, p, { token, body });
      assert.deepEqual([r.status, r.json], [401, { status: 401, message: 'Unauthorized' }], `${method} ${p}: ${name}`);
    }
  }
  await srv.control('POST', '/control/config', { unauthorizedAsEnvelope: true });
  const envelope = await srv.rest('GET', 'users/callLogs?page=1&size=20', { token: expired });
  assert.deepEqual([envelope.status, envelope.json.status], [200, 401]);
  await srv.control('POST', '/control/config', { unauthorizedAsEnvelope: false });
  const password = (await srv.control('GET', `/control/users/${a.name}`)).password;
  const login = await srv.rest('POST', 'login', { body: { username: a.name, password: S.loginRecord(password) } });
  assert.equal((await srv.rest('GET', 'users/callLogs?page=1&size=20', { token: login.json.data.token })).status, 200);
});

const device = (deviceId, extra = {}) => Object.assign({ deviceType: 'ios', deviceToken: '', voipDeviceToken: '', deviceOsVersion: '17.4', deviceId, pushServerType: 'apns' }, extra);

async function devices(user) {
  return (await srv.control('GET', `/control/users/${user}`)).devices;
}

test('device registrations: stored per device id with the sending token, replaced, moved, ended by logout', async () => {
  const { a, b } = await users('a', 'b');
  const put = (token, body) => srv.rest('PUT', 'users/device', { token, body });
  const bad = [
    ['a member missing', (() => { const d = device('dev1'); delete d.pushServerType; return d; })()],
    ['a member not text', device('dev1', { deviceToken: null })],
    ['a text over 512', device('dev1', { voipDeviceToken: 'v'.repeat(513) })],
    ['an empty deviceId', device('')],
    ['a deviceId over 64', device('d'.repeat(65))],
    ['a list', [device('dev1')]],
  ];
  for (const [name, body] of bad) {
    const r = await put(a.token, body);
    assert.deepEqual([r.status, r.json.status], [400, 400], name);
  }
  assert.deepEqual(await devices(a.name), []);
  assert.equal((await put(a.token, device('dev1', { deviceToken: 'push-a', voipDeviceToken: 'voip-a' }))).status, 200);
  assert.equal((await put(a.token, device('dev1', { deviceToken: 'push-a2', deviceOsVersion: '18' }))).status, 200);
  const [entry] = await devices(a.name);
  assert.deepEqual(
    [entry.deviceId, entry.deviceType, entry.deviceToken, entry.voipDeviceToken, entry.deviceOsVersion, entry.pushServerType, entry.restToken],
    ['dev1', 'ios', 'push-a2', '', '18', 'apns', a.token],
  );
  // A token registered anew leaves every other entry, also another user's.
  await put(a.token, device('dev2', { deviceToken: 'shared', voipDeviceToken: 'voip-shared' }));
  await put(b.token, device('devb', { deviceToken: 'shared' }));
  assert.deepEqual((await devices(a.name)).map((d) => [d.deviceId, d.deviceToken, d.voipDeviceToken]), [['dev1', 'push-a2', ''], ['dev2', '', 'voip-shared']]);
  assert.deepEqual((await devices(b.name)).map((d) => [d.deviceId, d.deviceToken]), [['devb', 'shared']]);
  // Token expiry leaves the registrations; logout of the token that sent them ends them.
  await srv.control('POST', `/control/users/${b.name}/expire-token`, {});
  assert.equal((await devices(b.name))[0].deviceToken, 'shared');
  const other = (await srv.control('POST', `/control/users/${a.name}/token`, {})).token;
  await put(other, device('dev3', { deviceToken: 'kept' }));
  assert.equal((await srv.rest('GET', 'logout', { token: a.token })).status, 200);
  assert.deepEqual((await devices(a.name)).map((d) => [d.deviceId, d.deviceToken, d.voipDeviceToken]), [['dev1', '', ''], ['dev2', '', ''], ['dev3', 'kept', '']]);
});

test('"register" stores the registration\'s tokens; a forced registration drops its device\'s', async () => {
  const id = S.uniqueName('reg');
  const r = await srv.rest('POST', 'register', { body: S.registerData({ userIdentifier: id, deviceId: 'aaaa1111', deviceToken: 'rp', voipDeviceToken: null, deviceOsVersion: '17.1' }) });
  const token = S.openRegistrationAnswer(r.json.data).token;
  assert.deepEqual((await devices(id)).map((d) => [d.deviceId, d.deviceToken, d.voipDeviceToken, d.deviceOsVersion, d.pushServerType, d.restToken]), [['aaaa1111', 'rp', '', '17.1', 'apns', token]]);
  await srv.control('POST', '/control/config', { deviceLimit: 1 });
  try {
    await srv.rest('POST', 'register', { body: S.registerData({ userIdentifier: id, deviceId: 'bbbb2222', voipDeviceToken: 'rv', forceRegister: true }) });
  } finally {
    await srv.control('POST', '/control/config', { deviceLimit: 0 });
  }
  assert.deepEqual((await devices(id)).map((d) => [d.deviceId, d.deviceToken, d.voipDeviceToken]), [['bbbb2222', '', 'rv']]);
});

test('a restart keeps call logs and registrations, empties the outbox and queues nothing again', async () => {
  const run = S.newRunDir();
  let s = await S.startServer({ runDir: run });
  try {
    const a = (await s.user('ra')).token;
    await s.user('rb');
    await s.rest('POST', 'users/callLogs', { token: a, body: { callLogs: [rec('kept', 'ra', 'rb')] } });
    await s.rest('DELETE', 'users/callLogs', { token: a, body: { roomId: ['gone'] } });
    await s.rest('PUT', 'users/device', { token: a, body: device('d1', { deviceToken: 'tok-ra' }) });
    await s.control('POST', '/control/messages', { rows: [{ kind: 'chat', id: 'm1', from: 'rb@localhost', to: 'ra@localhost', content: { message: 'hi' }, offline: ['ra@localhost'] }] });
    assert.equal((await s.control('GET', '/control/calls/pushes?token=tok-ra')).pushes.length, 1);
    await s.stop();
    s = await S.startServer({ runDir: run });
    assert.deepEqual((await s.control('GET', '/control/calls/pushes')).pushes, []);
    const r = await s.rest('GET', 'users/callLogs?page=1&size=20', { token: a });
    assert.deepEqual(r.json.data.callLogs.map((l) => l.roomId), ['kept']);
    await s.rest('POST', 'users/callLogs', { token: (await s.user('rb')).token, body: { callLogs: [rec('gone', 'rb', 'ra')] } });
    assert.deepEqual((await s.rest('GET', 'users/callLogs?page=1&size=20', { token: a })).json.data.callLogs.map((l) => l.roomId), ['kept']);
    assert.equal((await s.control('GET', '/control/users/ra')).devices[0].deviceToken, 'tok-ra');
    assert.deepEqual((await s.control('GET', '/control/calls/pushes')).pushes, []);
  } finally {
    await s.stop();
    S.removeRunDir(run);
  }
});
