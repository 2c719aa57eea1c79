'use strict';
// The push outbox and the call logs with both sides, started by scripts/devserver: what prosody
// routes for offline users (messages, group messages, recalls, group events, call announcements)
// becomes pushes to their registered tokens, and an XMPP call-log clear hides REST call logs.
// The XMPP client is the openssl command.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const S = require('./support');
const { available, startDevserver } = require('./bothsides');

const skip = !available && 'scripts/devserver is not here';
let b;
before(async () => {
  if (available) b = await startDevserver();
});
after(async () => {
  if (b) await b.stop();
});

const jid = (u) => `${u}@${b.info.domain}`;

// Registers users over REST with push tokens made from their names.
async function people(...prefixes) {
  const out = {};
  for (const p of prefixes) {
    const name = S.uniqueName(p);
    const a = await b.register(name, { deviceToken: `push-${name}`, voipDeviceToken: p === 'c' ? `voip-${name}` : null });
    out[p] = { name, jid: jid(name), password: a.password, token: a.token, push: `push-${name}`, voip: `voip-${name}` };
  }
  return out;
}

async function take(token) {
  return (await b.control('POST', '/control/calls/pushes/take', { token })).pushes;
}

// Everything the session sent before has been handled once the ping is answered.
async function settle(x, id) {
  x.send(`<iq type='get' id='${id}'><ping xmlns='urn:xmpp:ping'/></iq>`);
  await x.expect(new RegExp(`id=['"]${id}['"]`));
}

test('messages, recalls, group messages and group events that prosody routes to offline users are pushed to their tokens', { skip }, async () => {
  const { a, u, c } = await people('a', 'u', 'c');
  const x = await b.session(a.name, a.password);
  try {
    x.send(`<message type='chat' to='${u.jid}' id='m1'><body>hello</body></message>`);
    await x.expect(/<acknowledge[^>]*id=['"]m1['"]/);
    assert.deepEqual((await take(u.push)).map((p) => [p.kind, p.channel, p.payload]), [['chat', 'push', { type: 'chat', message_id: 'm1', from_user: a.jid, chat_type: 'chat', aps: { alert: 'New message', 'mutable-content': 1 } }]]);
    x.send(`<message type='chat' to='${u.jid}' id='rc1'><recall xmlns='urn:xmpp:receipts' id='m1'/></message>`);
    await settle(x, 'p1');
    assert.deepEqual((await take(u.push)).map((p) => p.payload), [{ type: 'recall', message_id: 'm1', from_user: a.jid }]);

    const group = S.uniqueName('grp');
    await b.control('POST', '/control/groups', { id: group, owner: a.name, members: [u.name, c.name], name: 'Team' });
    const events = (await take(u.push)).map((p) => p.payload);
    assert.deepEqual(events.map((p) => [p.group_id, p.group_name, p.sent_from, p.message_content]), [
      [group, 'Team', a.jid, `${a.name} added you`],
      [group, 'Team', a.jid, `${a.name} added ${c.name}`],
    ]);
    for (const p of events) {
      assert.match(p.node_id, /^[0-9a-f]{24}$/);
      assert.match(p.added_at, /^[0-9]{16}$/);
    }
    assert.notEqual(events[0].node_id, events[1].node_id);
    assert.deepEqual((await take(c.push)).map((p) => p.payload.message_content), [`${a.name} added ${u.name}`, `${a.name} added you`]);
    assert.deepEqual(await take(a.push), [], 'the creator is online');

    x.send(`<message type='groupchat' to='${group}@mix.${b.info.domain}' id='g1'><body>to all</body></message>`);
    await x.expect(/<acknowledge[^>]*id=['"]g1['"]/);
    const groupPush = { type: 'chat', message_id: 'g1', from_user: `${group}@mix.${b.info.domain}`, sent_from: a.jid, chat_type: 'normal', group_id: group, aps: { alert: 'New message', 'mutable-content': 1 } };
    assert.deepEqual((await take(u.push)).map((p) => p.payload), [groupPush]);
    assert.deepEqual((await take(c.push)).map((p) => p.payload), [groupPush]);
  } finally {
    await x.close();
  }
});

test('a call announcement with an invitee rings the offline invitee\'s VoIP token', { skip }, async () => {
  const { a, u, c } = await people('a', 'u', 'c');
  const x = await b.session(a.name, a.password);
  try {
    const room = S.uniqueName('room');
    x.send(`<iq type='set' id='ci1-callInitiate'><query xmlns='jabber:iq:media_call_activities' status='call' room_id='${room}' group_id='' call_type='audio' call_mode='onetomany' call_time='1700000000000002' start_time='' end_time='' call_status='INVITEUSERS' call_from='${a.jid}' call_link=''><users><user>${u.jid}</user></users><invite><user>${c.jid}</user></invite></query></iq>`);
    await x.expect(/id=['"]ci1-callInitiate['"]/);
    const rung = await take(c.voip);
    assert.deepEqual(rung.map((p) => [p.channel, p.kind]), [['voip', 'media_call']]);
    assert.deepEqual(rung[0].payload, {
      type: 'media_call', aps: { alert: `${a.name}: Incoming audio call` }, room_id: room, call_status: 'CALLING', call_type: 'audio',
      call_time: '1700000000000002', end_time: '', call_mode: 'onetomany', group_id: '', caller_id: a.jid, users: u.jid,
    });
    assert.deepEqual(await take(c.push), [], 'the VoIP token only');
    assert.deepEqual(await take(u.push), [], 'members of the running call are told, not rung');
  } finally {
    await x.close();
  }
});

test('an XMPP call-log clear hides the user\'s REST call logs, and a clear of all hides the rest', { skip }, async () => {
  const { a, u } = await people('a', 'u');
  const record = (roomId, callTime) => ({ roomId, callType: 'audio', callerDevice: 'ios', fromUser: a.jid, toUser: u.jid, callTime, endTime: callTime + 5, startTime: 0, callMode: 'onetoone', userList: `${a.jid},${u.jid}`, sessionStatus: 'Closed', groupId: '', inviteUserList: '', callState: 1 });
  const up = await b.rest('POST', 'users/callLogs', { callLogs: [record('r1', 3), record('r2', 2), record('r3', 1)] }, a.token);
  assert.equal(up.status, 200);
  const rooms = async (token) => (await b.rest('GET', 'users/callLogs?page=1&size=50', undefined, token)).json.data.callLogs.map((l) => l.roomId);
  const x = await b.session(a.name, a.password);
  try {
    x.send(`<iq type='set' id='cl1'><query xmlns='jabber:iq:user_activities' type='calllog' status='clear_message' calllog_ids='r1,r3' remove_message_user='${a.jid}'/></iq>`);
    await x.expect(/id=['"]cl1['"]/);
    assert.deepEqual(await rooms(a.token), ['r2']);
    x.send(`<iq type='set' id='cl2'><query xmlns='jabber:iq:user_activities' type='calllog' status='clear_all' calllog_ids='' remove_message_user='${a.jid}'/></iq>`);
    await x.expect(/id=['"]cl2['"]/);
    assert.deepEqual(await rooms(a.token), []);
    assert.deepEqual(await rooms(u.token), ['r1', 'r2', 'r3'], 'the peer keeps them');
  } finally {
    await x.close();
  }
});
