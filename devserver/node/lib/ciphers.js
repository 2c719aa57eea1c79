'use strict';
// The ciphers the library and the back end share: AES-CBC with PKCS#7 padding, Base64 without
// line breaks, keys made from a text as the first 32 lower-case hex digits of its SHA-256 (used as
// 32 ASCII bytes, so AES-256).
const crypto = require('crypto');

// The library's built-in IV; the registration answer is always enciphered with it.
const DEFAULT_IV = '7be3a94d01f8c62e';

function keyFrom(text) {
  const hex = crypto.createHash('sha256').update(String(text), 'utf8').digest('hex');
  return Buffer.from(hex.slice(0, 32), 'ascii');
}

function ivBytes(iv) {
  const b = Buffer.from(String(iv), 'utf8');
  if (b.length !== 16) throw new Error('IV must be 16 bytes');
  return b;
}

// Base64 of AES(key from keyText, iv) of the UTF-8 text.
function encipher(plain, keyText, iv) {
  const c = crypto.createCipheriv('aes-256-cbc', keyFrom(keyText), ivBytes(iv));
  return Buffer.concat([c.update(String(plain), 'utf8'), c.final()]).toString('base64');
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

// The UTF-8 text of a Base64 AES text, or null when it is not one (bad Base64, bad padding,
// wrong key).
function decipher(b64, keyText, iv) {
  if (typeof b64 !== 'string' || b64.length === 0 || b64.length % 4 !== 0 || !BASE64.test(b64)) return null;
  try {
    const d = crypto.createDecipheriv('aes-256-cbc', keyFrom(keyText), ivBytes(iv));
    const out = Buffer.concat([d.update(Buffer.from(b64, 'base64')), d.final()]);
    const text = out.toString('utf8');
    // A wrong key that happens to leave valid padding gives bytes that are not UTF-8.
    if (Buffer.from(text, 'utf8').compare(out) !== 0) return null;
    return text;
  } catch (_) {
    return null;
  }
}

function percentEncode(text) {
  return encodeURIComponent(String(text));
}

function percentDecode(text) {
  try {
    return decodeURIComponent(String(text));
  } catch (_) {
    return null;
  }
}

function parseJsonObject(text) {
  if (typeof text !== 'string') return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch (_) {
    return null;
  }
}

// The ciphers of one run, bound to its key material and IVs.
class RunCiphers {
  constructor({ loginKeyMaterial, messageIV, profileIV }) {
    if (typeof loginKeyMaterial !== 'string' || loginKeyMaterial === '') throw new Error('keys.json: loginKeyMaterial is required');
    ivBytes(messageIV);
    ivBytes(profileIV);
    this.material = loginKeyMaterial;
    this.messageIV = messageIV;
    this.profileIV = profileIV;
    this.loginKey = loginKeyMaterial + loginKeyMaterial + loginKeyMaterial;
  }

  // Login records, registration data, QR texts: key from M+M+M, message IV.
  openLoginJson(b64) { return parseJsonObject(decipher(b64, this.loginKey, this.messageIV)); }
  sealLoginJson(obj) { return encipher(JSON.stringify(obj), this.loginKey, this.messageIV); }
  // Login-key texts that carry percent-encoded JSON (QR text, web-login credentials).
  openLoginPercentJson(b64) {
    const t = decipher(b64, this.loginKey, this.messageIV);
    return t === null ? null : parseJsonObject(percentDecode(t));
  }
  sealLoginPercentJson(obj) { return encipher(percentEncode(JSON.stringify(obj)), this.loginKey, this.messageIV); }
  // The registration answer: same key, the built-in IV.
  sealRegistrationAnswer(obj) { return encipher(JSON.stringify(obj), this.loginKey, DEFAULT_IV); }

  // Profile fields of a user, keyed by that user's id.
  sealProfile(userId, text) { return encipher(percentEncode(text), userId, this.profileIV); }
  openProfile(userId, b64) {
    const t = decipher(b64, userId, this.profileIV);
    return t === null ? null : percentDecode(t);
  }

  // A chat message body, keyed by the message id.
  openMessageBody(messageId, b64) {
    const t = decipher(b64, messageId, this.messageIV);
    return t === null ? null : parseJsonObject(percentDecode(t));
  }
  sealMessageBody(messageId, obj) { return encipher(percentEncode(JSON.stringify(obj)), messageId, this.messageIV); }
}

module.exports = { DEFAULT_IV, keyFrom, encipher, decipher, percentEncode, percentDecode, parseJsonObject, RunCiphers };
