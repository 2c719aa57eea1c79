'use strict';
// The REST endpoints of the back end (everything but media transfer, which is in media.js).
// Every handler returns [envelope status, message, data?]; the caller wraps it in the envelope
// and picks the HTTP status.
const crypto = require('crypto');
const path = require('path');
const { readJson } = require('./jsonfile');
const { HttpError, isObject, isText } = require('./http');
const { Accounts, digits, nowMicros } = require('./accounts');
const { escapeXml } = require('./xmppctl');
const { userPart } = require('./archive');

const OK = 200;
const bad = (message) => [400, message];

function toInt(v) {
  const n = Number(v);
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

function isoOf(micros) {
  const ms = Math.trunc(micros / 1000);
  const d = new Date(Number.isFinite(ms) ? ms : 0);
  return Number.isNaN(d.getTime()) ? new Date(0).toISOString() : d.toISOString();
}

class Rest {
  constructor(app) {
    this.app = app;
    this.accounts = app.accounts;
    this.state = app.state;
    this.ciphers = app.ciphers;
    this.archive = app.archive;
    this.xmpp = app.xmpp;
    this.domain = app.domain;
    this.groupCache = new Map(); // group id -> {name, image}
    // endpoint key -> [needs token, handler]
    this.routes = {
      'POST register': [false, (c) => this.register(c)],
      'POST login': [false, (c) => this.login(c)],
      'GET requestotp': [false, (c) => this.requestOtp(c)],
      'GET logout': [true, (c) => this.logout(c)],
      'GET users/getMetaData': [true, (c) => this.getMetaData(c)],
      'PUT users/updateMetaData': [true, (c) => this.updateMetaData(c)],
      'POST users/deleteMyAccount': [true, (c) => this.deleteMyAccount(c)],
      'POST moderation/feedback': [true, (c) => this.feedback(c)],
      'POST moderation/report': [true, (c) => this.report(c)],
      'POST contacts/syncContactsNew': [true, (c) => this.syncContacts(c)],
      'GET contacts/userList': [true, (c) => this.userList(c)],
      'GET chat/history': [true, (c) => this.history(c)],
      'GET chat/recent': [true, (c) => this.recent(c)],
      'DELETE media/': [true, (c) => this.deleteMedia(c)],
      'PUT users/delivered': [true, (c) => this.delivered(c)],
      'POST media/forward': [true, (c) => this.app.media.forward(c)],
      'GET users/calls/getRoomDetails': [true, (c) => this.roomDetails(c)],
    };
  }

  jidOf(user) { return `${user}@${this.domain}`; }

  encName(user, text) { return text ? this.ciphers.sealProfile(user, text) : ''; }

  profileOf(user) {
    const u = this.accounts.get(user);
    return (u && u.profile) || { nickName: '', email: '', image: '', thumbImage: '', status: '' };
  }

  // --- account ---

  async register(c) {
    const b = c.body;
    if (!isObject(b) || !isText(b.registerData)) return bad('registerData is required');
    const d = this.ciphers.openLoginJson(b.registerData);
    if (!d) return bad('registerData could not be read');
    const identifier = isText(d.userIdentifier) ? d.userIdentifier.trim().toLowerCase() : '';
    if (!Accounts.validUserId(identifier)) return bad('Invalid user identifier');
    if (d.deviceId !== undefined && d.deviceId !== null && !isText(d.deviceId)) return bad('Invalid deviceId');
    if (this.state.data.registrationBlocked[identifier]) return [403, 'User blocked'];
    const deviceId = isText(d.deviceId) && d.deviceId ? d.deviceId : crypto.randomBytes(4).toString('hex');
    const existing = this.accounts.get(identifier);
    const devices = this.accounts.devicesOf(identifier);
    const limit = toInt(this.state.data.config.deviceLimit);
    const known = devices.find((x) => x.deviceId === deviceId);
    if (!known && limit > 0 && devices.length >= limit) {
      if (d.forceRegister !== true) return [403, 'You have reached maximum sessions allowed.'];
      while (devices.length >= limit) {
        const old = devices.shift();
        this.accounts.expireTokens(identifier, old.deviceId);
      }
    }
    const mobile = isText(d.mobileNumber) ? digits(d.mobileNumber) : '';
    const fields = { deleted: false, identifier };
    if (mobile) fields.mobileNumber = mobile;
    if (isObject(d.metaData)) {
      const meta = {};
      for (const [k, v] of Object.entries(d.metaData).slice(0, 3)) if (isText(v)) meta[k] = v;
      fields.metaData = meta;
    }
    const wasDeleted = existing && existing.deleted;
    if (wasDeleted) fields.password = crypto.randomBytes(12).toString('hex');
    const [id, u, created] = this.accounts.upsert(identifier, fields);
    this.accounts.save();
    const token = this.accounts.issueToken(id, deviceId);
    // The registration's push tokens, as the device registration would store them.
    this.app.pushes.register(id, deviceId, d, token);
    if (created || wasDeleted) await this.announceRegistration(id, u);
    const answer = {
      username: id,
      password: u.password,
      token,
      config: {
        xmppDomain: this.domain,
        xmppPort: this.app.options.xmppPort,
        ivProfile: this.ciphers.profileIV,
        iv: this.ciphers.messageIV,
        ...this.callServers(),
      },
    };
    return [OK, 'Registered successfully', this.ciphers.sealRegistrationAnswer(answer)];
  }

  // The call servers of the registration answer: the media-server double's URL, the signalling
  // socket's URL, and the run's TURN server (coturn) as the first and only "turns" entry with its
  // STUN address in "stuns". Without a media double or a TURN server the entries stay empty.
  callServers() {
    const turn = readJson(path.join(this.app.runDir, 'turn.json'), null);
    const usable = isObject(turn) && isText(turn.address) && Number.isInteger(turn.port) && isText(turn.username) && isText(turn.password);
    return {
      callRoutingServer: this.app.options.mediaUrl || '',
      signalServerDomain: this.app.socketUrl,
      turns: usable ? [{ username: turn.username, password: turn.password, turn: `turn:${turn.address}:${turn.port}?transport=udp` }] : [],
      stuns: usable ? [`stun:${turn.address}:${turn.port}`] : [],
    };
  }

  // A call's link → its room id; a link whose call has ended still resolves (subscribing to it
  // then says the call is over).
  roomDetails(c) {
    const link = c.query.get('roomLink') || '';
    const room = this.app.calls ? this.app.calls.roomOfLink(link) : null;
    if (room === null) return bad('Invalid room link');
    return [OK, 'Room details fetched', { roomId: room }];
  }

  // The users whose stored contact-sync numbers hold the new account's number, and those who
  // have it as a friend, learn of it over XMPP.
  async announceRegistration(id, u) {
    const own = digits(u.mobileNumber) || (/^[0-9]+$/.test(id) ? id : '');
    const xml = `<message from="${escapeXml(this.jidOf(id))}"><register_update xmlns="urn:xmpp:register_update" status="register_update"/></message>`;
    const sends = [];
    for (const [other, o] of Object.entries(this.accounts.users)) {
      if (other === id || o.deleted) continue;
      const holds = own && (o.contacts || []).some((e) => digits(e.mobileNumber) === own);
      if (holds || (o.friends || []).includes(id)) sends.push(this.xmpp.deliver(this.jidOf(other), xml, this.jidOf(id)));
    }
    await Promise.all(sends);
  }

  login(c) {
    const b = c.body;
    const refused = [401, 'Invalid username or password'];
    if (!isObject(b) || !isText(b.username) || !isText(b.password)) return refused;
    const u = this.accounts.live(b.username);
    if (!u) return refused;
    const record = this.ciphers.openLoginJson(b.password);
    // Without key material the library sends the stored password itself.
    const password = record ? record.password : b.password;
    if (!isText(password) || !timingSafeEqualText(password, u.password)) return refused;
    return [OK, 'Login successful', { token: this.accounts.issueToken(b.username) }];
  }

  requestOtp(c) {
    const b = c.body;
    if (!isObject(b) || !isText(b.mobileNumber) || b.mobileNumber.trim() === '') return bad('Mobile number is required');
    this.state.data.otp.push({ mobileNumber: b.mobileNumber, at: Date.now() });
    this.state.save();
    return [OK, 'OTP sent'];
  }

  logout(c) {
    this.accounts.revokeToken(c.token);
    this.app.pushes.unregister(c.token);
    return [OK, 'Logged out successfully'];
  }

  getMetaData(c) {
    return [OK, 'Metadata fetched', { metaData: this.accounts.get(c.user).metaData || {} }];
  }

  updateMetaData(c) {
    const b = c.body === null ? {} : c.body;
    if (!isObject(b)) return bad('Metadata must be an object');
    for (const v of Object.values(b)) if (!isText(v) && typeof v !== 'number') return bad('Metadata values must be texts');
    if (Object.prototype.hasOwnProperty.call(b, '__proto__')) return bad('Invalid metadata key');
    const u = this.accounts.get(c.user);
    u.metaData = Object.assign({}, u.metaData, b);
    this.accounts.save();
    return [OK, 'Metadata updated', { metaData: u.metaData }];
  }

  async deleteMyAccount(c) {
    const b = c.body;
    if (!isObject(b) || !isText(b.reason) || b.reason.trim() === '') return bad('Reason is required');
    if (b.feedback !== undefined && !isText(b.feedback)) return bad('Feedback must be a text');
    await this.deleteAccount(c.user);
    return [OK, 'Account deleted successfully'];
  }

  // Deletes an account as a REST call does (also used by the control API).
  async deleteAccount(id) {
    const u = this.accounts.get(id);
    if (!u || u.deleted) return false;
    this.archive.refresh();
    const concerned = new Set();
    for (const [other, o] of Object.entries(this.accounts.users)) {
      if (other === id || o.deleted) continue;
      const own = digits(u.mobileNumber) || (/^[0-9]+$/.test(id) ? id : '');
      if ((o.friends || []).includes(id) || (own && (o.contacts || []).some((e) => digits(e.mobileNumber) === own))) concerned.add(other);
      if ((o.friends || []).includes(id)) o.friends = o.friends.filter((f) => f !== id);
    }
    for (const m of this.archive.messages) {
      if (m.group) continue;
      if (m.from === id) concerned.add(m.to);
      if (m.to === id) concerned.add(m.from);
    }
    concerned.delete(id);
    u.deleted = true;
    u.friends = [];
    this.accounts.save();
    this.accounts.expireTokens(id);
    this.state.data.devices[id] = [];
    this.state.save();
    await this.xmpp.accountDeleted(id);
    const xml = `<message from="${escapeXml(this.domain)}"><user_deleted xmlns="jabber:iq:user_activities" user="${escapeXml(this.jidOf(id))}"/></message>`;
    await Promise.all([...concerned].filter((o) => this.accounts.live(o)).map((o) => this.xmpp.deliver(this.jidOf(o), xml)));
    return true;
  }

  feedback(c) {
    const b = c.body;
    if (!isObject(b) || !isText(b.title) || !b.title.trim() || !isText(b.description) || !b.description.trim()) return bad('Title and description are required');
    this.state.data.feedback.push({ user: c.user, title: b.title, description: b.description, at: Date.now() });
    this.state.save();
    return [OK, 'Feedback submitted successfully'];
  }

  report(c) {
    const b = c.body;
    if (!isObject(b) || !isText(b.from) || !isText(b.to) || !isText(b.chatType) || !isText(b.data)) return bad('from, to, chatType and data are required');
    if (!['chat', 'groupchat', 'broadcast'].includes(b.chatType)) return bad('Invalid chatType');
    if (userPart(b.from) !== c.user) return [403, 'A report is sent by its own user'];
    let items;
    try {
      items = JSON.parse(b.data);
    } catch (_) {
      return bad('data must hold a JSON array');
    }
    if (!Array.isArray(items)) return bad('data must hold a JSON array');
    this.state.data.reports.push({ user: c.user, to: b.to, chatType: b.chatType, items, at: Date.now() });
    this.state.save();
    return [OK, 'Reported successfully'];
  }

  syncContacts(c) {
    const b = c.body;
    if (!isObject(b)) return bad('Body is required');
    const list = (v) => (v === undefined || v === null ? [] : Array.isArray(v) ? v : null);
    const add = list(b.addContacts);
    const del = list(b.deleteContacts);
    if (add === null || del === null) return bad('addContacts and deleteContacts must be lists');
    for (const e of add.concat(del)) if (!isObject(e) || !isText(e.mobileNumber) || (e.name !== undefined && !isText(e.name))) return bad('Contact entries need a name and a mobileNumber');
    const u = this.accounts.get(c.user);
    let stored = b.forceDelete === true ? [] : (u.contacts || []).slice();
    for (const e of add) stored.push({ name: e.name || '', mobileNumber: e.mobileNumber });
    const gone = new Set(del.map((e) => digits(e.mobileNumber)));
    stored = stored.filter((e) => !gone.has(digits(e.mobileNumber)));
    const live = [];
    const friends = [];
    for (const e of stored) {
      const id = this.accounts.matchNumber(e.mobileNumber, c.user);
      if (!id || friends.includes(id)) continue;
      friends.push(id);
      live.push({ name: e.name || '', mobileNumber: id });
    }
    u.contacts = stored;
    u.friends = friends;
    this.accounts.save();
    return [OK, 'Contacts synced successfully', { liveContacts: live }];
  }

  userList(c) {
    const q = c.query;
    const page = Math.max(1, toInt(q.get('page') || 1));
    const size = Math.min(500, Math.max(1, toInt(q.get('size') || 20)));
    const name = (q.get('name') || '').toLowerCase();
    const key = q.get('metadataKey');
    const values = q.getAll('metadataValues');
    const all = [];
    for (const [id, u] of Object.entries(this.accounts.users)) {
      if (id === c.user || u.deleted) continue;
      const p = u.profile || {};
      if (name && !id.toLowerCase().includes(name) && !String(p.nickName || '').toLowerCase().includes(name)) continue;
      if (key && values.length && !values.includes(String((u.metaData || {})[key] ?? '\u0000'))) continue;
      all.push([id, u]);
    }
    all.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
    const slice = all.slice((page - 1) * size, page * size);
    const userList = slice.map(([id, u]) => {
      const p = u.profile || {};
      return {
        userId: id,
        nickName: this.encName(id, p.nickName),
        email: this.encName(id, p.email),
        mobileNumber: this.encName(id, u.mobileNumber || ''),
        image: p.image || '',
        thumbImage: p.thumbImage || '',
        status: p.status || '',
        isAdminBlocked: !!u.adminBlocked,
      };
    });
    return [OK, 'Users fetched', { totalPages: Math.ceil(all.length / size), totalRecords: all.length, userList }];
  }

  // --- chats ---

  hiddenFor(user) {
    return this.state.data.hiddenMessages[user] || {};
  }

  visible(m, user) {
    return !m.deletedBy.has(user) && !this.hiddenFor(user)[m.id];
  }

  async groupsOf(user) {
    const groups = await this.xmpp.groupsOf(user);
    if (!groups) return null;
    for (const g of groups) if (g && isText(g.id)) this.groupCache.set(g.id, { name: isText(g.name) ? g.name : g.id, image: isText(g.image) ? g.image : '' });
    return groups.filter((g) => g && isText(g.id)).map((g) => g.id);
  }

  async history(c) {
    const q = c.query;
    const chatType = q.get('chatType') || '';
    const participant = q.get('participant') || '';
    const anchor = q.get('messageId') || '';
    const size = Math.min(500, Math.max(1, toInt(q.get('size') || 20)));
    if (!['singlechat', 'groupchat', 'broadcast'].includes(chatType)) return bad('Invalid chatType');
    if (!participant) return bad('participant is required');
    const chat = userPart(participant);
    this.archive.refresh();
    if (chatType === 'broadcast') return [OK, 'History fetched', { chatList: [], totalCount: 0 }];
    if (chatType === 'groupchat') {
      const groups = await this.groupsOf(c.user);
      const wrote = this.archive.messages.some((m) => m.group === chat && m.from === c.user);
      if (groups && !groups.includes(chat) && !wrote) return [403, 'Not a member of this group'];
    }
    // Oldest first by time, equal times by id: a page "older than the anchor" is the same slice
    // whatever order the rows reached the archive in (seeded history lands after live messages).
    const all = this.archive.messages
      .filter((m) => (chatType === 'groupchat' ? m.group === chat : !m.group && this.archive.inChat(m, c.user, chat)) && this.visible(m, c.user))
      .sort((a, b) => (a.time - b.time) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    let end = all.length;
    if (anchor) {
      const i = all.findIndex((m) => m.id === anchor);
      end = i < 0 ? 0 : i;
    }
    const page = all.slice(Math.max(0, end - size), end);
    return [OK, 'History fetched', { chatList: page.map((m) => this.historyRow(m, c.user)), totalCount: all.length }];
  }

  deliveryStatus(m) {
    const others = (map) => [...map.keys()].some((u) => u !== m.from);
    if (others(m.read)) return 2;
    if (others(m.delivered)) return 1;
    return 0;
  }

  receiptEntry(user, micros) {
    const p = this.profileOf(user);
    return { userid: user, username: p.nickName || user, image: p.image || '', thumb_image: p.thumbImage || '', timestamp: isoOf(micros), epoch_timestamp: micros };
  }

  contentParts(m, row) {
    const c = m.content;
    if (isObject(c.media)) {
      const md = c.media;
      const t = (v) => (isText(v) ? v : '');
      row.media = {
        msg_id: m.id, file_url: t(md.file_url), file_key: t(md.file_key), file_name: t(md.fileName), file_size: toInt(md.file_size),
        duration: toInt(md.duration), caption: t(md.caption), thumb_image: t(md.thumb_image), local_path: '', audio_type: t(md.audioType),
        is_downloaded: 0, is_uploading: 0, web_width: toInt(md.webWidth), web_height: toInt(md.webHeight),
        android_width: toInt(md.androidWidth), android_height: toInt(md.androidHeight), original_width: 0, original_height: 0,
      };
    }
    if (isObject(c.location)) {
      const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
      row.location = { mid: m.id, latitude: num(c.location.latitude), longitude: num(c.location.longitude) };
    }
    if (isObject(c.contact)) {
      const phones = Array.isArray(c.contact.phone_number) ? c.contact.phone_number.filter(isText) : [];
      row.contact = { mid: m.id, name: isText(c.contact.name) ? c.contact.name : '', phone_number: phones };
    }
    row.mentioned_users_ids = Array.isArray(c.mentionedUsersIds) ? c.mentionedUsersIds.filter(isText) : [];
    return row;
  }

  groupName(id) {
    return (this.groupCache.get(id) || { name: id }).name;
  }

  historyRow(m, viewer) {
    const fp = this.profileOf(m.from);
    const tp = m.group ? { nickName: this.groupName(m.group), image: (this.groupCache.get(m.group) || {}).image || '', thumbImage: '' } : this.profileOf(m.to);
    const info = m.delivered.size || m.read.size
      ? [{ delivered: [...m.delivered].filter(([u]) => u !== m.from).map(([u, t]) => this.receiptEntry(u, t)), read: [...m.read].filter(([u]) => u !== m.from).map(([u, t]) => this.receiptEntry(u, t)) }]
      : [];
    if (m.event) {
      const mp = m.member ? this.profileOf(m.member) : tp;
      return {
        message_id: m.id, from_user: m.from, from_user_name: this.encName(m.from, fp.nickName), from_user_image: fp.image || '', from_user_thumb_image: fp.thumbImage || '',
        to_user: m.member || m.group, to_user_name: this.encName(m.member || m.group, mp.nickName), to_user_image: mp.image || '', to_user_thumb_image: mp.thumbImage || '',
        message_type: '0', message: '', reply_to: '', recall_status: 0, starred_status: 0, deleted_status: 0, delivery_status: 0,
        epoch_timestamp: m.time, delivery_and_read_info: [], message_notification: m.event, mentioned_users_ids: [],
      };
    }
    return this.contentParts(m, {
      message_id: m.id,
      from_user: m.from,
      from_user_name: this.encName(m.from, fp.nickName),
      from_user_image: fp.image || '',
      from_user_thumb_image: fp.thumbImage || '',
      to_user: m.to,
      to_user_name: this.encName(m.to, tp.nickName),
      to_user_image: tp.image || '',
      to_user_thumb_image: tp.thumbImage || '',
      message_type: m.messageType,
      message: m.recalled ? '' : isText(m.content.message) ? m.content.message : '',
      reply_to: isText(m.content.replyTo) ? m.content.replyTo : '',
      recall_status: m.recalled ? 1 : 0,
      starred_status: m.starredBy.has(viewer) ? 1 : 0,
      deleted_status: 0,
      delivery_status: this.deliveryStatus(m),
      epoch_timestamp: m.time,
      delivery_and_read_info: info,
    });
  }

  async recent(c) {
    const page = Math.max(1, toInt(c.query.get('page') || 1));
    const size = Math.min(500, Math.max(1, toInt(c.query.get('size') || 20)));
    this.archive.refresh();
    const groups = await this.groupsOf(c.user);
    const inGroups = groups ? new Set(groups) : null;
    const last = new Map(); // chat id -> [message, unread]
    for (const m of this.archive.messages) {
      let chat;
      if (m.group) {
        if (inGroups ? !inGroups.has(m.group) : m.from !== c.user) continue;
        chat = m.group;
      } else if (m.from === c.user) chat = m.to;
      else if (m.to === c.user) chat = m.from;
      else continue;
      if (!this.visible(m, c.user)) continue;
      const key = (m.group ? 'g:' : 'u:') + chat;
      const prev = last.get(key) || [null, 0];
      const unread = prev[1] + (m.from !== c.user && !m.event && !m.read.has(c.user) ? 1 : 0);
      last.set(key, [m, unread]);
    }
    const convs = [...last.values()].sort((a, b) => b[0].time - a[0].time || b[0].seq - a[0].seq);
    const rows = convs.slice((page - 1) * size, page * size).map(([m, unread]) => this.recentRow(m, unread, c.user));
    return [OK, 'Recent chats fetched', { chatList: rows, totalPages: Math.ceil(convs.length / size), totalRecords: convs.length }];
  }

  recentRow(m, unread, viewer) {
    const peer = m.group ? m.group : m.from === viewer ? m.to : m.from;
    const peerAccount = m.group ? null : this.accounts.get(peer);
    const pp = m.group ? { nickName: this.groupName(m.group), image: (this.groupCache.get(m.group) || {}).image || '', thumbImage: '' } : this.profileOf(peer);
    const fp = this.profileOf(m.from);
    const tp = m.group ? pp : this.profileOf(m.to);
    const archived = (this.archive.archived[viewer] || {})[peer] || 0;
    const row = {
      message_id: m.id,
      message_type: m.event ? 'notification' : m.messageType,
      participant: peer,
      participant_image: pp.image || '',
      participant_name: pp.nickName || peer,
      participant_thumb_image: pp.thumbImage || '',
      sent_time: isoOf(m.time),
      to_user: m.to,
      to_user_image: tp.image || '',
      to_user_name: this.encName(m.to, tp.nickName),
      chat_type: m.group ? 'groupchat' : 'singlechat',
      from_user: m.from,
      from_user_name: this.encName(m.from, fp.nickName),
      from_user_image: fp.image || '',
      from_user_thumb_image: fp.thumbImage || '',
      message: m.event ? String(m.event) : m.recalled ? '' : isText(m.content.message) ? m.content.message : '',
      delivery_status: this.deliveryStatus(m),
      message_time: m.time,
      epoch_timestamp: m.time,
      recall_status: m.recalled ? 1 : 0,
      unread,
      archive_status: archived,
      admin_blocked: peerAccount && peerAccount.adminBlocked ? 1 : 0,
      jid: m.group ? `${m.group}@mix.${this.domain}` : this.jidOf(peer),
    };
    return m.event ? Object.assign(row, { mentioned_users_ids: [] }) : this.contentParts(m, row);
  }

  hideMessages(user, pred) {
    const h = this.state.data.hiddenMessages[user] || (this.state.data.hiddenMessages[user] = {});
    for (const m of this.archive.messages) if (pred(m)) h[m.id] = true;
    this.state.save();
  }

  async deleteMedia(c) {
    const b = c.body;
    if (!isObject(b) || !isText(b.status)) return bad('status is required');
    this.archive.refresh();
    const involves = (m) => (m.group ? true : m.from === c.user || m.to === c.user);
    switch (b.status) {
      case 'deleteMultipleConversation': {
        if (!isObject(b.toUsers)) return bad('toUsers is required');
        const chats = new Set(Object.keys(b.toUsers).map(userPart));
        const groups = (await this.groupsOf(c.user)) || [];
        this.hideMessages(c.user, (m) => {
          const chat = m.group ? m.group : m.from === c.user ? m.to : m.from;
          if (!chats.has(chat) || !involves(m)) return false;
          if (m.group && !groups.includes(m.group) && m.from !== c.user) return false;
          return !(b.starredMessage === true && m.starredBy.has(c.user));
        });
        return [OK, 'Conversations deleted'];
      }
      case 'deleteAllConversation':
        this.hideMessages(c.user, (m) => !m.group && involves(m));
        {
          const groups = (await this.groupsOf(c.user)) || [];
          this.hideMessages(c.user, (m) => m.group && (groups.includes(m.group) || m.from === c.user));
        }
        return [OK, 'All conversations deleted'];
      case 'deleteForMe':
      case 'deleteForEveryone': {
        if (!Array.isArray(b.fileTokens) || !b.fileTokens.every(isText)) return bad('fileTokens must be a list of texts');
        if (b.status === 'deleteForEveryone') for (const t of b.fileTokens) this.app.media.remove(t, c.user);
        return [OK, 'Media deleted'];
      }
      case 'profile': {
        const u = this.accounts.get(c.user);
        u.profile.image = '';
        u.profile.thumbImage = '';
        this.accounts.save();
        return [OK, 'Profile image removed'];
      }
      default:
        return bad('Unknown status');
    }
  }

  async delivered(c) {
    const b = c.body;
    if (!isObject(b) || !isText(b.messageId)) return bad('messageId is required');
    this.archive.refresh();
    const marks = this.state.data.delivered[c.user] || (this.state.data.delivered[c.user] = {});
    // The pushed message itself is listed with the others still waiting (the notification
    // extension stores and shows it); it counts as delivered from this answer on.
    const after = typeof b.lastMessageDateTime === 'number' ? b.lastMessageDateTime : null;
    const groups = new Set((await this.groupsOf(c.user)) || []);
    const messages = [];
    for (const m of this.archive.messages) {
      if (m.event || m.from === c.user || marks[m.id] || m.delivered.has(c.user)) continue;
      if (m.group ? !groups.has(m.group) : m.to !== c.user) continue;
      if (after !== null && m.time <= after) continue;
      const u = this.accounts.get(m.from) || {};
      const p = u.profile || {};
      const entry = {
        messageContent: m.body, messageId: m.id, messageFrom: m.from, messageTo: c.user, messageTime: m.time, carbon: false,
        vcardDetails: {
          username: m.from, nickname: this.encName(m.from, p.nickName), email: this.encName(m.from, p.email),
          mobilenumber: this.encName(m.from, u.mobileNumber || ''), image: p.image || '', status: p.status || '',
        },
      };
      if (m.group) entry.sentFrom = m.group;
      messages.push(entry);
    }
    if (b.messageId) marks[b.messageId] = nowMicros();
    this.state.save();
    return [OK, 'Messages fetched', { totalRecords: messages.length, messages }];
  }
}

function timingSafeEqualText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

module.exports = { Rest, HttpError, isoOf };
