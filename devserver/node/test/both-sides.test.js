'use strict';
// The two sides together, started by scripts/devserver: an account registered over REST logs in
// over XMPP with its login record, and a message sent over XMPP shows in the REST history. The
// XMPP client is the openssl command (StartTLS, then SASL PLAIN and stanzas written by hand).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const https = require('https');
const S = require('./support');

const ROOT = path.join(__dirname, '..', '..', '..');
const SCRIPT = path.join(ROOT, 'scripts', 'devserver');
const available = fs.existsSync(SCRIPT) && fs.existsSync(path.join(ROOT, 'devserver', 'prosody'));

let ds;
let info;
let keys;
before(async () => {
  if (!available) return;
  const run = S.newRunDir();
  fs.rmSync(path.join(run, 'keys.json'));
  fs.rmSync(path.join(run, 'tls'), { recursive: true });
  ds = spawn(SCRIPT, ['--run', run], { stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  ds.stderr.on('data', (d) => { log += d; });
  info = await new Promise((resolve, reject) => {
    readline.createInterface({ input: ds.stdout }).once('line', (l) => resolve(JSON.parse(l)));
    ds.once('exit', (code) => reject(new Error(`scripts/devserver exited with ${code}: ${log}`)));
  });
  keys = JSON.parse(fs.readFileSync(path.join(info.runDir, 'keys.json'), 'utf8'));
});
after(async () => {
  if (!ds) return;
  const exited = new Promise((r) => ds.once('exit', r));
  ds.stdin.end();
  await exited;
  S.removeRunDir(info.runDir);
});

function rest(method, p, body, token) {
  const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
  const headers = data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {};
  if (token) headers.Authorization = token;
  return S.request(https, new URL(p, info.restBaseUrl), { method, headers, ca: fs.readFileSync(info.caFile) }, data);
}

async function register(id) {
  const m3 = keys.loginKeyMaterial.repeat(3);
  const detail = { mobileNumber: '', deviceToken: '', deviceType: 'ios', deviceOsVersion: '17', mode: 1, userIdentifier: id, voipDeviceToken: null, deviceId: 'abcd1234', forceRegister: false, userType: null, pushServerType: 'apns', metaData: null };
  const r = await rest('POST', 'register', { registerData: S.opensslEncipher(JSON.stringify(detail), m3, keys.messageIV) });
  assert.equal(r.json.status, 200);
  return JSON.parse(S.opensslDecipher(r.json.data, m3, S.DEFAULT_IV));
}

function loginRecord(password) {
  return S.opensslEncipher(JSON.stringify({ password, currentTimestamp: Date.now() }), keys.loginKeyMaterial.repeat(3), keys.messageIV);
}

// An XMPP session through `openssl s_client -starttls xmpp`: send() writes, expect() waits until
// the text received so far matches.
function xmppSession(port) {
  const p = spawn('openssl', ['s_client', '-quiet', '-starttls', 'xmpp', '-xmpphost', info.domain, '-connect', `127.0.0.1:${port}`, '-CAfile', info.caFile, '-verify_return_error'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let text = '';
  let diagnostics = '';
  const waiters = [];
  // s_client takes input only once TLS is up: the first write waits for the certificate check.
  const verified = new Promise((resolve) => {
    p.stderr.on('data', (d) => {
      diagnostics += d;
      if (/depth=0[^\n]*\n\s*verify return:1/.test(diagnostics)) resolve();
    });
  });
  const check = () => {
    for (const w of waiters.slice()) {
      const m = w.re.exec(text);
      if (m) {
        waiters.splice(waiters.indexOf(w), 1);
        text = text.slice(m.index + m[0].length);
        w.resolve(m);
      }
    }
  };
  p.stdout.on('data', (d) => { text += d; check(); });
  p.on('exit', () => { for (const w of waiters.splice(0)) w.reject(new Error(`connection ended; last received: ${text.slice(-400)} ${diagnostics.slice(-400)}`)); });
  const open = `<?xml version='1.0'?><stream:stream to='${info.domain}' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>`;
  return {
    send: (s) => p.stdin.write(s),
    expect: (re) => new Promise((resolve, reject) => { waiters.push({ re, resolve, reject }); check(); }),
    open: () => verified.then(() => p.stdin.write(open)),
    // -quiet keeps s_client running past the end of its input: it is ended by a signal.
    close: () => new Promise((r) => {
      if (p.exitCode !== null || p.signalCode !== null) return r();
      p.once('exit', r);
      p.stdin.end('</stream:stream>');
      p.kill('SIGTERM');
    }),
  };
}

async function signIn(user, password) {
  const x = xmppSession(info.xmppPort);
  await x.open();
  await x.expect(/<\/stream:features>/);
  const plain = Buffer.from(`\0${user}\0${loginRecord(password)}`).toString('base64');
  x.send(`<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>${plain}</auth>`);
  const verdict = (await x.expect(/<(success|failure)[\s>/]/))[1];
  return { x, verdict };
}

test('an account registered over REST signs in over XMPP with its login record; a wrong one is refused', { skip: !available && 'scripts/devserver is not here' }, async () => {
  const id = S.uniqueName('both');
  const a = await register(id);
  assert.equal(a.config.xmppPort, info.xmppPort);
  assert.equal(a.config.xmppDomain, info.domain);
  const ok = await signIn(id, a.password);
  assert.equal(ok.verdict, 'success');
  await ok.x.close();
  const bad = await signIn(id, 'not-the-password');
  assert.equal(bad.verdict, 'failure');
  await bad.x.close();
});

test('a message sent over XMPP shows in both users\' REST history and recent chats', { skip: !available && 'scripts/devserver is not here' }, async () => {
  const from = S.uniqueName('snd');
  const to = S.uniqueName('rcv');
  const a = await register(from);
  const b = await register(to);
  const { x, verdict } = await signIn(from, a.password);
  assert.equal(verdict, 'success');
  await x.open();
  await x.expect(/<\/stream:features>/);
  x.send("<iq type='set' id='b1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>Mobile-abcd1234</resource></bind></iq>");
  await x.expect(/id=['"]b1['"]/);
  const mid = crypto.randomBytes(16).toString('hex');
  const body = S.opensslEncipher(encodeURIComponent(JSON.stringify({ message: 'over xmpp', message_type: 'text', nickName: '' })), mid, keys.messageIV);
  x.send(`<message type='chat' to='${to}@${info.domain}' id='${mid}'><chatcontent xmlns='urn:xmpp:content' message_type='text' broadcast_id='' broadcast_msgid=''/><body>${body}</body></message>`);
  await x.expect(new RegExp(`<acknowledge[^>]*id=['"]${mid}['"]`));
  await x.close();
  for (const [token, peer] of [[a.token, to], [b.token, from]]) {
    const h = await rest('GET', `chat/history?chatType=singlechat&participant=${peer}&messageId=&direction=backward&size=10`, undefined, token);
    assert.equal(h.json.status, 200);
    assert.deepEqual(h.json.data.chatList.map((r) => [r.message_id, r.from_user, r.to_user, r.message]), [[mid, from, to, 'over xmpp']]);
    assert.ok(h.json.data.chatList[0].epoch_timestamp > 1e15);
    const r = await rest('GET', 'chat/recent?page=1&size=10', undefined, token);
    assert.deepEqual(r.json.data.chatList.map((c) => [c.participant, c.message_id]), [[peer, mid]]);
  }
});
