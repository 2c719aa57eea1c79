'use strict';
// Registration, login, tokens and the other account endpoints: request -> HTTP status and
// envelope, enciphered members read back with the openssl command.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const S = require('./support');

let srv;
before(async () => { srv = await S.startServer(); });
after(async () => { await srv.stop(); });

test('registration answers the enciphered credentials and config, and the account logs in', async () => {
  const id = S.uniqueName('reg');
  const number = S.uniqueNumber();
  const r = await srv.rest('POST', 'register', { body: S.registerData({ userIdentifier: ` ${id.toUpperCase()} `, mobileNumber: `+${number}` }) });
  assert.equal(r.status, 200);
  assert.equal(r.json.status, 200);
  assert.equal(typeof r.json.message, 'string');
  const a = S.openRegistrationAnswer(r.json.data);
  assert.equal(a.username, id);
  assert.match(a.password, /^\S{8,}$/);
  assert.deepEqual(Object.keys(a.config).sort(), ['callRoutingServer', 'iv', 'ivProfile', 'signalServerDomain', 'stuns', 'turns', 'xmppDomain', 'xmppPort']);
  assert.equal(a.config.xmppDomain, S.DOMAIN);
  assert.equal(a.config.xmppPort, 5222);
  assert.equal(a.config.iv, S.KEYS.messageIV);
  assert.equal(a.config.ivProfile, S.KEYS.profileIV);
  assert.equal(a.config.signalServerDomain, srv.urls.socketUrl);
  // The registration token works at once; so does a login with the login record.
  assert.equal((await srv.rest('GET', 'users/getMetaData', { token: a.token })).json.status, 200);
  const login = await srv.rest('POST', 'login', { body: { username: id, password: S.loginRecord(a.password) }, pretty: true });
  assert.equal(login.status, 200);
  assert.equal(login.json.status, 200);
  assert.equal(typeof login.json.data.token, 'string');
  // The account is in the one store the XMPP side reads, with the registration vCard.
  const users = JSON.parse(fs.readFileSync(path.join(srv.run, 'users.json'), 'utf8')).users;
  assert.equal(users[id].password, a.password);
  assert.equal(users[id].mobileNumber, number);
  assert.equal(S.openProfile(id, users[id].vcard.mobileNumber), number);
  assert.equal(fs.statSync(path.join(srv.run, 'users.json')).mode & 0o777, 0o600);
  // A second device gets the same credentials and a new token.
  const again = S.openRegistrationAnswer((await srv.rest('POST', 'register', { body: S.registerData({ userIdentifier: id }) })).json.data);
  assert.equal(again.password, a.password);
  assert.notEqual(again.token, a.token);
});

test('registration refusals', async () => {
  const cases = [
    { name: 'no registerData', body: {}, status: 400 },
    { name: 'registerData not enciphered with the run key', body: { registerData: S.opensslEncipher('{"userIdentifier":"x"}', 'other', S.KEYS.messageIV) }, status: 400 },
    { name: 'not Base64', body: { registerData: '%%%' }, status: 400 },
    { name: 'identifier with a JID separator', body: S.registerData({ userIdentifier: 'a@b' }), status: 400 },
    { name: 'empty identifier', body: S.registerData({ userIdentifier: '   ' }), status: 400 },
  ];
  for (const c of cases) {
    const r = await srv.rest('POST', 'register', { body: c.body });
    assert.equal(r.status, 200, c.name);
    assert.equal(r.json.status, c.status, c.name);
    assert.equal(r.json.data, undefined, c.name);
  }
});

test('device limit: refused past it, a forced registration drops the oldest device', async () => {
  const id = S.uniqueName('dev');
  await srv.control('POST', '/control/config', { deviceLimit: 1 });
  try {
    const first = S.openRegistrationAnswer((await srv.rest('POST', 'register', { body: S.registerData({ userIdentifier: id, deviceId: 'aaaa1111' }) })).json.data);
    const refused = await srv.rest('POST', 'register', { body: S.registerData({ userIdentifier: id, deviceId: 'bbbb2222' }) });
    assert.deepEqual(refused.json, { status: 403, message: 'You have reached maximum sessions allowed.' });
    const forced = await srv.rest('POST', 'register', { body: S.registerData({ userIdentifier: id, deviceId: 'bbbb2222', forceRegister: true }) });
    assert.equal(forced.json.status, 200);
    assert.equal((await srv.rest('GET', 'users/getMetaData', { token: first.token })).status, 401);
    // The same device registering again is no new device.
    assert.equal((await srv.rest('POST', 'register', { body: S.registerData({ userIdentifier: id, deviceId: 'bbbb2222' }) })).json.status, 200);
  } finally {
    await srv.control('POST', '/control/config', { deviceLimit: 0 });
  }
  const blocked = S.uniqueName('blk');
  await srv.user(blocked);
  await srv.control('POST', `/control/users/${blocked}/registration-blocked`, { blocked: true });
  assert.deepEqual((await srv.rest('POST', 'register', { body: S.registerData({ userIdentifier: blocked }) })).json, { status: 403, message: 'User blocked' });
});

test('login: record, plain password, refusals', async () => {
  const id = S.uniqueName('log');
  await srv.user(id, { password: 'pw-1' });
  const cases = [
    { name: 'login record', body: { username: id, password: S.loginRecord('pw-1') }, http: 200 },
    { name: 'plain password (no key material)', body: { username: id, password: 'pw-1' }, http: 200 },
    { name: 'wrong password in the record', body: { username: id, password: S.loginRecord('nope') }, http: 401 },
    { name: 'wrong plain password', body: { username: id, password: 'nope' }, http: 401 },
    { name: 'unknown user', body: { username: 'nobody-here', password: 'pw-1' }, http: 401 },
    { name: 'password not a text', body: { username: id, password: 12 }, http: 401 },
    { name: 'no body', body: undefined, http: 401 },
  ];
  for (const c of cases) {
    const r = await srv.rest('POST', 'login', { body: c.body, pretty: true, token: 'stale-token-is-ignored' });
    assert.equal(r.status, c.http, c.name);
    assert.equal(r.json.status, c.http, c.name);
    if (c.http === 200) assert.equal(typeof r.json.data.token, 'string', c.name);
    else assert.deepEqual(r.json, { status: 401, message: 'Invalid username or password' }, c.name);
  }
});

test('tokens: missing, unknown, with a scheme word, expired -> 401; login renews; logout ends the token', async () => {
  const id = S.uniqueName('tok');
  const { token, password } = await srv.user(id);
  for (const [name, t] of [['missing', undefined], ['unknown', 'f'.repeat(40)], ['scheme word', `Bearer ${token}`], ['empty', '']]) {
    const r = await srv.rest('GET', 'users/getMetaData', { token: t });
    assert.equal(r.status, 401, name);
    assert.deepEqual(r.json, { status: 401, message: 'Unauthorized' }, name);
  }
  assert.equal((await srv.rest('GET', 'users/getMetaData', { token })).status, 200);
  await srv.control('POST', `/control/users/${id}/expire-token`);
  assert.equal((await srv.rest('GET', 'users/getMetaData', { token })).status, 401);
  const renewed = (await srv.rest('POST', 'login', { body: { username: id, password: S.loginRecord(password) }, pretty: true })).json.data.token;
  assert.equal((await srv.rest('GET', 'users/getMetaData', { token: renewed })).json.status, 200);
  // A second login does not end the first token.
  const other = (await srv.rest('POST', 'login', { body: { username: id, password } })).json.data.token;
  assert.equal((await srv.rest('GET', 'users/getMetaData', { token: renewed })).status, 200);
  const out = await srv.rest('GET', 'logout', { token: other });
  assert.equal(out.json.status, 200);
  assert.equal((await srv.rest('GET', 'users/getMetaData', { token: other })).status, 401);
  assert.equal((await srv.rest('GET', 'users/getMetaData', { token: renewed })).status, 200);
  // The control switches the refusal to an envelope inside a 200.
  await srv.control('POST', '/control/config', { unauthorizedAsEnvelope: true });
  try {
    const r = await srv.rest('GET', 'users/getMetaData', { token: other });
    assert.equal(r.status, 200);
    assert.equal(r.json.status, 401);
  } finally {
    await srv.control('POST', '/control/config', { unauthorizedAsEnvelope: false });
  }
});

test('every data endpoint refuses a call without a token', async () => {
  const endpoints = [
    ['GET', 'logout'], ['GET', 'users/getMetaData'], ['PUT', 'users/updateMetaData'], ['POST', 'users/deleteMyAccount'],
    ['POST', 'moderation/feedback'], ['POST', 'moderation/report'], ['POST', 'contacts/syncContactsNew'],
    ['GET', 'contacts/userList?page=1&size=10&name='], ['GET', 'chat/history?chatType=singlechat&participant=x&messageId=&direction=backward&size=5'],
    ['GET', 'chat/recent?page=1&size=10'], ['DELETE', 'media/'], ['PUT', 'users/delivered'], ['POST', 'media/forward'],
    ['POST', 'media/'], ['GET', 'media/0123456789abcdef0123456789abcdef.jpg'],
  ];
  for (const [method, p] of endpoints) {
    const r = await srv.rest(method, p, { body: method === 'GET' ? undefined : {} });
    assert.equal(r.status, 401, `${method} ${p}`);
    assert.equal(r.json.status, 401, `${method} ${p}`);
  }
});

test('otp, metadata, feedback and report: successes and refusals', async () => {
  const id = S.uniqueName('meta');
  const { token } = await srv.user(id, { metaData: { team: 'a' } });
  const cases = [
    ['GET', 'requestotp', { mobileNumber: '4471234' }, 200, undefined],
    ['GET', 'requestotp', { mobileNumber: '' }, 400, undefined],
    ['GET', 'users/getMetaData', undefined, 200, { metaData: { team: 'a' } }],
    ['PUT', 'users/updateMetaData', { role: 'x', team: 'b' }, 200, { metaData: { team: 'b', role: 'x' } }],
    ['PUT', 'users/updateMetaData', {}, 200, { metaData: { team: 'b', role: 'x' } }],
    ['PUT', 'users/updateMetaData', { bad: { nested: 1 } }, 400, undefined],
    ['PUT', 'users/updateMetaData', [1, 2], 400, undefined],
    ['POST', 'moderation/feedback', { title: 'T', description: 'D' }, 200, undefined],
    ['POST', 'moderation/feedback', { title: '', description: 'D' }, 400, undefined],
    ['POST', 'moderation/report', { from: id, to: `bob@${S.DOMAIN}`, chatType: 'chat', data: JSON.stringify([{ msgId: 'm', message: 'x', msgType: 'text', filename: '', timestamp: '1', publisherId: 'bob' }]) }, 200, undefined],
    ['POST', 'moderation/report', { from: id, to: 'bob', chatType: 'chat', data: [{ msgId: 'm' }] }, 400, undefined],
    ['POST', 'moderation/report', { from: id, to: 'bob', chatType: 'chat', data: 'not json' }, 400, undefined],
    ['POST', 'moderation/report', { from: 'someoneelse', to: 'bob', chatType: 'chat', data: '[]' }, 403, undefined],
    ['POST', 'users/deleteMyAccount', { reason: '', feedback: '' }, 400, undefined],
  ];
  for (const [method, p, body, status, data] of cases) {
    const r = await srv.rest(method, p, { body, token });
    const label = `${method} ${p} ${JSON.stringify(body)}`;
    assert.equal(r.status, 200, label);
    assert.equal(r.json.status, status, label);
    assert.equal(typeof r.json.message, 'string', label);
    if (data !== undefined) assert.deepEqual(r.json.data, data, label);
  }
  // The control switches application errors to "HTTP status = envelope status".
  await srv.control('POST', '/control/config', { errorsAsHttpStatus: true });
  try {
    const r = await srv.rest('POST', 'moderation/feedback', { body: {}, token });
    assert.equal(r.status, 400);
    assert.equal(r.json.status, 400);
  } finally {
    await srv.control('POST', '/control/config', { errorsAsHttpStatus: false });
  }
});

test('account deletion: tokens end, login refused, the XMPP side and the people concerned are told', async () => {
  const gone = S.uniqueNumber();
  const friend = S.uniqueName('frd');
  const holder = S.uniqueName('hld');
  const { token } = await srv.user(gone, { mobileNumber: gone });
  await srv.user(friend, { friends: [gone] });
  await srv.user(holder);
  const h = await srv.control('GET', `/control/users/${holder}`);
  const ht = (await srv.control('POST', `/control/users/${holder}/token`)).token;
  await srv.rest('POST', 'contacts/syncContactsNew', { token: ht, body: { addContacts: [{ name: 'G', mobileNumber: `+${gone}` }], deleteContacts: [], forceDelete: true, contactPermission: true } });
  assert.equal(h.username, holder);
  const seen = srv.xmpp.events.length;
  const r = await srv.rest('POST', 'users/deleteMyAccount', { token, body: { reason: 'leaving', feedback: '' } });
  assert.equal(r.json.status, 200);
  assert.equal((await srv.rest('GET', 'users/getMetaData', { token })).status, 401);
  assert.equal((await srv.rest('POST', 'login', { body: { username: gone, password: 'x' } })).status, 401);
  assert.ok(srv.xmpp.requests.some((q) => q.path === '/account-deleted' && q.body.user === gone));
  const told = srv.xmpp.events.slice(seen).filter((e) => e.xml.includes('user_deleted') && e.xml.includes(`user="${gone}@${S.DOMAIN}"`)).map((e) => e.to).sort();
  assert.deepEqual(told, [`${friend}@${S.DOMAIN}`, `${holder}@${S.DOMAIN}`].sort());
  assert.deepEqual((await srv.control('GET', `/control/users/${friend}`)).friends, []);
  assert.equal((await srv.control('GET', `/control/users/${gone}`)).deleted, true);
});

test('accounts written into users.json before the start (a password only) are served whole', async () => {
  const run = S.newRunDir();
  fs.writeFileSync(path.join(run, 'users.json'), JSON.stringify({ version: 1, users: { early: { password: 'pw', friends: ['other'] }, broken: 'x' } }));
  const s = await S.startServer({ runDir: run });
  try {
    const token = (await s.rest('POST', 'login', { body: { username: 'early', password: S.loginRecord('pw') } })).json.data.token;
    const cases = [
      ['GET', 'users/getMetaData', undefined, { metaData: {} }],
      ['DELETE', 'media/', { status: 'profile' }, undefined],
      ['GET', 'chat/recent?page=1&size=5', undefined, { chatList: [], totalPages: 0, totalRecords: 0 }],
    ];
    for (const [method, p, body, data] of cases) {
      const r = await s.rest(method, p, { token, body });
      assert.equal(r.json.status, 200, p);
      if (data) assert.deepEqual(r.json.data, data, p);
    }
    const users = JSON.parse(fs.readFileSync(path.join(run, 'users.json'), 'utf8')).users;
    assert.deepEqual(Object.keys(users), ['early']);
    assert.deepEqual(users.early.friends, ['other']);
    assert.equal(users.early.password, 'pw');
    assert.equal(S.openProfile('early', users.early.vcard.mobileNumber), 'early');
  } finally {
    await s.stop();
    S.removeRunDir(run);
  }
});

test('a restart with the same run folder keeps accounts and tokens', async () => {
  const run = S.newRunDir();
  let s = await S.startServer({ runDir: run });
  const id = S.uniqueName('rst');
  const a = S.openRegistrationAnswer((await s.rest('POST', 'register', { body: S.registerData({ userIdentifier: id }) })).json.data);
  await s.stop();
  s = await S.startServer({ runDir: run });
  try {
    assert.equal((await s.rest('GET', 'users/getMetaData', { token: a.token })).json.status, 200);
    assert.equal((await s.rest('POST', 'login', { body: { username: id, password: S.loginRecord(a.password) } })).status, 200);
  } finally {
    await s.stop();
    S.removeRunDir(run);
  }
});
