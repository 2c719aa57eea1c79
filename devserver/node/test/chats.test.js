'use strict';
// History, recent chats, conversation deletion and pending deliveries, from messages written to
// messages.jsonl as the XMPP side writes them (bodies enciphered with the openssl command).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const S = require('./support');

let srv;
before(async () => { srv = await S.startServer(); });
after(async () => { await srv.stop(); });

const D = S.DOMAIN;
const hexId = () => crypto.randomBytes(16).toString('hex');
let clock = 1765000000000000;

function append(lines) {
  fs.appendFileSync(path.join(srv.run, 'messages.jsonl'), lines.map((l) => JSON.stringify(l) + '\n').join(''));
}

// A one-to-one or group message line; returns its id.
function say(from, to, body, { group = '', time } = {}) {
  const id = hexId();
  clock += 1000000;
  append([{ id, from: `${from}@${D}/Mobile-abcd1234`, to: group ? `${group}@mix.${D}` : `${to}@${D}`, type: group ? 'normal' : 'chat', body: S.sealBody(id, body), timestamp: time ?? clock, archived: hexId(), group, kind: group ? 'groupchat' : 'chat', messageType: body.message_type }]);
  return id;
}

function receipt(kind, from, author, ref) {
  clock += 1000;
  append([{ id: hexId(), from: `${from}@${D}`, to: `${author}@${D}`, type: 'chat', kind, ref, timestamp: clock }]);
}

function history(token, chatType, participant, messageId = '', size = 20) {
  return srv.rest('GET', `chat/history?chatType=${chatType}&participant=${participant}&messageId=${messageId}&direction=backward&size=${size}`, { token });
}

const HISTORY_MEDIA_KEYS = ['msg_id', 'file_url', 'file_key', 'file_name', 'file_size', 'duration', 'caption', 'thumb_image', 'local_path', 'audio_type', 'is_downloaded', 'is_uploading', 'web_width', 'web_height', 'android_width', 'android_height', 'original_width', 'original_height'];

test('one-to-one history: rows with deciphered content, receipts, typed members, paging backward', async () => {
  const a = S.uniqueName('ha');
  const b = S.uniqueName('hb');
  const ua = await srv.user(a, { nickName: 'Alice Ä' });
  const ub = await srv.user(b, { nickName: 'Bob' });
  const m1 = say(a, b, { message: 'hello & bye 100%', message_type: 'text', nickName: 'Alice Ä', mentionedUsersIds: [] });
  const m2 = say(b, a, { message_type: 'image', replyTo: m1, media: { file_url: 'f.jpg', file_size: 123, fileName: 'f.jpg', duration: 0, caption: 'cap', webWidth: 10, webHeight: 20 } });
  const m3 = say(a, b, { message_type: 'location', location: { latitude: 1.5, longitude: '2.25' } });
  const m4 = say(b, a, { message_type: 'contact', contact: { name: 'C', phone_number: ['123'], active_status: [''] } });
  say(a, 'someoneelse', { message: 'not in this chat', message_type: 'text' });
  receipt('delivered', b, a, m1);
  receipt('seen', b, a, m1);

  const r = await history(ua.token, 'singlechat', b);
  assert.equal(r.json.status, 200);
  assert.equal(r.json.data.totalCount, 4);
  const rows = r.json.data.chatList;
  assert.deepEqual(rows.map((x) => x.message_id), [m1, m2, m3, m4]);
  const [r1, r2, r3, r4] = rows;
  assert.equal(r1.from_user, a);
  assert.equal(r1.to_user, b);
  assert.equal(S.openProfile(a, r1.from_user_name), 'Alice Ä');
  assert.equal(S.openProfile(b, r1.to_user_name), 'Bob');
  assert.equal(r1.message, 'hello & bye 100%');
  assert.equal(r1.message_type, 'text');
  for (const k of ['recall_status', 'starred_status', 'deleted_status']) assert.equal(r1[k], 0, k);
  assert.equal(r1.delivery_status, 2);
  assert.ok(Number.isInteger(r1.epoch_timestamp) && r1.epoch_timestamp > 1e15, 'µs');
  assert.equal(r1.delivery_and_read_info.length, 1);
  const d = r1.delivery_and_read_info[0].read[0];
  assert.deepEqual(Object.keys(d).sort(), ['epoch_timestamp', 'image', 'thumb_image', 'timestamp', 'userid', 'username']);
  assert.equal(d.userid, b);
  assert.equal(typeof d.timestamp, 'string');
  assert.ok(Number.isInteger(d.epoch_timestamp));
  assert.deepEqual(r2.delivery_and_read_info, []);
  assert.equal(r2.delivery_status, 0);
  assert.equal(r2.reply_to, m1);
  assert.deepEqual(Object.keys(r2.media).sort(), HISTORY_MEDIA_KEYS.slice().sort());
  assert.equal(r2.media.file_size, 123);
  assert.equal(r2.media.file_name, 'f.jpg');
  assert.equal(r2.media.web_height, 20);
  assert.deepEqual(r3.location, { mid: m3, latitude: 1.5, longitude: 2.25 });
  assert.deepEqual(r4.contact, { mid: m4, name: 'C', phone_number: ['123'] });
  // The other side sees the same chat; paging backward from an anchor.
  const page = await history(ub.token, 'singlechat', `${a}@${D}`, m4, 2);
  assert.deepEqual(page.json.data.chatList.map((x) => x.message_id), [m2, m3]);
  assert.equal(page.json.data.totalCount, 4);
  const first = await history(ub.token, 'singlechat', a, m1, 2);
  assert.deepEqual(first.json.data.chatList, []);
  // A third user sees none of it.
  const other = await srv.user(S.uniqueName('hc'));
  assert.equal((await history(other.token, 'singlechat', b)).json.data.totalCount, 0);
});

test('history refusals and a body that does not decipher', async () => {
  const a = S.uniqueName('hr');
  const { token } = await srv.user(a);
  for (const q of ['chatType=nonsense&participant=x', 'chatType=singlechat&participant=']) {
    const r = await srv.rest('GET', `chat/history?${q}&messageId=&direction=backward&size=5`, { token });
    assert.equal(r.json.status, 400, q);
  }
  const id = hexId();
  append([{ id, from: `zed@${D}`, to: `${a}@${D}`, type: 'chat', body: 'not-base64!!', timestamp: ++clock, kind: 'chat' }]);
  fs.appendFileSync(path.join(srv.run, 'messages.jsonl'), '{broken line\n');
  const r = await history(token, 'singlechat', 'zed');
  assert.equal(r.json.data.chatList.length, 1);
  assert.equal(r.json.data.chatList[0].message, '');
  assert.equal(r.json.data.chatList[0].message_type, 'text');
});

test('group history only for members or authors; recall and stars show in the rows', async () => {
  const a = S.uniqueName('ga');
  const b = S.uniqueName('gb');
  const out = S.uniqueName('go');
  const g = S.uniqueName('grp');
  const ua = await srv.user(a);
  const ub = await srv.user(b);
  const uo = await srv.user(out);
  srv.xmpp.groups[a] = [{ id: g, name: 'Group G', image: '', members: [a, b], admins: [a] }];
  srv.xmpp.groups[b] = srv.xmpp.groups[a];
  const m1 = say(a, null, { message: 'to all', message_type: 'text' }, { group: g });
  const m2 = say(b, null, { message: 'oops', message_type: 'text' }, { group: g });
  append([{ id: hexId(), from: `${b}@${D}`, to: `${g}@mix.${D}`, kind: 'recall', ref: m2, timestamp: ++clock }]);
  append([{ id: hexId(), from: `${b}@${D}`, to: `${g}@mix.${D}`, kind: 'recall', ref: m1, timestamp: ++clock }]);
  append([{ from: `${a}@${D}`, kind: 'favourite', status: 'set_favourite_message', ref: m2 }]);
  const r = await history(ub.token, 'groupchat', g);
  assert.equal(r.json.status, 200);
  const rows = r.json.data.chatList;
  assert.deepEqual(rows.map((x) => x.message_id), [m1, m2]);
  assert.equal(rows[0].recall_status, 0, 'a recall by a non-author is ignored');
  assert.equal(rows[1].recall_status, 1);
  assert.equal(rows[1].message, '');
  assert.equal(rows[1].starred_status, 0, 'stars are per user');
  assert.equal((await history(ua.token, 'groupchat', g)).json.data.chatList[1].starred_status, 1);
  assert.equal(rows[0].to_user, g);
  assert.equal(S.openProfile(g, rows[0].to_user_name), 'Group G');
  // A group event the group service wrote: a row typed "0" with its kind, the member as "to_user".
  const ev = hexId();
  append([{ kind: 'groupevent', id: ev, from: `${a}@${D}`, to: `${g}@mix.${D}`, group: g, member: `${b}@${D}`, notification: 2, timestamp: ++clock }]);
  append([{ kind: 'groupevent', id: hexId(), from: `${a}@${D}`, to: `${g}@mix.${D}`, group: g, notification: 9, timestamp: ++clock }]);
  const evRows = (await history(ub.token, 'groupchat', g)).json.data.chatList;
  assert.equal(evRows.length, 3);
  const evRow = evRows[2];
  assert.equal(evRow.message_id, ev);
  assert.equal(evRow.message_type, '0');
  assert.equal(evRow.message_notification, 2);
  assert.equal(evRow.from_user, a);
  assert.equal(evRow.to_user, b);
  assert.deepEqual(evRow.delivery_and_read_info, []);
  const evRecent = (await srv.rest('GET', 'chat/recent?page=1&size=10', { token: ub.token })).json.data.chatList.find((x) => x.participant === g);
  assert.equal(evRecent.message_type, 'notification');
  assert.equal(evRecent.message, '2');
  const refused = await history(uo.token, 'groupchat', g);
  assert.equal(refused.json.status, 403);
  // Recent chats: the group for members, newest conversation first, paged.
  const recent = await srv.rest('GET', 'chat/recent?page=1&size=10', { token: ub.token });
  const row = recent.json.data.chatList.find((x) => x.participant === g);
  assert.equal(row.chat_type, 'groupchat');
  assert.equal(row.participant_name, 'Group G');
  assert.equal(row.jid, `${g}@mix.${D}`);
  assert.equal(row.message_id, ev, 'the event is the group\'s last message');
});

test('recent chats: one row per conversation, newest first, unread counts, pages, required members', async () => {
  const me = S.uniqueName('rme');
  const p1 = S.uniqueName('rp1');
  const p2 = S.uniqueName('rp2');
  const p3 = S.uniqueName('rp3');
  const um = await srv.user(me);
  await srv.user(p1, { nickName: 'Peer One', image: 'img1' });
  await srv.user(p2, { adminBlocked: true });
  await srv.user(p3);
  say(p1, me, { message: '1', message_type: 'text' });
  const lastP1 = say(p1, me, { message: '2', message_type: 'text' });
  const lastP2 = say(me, p2, { message: 'x', message_type: 'text' });
  const lastP3 = say(p3, me, { message: 'y', message_type: 'text' });
  receipt('seen', me, p3, lastP3);
  const r = await srv.rest('GET', 'chat/recent?page=1&size=2', { token: um.token });
  assert.equal(r.json.status, 200);
  assert.equal(r.json.data.totalRecords, 3);
  assert.equal(r.json.data.totalPages, 2);
  const rows = r.json.data.chatList;
  assert.deepEqual(rows.map((x) => x.participant), [p3, p2]);
  assert.equal(rows[0].unread, 0);
  assert.equal(rows[1].admin_blocked, 1);
  assert.equal(rows[1].message_id, lastP2);
  const page2 = (await srv.rest('GET', 'chat/recent?page=2&size=2', { token: um.token })).json.data.chatList;
  assert.equal(page2.length, 1);
  const one = page2[0];
  assert.equal(one.message_id, lastP1);
  assert.equal(one.unread, 2);
  assert.equal(one.participant_name, 'Peer One');
  assert.equal(one.participant_image, 'img1');
  assert.equal(one.chat_type, 'singlechat');
  assert.equal(one.jid, `${p1}@${D}`);
  assert.equal(S.openProfile(me, one.to_user_name || S.opensslEncipher('', me, S.KEYS.profileIV)), '');
  for (const k of ['message_id', 'message_type', 'participant', 'participant_image', 'participant_name', 'participant_thumb_image', 'sent_time', 'to_user', 'to_user_image', 'to_user_name']) assert.equal(typeof one[k], 'string', k);
  for (const k of ['delivery_status', 'message_time', 'epoch_timestamp', 'recall_status', 'unread', 'archive_status', 'admin_blocked']) assert.ok(Number.isInteger(one[k]), k);
  assert.match(one.sent_time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  // An archive change the XMPP side wrote shows in the row.
  append([{ from: `${me}@${D}`, to: `${p1}@${D}`, kind: 'archive', status: '1' }]);
  const archived = (await srv.rest('GET', 'chat/recent?page=2&size=2', { token: um.token })).json.data.chatList[0];
  assert.equal(archived.archive_status, 1);
});

test('DELETE media/ conversation forms hide chats for the caller only, stars kept on request', async () => {
  const me = S.uniqueName('dme');
  const p1 = S.uniqueName('dp1');
  const p2 = S.uniqueName('dp2');
  const um = await srv.user(me);
  const u1 = await srv.user(p1);
  await srv.user(p2);
  say(me, p1, { message: 'a', message_type: 'text' });
  const starred = say(p1, me, { message: 'b', message_type: 'text' });
  say(me, p2, { message: 'c', message_type: 'text' });
  append([{ from: `${me}@${D}`, kind: 'favourite', status: 'set_favourite_message', ref: starred }]);
  const del = await srv.rest('DELETE', 'media/', { token: um.token, body: { starredMessage: true, toUsers: { [`${p1}@${D}`]: 'chat' }, status: 'deleteMultipleConversation' } });
  assert.deepEqual(del.json, { status: 200, message: 'Conversations deleted' });
  assert.deepEqual((await history(um.token, 'singlechat', p1)).json.data.chatList.map((x) => x.message_id), [starred]);
  assert.equal((await history(u1.token, 'singlechat', me)).json.data.totalCount, 2, 'the peer keeps the chat');
  await srv.rest('DELETE', 'media/', { token: um.token, body: { status: 'deleteAllConversation' } });
  assert.equal((await history(um.token, 'singlechat', p2)).json.data.totalCount, 0);
  assert.equal((await srv.rest('GET', 'chat/recent?page=1&size=10', { token: um.token })).json.data.totalRecords, 0);
  for (const body of [{}, { status: 'nonsense' }, { status: 'deleteMultipleConversation' }]) {
    assert.equal((await srv.rest('DELETE', 'media/', { token: um.token, body })).json.status, 400, JSON.stringify(body));
  }
});

test('archive changes written by the XMPP side: clear up to a message, clear with stars kept, delete, clear all', async () => {
  const me = S.uniqueName('ac');
  const p = S.uniqueName('ap');
  const q = S.uniqueName('aq');
  const um = await srv.user(me);
  const up = await srv.user(p);
  await srv.user(q);
  const m1 = say(me, p, { message: '1', message_type: 'text' });
  const m2 = say(p, me, { message: '2', message_type: 'text' });
  const m3 = say(me, p, { message: '3', message_type: 'text' });
  const m4 = say(p, me, { message: '4', message_type: 'text' });
  const q1 = say(q, me, { message: 'q', message_type: 'text' });
  const ids = async (peer, token = um.token) => (await history(token, 'singlechat', peer)).json.data.chatList.map((x) => x.message_id);
  append([{ from: `${me}@${D}`, kind: 'favourite', status: 'set_favourite_message', ref: m1 }]);
  append([{ kind: 'clear', from: `${me}@${D}`, to: `${p}@${D}`, ref: m2, favourite: 'true', delete_type: '1' }]);
  assert.deepEqual(await ids(p), [m1, m3, m4]);
  append([{ kind: 'delete', from: `${me}@${D}`, ref: `${m3},nonexistent`, to: `${p}@${D}` }]);
  assert.deepEqual(await ids(p), [m1, m4]);
  assert.deepEqual(await ids(me, up.token), [m1, m2, m3, m4], 'the peer keeps everything');
  append([{ from: `${me}@${D}`, kind: 'favourite', status: 'clearall_favourite_message' }]);
  append([{ kind: 'clear', from: `${me}@${D}`, all: true }]);
  assert.deepEqual(await ids(p), []);
  assert.deepEqual(await ids(q), []);
  assert.deepEqual(await ids(me, up.token), [m1, m2, m3, m4]);
  assert.ok(q1);
});

test('users/delivered: lists what the caller has not received, the named message too, then marks it', async () => {
  const me = S.uniqueName('dlv');
  const p = S.uniqueName('dlp');
  const um = await srv.user(me);
  await srv.user(p, { nickName: 'Sender', mobileNumber: '4455' });
  const body = { message: 'push me', message_type: 'text' };
  const m1 = say(p, me, body);
  const m2 = say(p, me, { message: 'second', message_type: 'text' });
  const m3 = say(p, me, { message: 'third', message_type: 'text' });
  receipt('delivered', me, p, m3);
  const req = (messageId, extra = {}) => srv.rest('PUT', 'users/delivered', { token: um.token, body: Object.assign({ messageId, messageTo: `${p}@${D}`, messageFrom: `${me}@${D}`, chatType: 'chat', carbon: false, offline: true, lastMessageDateTime: null, deviceId: 'abcd1234' }, extra) });
  const r = await req(m1);
  assert.equal(r.json.status, 200);
  assert.equal(r.json.data.totalRecords, 2);
  assert.equal(r.json.data.messages[0].messageId, m1);
  const e = r.json.data.messages[1];
  assert.equal(e.messageId, m2);
  assert.equal(e.messageFrom, p);
  assert.ok(Number.isInteger(e.messageTime));
  assert.deepEqual(JSON.parse(decodeURIComponent(S.opensslDecipher(e.messageContent, m2, S.KEYS.messageIV))), { message: 'second', message_type: 'text' });
  assert.equal(S.openProfile(p, e.vcardDetails.nickname), 'Sender');
  assert.equal(S.openProfile(p, e.vcardDetails.mobilenumber), '4455');
  assert.equal((await req(m2)).json.data.totalRecords, 1, 'm1 was marked by the first answer');
  assert.equal((await req(m2)).json.data.totalRecords, 0);
  assert.equal((await req(undefined)).json.status, 400);
});
