'use strict';
// The one account store of a run: <run>/users.json, written here (atomically) and read by the XMPP
// side, which authenticates against "password", builds rosters from "friends" and answers
// "vcard" until the user publishes its own. Tokens and devices live in the REST side's own state.
const path = require('path');
const crypto = require('crypto');
const { readJson, writeJsonAtomic } = require('./jsonfile');

const USER_ID = /^[a-z0-9][a-z0-9._-]{0,63}$/;

function digits(text) {
  return String(text ?? '').replace(/[^0-9]/g, '');
}

function nowMicros() {
  return Date.now() * 1000;
}

class Accounts {
  constructor(runDir, ciphers, state) {
    this.file = path.join(runDir, 'users.json');
    this.ciphers = ciphers;
    this.state = state;
    const doc = readJson(this.file, { version: 1, users: {} });
    this.users = doc && typeof doc.users === 'object' && doc.users ? doc.users : {};
    // Records written by others (a test fixture before the server starts) may hold only a
    // password: the missing members get their defaults.
    for (const [id, u] of Object.entries(this.users)) {
      if (!u || typeof u !== 'object' || Array.isArray(u)) delete this.users[id];
      else this.users[id] = Accounts.withDefaults(id, u);
    }
    this.save();
  }

  static withDefaults(id, u) {
    const d = {
      password: crypto.randomBytes(12).toString('hex'),
      identifier: id,
      mobileNumber: '',
      deleted: false,
      adminBlocked: false,
      friends: [],
      contacts: [],
      metaData: {},
      createdAt: nowMicros(),
    };
    for (const [k, v] of Object.entries(d)) if (u[k] === undefined || u[k] === null || typeof u[k] !== typeof v || Array.isArray(v) !== Array.isArray(u[k])) u[k] = v;
    const p = u.profile && typeof u.profile === 'object' ? u.profile : {};
    u.profile = {};
    for (const k of ['nickName', 'email', 'image', 'thumbImage', 'status']) u.profile[k] = typeof p[k] === 'string' ? p[k] : '';
    return u;
  }

  static validUserId(id) {
    return typeof id === 'string' && USER_ID.test(id);
  }

  save() {
    for (const [id, u] of Object.entries(this.users)) u.vcard = this.registrationVCard(id, u);
    writeJsonAtomic(this.file, { version: 1, users: this.users });
  }

  // The vCard the XMPP side answers until the user publishes one: the three private fields
  // enciphered as the owner's client would, the mobile number (or the identifier) always present.
  registrationVCard(id, u) {
    const p = u.profile || {};
    const seal = (t) => (t ? this.ciphers.sealProfile(id, t) : '');
    return {
      nickName: seal(p.nickName || ''),
      image: p.image || '',
      thumbImage: p.thumbImage || '',
      status: p.status || '',
      email: seal(p.email || ''),
      mobileNumber: seal(u.mobileNumber || u.identifier || id),
    };
  }

  get(id) {
    return Object.prototype.hasOwnProperty.call(this.users, id) ? this.users[id] : null;
  }

  live(id) {
    const u = this.get(id);
    return u && !u.deleted ? u : null;
  }

  // Creates an account, or updates the given fields of an existing one (a deleted account comes
  // back to life). Returns [id, record, created].
  upsert(id, fields = {}) {
    if (!Accounts.validUserId(id)) throw Object.assign(new Error(`invalid user id "${id}"`), { status: 400 });
    let u = this.get(id);
    const created = !u;
    if (!u) {
      u = Accounts.withDefaults(id, {});
      this.users[id] = u;
    }
    for (const k of ['password', 'identifier', 'mobileNumber', 'adminBlocked', 'friends', 'contacts', 'metaData', 'deleted']) {
      if (fields[k] !== undefined) u[k] = fields[k];
    }
    if (fields.profile && typeof fields.profile === 'object') Object.assign(u.profile, fields.profile);
    return [id, u, created];
  }

  // Accounts (live, not `except`) whose mobile number or user id has the digits of `number`.
  matchNumber(number, except) {
    const d = digits(number);
    if (!d) return null;
    for (const [id, u] of Object.entries(this.users)) {
      if (u.deleted || id === except) continue;
      if (digits(u.mobileNumber) === d || digits(id) === d && /^[0-9]+$/.test(id)) return id;
    }
    return null;
  }

  // --- tokens ---
  issueToken(user, deviceId = null) {
    const token = crypto.randomBytes(20).toString('hex');
    this.state.data.tokens[token] = { user, deviceId };
    this.state.save();
    return token;
  }

  userForToken(token) {
    if (typeof token !== 'string' || token === '') return null;
    const t = Object.prototype.hasOwnProperty.call(this.state.data.tokens, token) ? this.state.data.tokens[token] : null;
    if (!t || !this.live(t.user)) return null;
    return t.user;
  }

  revokeToken(token) {
    delete this.state.data.tokens[token];
    this.state.save();
  }

  expireTokens(user, deviceId) {
    let n = 0;
    for (const [tok, t] of Object.entries(this.state.data.tokens)) {
      if (t.user === user && (deviceId === undefined || t.deviceId === deviceId)) {
        delete this.state.data.tokens[tok];
        n++;
      }
    }
    this.state.save();
    return n;
  }

  tokensOf(user) {
    return Object.entries(this.state.data.tokens).filter(([, t]) => t.user === user).map(([tok]) => tok);
  }

  // --- devices (registration) ---
  devicesOf(user) {
    return this.state.data.devices[user] || (this.state.data.devices[user] = []);
  }
}

module.exports = { Accounts, digits, nowMicros };
