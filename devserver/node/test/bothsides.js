'use strict';
// The two sides together for tests: scripts/devserver in a fresh run folder, REST requests to it,
// registration over REST, and XMPP sessions through the openssl command (StartTLS, then SASL
// PLAIN and stanzas written by hand).
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');
const readline = require('readline');
const S = require('./support');

const ROOT = path.join(__dirname, '..', '..', '..');
const SCRIPT = path.join(ROOT, 'scripts', 'devserver');
const available = fs.existsSync(SCRIPT) && fs.existsSync(path.join(ROOT, 'devserver', 'prosody'));

// Starts scripts/devserver; resolves {info, keys, rest, control, register, xmppSession, signIn,
// stop}.
async function startDevserver() {
  const run = S.newRunDir();
  fs.rmSync(path.join(run, 'keys.json'));
  fs.rmSync(path.join(run, 'tls'), { recursive: true });
  const ds = spawn(SCRIPT, ['--run', run], { stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  ds.stderr.on('data', (d) => { log += d; });
  const info = await new Promise((resolve, reject) => {
    readline.createInterface({ input: ds.stdout }).once('line', (l) => resolve(JSON.parse(l)));
    ds.once('exit', (code) => reject(new Error(`scripts/devserver exited with ${code}: ${log}`)));
  });
  const keys = JSON.parse(fs.readFileSync(path.join(info.runDir, 'keys.json'), 'utf8'));
  const m3 = keys.loginKeyMaterial.repeat(3);
  const ca = fs.readFileSync(info.caFile);

  const b = { info, keys };

  b.rest = (method, p, body, token) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const headers = data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {};
    if (token) headers.Authorization = token;
    return S.request(https, new URL(p, info.restBaseUrl), { method, headers, ca }, data);
  };

  b.control = async (method, p, body) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const r = await S.request(http, new URL(p, info.controlUrl), { method, headers: data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {} }, data);
    if (r.status !== 200) throw new Error(`control ${method} ${p}: ${r.status} ${r.raw}`);
    return r.json;
  };

  // Registers `id` over REST (registerData members in `detail`); resolves the opened answer.
  b.register = async (id, detail = {}) => {
    const full = Object.assign({ mobileNumber: '', deviceToken: '', deviceType: 'ios', deviceOsVersion: '17', mode: 1, userIdentifier: id, voipDeviceToken: null, deviceId: 'abcd1234', forceRegister: false, userType: null, pushServerType: 'apns', metaData: null }, detail);
    const r = await b.rest('POST', 'register', { registerData: S.opensslEncipher(JSON.stringify(full), m3, keys.messageIV) });
    if (r.json.status !== 200) throw new Error(`register ${id}: ${r.raw}`);
    return JSON.parse(S.opensslDecipher(r.json.data, m3, S.DEFAULT_IV));
  };

  b.loginRecord = (password) => S.opensslEncipher(JSON.stringify({ password, currentTimestamp: Date.now() }), m3, keys.messageIV);

  // An XMPP session through `openssl s_client -starttls xmpp`: send() writes, expect() waits until
  // the text received so far matches.
  b.xmppSession = () => {
    const p = spawn('openssl', ['s_client', '-quiet', '-starttls', 'xmpp', '-xmpphost', info.domain, '-connect', `127.0.0.1:${info.xmppPort}`, '-CAfile', info.caFile, '-verify_return_error'], { stdio: ['pipe', 'pipe', 'pipe'] });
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
  };

  // SASL PLAIN with the login record; resolves {x, verdict ("success" or "failure")}.
  b.signIn = async (user, password) => {
    const x = b.xmppSession();
    await x.open();
    await x.expect(/<\/stream:features>/);
    const plain = Buffer.from(`\0${user}\0${b.loginRecord(password)}`).toString('base64');
    x.send(`<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>${plain}</auth>`);
    const verdict = (await x.expect(/<(success|failure)[\s>/]/))[1];
    return { x, verdict };
  };

  // A signed-in session with a bound resource.
  b.session = async (user, password, resource = 'Mobile-abcd1234') => {
    const { x, verdict } = await b.signIn(user, password);
    if (verdict !== 'success') throw new Error(`${user} could not sign in`);
    await x.open();
    await x.expect(/<\/stream:features>/);
    x.send(`<iq type='set' id='b1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>${resource}</resource></bind></iq>`);
    await x.expect(/id=['"]b1['"]/);
    return x;
  };

  b.stop = async () => {
    const exited = new Promise((r) => ds.once('exit', r));
    ds.stdin.end();
    await exited;
    S.removeRunDir(info.runDir);
  };
  return b;
}

module.exports = { available, startDevserver };
