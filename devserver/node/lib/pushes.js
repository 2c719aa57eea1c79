'use strict';
// The push outbox: what the back end would push to each registered device token, queued per token
// in event order for the tests to take (the double delivers nothing itself). Fed by the lines the
// XMPP side appends to messages.jsonl (chat and group messages, recalls, group events, call
// announcements), by admin blocks set through the control API and by call rooms that end.
//
// - Registrations: the user's "devices" entries of the run state carry the six values of the
//   device registration (or of "register") and the REST token that sent them. An empty token
//   registers nothing for its channel; a token registered anew leaves every other entry; the
//   registrations of a REST token end with its logout (not with its expiry).
// - Recipients: those the XMPP side found without a session when it routed the event ("offline"
//   of the line), or every recipient with the run configuration's `pushWhenOnline`; never the
//   user who acted.
// - Calls: a "CALLING" announcement rings the VoIP token of each device that has one, else its
//   push token; when the room ends before that callee's JID joined it, the same tokens get
//   "ENDED".
// - At most MAX_PER_TOKEN pushes wait per token; older ones are dropped and counted. The outbox
//   is not kept across restarts.
const { isObject, isText } = require('./http');
const { nowMicros } = require('./accounts');

const MAX_PER_TOKEN = 1000;
const MAX_RINGING_ROOMS = 1000;
const REGISTRATION_KEYS = ['deviceType', 'deviceToken', 'voipDeviceToken', 'deviceOsVersion', 'pushServerType'];
const GROUP_VERBS = { 1: 'added', 2: 'added', 3: 'removed' };

function list(v) {
  return Array.isArray(v) ? v : [];
}

function text(v) {
  return isText(v) ? v : '';
}

class Pushes {
  constructor(app) {
    this.app = app;
    this.domain = app.domain;
    this.seq = 0;
    this.reset();
  }

  reset() {
    this.queues = new Map(); // token -> [push]
    this.dropped = new Map(); // token -> count
    this.ringing = new Map(); // room id -> [{jid, user, deliveries: [{token, channel, deviceId, payload}]}]
  }

  jidOf(user) { return `${user}@${this.domain}`; }

  // The local user a JID (or bare user id) names, when that account exists; else null.
  localUser(jid) {
    if (!isText(jid)) return null;
    const bare = jid.trim().split('/')[0].toLowerCase();
    const at = bare.indexOf('@');
    const user = at < 0 ? bare : bare.slice(at + 1) === this.domain ? bare.slice(0, at) : '';
    return user && this.app.accounts.live(user) ? user : null;
  }

  nameOf(user) {
    const u = this.app.accounts.get(user);
    return (u && u.profile && u.profile.nickName) || user;
  }

  // --- registrations ---

  // Stores the values on `user`'s entry for `deviceId` (made when missing), sent with `restToken`.
  register(user, deviceId, values, restToken) {
    const devices = this.app.accounts.devicesOf(user);
    let entry = devices.find((d) => d.deviceId === deviceId);
    if (!entry) devices.push((entry = { deviceId, at: Date.now() }));
    for (const k of REGISTRATION_KEYS) entry[k] = text(values[k]);
    entry.restToken = restToken;
    for (const others of Object.values(this.app.state.data.devices)) {
      for (const d of list(others)) {
        if (d === entry) continue;
        if (entry.deviceToken && d.deviceToken === entry.deviceToken) d.deviceToken = '';
        if (entry.voipDeviceToken && d.voipDeviceToken === entry.voipDeviceToken) d.voipDeviceToken = '';
      }
    }
    this.app.state.save();
  }

  // The registrations sent with `restToken` end (its logout).
  unregister(restToken) {
    let n = 0;
    for (const others of Object.values(this.app.state.data.devices)) {
      for (const d of list(others)) {
        if (d.restToken !== restToken) continue;
        d.deviceToken = '';
        d.voipDeviceToken = '';
        delete d.restToken;
        n++;
      }
    }
    if (n) this.app.state.save();
    return n;
  }

  devicesOf(user) {
    return list(this.app.state.data.devices[user]).filter((d) => isObject(d));
  }

  // --- the outbox ---

  queue(token, channel, user, deviceId, kind, payload) {
    let q = this.queues.get(token);
    if (!q) this.queues.set(token, (q = []));
    q.push({ seq: ++this.seq, token, channel, user, deviceId: text(deviceId), kind, payload: JSON.parse(JSON.stringify(payload)) });
    if (q.length > MAX_PER_TOKEN) {
      const gone = q.length - MAX_PER_TOKEN;
      q.splice(0, gone);
      this.dropped.set(token, (this.dropped.get(token) || 0) + gone);
    }
  }

  // To the push token of each of the user's devices.
  push(user, kind, payload) {
    for (const d of this.devicesOf(user)) if (d.deviceToken) this.queue(d.deviceToken, 'push', user, d.deviceId, kind, payload);
  }

  // {pushes, dropped} of one token (or of all, in order), taken out of the outbox when `take`.
  list(token, take) {
    this.app.archive.refresh();
    let pushes;
    let dropped;
    if (token !== undefined) {
      pushes = (this.queues.get(token) || []).slice();
      dropped = this.dropped.get(token) || 0;
      if (take) this.queues.delete(token);
    } else {
      pushes = [...this.queues.values()].flat().sort((a, b) => a.seq - b.seq);
      dropped = [...this.dropped.values()].reduce((a, b) => a + b, 0);
    }
    return { pushes, dropped };
  }

  // The users an event reaches: the line's offline recipients, or all of `everyone` with
  // `pushWhenOnline`; never `actor`.
  recipients(e, everyone, actor) {
    const all = this.app.state.data.config.pushWhenOnline === true && everyone.length ? everyone : list(e.offline);
    const out = new Set();
    for (const jid of all) {
      const u = this.localUser(jid);
      if (u && u !== actor) out.add(u);
    }
    return [...out];
  }

  // --- events ---

  // One line of messages.jsonl; `m` is what the archive made of it (the message, or for a recall
  // the recalled message when the recall was accepted).
  line(e, kind, m) {
    switch (kind) {
      case 'chat':
      case 'groupchat':
        if (m && !m.event) this.chat(e, m);
        return;
      case 'recall':
        if (m) this.recall(e, m);
        return;
      case 'groupevent':
        if (m && GROUP_VERBS[m.event]) this.groupEvent(e, m);
        return;
      case 'mediacall':
        this.mediaCall(e);
        return;
      default:
    }
  }

  chat(e, m) {
    const aps = { alert: 'New message', 'mutable-content': 1 };
    if (!m.group) {
      const payload = { type: 'chat', message_id: m.id, from_user: this.jidOf(m.from), chat_type: 'chat', aps };
      for (const u of this.recipients(e, [m.to], m.from)) this.push(u, 'chat', payload);
      return;
    }
    const payload = { type: 'chat', message_id: m.id, from_user: `${m.group}@mix.${this.domain}`, sent_from: this.jidOf(m.from), chat_type: 'normal', group_id: m.group, aps };
    for (const u of this.recipients(e, list(e.recipients), m.from)) this.push(u, 'chat', payload);
  }

  recall(e, m) {
    const payload = { type: 'recall', message_id: m.id, from_user: this.jidOf(m.from) };
    if (m.group) payload.group_id = m.group;
    for (const u of this.recipients(e, m.group ? list(e.recipients) : [m.to], m.from)) this.push(u, 'recall', payload);
  }

  // Created (1), added (2) and removed (3): the member concerned reads "<actor> added you" (or
  // "removed you"), the others "<actor> added <member>".
  groupEvent(e, m) {
    const verb = GROUP_VERBS[m.event];
    const actor = this.nameOf(m.from);
    const memberJid = this.jidOf(m.member);
    const items = isObject(e.itemIds) ? e.itemIds : {};
    const time = String(m.time);
    const base = {
      group_id: m.group, group_name: text(e.groupName), sent_from: this.jidOf(m.from),
      node_id: Object.prototype.hasOwnProperty.call(items, memberJid) ? text(items[memberJid]) : '',
      notify_id: m.id, added_at: time, created_at: time,
    };
    for (const u of this.recipients(e, list(e.recipients), m.from)) {
      const content = u === m.member ? `${actor} ${verb} you` : `${actor} ${verb} ${this.nameOf(m.member)}`;
      this.push(u, 'groupevent', Object.assign({}, base, { message_content: content }));
    }
  }

  // An administrator blocked or unblocked `user`: its devices and those of the users who have it
  // as a friend hear it, connected or not.
  adminBlock(user, blocked) {
    this.app.archive.refresh();
    const payload = { user_jid: this.jidOf(user), block_status: blocked ? '1' : '0' };
    const targets = [user];
    for (const [id, u] of Object.entries(this.app.accounts.users)) {
      if (id !== user && !u.deleted && list(u.friends).includes(user)) targets.push(id);
    }
    for (const u of targets) this.push(u, 'adminblock', payload);
  }

  // A call announcement: {"from", "attributes", "recipients": [{jid, status, users}], "offline"}.
  mediaCall(e) {
    const attrs = isObject(e.attributes) ? e.attributes : {};
    const room = text(attrs.room_id);
    const caller = this.localUser(e.from);
    if (!room || !caller || this.app.calls.hasEnded(room)) return;
    const ringing = list(e.recipients).filter((r) => isObject(r) && r.status === 'CALLING');
    const callType = text(attrs.call_type);
    const calling = {
      type: 'media_call',
      aps: { alert: `${this.nameOf(caller)}: Incoming ${callType === 'video' ? 'video' : 'audio'} call` },
      room_id: room, call_status: 'CALLING', call_type: callType, call_time: text(attrs.call_time), end_time: '',
      call_mode: text(attrs.call_mode), group_id: text(attrs.group_id), caller_id: this.jidOf(caller),
    };
    const targets = new Set(this.recipients(e, ringing.map((r) => r.jid), caller));
    for (const r of ringing) {
      const user = this.localUser(r.jid);
      if (!user || !targets.has(user)) continue;
      targets.delete(user);
      const payload = Object.assign({}, calling, { users: list(r.users).filter(isText).join(',') });
      const deliveries = [];
      for (const d of this.devicesOf(user)) {
        if (d.voipDeviceToken) deliveries.push({ token: d.voipDeviceToken, channel: 'voip', deviceId: d.deviceId, payload });
        else if (d.deviceToken) deliveries.push({ token: d.deviceToken, channel: 'push', deviceId: d.deviceId, payload: Object.assign({}, payload, { aps: Object.assign({}, payload.aps, { 'mutable-content': 1 }) }) });
      }
      for (const x of deliveries) this.queue(x.token, x.channel, user, x.deviceId, 'media_call', x.payload);
      let rung = this.ringing.get(room);
      if (!rung) this.ringing.set(room, (rung = []));
      rung.push({ jid: this.jidOf(user), user, deliveries });
      if (this.ringing.size > MAX_RINGING_ROOMS) this.ringing.delete(this.ringing.keys().next().value);
    }
  }

  // The signalling room ended: "ENDED" to the tokens rung for each callee whose JID never joined.
  roomEnded(room, joined) {
    this.app.archive.refresh();
    const rung = this.ringing.get(room);
    if (!rung) return;
    this.ringing.delete(room);
    const end = String(nowMicros());
    for (const r of rung) {
      if (joined.has(r.jid)) continue;
      for (const d of r.deliveries) this.queue(d.token, d.channel, r.user, d.deviceId, 'media_call', Object.assign({}, d.payload, { call_status: 'ENDED', end_time: end }));
    }
  }
}

module.exports = { Pushes, MAX_PER_TOKEN };
