'use strict';
// The test controls: plain JSON over HTTP on their own loopback port, never on the public one.
// Answers are bare JSON (no envelope): {"error": text} with a 4xx status on bad requests.
const fs = require('fs');
const { spawn } = require('child_process');
const path = require('path');
const { readBody, parseJson, sendJson, isObject, isText, HttpError } = require('./http');
const { Accounts, digits, nowMicros } = require('./accounts');
const { escapeXml } = require('./xmppctl');

const FAULT_KEYS = ['status', 'httpStatus', 'message', 'body', 'rawBody', 'stallMs', 'close', 'cutAfterBytes', 'bytesPerSecond'];
const CONFIG_KEYS = ['deviceLimit', 'unauthorizedAsEnvelope', 'errorsAsHttpStatus', 'uploadLimit', 'pushWhenOnline'];

class Control {
  constructor(app) {
    this.app = app;
  }

  async handle(req, res) {
    try {
      req.on('error', () => {});
      res.on('error', () => {});
      const url = new URL(req.url, 'http://local');
      const p = url.pathname;
      if (p.startsWith('/control/xmpp/')) return await this.forward(req, res, url, this.app.xmpp, '/control/xmpp', 'XMPP side');
      if (p.startsWith('/control/media/')) return await this.forward(req, res, url, this.app.mediaControl, '/control/media', 'media double');
      const raw = await readBody(req, 64 << 20);
      const body = parseJson(raw);
      const out = await this.route(req.method, p, url.searchParams, body === null ? {} : body);
      if (out === undefined) return sendJson(res, 404, { error: `no control ${req.method} ${p}` });
      return sendJson(res, 200, out);
    } catch (e) {
      const status = e.httpStatus || e.status || 500;
      if (status >= 500) this.app.log(`control error: ${e.stack}`);
      return sendJson(res, status, { error: e.message });
    }
  }

  need(cond, message) {
    if (!cond) throw new HttpError(400, message);
  }

  user(name) {
    const u = this.app.accounts.get(name);
    if (!u) throw new HttpError(404, `no user ${name}`);
    return u;
  }

  async route(method, p, q, b) {
    const app = this.app;
    const accounts = app.accounts;
    this.need(isObject(b) || Array.isArray(b), 'body must be JSON');
    // A read shows what the XMPP side has written so far (pushes, call-log clears included).
    if (method === 'GET') app.archive.refresh();
    let m;
    if (method === 'POST' && p === '/control/users') return this.createUser(b);
    if ((m = /^\/control\/users\/([^/]+)(\/[a-z-]+)?$/.exec(p))) {
      const name = decodeURIComponent(m[1]);
      const action = m[2] || '';
      if (method === 'GET' && action === '') return this.describeUser(name);
      if (method !== 'POST') return undefined;
      this.user(name);
      switch (action) {
        case '/expire-token':
          return { expired: accounts.expireTokens(name) };
        case '/token':
          return { token: accounts.issueToken(name) };
        case '/delete':
          return { deleted: await app.rest.deleteAccount(name) };
        case '/friends':
          this.need(Array.isArray(b.friends) && b.friends.every(isText), 'friends must be a list of user ids');
          accounts.get(name).friends = b.friends;
          accounts.save();
          return this.describeUser(name);
        case '/registration-blocked':
          app.state.data.registrationBlocked[name] = b.blocked !== false;
          app.state.save();
          return { blocked: app.state.data.registrationBlocked[name] };
        default:
          return undefined;
      }
    }
    if (method === 'POST' && p === '/control/groups') return this.forwardJson('POST', '/groups', b);
    if (method === 'POST' && p === '/control/config') {
      for (const k of CONFIG_KEYS) if (b[k] !== undefined) app.state.data.config[k] = b[k];
      app.state.save();
      return { config: app.state.data.config };
    }
    if (method === 'POST' && p === '/control/fail') {
      this.need(isText(b.endpoint) && b.endpoint, 'endpoint is required');
      this.need(b.status === undefined || Number.isInteger(b.status), 'status must be an integer');
      this.need(b.stallMs === undefined || (Number.isFinite(b.stallMs) && b.stallMs >= 0 && b.stallMs <= 600000), 'stallMs must be 0..600000');
      const f = { endpoint: b.endpoint.replace(/^([A-Z]+ )?\/+/, '$1'), count: Number.isInteger(b.count) && b.count > 0 ? b.count : 1 };
      for (const k of FAULT_KEYS) if (b[k] !== undefined) f[k] = b[k];
      app.faults.push(f);
      return { faults: app.faults };
    }
    if (method === 'GET' && p === '/control/received') {
      const since = Number(q.get('since') || 0);
      const endpoint = q.get('endpoint');
      const list = app.records.filter((r) => r.seq > since && (!endpoint || r.endpoint === endpoint));
      return { requests: list, next: app.recordSeq };
    }
    if (method === 'POST' && p === '/control/messages') return this.seedMessages(b);
    if (method === 'POST' && p === '/control/media') {
      this.need(isText(b.owner) && isText(b.fileName) && isText(b.base64), 'owner, fileName and base64 are required');
      return { fileToken: app.media.seed(b.owner, b.fileName, b.contentType, Buffer.from(b.base64, 'base64')) };
    }
    if (method === 'POST' && p === '/control/translation') {
      app.translation.configure(b);
      return { key: app.translation.key };
    }
    if (method === 'GET' && p === '/control/web-sessions') return { sessions: app.state.data.webSessions, received: app.webLogin.received };
    if (method === 'POST' && p === '/control/web-logout') {
      // A web session logged out from the browser: the user's devices are told over XMPP.
      this.need(isText(b.user) && isText(b.token), 'user and token are required');
      this.endWebSession(b.user, b.token);
      return { delivered: await this.tellWebLogout(b.user, b.token) };
    }
    if (method === 'POST' && p === '/internal/web-logout') {
      // A device asked to end one of its web sessions: ended, and the user's devices are told as
      // they are when the browser logs out.
      this.need(isText(b.user) && (isText(b.socketId) || isText(b.token)), 'user and socketId are required');
      const token = b.socketId ?? b.token;
      const ended = this.endWebSession(b.user, token);
      return { ended, delivered: await this.tellWebLogout(b.user, token) };
    }
    if (method === 'POST' && p === '/control/reset') return this.reset(b);
    if (p.startsWith('/control/calls')) return this.callsControl(method, p, q, b);
    if (method === 'POST' && (m = /^\/control\/turn\/(pause|resume|kill|start)$/.exec(p))) return this.turnControl(m[1]);
    return undefined;
  }

  // The signalling double: what it received, its rooms and members; transport drops; any event
  // with any arguments to a socket (a hostile server). The call logs (seeded as a user's upload,
  // listed as a user sees them) and the push outbox (listed, taken).
  callsControl(method, p, q, b) {
    const calls = this.app.calls;
    if (method === 'POST' && p === '/control/calls/logs') {
      this.need(isText(b.uploader), 'uploader is required');
      this.user(b.uploader);
      const [status, message, data] = this.app.callLogs.store(b.uploader, b.callLogs);
      if (status !== 200) throw new HttpError(status, message);
      return data;
    }
    if (method === 'GET' && p === '/control/calls/logs') {
      const user = q.get('user');
      if (user !== null) this.user(user);
      return this.app.callLogs.describe(user);
    }
    if (method === 'GET' && p === '/control/calls/pushes') {
      const token = q.get('token');
      return this.app.pushes.list(token === null ? undefined : token, false);
    }
    if (method === 'POST' && p === '/control/calls/pushes/take') {
      this.need(isText(b.token) && b.token !== '', 'token is required');
      return this.app.pushes.list(b.token, true);
    }
    if (method === 'GET' && p === '/control/calls') return calls.describe(Number(q.get('since') || 0));
    if (method === 'POST' && p === '/control/calls/drop') {
      this.need(b.socketId === undefined || isText(b.socketId), 'socketId must be a text');
      this.need(b.socketId !== undefined || b.all === true, 'socketId or all: true is required');
      return { dropped: calls.drop(b.socketId) };
    }
    if (method === 'POST' && p === '/control/calls/disconnect') {
      this.need(isText(b.socketId), 'socketId is required');
      return { disconnected: calls.disconnect(b.socketId) };
    }
    if (method === 'POST' && p === '/control/calls/emit') {
      this.need(isText(b.socketId) && isText(b.event) && b.event, 'socketId and event are required');
      this.need(b.args === undefined || Array.isArray(b.args), 'args must be a list');
      this.need(b.count === undefined || (Number.isInteger(b.count) && b.count >= 1 && b.count <= 100000),
        'count must be an integer from 1 to 100000');
      let sent;
      try {
        sent = calls.emit(b.socketId, b.event, b.args || [], b.count || 1);
      } catch (e) {
        throw new HttpError(400, e.message);
      }
      if (!sent) throw new HttpError(404, `no socket ${b.socketId}`);
      return { sent: true };
    }
    return undefined;
  }

  // The run's TURN server (started by scripts/devserver, its process id in turn.pid): paused
  // (SIGSTOP: packets stop without an error), resumed, killed, or, once killed, started again with
  // the run's own configuration (same address, port and credentials; its id replaces the old one
  // in turn.pid, where scripts/devserver finds it to watch and stop).
  turnControl(action) {
    if (action === 'start') return this.turnStart();
    let pid;
    try {
      pid = Number(fs.readFileSync(path.join(this.app.runDir, 'turn.pid'), 'utf8').trim());
    } catch (_) {
      throw new HttpError(404, 'no TURN server in this run');
    }
    this.need(Number.isInteger(pid) && pid > 1, 'turn.pid holds no process id');
    if (action === 'kill') fs.writeFileSync(path.join(this.app.runDir, 'turn.killed'), `${Date.now()}\n`);
    try {
      process.kill(pid, { pause: 'SIGSTOP', resume: 'SIGCONT', kill: 'SIGKILL' }[action]);
    } catch (e) {
      throw new HttpError(409, `TURN server: ${e.code || e.message}`);
    }
    return { turn: action };
  }

  turnStart() {
    const dir = this.app.runDir;
    const conf = path.join(dir, 'turnserver.conf');
    const killed = path.join(dir, 'turn.killed');
    if (!fs.existsSync(conf)) throw new HttpError(404, 'no TURN server in this run');
    if (!fs.existsSync(killed)) throw new HttpError(409, 'the TURN server runs: kill it first');
    const child = spawn('turnserver', ['-c', conf], { stdio: 'ignore' });
    if (!child.pid) throw new HttpError(409, 'TURN server: not started');
    child.on('error', () => {});
    fs.writeFileSync(path.join(dir, 'turn.pid'), `${child.pid}\n`);
    fs.rmSync(killed, { force: true });
    return { turn: 'start', pid: child.pid };
  }

  // The XMPP "logout" notice of a web session, from the domain to every resource of the user.
  tellWebLogout(user, token) {
    const app = this.app;
    const xml = `<message from="${escapeXml(app.domain)}"><logout xmlns="jabber:iq:user_activities" socket_id="${escapeXml(token)}"/></message>`;
    return app.xmpp.deliver(`${user}@${app.domain}`, xml);
  }

  endWebSession(user, token) {
    const before = this.app.state.data.webSessions.length;
    this.app.state.data.webSessions = this.app.state.data.webSessions.filter((s) => !(s.user === user && s.token === token));
    this.app.state.save();
    return before - this.app.state.data.webSessions.length;
  }

  // {username, password?, mobileNumber?, nickName?, email?, image?, thumbImage?, status?,
  //  metaData?, friends?, adminBlocked?, token?} -> {username, password, token?}
  createUser(b) {
    this.need(isText(b.username) && Accounts.validUserId(b.username), 'username must be a lower-case user id');
    const profile = {};
    for (const k of ['nickName', 'email', 'image', 'thumbImage', 'status']) if (b[k] !== undefined) { this.need(isText(b[k]), `${k} must be a text`); profile[k] = b[k]; }
    const fields = { profile, deleted: false };
    if (b.password !== undefined) { this.need(isText(b.password) && b.password, 'password must be a text'); fields.password = b.password; }
    if (b.mobileNumber !== undefined) fields.mobileNumber = digits(b.mobileNumber);
    if (b.metaData !== undefined) { this.need(isObject(b.metaData), 'metaData must be an object'); fields.metaData = b.metaData; }
    if (b.friends !== undefined) { this.need(Array.isArray(b.friends) && b.friends.every(isText), 'friends must be a list'); fields.friends = b.friends; }
    if (b.adminBlocked !== undefined) fields.adminBlocked = !!b.adminBlocked;
    const before = this.app.accounts.get(b.username);
    const wasBlocked = !!(before && before.adminBlocked);
    const [id, u] = this.app.accounts.upsert(b.username, fields);
    this.app.accounts.save();
    if (fields.adminBlocked !== undefined && fields.adminBlocked !== wasBlocked) this.app.pushes.adminBlock(id, fields.adminBlocked);
    const out = { username: id, password: u.password };
    if (b.token) out.token = this.app.accounts.issueToken(id);
    return out;
  }

  describeUser(name) {
    const u = this.user(name);
    return Object.assign({ username: name, tokens: this.app.accounts.tokensOf(name).length, devices: this.app.accounts.devicesOf(name) }, u);
  }

  // Rows as the XMPP side writes them; "content" (an object) is enciphered into "body" with the
  // message id, as a client would; "timestamp" defaults to now (µs).
  seedMessages(b) {
    const rows = Array.isArray(b) ? b : b.rows;
    this.need(Array.isArray(rows), 'rows must be a list');
    const out = rows.map((r) => {
      this.need(isObject(r), 'each row is an object');
      const row = Object.assign({}, r);
      if (isObject(row.content)) {
        row.body = this.app.ciphers.sealMessageBody(row.id, row.content);
        delete row.content;
      }
      if (row.timestamp === undefined) row.timestamp = nowMicros();
      return row;
    });
    this.app.archive.append(out);
    return { appended: out.length };
  }

  reset(b) {
    const app = this.app;
    app.faults.length = 0;
    app.records.length = 0;
    app.state.data.config = {};
    app.translation.reset();
    app.calls.resetEvents();
    app.pushes.reset();
    if (b.all) {
      // Back to an empty run folder: the uploaded files and the messages the XMPP side recorded
      // go too (the XMPP side's own reset empties its storage and messages.jsonl as well).
      for (const name of fs.readdirSync(app.media.dir)) fs.rmSync(path.join(app.media.dir, name), { force: true, recursive: true });
      fs.writeFileSync(app.archive.file, '');
      app.archive.reset();
      app.state.reset();
      app.callLogs.reload();
      app.accounts.users = {};
      app.accounts.save();
      app.webLogin.received.length = 0;
    } else app.state.save();
    return { reset: true };
  }

  async forwardJson(method, p, body) {
    try {
      return await this.app.xmpp.json(method, p, body);
    } catch (e) {
      throw new HttpError(502, e.message);
    }
  }

  // /control/xmpp/<path> -> <XMPP control URL>/<path>, /control/media/<path> -> <media double's
  // control URL>/<path>: method, query and body unchanged.
  async forward(req, res, url, target, prefix, name) {
    const raw = await readBody(req, 16 << 20);
    let r;
    try {
      r = await target.request(req.method, url.pathname.slice(prefix.length) + url.search, raw.length ? raw : null, 30000);
    } catch (e) {
      return sendJson(res, 502, { error: `${name}: ${e.message}` });
    }
    res.writeHead(r.status, { 'Content-Type': r.headers['content-type'] || 'application/json', 'Content-Length': r.body.length });
    res.end(r.body);
  }
}

module.exports = { Control };
