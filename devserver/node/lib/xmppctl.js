'use strict';
// Client of the XMPP side's internal control URL (loopback HTTP, JSON).
const http = require('http');

function escapeXml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' }[c]));
}

class XmppControl {
  constructor(baseUrl, log) {
    this.base = baseUrl ? String(baseUrl).replace(/\/+$/, '') : '';
    this.log = log;
  }

  // {status, headers, body: Buffer}; rejects when the XMPP side does not answer.
  request(method, pathAndQuery, body, timeoutMs = 5000) {
    return new Promise((resolve, reject) => {
      if (!this.base) return reject(new Error('no XMPP control URL'));
      let url;
      try {
        url = new URL(this.base + pathAndQuery);
      } catch (e) {
        return reject(e);
      }
      const data = body === undefined || body === null ? null : Buffer.isBuffer(body) ? body : Buffer.from(JSON.stringify(body));
      const req = http.request(url, { method, timeout: timeoutMs, headers: data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {} }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
        res.on('error', reject);
      });
      req.on('timeout', () => req.destroy(new Error('XMPP control timed out')));
      req.on('error', reject);
      req.end(data || undefined);
    });
  }

  async json(method, pathAndQuery, body) {
    const r = await this.request(method, pathAndQuery, body);
    if (r.status < 200 || r.status >= 300) throw new Error(`XMPP control ${method} ${pathAndQuery}: HTTP ${r.status}`);
    return r.body.length ? JSON.parse(r.body.toString('utf8')) : {};
  }

  // Delivers a stanza to a user (stored offline by the XMPP side when the user is offline).
  // Failures are logged, never thrown: the REST answer does not depend on them.
  async deliver(to, xml, from) {
    try {
      await this.json('POST', '/event', from ? { to, from, xml } : { to, xml });
      return true;
    } catch (e) {
      this.log(`xmpp event to ${to} not delivered: ${e.message}`);
      return false;
    }
  }

  async accountDeleted(user) {
    try {
      await this.json('POST', '/account-deleted', { user });
    } catch (e) {
      this.log(`xmpp account-deleted ${user}: ${e.message}`);
    }
  }

  // The groups a user is a member of now, or null when the XMPP side cannot say.
  async groupsOf(user) {
    try {
      const r = await this.json('GET', `/groups?member=${encodeURIComponent(user)}`);
      return Array.isArray(r.groups) ? r.groups : null;
    } catch (_) {
      return null;
    }
  }
}

module.exports = { XmppControl, escapeXml };
