'use strict';
// Starts the REST side in a fresh run folder (keys, a CA and a certificate made with the openssl
// command) next to a small recorder that stands in for the XMPP side's control URL, and offers
// clients for both ports. The oracles for enciphered members are the openssl command and curl,
// not the server's own cipher code.
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const https = require('https');
const os = require('os');
const path = require('path');
const crypto = require('crypto');
const readline = require('readline');

const SERVER = path.join(__dirname, '..', 'server.js');
const KEYS = { messageIV: '0123456789abcdef', profileIV: 'fedcba9876543210', loginKeyMaterial: 'test key material', translationKey: 'tkey' };
const DEFAULT_IV = '7be3a94d01f8c62e';
const DOMAIN = 'localhost';

function makeCertificates(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const run = (args) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca-key.pem', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Devserver Test CA']);
  run(['req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'rest-key.pem', '-out', 'rest.csr', '-subj', '/CN=127.0.0.1']);
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
  run(['x509', '-req', '-in', 'rest.csr', '-CA', 'ca.pem', '-CAkey', 'ca-key.pem', '-CAcreateserial', '-out', 'rest-cert.pem', '-days', '2', '-extfile', 'ext.cnf']);
}

function newRunDir() {
  const base = process.env.QOR_TEST_TMP || os.tmpdir();
  fs.mkdirSync(base, { recursive: true });
  const dir = fs.mkdtempSync(path.join(base, 'devnode-'));
  fs.writeFileSync(path.join(dir, 'keys.json'), JSON.stringify(KEYS), { mode: 0o600 });
  makeCertificates(path.join(dir, 'tls'));
  return dir;
}

// The XMPP side's control URL as far as the REST side uses it: records what it is sent and
// answers the group list a test sets.
async function startXmppRecorder() {
  const rec = { events: [], requests: [], groups: {} };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      const body = text ? JSON.parse(text) : null;
      const url = new URL(req.url, 'http://x');
      rec.requests.push({ method: req.method, path: url.pathname, query: url.search, body });
      if (url.pathname === '/event') rec.events.push(body);
      let out = { ok: true };
      if (url.pathname === '/groups' && req.method === 'GET') out = { groups: rec.groups[url.searchParams.get('member')] || [] };
      const data = Buffer.from(JSON.stringify(out));
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': data.length });
      res.end(data);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  rec.url = `http://127.0.0.1:${server.address().port}`;
  rec.close = () => new Promise((r) => server.close(r));
  return rec;
}

async function startServer({ runDir, extraArgs = [], xmppUrl } = {}) {
  const run = runDir || newRunDir();
  const xmpp = xmppUrl ? null : await startXmppRecorder();
  const args = [SERVER, '--run', run, '--domain', DOMAIN, '--rest-port', '0', '--control-port', '0', '--xmpp-port', '5222', '--xmpp-control-url', xmppUrl || xmpp.url, ...extraArgs];
  const child = spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const urls = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    rl.once('line', (line) => resolve(JSON.parse(line)));
    child.once('exit', (code) => reject(new Error(`server exited with ${code}: ${log}`)));
  });
  const ca = fs.readFileSync(path.join(run, 'tls', 'ca.pem'));
  const s = {
    run, urls, xmpp, child, ca,
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      if (xmpp) await xmpp.close();
      if (!runDir) removeRunDir(run);
    },
    // REST request: {method, path, body (object -> compact JSON; string/Buffer as is), headers,
    // token}; resolves {status, headers, json, raw}.
    rest(method, p, { body, headers = {}, token, pretty } = {}) {
      const h = Object.assign({}, headers);
      let data = null;
      if (body !== undefined) {
        data = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body, null, pretty ? 2 : 0));
        if (!h['Content-Type'] && !h['content-type']) h['Content-Type'] = 'application/json';
        h['Content-Length'] = data.length;
      }
      if (token !== undefined) h.Authorization = token;
      return request(https, new URL(p, urls.restBaseUrl), { method, headers: h, ca }, data);
    },
    async control(method, p, body) {
      const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
      const r = await request(http, new URL(p, urls.controlUrl), { method, headers: data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {} }, data);
      if (r.status !== 200) throw new Error(`control ${method} ${p}: ${r.status} ${r.raw}`);
      return r.json;
    },
    // A user with a token, made through the control API.
    async user(name, fields = {}) {
      return s.control('POST', '/control/users', Object.assign({ username: name, token: true }, fields));
    },
  };
  return s;
}

// One connection per request: a kept-alive socket that the server closes while idle would fail
// the next request with a reset that has nothing to do with the server's behaviour.
function request(mod, url, options, data) {
  return new Promise((resolve, reject) => {
    const req = mod.request(url, Object.assign({ agent: false }, options), (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const raw = Buffer.concat(chunks);
        let json = null;
        try {
          json = JSON.parse(raw.toString('utf8'));
        } catch (_) {
          json = null;
        }
        resolve({ status: res.statusCode, headers: res.headers, json, raw });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(data || undefined);
  });
}

// --- the openssl command as the cipher oracle ---

function keyHex(text) {
  const hex = crypto.createHash('sha256').update(text, 'utf8').digest('hex').slice(0, 32);
  return Buffer.from(hex, 'ascii').toString('hex');
}

function ivHex(iv) {
  return Buffer.from(iv, 'ascii').toString('hex');
}

function opensslDecipher(b64, keyText, iv) {
  return execFileSync('openssl', ['enc', '-d', '-aes-256-cbc', '-base64', '-A', '-K', keyHex(keyText), '-iv', ivHex(iv)], { input: b64 + '\n' }).toString('utf8');
}

function opensslEncipher(plain, keyText, iv) {
  return execFileSync('openssl', ['enc', '-aes-256-cbc', '-base64', '-A', '-K', keyHex(keyText), '-iv', ivHex(iv)], { input: plain }).toString('utf8').trim();
}

const M3 = KEYS.loginKeyMaterial.repeat(3);

// The library's login record: {"password", "currentTimestamp"} under the login key.
function loginRecord(password) {
  return opensslEncipher(JSON.stringify({ password, currentTimestamp: Date.now() }), M3, KEYS.messageIV);
}

function registerData(detail) {
  const full = Object.assign({
    mobileNumber: '', deviceToken: '', deviceType: 'ios', deviceOsVersion: '17.0', mode: 1, userIdentifier: '',
    voipDeviceToken: null, deviceId: crypto.randomBytes(4).toString('hex'), forceRegister: false, userType: null, pushServerType: 'apns', metaData: null,
  }, detail);
  return { registerData: opensslEncipher(JSON.stringify(full), M3, KEYS.messageIV) };
}

function openRegistrationAnswer(b64) {
  return JSON.parse(opensslDecipher(b64, M3, DEFAULT_IV));
}

function openProfile(userId, b64) {
  return decodeURIComponent(opensslDecipher(b64, userId, KEYS.profileIV));
}

// A message body as a client enciphers it (percent-encoded JSON under the message-id key).
function sealBody(messageId, body) {
  return opensslEncipher(encodeURIComponent(JSON.stringify(body)), messageId, KEYS.messageIV);
}

function removeRunDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
}

function uniqueName(prefix) {
  return `${prefix}${crypto.randomBytes(3).toString('hex')}`;
}

// A user id that is a mobile number (country code first, digits only).
function uniqueNumber() {
  return `44${crypto.randomInt(1e9).toString().padStart(9, '0')}`;
}

module.exports = {
  KEYS, DOMAIN, DEFAULT_IV, M3, newRunDir, removeRunDir, startServer, request, opensslDecipher, opensslEncipher, loginRecord, registerData,
  openRegistrationAnswer, openProfile, sealBody, uniqueName, uniqueNumber,
};
