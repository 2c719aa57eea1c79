'use strict';
// The two sides together, started by scripts/devserver: an account registered over REST logs in
// over XMPP with its login record, and a message sent over XMPP shows in the REST history. The
// XMPP client is the openssl command (StartTLS, then SASL PLAIN and stanzas written by hand).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const S = require('./support');
const { available, startDevserver } = require('./bothsides');

let b;
before(async () => {
  if (available) b = await startDevserver();
});
after(async () => {
  if (b) await b.stop();
});

test('an account registered over REST signs in over XMPP with its login record; a wrong one is refused', { skip: !available && 'scripts/devserver is not here' }, async () => {
  const id = S.uniqueName('both');
  const a = await b.register(id);
  assert.equal(a.config.xmppPort, b.info.xmppPort);
  assert.equal(a.config.xmppDomain, b.info.domain);
  const ok = await b.signIn(id, a.password);
  assert.equal(ok.verdict, 'success');
  await ok.x.close();
  const bad = await b.signIn(id, 'not-the-password');
  assert.equal(bad.verdict, 'failure');
  await bad.x.close();
});

test('a message sent over XMPP shows in both users\' REST history and recent chats', { skip: !available && 'scripts/devserver is not here' }, async () => {
  const from = S.uniqueName('snd');
  const to = S.uniqueName('rcv');
  const a = await b.register(from);
  const r2 = await b.register(to);
  const x = await b.session(from, a.password);
  const mid = crypto.randomBytes(16).toString('hex');
  const body = S.opensslEncipher(encodeURIComponent(JSON.stringify({ message: 'over xmpp', message_type: 'text', nickName: '' })), mid, b.keys.messageIV);
  x.send(`<message type='chat' to='${to}@${b.info.domain}' id='${mid}'><chatcontent xmlns='urn:xmpp:content' message_type='text' broadcast_id='' broadcast_msgid=''/><body>${body}</body></message>`);
  await x.expect(new RegExp(`<acknowledge[^>]*id=['"]${mid}['"]`));
  await x.close();
  for (const [token, peer] of [[a.token, to], [r2.token, from]]) {
    const h = await b.rest('GET', `chat/history?chatType=singlechat&participant=${peer}&messageId=&direction=backward&size=10`, undefined, token);
    assert.equal(h.json.status, 200);
    assert.deepEqual(h.json.data.chatList.map((r) => [r.message_id, r.from_user, r.to_user, r.message]), [[mid, from, to, 'over xmpp']]);
    assert.ok(h.json.data.chatList[0].epoch_timestamp > 1e15);
    const r = await b.rest('GET', 'chat/recent?page=1&size=10', undefined, token);
    assert.deepEqual(r.json.data.chatList.map((c) => [c.participant, c.message_id]), [[peer, mid]]);
  }
});
