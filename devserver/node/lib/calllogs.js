'use strict';
// The call side's REST endpoints: the call logs ("users/callLogs" GET, POST, DELETE), the device
// registration ("users/device") and the call check of the notification extension
// ("users/calls/validateCall"). Every answer carries its envelope status as the HTTP status too.
//
// Call logs:
// - Stored per room and uploader (a later upload of the same room by the same user replaces it),
//   in the run state's "callLogs" list; the rooms a user hid in "callLogsHidden".
// - A user sees every room whose "fromUser", "toUser" (split at ",") or "userList" names it (a JID
//   of this domain or a bare user id), or that it uploaded itself, unless it hid the room. The
//   uploads of a room merge into one record: the texts of the first upload that has them, the
//   earliest non-zero "callTime" and "startTime", the latest "endTime"; "callState" is the
//   requester's: 1 when it is "fromUser", else 0 when an upload of its own, or in a one-to-one
//   call any upload, has a "startTime", else 2 (missed).
// - Hiding (DELETE, or the XMPP side's call-log clear) is per user; an upload by that user shows
//   the room again, an upload by anyone else does not.
const { isObject, isText } = require('./http');

const MAX_RECORDS = 1000;
const MAX_ROOM_ID = 256;
const MAX_PAGE_SIZE = 500;
const MAX_DEVICE_TEXT = 512;
const MAX_DEVICE_ID = 64;
const TIMES = ['callTime', 'startTime', 'endTime'];
const TEXTS = ['roomId', 'fromUser', 'toUser', 'groupId', 'callType', 'callMode', 'userList', 'sessionStatus', 'inviteUserList', 'callerDevice'];
const DEVICE_KEYS = ['deviceType', 'deviceToken', 'voipDeviceToken', 'deviceOsVersion', 'deviceId', 'pushServerType'];
const REAL_STATUS = { httpStatus: true };

const OK = 200;
const bad = (message) => [400, message];

// "12" -> 12; anything but a decimal integer >= 1 -> null.
function positiveInt(text) {
  if (!isText(text) || !/^[0-9]+$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 ? n : null;
}

class CallLogs {
  constructor(app) {
    this.app = app;
    this.state = app.state;
    this.domain = app.domain;
    this.reload();
  }

  routes() {
    return {
      'GET users/callLogs': [true, (c) => this.list(c), REAL_STATUS],
      'POST users/callLogs': [true, (c) => this.upload(c), REAL_STATUS],
      'DELETE users/callLogs': [true, (c) => this.remove(c), REAL_STATUS],
      'PUT users/device': [true, (c) => this.device(c), REAL_STATUS],
      'POST users/calls/validateCall': [true, (c) => this.validateCall(c), REAL_STATUS],
    };
  }

  // Builds the in-memory indexes from the run state (at start and after a reset).
  reload() {
    const d = this.state.data;
    if (!Array.isArray(d.callLogs)) d.callLogs = [];
    if (!isObject(d.callLogsHidden)) d.callLogsHidden = {};
    this.byRoom = new Map(); // room id -> [entry in first-upload order]
    this.members = new Map(); // room id -> Set(user ids named by its uploads, uploaders included)
    this.hidden = new Map(); // user -> Set(room ids)
    d.callLogs = d.callLogs.filter((e) => isObject(e) && isText(e.roomId) && isText(e.uploader));
    for (const e of d.callLogs) this.index(e);
    for (const [user, rooms] of Object.entries(d.callLogsHidden)) if (Array.isArray(rooms)) this.hidden.set(user, new Set(rooms.filter(isText)));
  }

  index(entry) {
    let list = this.byRoom.get(entry.roomId);
    if (!list) this.byRoom.set(entry.roomId, (list = []));
    if (!list.includes(entry)) list.push(entry);
    const names = new Set();
    for (const e of list) {
      names.add(e.uploader);
      for (const jid of [e.fromUser, ...String(e.toUser || '').split(','), ...String(e.userList || '').split(',')]) {
        const u = this.userOf(jid);
        if (u) names.add(u);
      }
    }
    this.members.set(entry.roomId, names);
  }

  save() {
    this.state.data.callLogsHidden = Object.fromEntries([...this.hidden].map(([u, s]) => [u, [...s]]));
    this.state.save();
  }

  // The user id a JID of this domain (or a bare user id) names; null for other domains.
  userOf(jid) {
    if (!isText(jid)) return null;
    const bare = jid.trim().split('/')[0].toLowerCase();
    if (!bare) return null;
    const at = bare.indexOf('@');
    if (at < 0) return bare;
    return bare.slice(at + 1) === this.domain ? bare.slice(0, at) : null;
  }

  // --- call logs ---

  // The rooms `user` sees now, merged, newest "callTime" first (ties by room id).
  visibleFor(user) {
    const hidden = this.hidden.get(user);
    const out = [];
    for (const [room, names] of this.members) {
      if (!names.has(user) || (hidden && hidden.has(room))) continue;
      out.push(this.merged(room, user));
    }
    out.sort((a, b) => b.callTime - a.callTime || (a.roomId < b.roomId ? -1 : a.roomId > b.roomId ? 1 : 0));
    return out;
  }

  merged(room, user) {
    const uploads = this.byRoom.get(room);
    const r = { roomId: room, callTime: 0, startTime: 0, endTime: 0 };
    for (const k of TEXTS) if (k !== 'roomId') r[k] = (uploads.find((e) => isText(e[k])) || {})[k] || '';
    const earliest = (k) => uploads.reduce((t, e) => (e[k] > 0 && (t === 0 || e[k] < t) ? e[k] : t), 0);
    r.callTime = earliest('callTime');
    r.startTime = earliest('startTime');
    r.endTime = uploads.reduce((t, e) => Math.max(t, e.endTime || 0), 0);
    const answered = uploads.some((e) => e.startTime > 0 && (e.uploader === user || r.callMode === 'onetoone'));
    r.callState = this.userOf(r.fromUser) === user ? 1 : answered ? 0 : 2;
    return r;
  }

  list(c) {
    const page = positiveInt(c.query.get('page'));
    const size = positiveInt(c.query.get('size'));
    if (page === null || size === null) return bad('page and size must be integers from 1');
    this.app.archive.refresh();
    const served = Math.min(size, MAX_PAGE_SIZE);
    const all = this.visibleFor(c.user);
    const callLogs = page > Math.ceil(all.length / served) ? [] : all.slice((page - 1) * served, page * served);
    return [OK, 'Call logs fetched', { totalPages: Math.max(1, Math.ceil(all.length / served)), totalRecords: all.length, callLogs }];
  }

  // The stored form of an uploaded record, or a text saying what is wrong with it.
  static checked(r) {
    if (!isObject(r)) return 'is not an object';
    if (!isText(r.roomId) || r.roomId === '' || r.roomId.length > MAX_ROOM_ID) return `needs a roomId text of 1 to ${MAX_ROOM_ID} characters`;
    const e = { roomId: r.roomId };
    for (const k of TIMES) {
      if (r[k] === undefined) e[k] = 0;
      else if (typeof r[k] !== 'number' || !Number.isFinite(r[k])) return `${k} must be a number`;
      else e[k] = Math.trunc(r[k]);
    }
    if (r.callState !== undefined && ![0, 1, 2].includes(r.callState)) return 'callState must be 0, 1 or 2';
    e.callState = r.callState === undefined ? 2 : r.callState;
    for (const [k, v] of Object.entries(r)) {
      if (TIMES.includes(k) || k === 'roomId' || k === 'callState') continue;
      if (!isText(v)) return `${k} must be a text`;
      if (TEXTS.includes(k)) e[k] = v;
    }
    return e;
  }

  // Stores the records as `uploader`'s (all or none): [status, message].
  store(uploader, records) {
    if (!Array.isArray(records)) return bad('callLogs must be a list');
    if (records.length > MAX_RECORDS) return bad(`At most ${MAX_RECORDS} call logs per upload`);
    const checked = [];
    for (let i = 0; i < records.length; i++) {
      const e = CallLogs.checked(records[i]);
      if (isText(e)) return bad(`callLogs[${i}] ${e}`);
      checked.push(e);
    }
    const list = this.state.data.callLogs;
    for (const e of checked) {
      const uploads = this.byRoom.get(e.roomId) || [];
      const old = uploads.find((x) => x.uploader === uploader);
      if (old) {
        for (const k of Object.keys(old)) if (k !== 'uploader' && k !== 'roomId') delete old[k];
        Object.assign(old, e);
        this.index(old);
      } else {
        const entry = Object.assign({ uploader }, e);
        list.push(entry);
        this.index(entry);
      }
      const hidden = this.hidden.get(uploader);
      if (hidden) hidden.delete(e.roomId);
    }
    this.save();
    return [OK, 'Call logs saved', { saved: checked.length }];
  }

  upload(c) {
    const b = c.body;
    if (!isObject(b)) return bad('callLogs is required');
    this.app.archive.refresh();
    return this.store(c.user, b.callLogs);
  }

  // Hides the rooms for `user` (known to the server or not); an empty list hides every room the
  // user sees now.
  hide(user, rooms) {
    let set = this.hidden.get(user);
    if (!set) this.hidden.set(user, (set = new Set()));
    const ids = rooms.length ? rooms : [...this.members].filter(([, names]) => names.has(user)).map(([room]) => room);
    for (const id of ids) set.add(id);
    this.save();
    return ids.length;
  }

  remove(c) {
    const b = c.body;
    if (!isObject(b) || !Array.isArray(b.roomId)) return bad('roomId must be a list');
    if (b.roomId.length > MAX_RECORDS) return bad(`At most ${MAX_RECORDS} rooms per request`);
    if (!b.roomId.every((id) => isText(id) && id !== '' && id.length <= MAX_ROOM_ID)) return bad('roomId must hold room id texts');
    this.app.archive.refresh();
    this.hide(c.user, b.roomId);
    return [OK, 'Call logs deleted'];
  }

  // A call-log clear the XMPP side received: {"from", "all", "ids"}.
  clearFromXmpp(e) {
    const user = this.userOf(e.from);
    if (!user || !this.app.accounts.get(user)) return;
    const ids = Array.isArray(e.ids) ? e.ids.filter((id) => isText(id) && id !== '') : [];
    if (e.all === true) this.hide(user, []);
    else if (ids.length) this.hide(user, ids);
  }

  // --- device registration ---

  device(c) {
    const b = c.body;
    if (!isObject(b)) return bad('A JSON object is required');
    for (const k of DEVICE_KEYS) {
      if (!isText(b[k]) || b[k].length > MAX_DEVICE_TEXT) return bad(`${k} must be a text of at most ${MAX_DEVICE_TEXT} characters`);
    }
    if (b.deviceId === '' || b.deviceId.length > MAX_DEVICE_ID) return bad(`deviceId must hold 1 to ${MAX_DEVICE_ID} characters`);
    this.app.pushes.register(c.user, b.deviceId, b, c.token);
    return [OK, 'Device token updated'];
  }

  // --- the notification extension's call check ---

  validateCall(c) {
    const room = isObject(c.body) ? c.body.roomId : undefined;
    const notFound = [400, 'Call not found'];
    if (!isText(room) || room === '') return notFound;
    const view = this.app.calls.viewOf(room, `${c.user}@${this.domain}`);
    if (!view) return notFound;
    return [OK, 'Call validated', { validCall: view.live && !view.handled, anotherResourceHandledThisCall: view.joined, voipPushSend: false }];
  }

  // --- controls ---

  describe(user) {
    this.app.archive.refresh();
    if (user) return { user, callLogs: this.visibleFor(user), hidden: [...(this.hidden.get(user) || [])] };
    return { stored: this.state.data.callLogs, hidden: Object.fromEntries([...this.hidden].map(([u, s]) => [u, [...s]])) };
  }
}

module.exports = { CallLogs, MAX_PAGE_SIZE };
