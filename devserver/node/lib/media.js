'use strict';
// Media transfer: multipart uploads streamed to <run>/media/, downloads with Range, forwarding
// (a copy under a new token) and deletion.
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');
const Busboy = require('busboy');
const { isObject, isText } = require('./http');

const TOKEN = /^[A-Za-z0-9._-]{1,128}$/;
const MAX_FIELD = 64 * 1024;

function extensionOf(name) {
  const base = path.basename(String(name || ''));
  const m = /\.([A-Za-z0-9]{1,10})$/.exec(base);
  return m ? `.${m[1].toLowerCase()}` : '';
}

class Media {
  constructor(app) {
    this.app = app;
    this.dir = path.join(app.runDir, 'media');
    fs.mkdirSync(this.dir, { recursive: true, mode: 0o700 });
  }

  get index() { return this.app.state.data.media; }

  newToken(ext) { return crypto.randomBytes(16).toString('hex') + ext; }

  fileOf(token) {
    if (!TOKEN.test(token) || token.startsWith('.')) return null;
    return path.join(this.dir, token);
  }

  // POST media/: resolves to [status, message, data]. The file part is streamed to a temporary
  // file and kept only when the whole form was read.
  upload(c) {
    const limit = Number(this.app.state.data.config.uploadLimit) || Infinity;
    return new Promise((resolve) => {
      let bb;
      try {
        bb = Busboy({ headers: c.req.headers, limits: { fieldSize: MAX_FIELD, fields: 32, files: 1, fileSize: limit === Infinity ? undefined : limit } });
      } catch (_) {
        c.req.resume();
        resolve([400, 'A multipart/form-data body is required']);
        return;
      }
      const fields = {};
      const parts = [];
      let file = null;
      let pending = null;
      let tooLarge = false;
      let settled = false;
      const done = (r) => {
        if (settled) return;
        settled = true;
        if (file && (r[0] !== 200)) fs.rm(file.tmp, { force: true }, () => {});
        c.record.parts = parts;
        resolve(r);
      };
      bb.on('field', (name, value) => {
        fields[name] = value;
        parts.push({ name, value });
      });
      bb.on('file', (name, stream, info) => {
        if (name !== 'file' || file) {
          stream.resume();
          return;
        }
        const tmp = path.join(this.dir, `.upload-${crypto.randomBytes(8).toString('hex')}`);
        file = { tmp, fileName: info.filename || '', mimeType: info.mimeType || 'application/octet-stream', size: 0 };
        const out = fs.createWriteStream(tmp, { mode: 0o600 });
        stream.on('data', (d) => { file.size += d.length; });
        stream.on('limit', () => { tooLarge = true; });
        pending = new Promise((res) => {
          out.on('finish', res);
          out.on('error', res);
        });
        stream.pipe(out);
      });
      bb.on('error', () => {
        c.req.unpipe(bb);
        c.req.resume();
        done([400, 'Malformed multipart body']);
      });
      bb.on('close', async () => {
        if (pending) await pending;
        if (file) parts.push({ name: 'file', fileName: file.fileName, contentType: file.mimeType, size: file.size });
        if (tooLarge) return done([413, 'File too large']);
        if (!file) return done([400, 'File is required']);
        const type = isText(fields.type) ? fields.type : '';
        const ext = extensionOf(file.fileName);
        const token = this.newToken(ext);
        fs.renameSync(file.tmp, this.fileOf(token));
        this.index[token] = { owner: c.user, contentType: file.mimeType, fileName: path.basename(file.fileName), size: file.size, messageId: fields.messageId || c.req.headers.messageid || '', type, toUser: fields.toUser || '', at: Date.now() };
        const data = { fileToken: token };
        if (type === 'profile') {
          const thumb = this.newToken(ext);
          fs.copyFileSync(this.fileOf(token), this.fileOf(thumb));
          this.index[thumb] = Object.assign({}, this.index[token], { thumbOf: token });
          data.fileTokenThumb = thumb;
          const u = this.app.accounts.get(c.user);
          if (u && fields.toUser === c.user) {
            u.profile.image = token;
            u.profile.thumbImage = thumb;
            this.app.accounts.save();
          }
        }
        this.app.state.save();
        done([200, 'File uploaded successfully', data]);
      });
      c.req.pipe(bb);
    });
  }

  // GET media/<token>: the bytes as uploaded, honouring one Range; 204 envelope when unknown.
  download(c, token) {
    const meta = Object.prototype.hasOwnProperty.call(this.index, token) ? this.index[token] : null;
    const file = meta ? this.fileOf(token) : null;
    let st = null;
    try {
      if (file) st = fs.statSync(file);
    } catch (_) {
      st = null;
    }
    if (!st) return this.app.answer(c, 204, 'File not available');
    const size = st.size;
    const headers = { 'Content-Type': meta.contentType || 'application/octet-stream', 'Accept-Ranges': 'bytes' };
    let start = 0;
    let end = size - 1;
    let status = 200;
    const range = c.req.headers.range;
    if (isText(range) && /^bytes=/.test(range) && !range.includes(',')) {
      const m = /^bytes=(\d*)-(\d*)$/.exec(range.trim());
      let ok = !!m && (m[1] !== '' || m[2] !== '');
      if (ok) {
        if (m[1] === '') {
          const n = Number(m[2]);
          start = Math.max(0, size - n);
          ok = n > 0;
        } else {
          start = Number(m[1]);
          if (m[2] !== '') end = Math.min(end, Number(m[2]));
          ok = start < size && start <= end;
        }
      }
      if (!ok) {
        c.res.writeHead(416, { 'Content-Range': `bytes */${size}`, 'Content-Length': 0 });
        c.res.end();
        return;
      }
      status = 206;
      headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    }
    const length = size === 0 ? 0 : end - start + 1;
    headers['Content-Length'] = length;
    c.res.writeHead(status, headers);
    if (length === 0) return c.res.end();
    const fault = c.streamFault || {};
    const stream = fs.createReadStream(file, { start, end });
    if (Number.isFinite(fault.cutAfterBytes)) {
      // The headers and the first bytes reach the client, then the connection drops.
      let sent = 0;
      const cut = () => { if (c.res.socket) c.res.socket.destroy(); };
      stream.on('data', (d) => {
        const room = fault.cutAfterBytes - sent;
        sent += d.length;
        if (sent < fault.cutAfterBytes) return void c.res.write(d);
        stream.destroy();
        if (room > 0) c.res.write(d.subarray(0, room), () => setTimeout(cut, 50));
        else setTimeout(cut, 50);
      });
      stream.on('end', () => c.res.end());
    } else if (Number.isFinite(fault.bytesPerSecond) && fault.bytesPerSecond > 0) {
      stream.pause();
      const chunk = Math.max(1, Math.floor(fault.bytesPerSecond / 10));
      let buf = Buffer.alloc(0);
      let ended = false;
      stream.on('data', (d) => { buf = Buffer.concat([buf, d]); });
      stream.on('end', () => { ended = true; });
      stream.resume();
      const timer = setInterval(() => {
        if (c.res.destroyed) { clearInterval(timer); stream.destroy(); return; }
        if (buf.length) {
          c.res.write(buf.subarray(0, chunk));
          buf = buf.subarray(chunk);
        } else if (ended) {
          clearInterval(timer);
          c.res.end();
        }
      }, 100);
    } else {
      stream.on('error', () => c.res.destroy());
      stream.pipe(c.res);
    }
  }

  // POST media/forward: each entry's stored file copied under a new token.
  forward(c) {
    const b = c.body;
    if (!isObject(b) || !Array.isArray(b.medias)) return [400, 'medias is required'];
    const data = {};
    for (const e of b.medias) {
      if (!isObject(e) || !isText(e.messageId) || !isText(e.fileToken) || !e.fileToken) continue;
      const meta = Object.prototype.hasOwnProperty.call(this.index, e.fileToken) ? this.index[e.fileToken] : null;
      const src = meta ? this.fileOf(e.fileToken) : null;
      if (!src || !fs.existsSync(src)) continue;
      const token = this.newToken(extensionOf(e.fileToken));
      fs.copyFileSync(src, this.fileOf(token));
      this.index[token] = Object.assign({}, meta, { owner: c.user, messageId: e.messageId, type: isText(e.type) ? e.type : meta.type, toUser: isText(e.toUser) ? e.toUser : '', at: Date.now() });
      data[e.messageId] = token;
    }
    this.app.state.save();
    return [200, 'Media forwarded', data];
  }

  // Deletes a stored file for everyone; only its uploader may.
  remove(token, user) {
    const meta = Object.prototype.hasOwnProperty.call(this.index, token) ? this.index[token] : null;
    if (!meta || meta.owner !== user) return false;
    const f = this.fileOf(token);
    if (f) fs.rmSync(f, { force: true });
    delete this.index[token];
    this.app.state.save();
    return true;
  }

  // Control: a file stored as if uploaded by `owner`.
  seed(owner, fileName, contentType, bytes) {
    const token = this.newToken(extensionOf(fileName));
    fs.writeFileSync(this.fileOf(token), bytes, { mode: 0o600 });
    this.index[token] = { owner, contentType: contentType || 'application/octet-stream', fileName, size: bytes.length, messageId: '', type: 'chat', toUser: '', at: Date.now() };
    this.app.state.save();
    return token;
  }
}

module.exports = { Media };
