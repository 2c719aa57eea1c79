'use strict';
// The test controls (scripted faults, recorded requests, forwarding to the XMPP side, reset) and
// hostile clients on the public port.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const net = require('net');
const path = require('path');
const tls = require('tls');
const S = require('./support');

let srv;
before(async () => { srv = await S.startServer(); });
after(async () => { await srv.stop(); });

function restPort() {
  return Number(new URL(srv.urls.restBaseUrl).port);
}

test('both servers listen on the loopback address only, and the controls are not on the public port', async () => {
  assert.equal(new URL(srv.urls.restBaseUrl).hostname, '127.0.0.1');
  assert.equal(new URL(srv.urls.controlUrl).hostname, '127.0.0.1');
  assert.notEqual(new URL(srv.urls.controlUrl).port, new URL(srv.urls.restBaseUrl).port);
  const r = await srv.rest('POST', 'control/users', { body: { username: 'sneaky', token: true } });
  assert.equal(r.status, 404);
  assert.equal((await srv.rest('POST', 'login', { body: { username: 'sneaky', password: 'x' } })).status, 401);
});

test('scripted faults: status, HTTP status, body, count, then normal service', async () => {
  const { token } = await srv.user(S.uniqueName('flt'));
  const cases = [
    { fault: { endpoint: 'users/getMetaData', status: 500 }, http: 500, json: { status: 500, message: 'Injected failure' } },
    { fault: { endpoint: 'users/getMetaData', status: 807, httpStatus: 200, message: 'boom' }, http: 200, json: { status: 807, message: 'boom' } },
    { fault: { endpoint: 'GET users/getMetaData', status: 403, httpStatus: 200 }, http: 200, json: { status: 403, message: 'Injected failure' } },
    { fault: { endpoint: '/users/getMetaData', body: { status: '200' }, httpStatus: 200 }, http: 200, json: { status: '200' } },
    { fault: { endpoint: 'users/getMetaData', status: 401 }, http: 401, json: { status: 401, message: 'Injected failure' } },
  ];
  for (const c of cases) {
    await srv.control('POST', '/control/fail', c.fault);
    const r = await srv.rest('GET', 'users/getMetaData', { token });
    assert.equal(r.status, c.http, JSON.stringify(c.fault));
    assert.deepEqual(r.json, c.json, JSON.stringify(c.fault));
    assert.equal((await srv.rest('GET', 'users/getMetaData', { token })).json.status, 200, 'one fault, one request');
  }
  await srv.control('POST', '/control/fail', { endpoint: 'login', count: 2, status: 503 });
  assert.equal((await srv.rest('POST', 'login', { body: {} })).status, 503);
  assert.equal((await srv.rest('POST', 'login', { body: {} })).status, 503);
  assert.equal((await srv.rest('POST', 'login', { body: {} })).status, 401);
});

test('scripted faults: a stall delays the answer, a close drops the connection', async () => {
  const { token } = await srv.user(S.uniqueName('stl'));
  await srv.control('POST', '/control/fail', { endpoint: 'users/getMetaData', stallMs: 400 });
  const t0 = Date.now();
  const r = await srv.rest('GET', 'users/getMetaData', { token });
  assert.ok(Date.now() - t0 >= 380);
  assert.equal(r.json.status, 200);
  await srv.control('POST', '/control/fail', { endpoint: 'users/getMetaData', close: true });
  await assert.rejects(srv.rest('GET', 'users/getMetaData', { token }));
  assert.equal((await srv.rest('GET', 'users/getMetaData', { token })).json.status, 200);
});

test('recorded requests: method, path, query, masked token, parsed body; filtered by endpoint and since', async () => {
  const id = S.uniqueName('rec');
  const { token } = await srv.user(id);
  const since = (await srv.control('GET', '/control/received?since=999999999')).next;
  await srv.rest('GET', 'chat/recent?page=1&size=5', { token });
  await srv.rest('POST', 'moderation/feedback', { token, body: { title: 't', description: 'd' } });
  await srv.rest('POST', 'login', { body: { username: id, password: 'wrong' }, pretty: true });
  const all = (await srv.control('GET', `/control/received?since=${since}`)).requests;
  assert.deepEqual(all.map((r) => r.endpoint), ['chat/recent', 'moderation/feedback', 'login']);
  assert.equal(all[0].method, 'GET');
  assert.equal(all[0].query, 'page=1&size=5');
  assert.equal(all[0].headers.authorization, `<token of ${id}>`);
  assert.deepEqual(all[1].body, { title: 't', description: 'd' });
  assert.equal(all[2].headers.authorization, undefined);
  assert.equal(all[2].headers['content-type'], 'application/json');
  const only = (await srv.control('GET', `/control/received?since=${since}&endpoint=login`)).requests;
  assert.equal(only.length, 1);
});

test('XMPP controls are forwarded unchanged to the XMPP side', async () => {
  const r = await S.request(require('http'), new URL('/control/xmpp/drop?x=1', srv.urls.controlUrl), { method: 'POST', headers: { 'Content-Type': 'application/json' } }, Buffer.from('{"user":"alice"}'));
  assert.equal(r.status, 200);
  const last = srv.xmpp.requests[srv.xmpp.requests.length - 1];
  assert.deepEqual(last, { method: 'POST', path: '/drop', query: '?x=1', body: { user: 'alice' } });
});

test('control refusals answer an error and keep serving', async () => {
  const bad = [
    ['POST', '/control/users', '{"username":"Not Valid"}', 400],
    ['POST', '/control/users', '{bad json', 400],
    ['POST', '/control/fail', '{"status":500}', 400],
    ['POST', '/control/fail', '{"endpoint":"login","stallMs":-1}', 400],
    ['GET', '/control/users/nobody-at-all', '', 404],
    ['GET', '/control/nothing', '', 404],
  ];
  for (const [method, p, body, status] of bad) {
    const r = await S.request(require('http'), new URL(p, srv.urls.controlUrl), { method }, body ? Buffer.from(body) : null);
    assert.equal(r.status, status, `${method} ${p} ${body}`);
    assert.equal(typeof r.json.error, 'string');
  }
});

test('hostile requests get an error and the server keeps serving', async () => {
  const { token } = await srv.user(S.uniqueName('hst'));
  const cases = [
    { name: 'malformed JSON', method: 'PUT', p: 'users/updateMetaData', body: '{"a":', http: 400 },
    { name: 'JSON of the wrong shape', method: 'POST', p: 'contacts/syncContactsNew', body: '[1,2,3]', http: 200, status: 400 },
    { name: 'body past the limit', method: 'PUT', p: 'users/updateMetaData', body: Buffer.alloc(2 << 20, 0x20), http: 413 },
    { name: 'unknown path', method: 'GET', p: 'no/such/endpoint', http: 404 },
    { name: 'deeply nested JSON', method: 'POST', p: 'moderation/feedback', body: '['.repeat(200000) + ']'.repeat(200000), http: 200, status: 400 },
    { name: 'a prototype key in metadata', method: 'PUT', p: 'users/updateMetaData', body: '{"__proto__":"x"}', http: 200, status: 400 },
    { name: 'bad percent-encoding in the query', method: 'GET', p: 'chat/recent?page=%zz&size=%', http: 200, status: 200 },
    { name: 'multipart without boundary', method: 'POST', p: 'media/', body: 'x', headers: { 'Content-Type': 'multipart/form-data' }, http: 200, status: 400 },
    { name: 'multipart cut short', method: 'POST', p: 'media/', body: '--b\r\nContent-Disposition: form-data; name="file"; filename="a.txt"\r\n\r\nabc', headers: { 'Content-Type': 'multipart/form-data; boundary=b' }, http: 200, status: 400 },
    { name: 'path traversal in a download', method: 'GET', p: 'media/..%2f..%2fkeys.json', http: 200, status: 204 },
    { name: 'dot-file download', method: 'GET', p: 'media/.upload-x', http: 200, status: 204 },
  ];
  for (const c of cases) {
    const r = await srv.rest(c.method, c.p, { body: c.body, headers: c.headers, token });
    assert.equal(r.status, c.http, c.name);
    if (c.status !== undefined) assert.equal(r.json.status, c.status, c.name);
  }
  // Raw garbage, a half request and a TLS-less client on the TLS port.
  await new Promise((resolve) => {
    const sock = tls.connect({ port: restPort(), host: '127.0.0.1', ca: srv.ca, servername: 'localhost' }, () => sock.end('GARBAGE \x00\x01\r\n\r\n'));
    sock.on('data', () => {});
    sock.on('error', resolve);
    sock.on('close', resolve);
  });
  await new Promise((resolve) => {
    const sock = net.connect(restPort(), '127.0.0.1', () => sock.end('GET / HTTP/1.1\r\n\r\n'));
    sock.on('data', () => {});
    sock.on('error', resolve);
    sock.on('close', resolve);
  });
  assert.equal((await srv.rest('GET', 'users/getMetaData', { token })).json.status, 200);
  assert.equal((await srv.control('GET', '/control/received?endpoint=moderation/feedback')).requests.length > 0, true);
  assert.equal(srv.child.exitCode, null);
});

test('reset clears faults, records and configuration', async () => {
  const { token } = await srv.user(S.uniqueName('rs'));
  await srv.control('POST', '/control/fail', { endpoint: 'users/getMetaData', status: 500, count: 5 });
  await srv.control('POST', '/control/config', { errorsAsHttpStatus: true });
  await srv.control('POST', '/control/reset', {});
  assert.equal((await srv.control('GET', '/control/received')).requests.length, 0);
  assert.equal((await srv.rest('GET', 'users/getMetaData', { token })).json.status, 200);
  assert.equal((await srv.rest('POST', 'moderation/feedback', { token, body: {} })).status, 200);
});

test('a reset with "all" leaves no account, token, file, recorded message or call log', async () => {
  const s = await S.startServer();
  try {
    const a = await s.user('ra');
    await s.user('rb');
    await s.control('POST', '/control/messages', { rows: [{ kind: 'chat', id: 'r1', from: 'rb@localhost', to: 'ra@localhost', content: { message: 'hi' }, offline: ['ra@localhost'] }] });
    const file = (await s.control('POST', '/control/media', { owner: 'ra', fileName: 'a.txt', contentType: 'text/plain', base64: Buffer.from('A').toString('base64') })).fileToken;
    await s.control('POST', '/control/calls/logs', { uploader: 'ra', callLogs: [{ roomId: 'room1', callTime: 1, startTime: 1, endTime: 2, callState: 1, fromUser: 'ra', toUser: 'rb', callType: 'audio', callMode: 'onetoone', userList: '' }] });
    assert.equal((await s.rest('GET', 'chat/history?chatType=singlechat&participant=rb&size=10', { token: a.token })).json.data.chatList.length, 1);

    assert.deepEqual(await s.control('POST', '/control/reset', { all: true }), { reset: true });
    assert.equal(fs.readFileSync(path.join(s.run, 'messages.jsonl'), 'utf8'), '');
    assert.deepEqual(fs.readdirSync(path.join(s.run, 'media')), []);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(s.run, 'users.json'), 'utf8')).users, {});
    assert.equal((await s.rest('GET', 'chat/recent?page=1&size=5', { token: a.token })).status, 401);
    assert.deepEqual((await s.control('GET', '/control/calls/logs')).stored, []);

    // The same names again start from nothing; a line appended after the reset is read.
    const again = await s.user('ra');
    await s.user('rb');
    await s.control('POST', '/control/messages', { rows: [{ kind: 'chat', id: 'r2', from: 'rb@localhost', to: 'ra@localhost', content: { message: 'hi' }, offline: [] }] });
    const rows = (await s.rest('GET', 'chat/history?chatType=singlechat&participant=rb&size=10', { token: again.token })).json.data.chatList;
    assert.deepEqual(rows.map((r) => r.message_id), ['r2']);
    assert.equal((await s.rest('GET', `media/${file}`, { token: again.token })).json.status, 204);
  } finally {
    await s.stop();
  }
});

test('the server ends on SIGTERM and on the end of its standard input', async () => {
  for (const how of ['SIGTERM', 'stdin']) {
    const s = await S.startServer();
    const exited = new Promise((r) => s.child.once('exit', (code, signal) => r({ code, signal })));
    if (how === 'SIGTERM') s.child.kill('SIGTERM');
    else s.child.stdin.end();
    const r = await exited;
    assert.equal(r.code, 0, how);
    await s.stop();
  }
});

test('without the XMPP side the REST answers still come, and forwarded controls say 502', async () => {
  const s = await S.startServer({ xmppUrl: 'http://127.0.0.1:1' });
  try {
    const id = S.uniqueNumber();
    const holder = await s.user(S.uniqueNumber());
    await s.rest('POST', 'contacts/syncContactsNew', { token: holder.token, body: { addContacts: [{ name: 'N', mobileNumber: id }], deleteContacts: [], forceDelete: true, contactPermission: true } });
    const reg = await s.rest('POST', 'register', { body: S.registerData({ userIdentifier: id, mobileNumber: id }) });
    assert.equal(reg.json.status, 200);
    const { token } = S.openRegistrationAnswer(reg.json.data);
    assert.equal((await s.rest('GET', 'chat/recent?page=1&size=5', { token })).json.status, 200);
    assert.equal((await s.rest('POST', 'users/deleteMyAccount', { token, body: { reason: 'r', feedback: '' } })).json.status, 200);
    const r = await S.request(require('http'), new URL('/control/xmpp/drop', s.urls.controlUrl), { method: 'POST' }, Buffer.from('{"user":"x"}'));
    assert.equal(r.status, 502);
    assert.match(s.log(), /not delivered/);
  } finally {
    await s.stop();
  }
});
