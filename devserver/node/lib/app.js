'use strict';
// The REST side of the local back end: one HTTPS server for the REST endpoints, the media paths,
// the translation stand-in and (unless it has its own port) the socket.io server of web login and
// call signalling; one plain HTTP server on its own loopback port for the test controls.
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');
const { RunCiphers } = require('./ciphers');
const { readJson } = require('./jsonfile');
const { RunState } = require('./state');
const { Accounts } = require('./accounts');
const { Archive } = require('./archive');
const { XmppControl } = require('./xmppctl');
const { Rest } = require('./rest');
const { Media } = require('./media');
const { Translation } = require('./translation');
const { WebLogin } = require('./weblogin');
const { CallSignalling } = require('./calls');
const { CallLogs } = require('./calllogs');
const { Pushes } = require('./pushes');
const { Control } = require('./control');
const { HttpError, readBody, parseJson, sendJson, sendText, envelope } = require('./http');

const HOST = '127.0.0.1';
const MAX_JSON_BODY = 1 << 20;
const MAX_RECORDS = 5000;

// The endpoints that take no token (a stale "Authorization" on them is ignored).
const OPEN = new Set(['POST register', 'POST login', 'GET requestotp']);

// What a recorded body shows: the value when it can be written back as JSON (a deeply nested
// body cannot), else a note.
function printable(value) {
  try {
    JSON.stringify(value);
    return value;
  } catch (_) {
    return '<body too deeply nested to show>';
  }
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

class App {
  constructor(options) {
    this.options = options;
    this.runDir = path.resolve(options.run);
    this.domain = options.domain;
    this.log = (msg) => process.stderr.write(`[devserver-node] ${msg}\n`);
    this.keys = readJson(path.join(this.runDir, 'keys.json'), null);
    if (!this.keys) throw new Error(`${this.runDir}/keys.json is missing`);
    this.ciphers = new RunCiphers(this.keys);
    this.state = new RunState(this.runDir);
    this.accounts = new Accounts(this.runDir, this.ciphers, this.state);
    this.archive = new Archive(this.runDir, this.ciphers, this.log);
    this.xmpp = new XmppControl(options.xmppControlUrl, this.log);
    // The media-server double's control port (loopback), reached as /control/media/<path>.
    this.mediaControl = new XmppControl(options.mediaControlUrl, this.log);
    this.rest = new Rest(this);
    this.callLogs = new CallLogs(this);
    Object.assign(this.rest.routes, this.callLogs.routes());
    this.pushes = new Pushes(this);
    // What the XMPP side wrote before this start was seen by an earlier run: it pushes and clears
    // nothing again. Later lines feed the outbox and the call logs.
    this.archive.refresh();
    this.archive.listeners.push((e, kind, made) => this.pushes.line(e, kind, made));
    this.archive.listeners.push((e, kind) => { if (kind === 'calllogclear') this.callLogs.clearFromXmpp(e); });
    this.media = new Media(this);
    this.translation = new Translation(this);
    this.control = new Control(this);
    this.records = [];
    this.recordSeq = 0;
    this.faults = [];
  }

  tlsOptions() {
    const tls = path.join(this.runDir, 'tls');
    const pick = (a, b) => (fs.existsSync(path.join(tls, a)) ? path.join(tls, a) : path.join(tls, b));
    return { cert: fs.readFileSync(pick('rest-cert.pem', 'server-cert.pem')), key: fs.readFileSync(pick('rest-key.pem', 'server-key.pem')) };
  }

  makePublicServer() {
    const handler = (req, res) => this.handleRest(req, res);
    const s = this.options.plainHttp ? http.createServer(handler) : https.createServer(this.tlsOptions(), handler);
    s.headersTimeout = 20000;
    s.requestTimeout = 0; // uploads may be long; stalled bodies end with the socket timeout
    s.on('clientError', (err, socket) => {
      if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
      else socket.destroy();
    });
    return s;
  }

  async start() {
    const scheme = this.options.plainHttp ? 'http' : 'https';
    this.restServer = this.makePublicServer();
    const restPort = await listen(this.restServer, this.options.restPort || 0);
    this.restBaseUrl = `${scheme}://${HOST}:${restPort}/`;
    if (this.options.socketPort !== undefined) {
      this.socketServer = this.options.plainHttp ? http.createServer() : https.createServer(this.tlsOptions());
      const sp = await listen(this.socketServer, this.options.socketPort);
      this.socketUrl = `${scheme}://${HOST}:${sp}`;
      this.webLogin = new WebLogin(this, this.socketServer);
    } else {
      this.socketUrl = `${scheme}://${HOST}:${restPort}`;
      this.webLogin = new WebLogin(this, this.restServer);
    }
    // The call events are handled on the same socket.io server's connections.
    this.calls = new CallSignalling(this, this.webLogin.io);
    this.controlServer = http.createServer((req, res) => this.control.handle(req, res));
    const cp = await listen(this.controlServer, this.options.controlPort || 0);
    this.controlUrl = `http://${HOST}:${cp}`;
    return {
      restBaseUrl: this.restBaseUrl,
      socketUrl: this.socketUrl,
      controlUrl: this.controlUrl,
      translationBaseUrl: `${scheme}://${HOST}:${restPort}/translate`,
      caFile: path.join(this.runDir, 'tls', 'ca.pem'),
    };
  }

  async stop() {
    const closeServer = (s) => new Promise((resolve) => {
      if (!s) return resolve();
      s.close(() => resolve());
      if (s.closeAllConnections) s.closeAllConnections();
    });
    if (this.webLogin) await this.webLogin.close();
    await Promise.all([closeServer(this.restServer), closeServer(this.socketServer), closeServer(this.controlServer)]);
  }

  // --- answering ---

  // Sends the envelope; the HTTP status follows the run's configuration: application errors
  // travel in a 200 unless the control asked for "HTTP status = envelope status". With
  // `options.httpStatus` (the call side's endpoints) the HTTP status is always the envelope's.
  answer(c, status, message, data, options = {}) {
    const cfg = this.state.data.config;
    let httpStatus = 200;
    if (status === 401) httpStatus = cfg.unauthorizedAsEnvelope ? 200 : 401;
    else if (options.httpStatus && status >= 100 && status <= 599) httpStatus = status;
    else if (status !== 200 && status !== 204 && cfg.errorsAsHttpStatus && status >= 400 && status <= 599) httpStatus = status;
    c.record.answer = { httpStatus, status };
    sendJson(c.res, httpStatus, envelope(status, message, data));
  }

  maskHeaders(headers) {
    const out = {};
    for (const [k, v] of Object.entries(headers)) {
      if (k === 'authorization') {
        const user = this.accounts.userForToken(v);
        out[k] = user ? `<token of ${user}>` : /^[0-9a-f]{40}$/.test(v) ? '<expired or unknown token>' : `<not a token: ${String(v).slice(0, 16)}>`;
      } else out[k] = v;
    }
    return out;
  }

  record(req, url, endpoint) {
    const r = { seq: ++this.recordSeq, at: Date.now(), endpoint, method: req.method, path: url.pathname, query: url.search.replace(/^\?/, ''), headers: this.maskHeaders(req.headers), body: null };
    this.records.push(r);
    if (this.records.length > MAX_RECORDS) this.records.splice(0, this.records.length - MAX_RECORDS);
    return r;
  }

  // The next scripted fault for this request, consumed.
  takeFault(method, endpoint) {
    const i = this.faults.findIndex((f) => f.count > 0 && (f.endpoint === endpoint || f.endpoint === `${method} ${endpoint}`));
    if (i < 0) return null;
    const f = this.faults[i];
    f.count -= 1;
    if (f.count <= 0) this.faults.splice(i, 1);
    return f;
  }

  endpointOf(method, pathname) {
    const p = pathname.replace(/^\/+/, '');
    if (method === 'GET' && p.startsWith('media/') && p.length > 'media/'.length && p !== 'media/forward') return ['media/download', p.slice('media/'.length)];
    if (p === 'media/' && method === 'POST') return ['media/', null];
    return [p, null];
  }

  async handleRest(req, res) {
    let c = null;
    try {
      res.on('error', () => {});
      req.on('error', () => {});
      let url;
      try {
        url = new URL(req.url, 'http://local');
      } catch (_) {
        return sendJson(res, 400, envelope(400, 'Malformed request URL'));
      }
      const method = req.method;
      let endpoint;
      let token = null;
      if (this.translation.handles(url.pathname)) endpoint = this.translation.endpointOf(method, url.pathname);
      else [endpoint, token] = this.endpointOf(method, url.pathname);
      c = { req, res, url, method, query: url.searchParams, record: this.record(req, url, endpoint || url.pathname), body: null };
      const fault = endpoint ? this.takeFault(method, endpoint) : null;
      if (fault) {
        if (fault.stallMs) await new Promise((r) => setTimeout(r, fault.stallMs));
        if (fault.close) {
          req.socket.destroy();
          return;
        }
        if (fault.status !== undefined || fault.body !== undefined || fault.rawBody !== undefined) {
          req.resume();
          const hs = fault.httpStatus ?? fault.status ?? 200;
          c.record.answer = { httpStatus: hs, status: fault.status, injected: true };
          if (fault.rawBody !== undefined) return sendText(res, hs, String(fault.rawBody));
          return sendJson(res, hs, fault.body !== undefined ? fault.body : envelope(fault.status, fault.message || 'Injected failure'));
        }
        c.streamFault = fault;
      }
      if (this.translation.handles(url.pathname)) {
        if (!endpoint) return sendJson(res, 404, { error: { code: 404, message: 'Not found' } });
        return await this.translation.serve(c, endpoint);
      }
      const key = endpoint === 'media/download' ? 'GET media/download' : `${method} ${endpoint}`;
      const route = this.rest.routes[key];
      const known = route || key === 'POST media/' || key === 'GET media/download';
      if (!known) {
        req.resume();
        return sendJson(res, 404, envelope(404, 'Not found'));
      }
      if (!OPEN.has(key)) {
        const auth = req.headers.authorization;
        c.token = typeof auth === 'string' ? auth : '';
        c.user = this.accounts.userForToken(c.token);
        if (!c.user) {
          req.resume();
          return this.answer(c, 401, 'Unauthorized');
        }
      }
      if (key === 'POST media/') {
        const [status, message, data] = await this.media.upload(c);
        return this.answer(c, status, message, data);
      }
      if (key === 'GET media/download') {
        req.resume();
        return this.media.download(c, token);
      }
      const raw = await readBody(req, MAX_JSON_BODY);
      c.body = parseJson(raw);
      c.record.body = printable(c.body);
      const [status, message, data] = await route[1](c);
      return this.answer(c, status, message, data, route[2]);
    } catch (e) {
      if (e instanceof HttpError) {
        if (c) c.record.answer = { httpStatus: e.httpStatus };
        if (e.httpStatus === 413) res.setHeader('Connection', 'close');
        return sendJson(res, e.httpStatus, envelope(e.httpStatus, e.message));
      }
      this.log(`internal error on ${req.method} ${req.url}: ${e && e.stack}`);
      return sendJson(res, 500, envelope(500, 'Internal server error'));
    }
  }
}

module.exports = { App, HOST, MAX_JSON_BODY };
