'use strict';
// Contact sync (friend sets, registration updates) and the user directory.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const S = require('./support');

let srv;
before(async () => { srv = await S.startServer(); });
after(async () => { await srv.stop(); });

const D = S.DOMAIN;
const num = S.uniqueNumber;

function sync(token, addContacts, extra = {}) {
  return srv.rest('POST', 'contacts/syncContactsNew', { token, body: Object.assign({ addContacts, deleteContacts: [], forceDelete: true, contactPermission: true }, extra) });
}

test('contact sync matches numbers by their digits, answers user ids, and sets the friend set the XMPP side reads', async () => {
  const me = num();
  const a = num();
  const b = num();
  const gone = num();
  const um = await srv.user(me, { mobileNumber: me });
  await srv.user(a, { mobileNumber: a });
  await srv.user(b, { mobileNumber: b });
  await srv.user(gone, { mobileNumber: gone });
  await srv.control('POST', `/control/users/${gone}/delete`, {});
  const r = await sync(um.token, [
    { name: 'A', mobileNumber: `+${a.slice(0, 2)} (${a.slice(2, 5)}) ${a.slice(5)}` },
    { name: 'A again', mobileNumber: a },
    { name: 'B', mobileNumber: `${b.slice(0, 4)}-${b.slice(4)}` },
    { name: 'Me', mobileNumber: me },
    { name: 'Gone', mobileNumber: gone },
    { name: 'Nobody', mobileNumber: '999' },
  ]);
  assert.equal(r.json.status, 200);
  assert.deepEqual(r.json.data.liveContacts, [{ name: 'A', mobileNumber: a }, { name: 'B', mobileNumber: b }]);
  const users = JSON.parse(fs.readFileSync(path.join(srv.run, 'users.json'), 'utf8')).users;
  assert.deepEqual(users[me].friends, [a, b]);
  assert.equal(users[me].contacts.length, 6);
  // forceDelete false adds; deleteContacts removes; no permission empties.
  const r2 = await sync(um.token, [], { forceDelete: false, deleteContacts: [{ name: 'A', mobileNumber: a }] });
  assert.deepEqual(r2.json.data.liveContacts.map((x) => x.mobileNumber), [b]);
  const r3 = await sync(um.token, [], { contactPermission: false });
  assert.deepEqual(r3.json.data.liveContacts, []);
  assert.deepEqual((await srv.control('GET', `/control/users/${me}`)).friends, []);
});

test('a registration matching a synced number is announced to the holder over XMPP', async () => {
  const holder = num();
  const newcomer = num();
  const uh = await srv.user(holder, { mobileNumber: holder });
  await sync(uh.token, [{ name: 'New', mobileNumber: `+${newcomer}` }]);
  const seen = srv.xmpp.events.length;
  const reg = await srv.rest('POST', 'register', { body: S.registerData({ userIdentifier: newcomer, mobileNumber: newcomer }) });
  assert.equal(reg.json.status, 200);
  const ev = srv.xmpp.events.slice(seen).filter((e) => e.to === `${holder}@${D}`);
  assert.equal(ev.length, 1);
  assert.equal(ev[0].from, `${newcomer}@${D}`);
  assert.match(ev[0].xml, /<register_update xmlns="urn:xmpp:register_update" status="register_update"\/>/);
  // The holder's next sync makes the newcomer a friend.
  assert.deepEqual((await sync(uh.token, [{ name: 'New', mobileNumber: `+${newcomer}` }])).json.data.liveContacts, [{ name: 'New', mobileNumber: newcomer }]);
});

test('contact sync refusals', async () => {
  const { token } = await srv.user(num());
  for (const body of [[], { addContacts: 'x' }, { addContacts: [{ name: 'A' }] }, { addContacts: [{ name: 1, mobileNumber: '1' }] }]) {
    const r = await srv.rest('POST', 'contacts/syncContactsNew', { token, body });
    assert.equal(r.json.status, 400, JSON.stringify(body));
  }
});

test('user list: enciphered profile fields, search, metadata filter, paging, the caller and deleted accounts left out', async () => {
  const tag = S.uniqueName('t');
  const me = `${tag}me`;
  const { token } = await srv.user(me, { nickName: 'Me' });
  const rows = [
    [`${tag}u1`, { nickName: 'Zoë Alpha', email: 'z@x.org', mobileNumber: '4411', metaData: { team: 'red' }, status: 'hi', image: 'i1' }],
    [`${tag}u2`, { nickName: 'Beta', metaData: { team: 'blue' }, adminBlocked: true }],
    [`${tag}u3`, { nickName: 'gamma alpha', metaData: { team: 'green' } }],
    [`${tag}u4`, { nickName: 'Deleted alpha' }],
  ];
  for (const [id, f] of rows) await srv.user(id, f);
  await srv.control('POST', `/control/users/${tag}u4/delete`, {});
  const list = async (q) => (await srv.rest('GET', `contacts/userList?${q}`, { token })).json;
  const all = await list(`metadataKey&page=1&size=50&name=${tag}`);
  assert.equal(all.status, 200);
  assert.deepEqual(all.data.userList.map((u) => u.userId), [`${tag}u1`, `${tag}u2`, `${tag}u3`]);
  const u1 = all.data.userList[0];
  assert.deepEqual(Object.keys(u1).sort(), ['email', 'image', 'isAdminBlocked', 'mobileNumber', 'nickName', 'status', 'thumbImage', 'userId']);
  assert.equal(S.openProfile(u1.userId, u1.nickName), 'Zoë Alpha');
  assert.equal(S.openProfile(u1.userId, u1.email), 'z@x.org');
  assert.equal(S.openProfile(u1.userId, u1.mobileNumber), '4411');
  assert.equal(u1.isAdminBlocked, false);
  assert.equal(all.data.userList[1].isAdminBlocked, true);
  assert.equal(all.data.userList[1].email, '');
  const cases = [
    [`metadataKey&page=1&size=50&name=ALPHA`, (ids) => ids.filter((i) => i.startsWith(tag)), [`${tag}u1`, `${tag}u3`]],
    [`metadataKey=team&page=1&size=50&name=${tag}&metadataValues=red&metadataValues=green`, (ids) => ids, [`${tag}u1`, `${tag}u3`]],
    [`metadataKey&page=2&size=2&name=${tag}`, (ids) => ids, [`${tag}u3`]],
  ];
  for (const [q, pick, want] of cases) assert.deepEqual(pick((await list(q)).data.userList.map((u) => u.userId)), want, q);
  const paged = await list(`metadataKey&page=1&size=2&name=${tag}`);
  assert.equal(paged.data.totalRecords, 3);
  assert.equal(paged.data.totalPages, 2);
});
