'use strict';
// The web-login socket, with the npm socket.io client over WebSocket: "id", "qrlogin",
// "loginStatus", and the web session it records.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { io } = require('socket.io-client');
const S = require('./support');

let srv;
before(async () => { srv = await S.startServer(); });
after(async () => { await srv.stop(); });

function connect(server = srv) {
  const socket = io(server.urls.socketUrl, { transports: ['websocket'], forceNew: true, reconnection: false, ca: server.ca });
  const id = new Promise((resolve, reject) => {
    socket.once('id', resolve);
    socket.once('connect_error', reject);
  });
  return { socket, id };
}

function qrLogin(socket, credentials, publicKey) {
  const c = S.opensslEncipher(encodeURIComponent(JSON.stringify(credentials)), S.M3, S.KEYS.messageIV);
  const status = new Promise((resolve) => socket.once('loginStatus', (...a) => resolve(a)));
  socket.emit('qrlogin', JSON.stringify({ id: c, public_key: publicKey }, null, 2));
  return status;
}

test('qrlogin: 200 for the account\'s credentials on its own socket, 401 otherwise', async () => {
  const name = S.uniqueName('web');
  const { password } = await srv.user(name);
  const cases = [
    { name: 'right', cred: (id) => ({ username: name, password, socketId: id }), code: 200 },
    { name: 'wrong password', cred: (id) => ({ username: name, password: 'x', socketId: id }), code: 401 },
    { name: 'other socket id', cred: () => ({ username: name, password, socketId: 'someone-else' }), code: 401 },
    { name: 'unknown user', cred: (id) => ({ username: 'nobody-here', password, socketId: id }), code: 401 },
  ];
  for (const c of cases) {
    const { socket, id } = connect();
    try {
      const sid = await id;
      assert.equal(typeof sid, 'string');
      assert.equal(sid, socket.id, c.name);
      const [status] = await qrLogin(socket, c.cred(sid), `qr-${c.name}`);
      assert.equal(status.statusCode, c.code, c.name);
      assert.equal(status.public_key, `qr-${c.name}`, c.name);
      assert.equal(typeof status.message, 'string');
    } finally {
      socket.close();
    }
  }
  const sessions = (await srv.control('GET', '/control/web-sessions')).sessions.filter((s) => s.user === name);
  assert.deepEqual(sessions.map((s) => s.token), ['qr-right']);
});

test('malformed qrlogin arguments get a 401 and the socket server keeps serving', async () => {
  const { socket, id } = connect();
  try {
    await id;
    for (const args of [[], [42], ['not json'], ['{"id": 5}'], [{ id: 'x' }], ['{"id":"AAAA","public_key":"k"}']]) {
      const status = new Promise((resolve) => socket.once('loginStatus', resolve));
      socket.emit('qrlogin', ...args);
      assert.equal((await status).statusCode, 401, JSON.stringify(args));
    }
  } finally {
    socket.close();
  }
  const again = connect();
  assert.equal(typeof (await again.id), 'string');
  again.socket.close();
});

test('a web logout from the browser reaches the user over XMPP with the session token', async () => {
  const name = S.uniqueName('wlo');
  const { password } = await srv.user(name);
  const { socket, id } = connect();
  const sid = await id;
  await qrLogin(socket, { username: name, password, socketId: sid }, 'tok-1');
  socket.close();
  const r = await srv.control('POST', '/control/web-logout', { user: name, token: 'tok-1' });
  assert.equal(r.delivered, true);
  const ev = srv.xmpp.events[srv.xmpp.events.length - 1];
  assert.equal(ev.to, `${name}@${S.DOMAIN}`);
  assert.match(ev.xml, /<logout xmlns="jabber:iq:user_activities" socket_id="tok-1"\/>/);
  assert.deepEqual((await srv.control('GET', '/control/web-sessions')).sessions.filter((s) => s.user === name), []);
});

test('the socket on its own port', async () => {
  const s = await S.startServer({ extraArgs: ['--socket-port', '0'] });
  try {
    assert.notEqual(new URL(s.urls.socketUrl).port, new URL(s.urls.restBaseUrl).port);
    const { socket, id } = connect(s);
    assert.equal(typeof (await id), 'string');
    socket.close();
  } finally {
    await s.stop();
  }
});

test('a web logout asked for over XMPP ends the session and tells the user with its token', async () => {
  const name = S.uniqueName('wli');
  const { password } = await srv.user(name);
  const { socket, id } = connect();
  const sid = await id;
  await qrLogin(socket, { username: name, password, socketId: sid }, 'tok-2');
  socket.close();
  const before = srv.xmpp.events.length;
  const r = await srv.control('POST', '/internal/web-logout', { user: name, socketId: 'tok-2' });
  assert.deepEqual(r, { ended: 1, delivered: true });
  const told = srv.xmpp.events.slice(before);
  assert.equal(told.length, 1);
  assert.equal(told[0].to, `${name}@${S.DOMAIN}`);
  assert.match(told[0].xml, /<logout xmlns="jabber:iq:user_activities" socket_id="tok-2"\/>/);
  assert.deepEqual((await srv.control('GET', '/control/web-sessions')).sessions.filter((s) => s.user === name), []);
  // A token without a session is still told (the device's list may be older than the server's).
  const again = await srv.control('POST', '/internal/web-logout', { user: name, socketId: 'tok-gone' });
  assert.deepEqual(again, { ended: 0, delivered: true });
});
