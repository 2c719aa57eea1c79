'use strict';
// The messages the XMPP side routed, read from <run>/messages.jsonl (appended by the XMPP side,
// one JSON object per line), turned into the history and recent-chat rows of the REST answers.
const fs = require('fs');
const path = require('path');

const MAX_LINE = 1 << 20;

function userPart(jid) {
  const s = String(jid ?? '');
  const bare = s.split('/')[0];
  const at = bare.indexOf('@');
  return at < 0 ? bare : bare.slice(0, at);
}

function isGroupJid(jid) {
  const bare = String(jid ?? '').split('/')[0];
  const at = bare.indexOf('@');
  return at >= 0 && bare.slice(at + 1).startsWith('mix.');
}

function toMicros(v) {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

class Archive {
  constructor(runDir, ciphers, log) {
    this.file = path.join(runDir, 'messages.jsonl');
    this.ciphers = ciphers;
    this.log = log;
    // Called with (line, kind, what the archive made of it) for each line read after they are
    // added: the push outbox and the call logs. Lines read before (the file as a start finds it)
    // reach no listener.
    this.listeners = [];
    this.reset();
  }

  reset() {
    this.offset = 0;
    this.partial = '';
    this.seq = 0;
    this.messages = [];      // chat and group messages in arrival order
    this.byId = new Map();   // message id -> message
    this.archived = Object.create(null); // user -> {chat id: 1|0} (ids from lines: no prototype)
  }

  // Reads what was appended since the last call. A shorter file than read so far (a reset run
  // folder) starts over.
  refresh() {
    let st;
    try {
      st = fs.statSync(this.file);
    } catch (_) {
      return;
    }
    if (st.size < this.offset) this.reset();
    if (st.size === this.offset) return;
    const fd = fs.openSync(this.file, 'r');
    try {
      const buf = Buffer.alloc(st.size - this.offset);
      const n = fs.readSync(fd, buf, 0, buf.length, this.offset);
      this.offset += n;
      const text = this.partial + buf.subarray(0, n).toString('utf8');
      const lines = text.split('\n');
      this.partial = lines.pop();
      if (this.partial.length > MAX_LINE) this.partial = '';
      for (const line of lines) this.take(line);
    } finally {
      fs.closeSync(fd);
    }
  }

  take(line) {
    if (!line.trim()) return;
    let e;
    try {
      e = JSON.parse(line);
    } catch (_) {
      this.log('messages.jsonl: skipped a line that is not JSON');
      return;
    }
    if (!e || typeof e !== 'object' || Array.isArray(e)) return;
    const kind = e.kind || (isGroupJid(e.to) ? 'groupchat' : 'chat');
    const made = this.apply(e, kind, userPart(e.from));
    for (const listener of this.listeners) {
      try {
        listener(e, kind, made);
      } catch (err) {
        this.log(`messages.jsonl: a "${kind}" line: ${err && err.stack}`);
      }
    }
  }

  // Applies one line; returns the message it made (chat, group message or event) or, for an
  // accepted recall, the recalled message.
  apply(e, kind, from) {
    switch (kind) {
      case 'chat':
      case 'groupchat': {
        if (typeof e.id !== 'string' || !e.id) return;
        const group = kind === 'groupchat' ? (e.group || userPart(e.to)) : '';
        const content = typeof e.body === 'string' ? this.ciphers.openMessageBody(e.id, e.body) : null;
        const m = {
          seq: ++this.seq,
          id: e.id,
          from,
          to: kind === 'chat' ? userPart(e.to) : group,
          group,
          time: toMicros(e.timestamp),
          messageType: (content && typeof content.message_type === 'string' && content.message_type) || e.messageType || 'text',
          content: content || {},
          body: typeof e.body === 'string' ? e.body : '',
          delivered: new Map(), // user -> µs
          read: new Map(),
          recalled: false,
          starredBy: new Set(),
          deletedBy: new Set(),
        };
        this.messages.push(m);
        this.byId.set(m.id, m);
        return m;
      }
      case 'groupevent': {
        // A group event the group service performed: 1 created, 2 added, 3 removed, 4 profile
        // updated, 5 made admin; "from" the actor, "member" the member concerned.
        const n = Number(e.notification);
        const group = e.group || userPart(e.to);
        if (typeof e.id !== 'string' || !e.id || !group || !Number.isInteger(n) || n < 1 || n > 5) return;
        const m = {
          seq: ++this.seq, id: e.id, from, to: group, group, time: toMicros(e.timestamp), messageType: '0', content: {}, body: '',
          event: n, member: e.member ? userPart(e.member) : '',
          delivered: new Map(), read: new Map(), recalled: false, starredBy: new Set(), deletedBy: new Set(),
        };
        this.messages.push(m);
        this.byId.set(m.id, m);
        return m;
      }
      case 'delivered':
      case 'seen': {
        const m = this.byId.get(e.ref);
        if (!m) return;
        const t = toMicros(e.timestamp);
        if (!m.delivered.has(from)) m.delivered.set(from, t);
        if (kind === 'seen' && !m.read.has(from)) m.read.set(from, t);
        return;
      }
      case 'recall': {
        const m = this.byId.get(e.ref);
        if (!m || m.from !== from) return null;
        m.recalled = true;
        return m;
      }
      case 'favourite': {
        if (e.status === 'clearall_favourite_message') {
          for (const m of this.messages) m.starredBy.delete(from);
          return;
        }
        const m = this.byId.get(e.ref);
        if (!m) return;
        if (e.status === 'set_favourite_message') m.starredBy.add(from);
        else if (m.starredBy.has(from)) m.starredBy.delete(from);
        else m.starredBy.add(from);
        return;
      }
      case 'delete': {
        for (const id of String(e.ref || '').split(',')) {
          const m = this.byId.get(id.trim());
          if (m) m.deletedBy.add(from);
        }
        return;
      }
      case 'clear': {
        const chat = userPart(e.to);
        const keep = e.favourite === 'true' || e.favourite === true;
        const upTo = e.ref ? this.byId.get(e.ref) : null;
        const limit = upTo ? upTo.seq : this.seq;
        for (const m of this.messages) {
          if (m.seq > limit) continue;
          if (e.all ? !m.group && m.from !== from && m.to !== from : !this.inChat(m, from, chat)) continue;
          if (keep && m.starredBy.has(from)) continue;
          m.deletedBy.add(from);
        }
        return;
      }
      case 'archive': {
        (this.archived[from] || (this.archived[from] = Object.create(null)))[userPart(e.to)] = String(e.status ?? e.archive_status ?? '0') === '1' ? 1 : 0;
        return;
      }
      default:
    }
    return null;
  }

  // Whether message m belongs to `user`'s conversation with `chat` (a user or group id).
  inChat(m, user, chat) {
    if (m.group) return m.group === chat;
    return (m.from === user && m.to === chat) || (m.from === chat && m.to === user);
  }

  // Adds lines as if the XMPP side had routed them (control API seeding). Appended to the file
  // itself, so they survive a restart like routed messages.
  append(rows) {
    const text = rows.map((r) => JSON.stringify(r) + '\n').join('');
    fs.appendFileSync(this.file, text, { mode: 0o600 });
    this.refresh();
  }
}

module.exports = { Archive, userPart, isGroupJid };
