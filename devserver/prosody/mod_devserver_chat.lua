-- One-to-one traffic of the local back end (loaded on the user host):
-- - every message a client sends to another user gets the server's <timestamp time='T'/> (ms × 1000)
--   and, for chat messages with a body, <archived xmlns='urn:xmpp:mam:tmp' by=… id=…/>, before the
--   carbons module copies it (this hook runs first);
-- - chat messages and delivered/seen receipts to an existing user who has not blocked the sender
--   are acknowledged to the sender from the domain (<acknowledge xmlns='urn:xmpp:receipts'/>),
--   whether delivered or stored offline; other messages get prosody's error bounce only;
-- - offline storage keeps everything but bare chat states and stanzas with a no-store hint;
-- - every routed chat message, receipt and recall is appended to <run>/messages.jsonl (unless the
--   run keeps no message records: a lean run without the REST side; messages and
--   recalls with "offline": the recipient when it has no session);
-- - rosters are the friends of users.json (both ways subscribed), a roster get carries each
--   friend's vCard, and a vCard get answers the registration vCard until the user publishes one;
--   a published vCard is pushed (iq set from the owner) to the friends' online resources;
-- - a block or unblock (blocking command) tells the blocked user with <userblocked/> from the domain.
local st = require "util.stanza";
local jid = require "util.jid";
local usermanager = require "core.usermanager";
local rostermanager = require "core.rostermanager";
local util = module:require("devserver_util");
local ns = util.ns;

local run = util.run_dir(module);
local domain = module.host;
local group_host = "mix." .. domain;
local blocklists = module:open_store("blocklist");
local partners = module:open_store("devserver_partners");
local recalls = module:open_store("devserver_recalls", "map");

local function blocked_by(user, sender_bare)
	local list = blocklists:get(user);
	return type(list) == "table" and list[sender_bare] ~= nil;
end

local function acknowledge(origin, id, kind, sent_to)
	origin.send(util.server_message(domain, origin.full_jid,
		st.stanza("acknowledge", { xmlns = ns.receipts, id = id, type = kind, sent_to = sent_to })));
end

local function remember_partner(a, b)
	local list = partners:get(a) or {};
	if not list[b] then list[b] = true; partners:set(a, list); end
end

module:hook("pre-message/full", function (event) return module:fire_event("devserver/outgoing", event); end, 10);
module:hook("pre-message/bare", function (event) return module:fire_event("devserver/outgoing", event); end, 10);

module:hook("devserver/outgoing", function (event)
	local origin, stanza = event.origin, event.stanza;
	local to = stanza.attr.to;
	if not to or stanza.attr.type == "error" or origin.type ~= "c2s" then return; end
	local node, host = jid.split(to);
	if host ~= domain or not node then return; end
	local sender_bare = jid.bare(origin.full_jid);
	local time = util.stamp_time();
	util.add_timestamp(stanza, time);

	local exists = usermanager.user_exists(node, host);
	local accepted = exists and not blocked_by(node, sender_bare);
	local to_bare = node .. "@" .. host;
	local receipt = stanza:get_child("delivered", ns.receipts) or stanza:get_child("seen", ns.receipts);
	local recall = stanza:get_child("recall", ns.receipts);
	local body = stanza:get_child_text("body");

	if receipt then
		if accepted and receipt.attr.id then
			acknowledge(origin, receipt.attr.id, receipt.name, to_bare);
			util.append_record(run, { kind = receipt.name, ref = receipt.attr.id, from = sender_bare, to = to_bare,
				group = receipt.attr.group_id, timestamp = tonumber(time) });
		end
	elseif recall then
		-- A recall sent again under the same id (a replay after a kill) is routed once.
		if stanza.attr.id and stanza.attr.id ~= "" then
			if recalls:get(origin.username, stanza.attr.id) then return true; end
			if accepted then recalls:set(origin.username, stanza.attr.id, true); end
		end
		if accepted then
			util.append_record(run, { kind = "recall", ref = recall.attr.id, from = sender_bare, to = to_bare,
				timestamp = tonumber(time), offline = util.offline({ to_bare }) });
		end
	elseif body and (stanza.attr.type or "normal") == "chat" then
		if not stanza:get_child("archived", ns.archive_marker) then
			stanza:tag("archived", { xmlns = ns.archive_marker, by = to_bare, id = util.fresh_id(8) }):up();
		end
		if accepted and stanza.attr.id then
			acknowledge(origin, stanza.attr.id, "acknowledge", to_bare);
			local content = stanza:get_child("chatcontent", "urn:xmpp:content");
			util.append_record(run, { kind = "chat", id = stanza.attr.id, from = sender_bare, to = to_bare,
				type = "chat", body = body, timestamp = tonumber(time),
				messageType = content and content.attr.message_type or nil, offline = util.offline({ to_bare }) });
			remember_partner(origin.username, node);
			remember_partner(node, origin.username);
		end
	end
end);

-- Offline storage: chat states alone and no-store hints are not kept.
module:hook("message/offline/handle", function (event)
	local stanza = event.stanza;
	if stanza:get_child("no-store", ns.hints) then return true; end
	local has_state = false;
	for tag in stanza:childtags(nil, ns.chatstates) do has_state = tag and true; end
	if has_state and not stanza:get_child("body") then return true; end
end, 10);

-- Rosters: the friends of users.json, subscribed both ways.
local function friends_of(user)
	local record = util.user(run, user);
	local out = {};
	if record and type(record.friends) == "table" then
		for _, friend in ipairs(record.friends) do
			if type(friend) == "string" and util.user(run, friend) then out[#out + 1] = friend; end
		end
	end
	return out;
end

if run then
	module:hook("roster-load", function (event)
		local roster = event.roster;
		local keep = {};
		for _, friend in ipairs(friends_of(event.username)) do
			local friend_jid = friend .. "@" .. domain;
			keep[friend_jid] = true;
			roster[friend_jid] = { subscription = "both", groups = {} };
		end
		for item in pairs(roster) do
			if item and not keep[item] then roster[item] = nil; end
		end
	end);

	module:hook("iq/self/jabber:iq:roster:query", function (event)
		local origin, stanza = event.origin, event.stanza;
		if stanza.attr.type ~= "get" then return; end
		local reply = st.reply(stanza):tag("query", { xmlns = "jabber:iq:roster" });
		for _, friend in ipairs(friends_of(origin.username)) do
			reply:tag("item", { jid = friend .. "@" .. domain, subscription = "both" })
				:tag("profile"):add_child(util.user_vcard(run, domain, friend) or st.stanza("vCard", { xmlns = ns.vcard }))
				:up():up();
		end
		origin.interested = true;
		origin.send(reply);
		return true;
	end, 10);

	-- A vCard get of a user without a published vCard: the registration vCard (an empty one for a
	-- deleted account); published vCards are left to the vCard module.
	module:hook("iq/bare/vcard-temp:vCard", function (event)
		local origin, stanza = event.origin, event.stanza;
		if stanza.attr.type == "set" and origin.type == "c2s" and not stanza.attr.to then
			-- Profile push: each online resource of each friend gets the vCard as stored (after the
			-- vCard module has stored it).
			local vcard = st.clone(stanza.tags[1]);
			local owner = origin.username;
			module:add_timer(0, function ()
				for _, friend in ipairs(friends_of(owner)) do
					local sessions = prosody.bare_sessions[friend .. "@" .. domain];
					for _, session in pairs(sessions and sessions.sessions or {}) do
						if session.full_jid then
							module:send(st.iq({ type = "set", from = owner .. "@" .. domain, to = session.full_jid,
								id = util.fresh_id(8) }):add_child(st.clone(vcard)));
						end
					end
				end
			end);
			return;
		end
		if stanza.attr.type ~= "get" then return; end
		local user = stanza.attr.to and jid.split(stanza.attr.to) or origin.username;
		if not user or module:open_store("vcard"):get(user) then return; end
		local v = util.user_vcard(run, domain, user);
		if not v then return; end
		origin.send(st.reply(stanza):add_child(v));
		return true;
	end, 10);
end

-- Blocking commands: the blocked local user learns of it from the domain (stored offline).
local function tell_blocked(event, kind)
	local origin, stanza = event.origin, event.stanza;
	local command = stanza.tags[1];
	for item in command:childtags("item") do
		local target = item.attr.jid and jid.prep(item.attr.jid);
		local node, host = jid.split(target);
		if node and host == domain and usermanager.user_exists(node, host) then
			module:send(util.server_message(domain, node .. "@" .. host,
				st.stanza("userblocked", { xmlns = ns.receipts, blocked_user = origin.username, type = kind })));
		end
	end
end
module:hook("iq-set/self/urn:xmpp:blocking:block", function (event) tell_blocked(event, "block_user"); end, 10);
module:hook("iq-set/self/urn:xmpp:blocking:unblock", function (event) tell_blocked(event, "unblock_user"); end, 10);

module:log("info", "one-to-one stamps, acknowledgements and archive on %s (groups on %s)", domain, group_host);
