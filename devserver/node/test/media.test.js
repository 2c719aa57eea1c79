'use strict';
// Media transfer, with curl as the client: multipart upload, download with Range, forwarding and
// deletion.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const S = require('./support');

let srv;
let tmp;
before(async () => {
  srv = await S.startServer();
  tmp = fs.mkdtempSync(path.join(srv.run, 'files-'));
});
after(async () => { await srv.stop(); });

// curl -> {status, body: Buffer, headers: text}
function curl(args) {
  const headersFile = path.join(tmp, `h-${crypto.randomBytes(4).toString('hex')}`);
  const body = execFileSync('curl', ['-sS', '--cacert', path.join(srv.run, 'tls', 'ca.pem'), '-D', headersFile, ...args], { maxBuffer: 64 << 20 });
  const headers = fs.readFileSync(headersFile, 'utf8');
  const status = Number(/^HTTP\/\S+ (\d+)/m.exec(headers.trim().split(/\r?\n\r?\n/).pop())[1]);
  return { status, body, headers, json: (() => { try { return JSON.parse(body.toString('utf8')); } catch (_) { return null; } })() };
}

function upload(token, file, fields, extraHeaders = []) {
  const args = ['-X', 'POST', '-H', `Authorization: ${token}`, ...extraHeaders];
  for (const [k, v] of Object.entries(fields)) args.push('-F', `${k}=${v}`);
  if (file) args.push('-F', `file=@${file.path};filename=${file.name};type=${file.type}`);
  args.push(srv.urls.restBaseUrl + 'media/');
  return curl(args);
}

function download(token, fileToken, extra = []) {
  return curl(['-H', `Authorization: ${token}`, '-H', 'messageID: m1', ...extra, srv.urls.restBaseUrl + 'media/' + fileToken]);
}

test('chat media upload then download gives the bytes and type back, with one Range honoured', async () => {
  const { token } = await srv.user(S.uniqueName('up'));
  const bytes = crypto.randomBytes(300000);
  const f = path.join(tmp, 'photo.jpg');
  fs.writeFileSync(f, bytes);
  const mid = crypto.randomBytes(16).toString('hex');
  const up = upload(token, { path: f, name: 'photo.jpg', type: 'image/jpeg' }, { type: 'chat', toUser: 'bob', messageId: mid }, ['-H', `messageID: ${mid}`]);
  assert.equal(up.status, 200);
  assert.equal(up.json.status, 200);
  const ft = up.json.data.fileToken;
  assert.match(ft, /^[0-9a-f]{32}\.jpg$/);
  const whole = download(token, ft);
  assert.equal(whole.status, 200);
  assert.match(whole.headers, /content-type: image\/jpeg/i);
  assert.ok(whole.body.equals(bytes));
  const cases = [
    { range: 'bytes=0-99', status: 206, from: 0, to: 100 },
    { range: 'bytes=299990-', status: 206, from: 299990, to: 300000 },
    { range: 'bytes=-10', status: 206, from: 299990, to: 300000 },
    { range: 'bytes=100-999999999', status: 206, from: 100, to: 300000 },
    { range: 'bytes=300000-', status: 416 },
    { range: 'bytes=50-10', status: 416 },
  ];
  for (const c of cases) {
    const r = download(token, ft, ['-H', `Range: ${c.range}`]);
    assert.equal(r.status, c.status, c.range);
    if (c.status === 206) {
      assert.ok(r.body.equals(bytes.subarray(c.from, c.to)), c.range);
      assert.match(r.headers, new RegExp(`content-range: bytes ${c.from}-${c.to - 1}/300000`, 'i'), c.range);
    } else assert.match(r.headers, /content-range: bytes \*\/300000/i, c.range);
  }
  // curl resuming a cut download ends with the whole file.
  const partial = path.join(tmp, 'partial.jpg');
  fs.writeFileSync(partial, bytes.subarray(0, 1234));
  execFileSync('curl', ['-sS', '--cacert', path.join(srv.run, 'tls', 'ca.pem'), '-H', `Authorization: ${token}`, '-C', '-', '-o', partial, srv.urls.restBaseUrl + 'media/' + ft]);
  assert.ok(fs.readFileSync(partial).equals(bytes));
  // The upload was recorded with its parts.
  const rec = (await srv.control('GET', '/control/received?endpoint=media/')).requests.pop();
  assert.equal(rec.headers.messageid, mid);
  assert.deepEqual(rec.parts.find((p) => p.name === 'file'), { name: 'file', fileName: 'photo.jpg', contentType: 'image/jpeg', size: 300000 });
  assert.equal(rec.parts.find((p) => p.name === 'toUser').value, 'bob');
});

test('upload and download refusals', async () => {
  const { token } = await srv.user(S.uniqueName('ur'));
  const f = path.join(tmp, 'a.txt');
  fs.writeFileSync(f, 'hello');
  const noFile = upload(token, null, { type: 'chat', toUser: 'bob', messageId: 'x', file: 'a.txt' });
  assert.deepEqual([noFile.status, noFile.json], [200, { status: 400, message: 'File is required' }]);
  assert.equal(upload('bad-token', { path: f, name: 'a.txt', type: 'text/plain' }, { type: 'chat' }).status, 401);
  await srv.control('POST', '/control/config', { uploadLimit: 3 });
  try {
    const big = upload(token, { path: f, name: 'a.txt', type: 'text/plain' }, { type: 'chat' });
    assert.equal(big.json.status, 413);
  } finally {
    await srv.control('POST', '/control/config', { uploadLimit: 0 });
  }
  const unknown = download(token, 'ffffffffffffffffffffffffffffffff.jpg');
  assert.deepEqual([unknown.status, unknown.json], [200, { status: 204, message: 'File not available' }]);
  assert.match(unknown.headers, /content-type: application\/json/i);
  assert.equal(download('bad-token', 'ffffffffffffffffffffffffffffffff.jpg').status, 401);
  // No temporary file is left in the media folder by the refused uploads.
  assert.deepEqual(fs.readdirSync(path.join(srv.run, 'media')).filter((n) => n.startsWith('.')), []);
});

test('profile upload gives a thumbnail token and sets the image; DELETE media/ "profile" clears it', async () => {
  const id = S.uniqueName('pro');
  const { token } = await srv.user(id);
  const f = path.join(tmp, 'me.png');
  fs.writeFileSync(f, crypto.randomBytes(1000));
  const up = upload(token, { path: f, name: 'me.png', type: 'image/png' }, { type: 'profile', toUser: id, messageId: '' });
  assert.equal(up.json.status, 200);
  const { fileToken, fileTokenThumb } = up.json.data;
  assert.match(fileTokenThumb, /^[0-9a-f]{32}\.png$/);
  assert.notEqual(fileToken, fileTokenThumb);
  assert.equal((await srv.control('GET', `/control/users/${id}`)).profile.image, fileToken);
  // Any authenticated user may fetch it (members fetch a group image).
  const other = await srv.user(S.uniqueName('oth'));
  assert.ok(download(other.token, fileTokenThumb).body.equals(fs.readFileSync(f)));
  const del = await srv.rest('DELETE', 'media/', { token, body: { status: 'profile' } });
  assert.deepEqual(del.json, { status: 200, message: 'Profile image removed' });
  assert.equal((await srv.control('GET', `/control/users/${id}`)).profile.image, '');
});

test('forward copies files under new tokens; deleteForEveryone removes only the caller\'s own files', async () => {
  const { token } = await srv.user(S.uniqueName('fw'));
  const other = await srv.user(S.uniqueName('fo'));
  const src = (await srv.control('POST', '/control/media', { owner: 'someone', fileName: 'doc.pdf', contentType: 'application/pdf', base64: Buffer.from('PDFDATA').toString('base64') })).fileToken;
  const r = await srv.rest('POST', 'media/forward', { token, body: { medias: [
    { type: 'chat', toUser: 'bob', messageId: 'n1', fileToken: src },
    { type: 'groupchat', toUser: 'g1', messageId: 'n2', fileToken: '' },
    { type: 'chat', toUser: 'bob', messageId: 'n3', fileToken: 'unknown.pdf' },
  ] } });
  assert.equal(r.json.status, 200);
  assert.deepEqual(Object.keys(r.json.data), ['n1']);
  const copy = r.json.data.n1;
  assert.match(copy, /^[0-9a-f]{32}\.pdf$/);
  assert.equal(download(token, copy).body.toString(), 'PDFDATA');
  // The other user cannot delete the forwarder's copy; the forwarder can.
  await srv.rest('DELETE', 'media/', { token: other.token, body: { status: 'deleteForEveryone', fileTokens: [copy] } });
  assert.equal(download(token, copy).body.toString(), 'PDFDATA');
  const del = await srv.rest('DELETE', 'media/', { token, body: { status: 'deleteForEveryone', fileTokens: [copy] } });
  assert.equal(del.json.status, 200);
  assert.equal(download(token, copy).json.status, 204);
  assert.equal(download(token, src).body.toString(), 'PDFDATA');
  assert.equal((await srv.rest('DELETE', 'media/', { token, body: { status: 'deleteForMe', fileTokens: [src] } })).json.status, 200);
  assert.equal(download(token, src).body.toString(), 'PDFDATA');
  assert.equal((await srv.rest('DELETE', 'media/', { token, body: { status: 'deleteForMe', fileTokens: 'x' } })).json.status, 400);
});

test('download faults: cut after some bytes, throttled', async () => {
  const { token } = await srv.user(S.uniqueName('df'));
  const bytes = crypto.randomBytes(20000);
  const ft = (await srv.control('POST', '/control/media', { owner: 'x', fileName: 'v.mp4', contentType: 'video/mp4', base64: bytes.toString('base64') })).fileToken;
  await srv.control('POST', '/control/fail', { endpoint: 'media/download', cutAfterBytes: 1000 });
  assert.throws(() => download(token, ft), (e) => e.status === 18); // curl: partial file
  await srv.control('POST', '/control/fail', { endpoint: 'media/download', bytesPerSecond: 100000 });
  const t0 = Date.now();
  const slow = download(token, ft);
  assert.ok(slow.body.equals(bytes));
  assert.ok(Date.now() - t0 >= 150);
});
