-- The account-side requests of the local back end (loaded on the user host): jabber:iq:user_activities,
-- jabber:iq:user_fav and jabber:iq:media_call_activities, sent by a client without "to" (or to its
-- own bare JID or the domain). A request addressed to another user is refused (auth/forbidden).
-- Results keep the id and carry <query type=S status=S> with S the request's status. The user's
-- other online resources are told of each change from the domain; the state of each user is kept
-- in the "devserver_activities" store: { settings, hide_lastseen, archived = { [jid] = "1"|"0" } }.
local st = require "util.stanza";
local jid_lib = require "util.jid";
local usermanager = require "core.usermanager";
local http = require "net.http";
local json = require "util.json";
local util = module:require("devserver_util");
local ns = util.ns;

local run = util.run_dir(module);
local domain = module.host;
local state_store = module:open_store("devserver_activities");
local blocklists = module:open_store("blocklist");
local partners = module:open_store("devserver_partners");
local bare_sessions = prosody.bare_sessions;

local function state_of(user)
	local s = state_store:get(user) or {};
	s.archived = s.archived or {};
	return s;
end

-- Sends `child` from the domain to the user's online resources (all, or all but `except`).
local function tell_resources(user, child, except)
	local sessions = bare_sessions[user .. "@" .. domain];
	if not sessions then return; end
	for _, session in pairs(sessions.sessions) do
		if session ~= except and session.full_jid then
			session.send(util.server_message(domain, session.full_jid, st.clone(child)));
		end
	end
end

local function result(stanza, xmlns, status)
	return st.reply(stanza):tag("query", { xmlns = xmlns, type = status, status = status });
end

local function is_group_member(user, chat)
	local host = prosody.hosts["mix." .. domain];
	if not host then return false; end
	local event = { member = user .. "@" .. domain };
	host.events.fire_event("devserver/groups-of", event);
	for _, g in ipairs(event.groups or {}) do if g.id == chat then return true; end end
	return false;
end

local activities = {};

activities.clear_message = function (origin, stanza, q)
	local user = origin.username;
	local remove_user = q.attr.remove_user or "";
	local chat = jid_lib.split(remove_user) or remove_user;
	local chat_type = is_group_member(user, chat) and "groupchat" or "chat";
	util.append_record(run, { kind = "clear", from = user .. "@" .. domain, to = chat .. "@" .. domain,
		ref = q.attr.last_msg_id ~= "" and q.attr.last_msg_id or nil, favourite = q.attr.favourite,
		delete_type = q.attr.delete_type });
	tell_resources(user, st.stanza("messageclear", { xmlns = ns.receipts, type = "clear_message",
		remove_message_user = remove_user, chat_type = chat_type, favourite = q.attr.favourite == "true" and "1" or "0",
		delete_type = q.attr.delete_type or "1", last_msg_id = q.attr.last_msg_id or "" }), origin);
	return result(stanza, ns.activities, "clear_message"):text("Chat cleared");
end

activities.clear_all = function (origin, stanza)
	util.append_record(run, { kind = "clear", from = origin.username .. "@" .. domain, all = true });
	tell_resources(origin.username, st.stanza("messageclear", { xmlns = ns.receipts, type = "clear_all" }), origin);
	return result(stanza, ns.activities, "clear_all");
end

activities.delete_message = function (origin, stanza, q)
	local ids, chat_type = q.attr.message_ids, q.attr.chat_type;
	if not ids or not chat_type then return st.error_reply(stanza, "modify", "bad-request", "message_ids and chat_type are required"); end
	util.append_record(run, { kind = "delete", from = origin.username .. "@" .. domain, ref = ids, to = q.attr.to_user });
	tell_resources(origin.username, st.stanza("messageclear", { xmlns = ns.receipts, type = "delete_message",
		message_ids = ids, chat_type = chat_type }), origin);
	return result(stanza, ns.activities, "delete_message");
end

activities.update_archive_chat = function (origin, stanza, q)
	local to_user, status = q.attr.to_user, q.attr.archive_status == "1" and "1" or "0";
	if not to_user or to_user == "" then return st.error_reply(stanza, "modify", "bad-request", "to_user is required"); end
	local s = state_of(origin.username);
	s.archived[to_user] = status;
	state_store:set(origin.username, s);
	util.append_record(run, { kind = "archive", from = origin.username .. "@" .. domain, to = to_user, status = status });
	tell_resources(origin.username, st.stanza("archive", { xmlns = ns.activities, type = "update_archive_chat",
		to_user = to_user, archive_status = status }), origin);
	return result(stanza, ns.activities, "update_archive_chat");
end

activities.all_archived_chats = function (origin, stanza)
	local reply = result(stanza, ns.activities, "all_archived_chats"):tag("archived_chats");
	for chat, status in pairs(state_of(origin.username).archived) do
		if status == "1" then
			local node, host = jid_lib.split(chat);
			local group = host and host:match("^mix%.") ~= nil;
			reply:text_tag("chat", node or chat, { chat_type = group and "normal" or "chat" });
		end
	end
	return reply;
end

activities.user_settings = function (origin, stanza, q)
	local s = state_of(origin.username);
	if stanza.attr.type == "set" then
		s.settings = q.attr.archive == "0" and "0" or "1";
		state_store:set(origin.username, s);
		tell_resources(origin.username, st.stanza("user_settings", { xmlns = ns.activities, type = "user_settings",
			archive = s.settings }), origin);
	end
	return result(stanza, ns.activities, "user_settings"):text_tag("user_settings", s.settings or "1");
end

-- A call-log clear also goes to messages.jsonl ("calllogclear"): the REST side hides those calls
-- (all of them with "clear_all") from the user's call-log list.
activities.calllog = function (origin, stanza, q)
	local status = q.attr.status == "clear_all" and "clear_all" or "clear_message";
	local ids = util.list();
	for id in (q.attr.calllog_ids or ""):gmatch("[^,]+") do
		id = id:match("^%s*(.-)%s*$");
		if id ~= "" then ids[#ids + 1] = id; end
	end
	util.append_record(run, { kind = "calllogclear", from = origin.username .. "@" .. domain,
		all = status == "clear_all", ids = ids });
	tell_resources(origin.username, st.stanza("messageclear", { xmlns = ns.receipts, type = "calllog", status = status,
		calllog_ids = q.attr.calllog_ids or "" }));
	return result(stanza, ns.activities, status);
end

activities.block_user = function (origin, stanza)
	local me = origin.username .. "@" .. domain;
	local reply = result(stanza, ns.activities, "block_user");
	for name in pairs(util.users(run)) do
		local list = blocklists:get(name);
		if type(list) == "table" and list[me] ~= nil then reply:tag("item"):text_tag("user", name):up(); end
	end
	return reply;
end

activities.get_recentchat_profile = function (origin, stanza)
	local reply = result(stanza, ns.activities, "get_recentchat_profile"):tag("vcard");
	for partner in pairs(partners:get(origin.username) or {}) do
		local v = util.user_vcard(run, domain, partner);
		if v then reply:tag("item", { username = partner }):add_child(v):up(); end
	end
	return reply;
end

activities.hide_lastseen = function (origin, stanza, q)
	local s = state_of(origin.username);
	s.hide_lastseen = q.attr.mode == "1" and "1" or "0";
	state_store:set(origin.username, s);
	return result(stanza, ns.activities, "hide_lastseen");
end

activities.register_update = function (origin, stanza)
	local me = origin.username;
	for name, record in pairs(util.users(run)) do
		if name ~= me and type(record) == "table" and record.deleted ~= true and type(record.friends) == "table" then
			for _, friend in ipairs(record.friends) do
				if friend == me then
					module:send(st.message({ from = me .. "@" .. domain, to = name .. "@" .. domain, id = util.fresh_id(8) })
						:tag("register_update", { xmlns = ns.register_update, status = "register_update" }):up());
					break;
				end
			end
		end
	end
	return result(stanza, ns.activities, "register_update");
end

-- The web session of that socket ends on the Node side: its internal route, found through the
-- file scripts/devserver writes once the Node server answers (absent when it does not run).
activities.user_logout = function (origin, stanza, q)
	local socket_id = q.attr.socket_id;
	if not socket_id or socket_id == "" then return st.error_reply(stanza, "modify", "bad-request", "socket_id is required"); end
	local f = run and io.open(run .. "/node-control-url", "r");
	local base = f and f:read("l");
	if f then f:close(); end
	if base and base:match("^http://127%.0%.0%.1:%d+$") then
		http.request(base .. "/internal/web-logout", {
			method = "POST";
			headers = { ["Content-Type"] = "application/json" };
			body = json.encode({ user = origin.username, socketId = socket_id });
		}, function (_, code)
			if code ~= 200 then module:log("warn", "web logout of %s: Node answered %s", origin.username, tostring(code)); end
		end);
	end
	return result(stanza, ns.activities, "user_logout");
end

local favourites = {};
local function favourite(origin, stanza, q, status)
	local ref = q.attr.message_id;
	if status ~= "clearall_favourite_message" and not ref then
		return st.error_reply(stanza, "modify", "bad-request", "message_id is required");
	end
	util.append_record(run, { kind = "favourite", status = status, ref = ref, from = origin.username .. "@" .. domain,
		to = q.attr.to_user });
	local event_type = status == "clearall_favourite_message" and "delete_favourite_message" or status;
	tell_resources(origin.username, st.stanza("favourite", { xmlns = ns.receipts, type = event_type, message_id = ref }), origin);
	return st.reply(stanza):tag("query", { xmlns = ns.favourites, status = status });
end
favourites.set_favourite_message = favourite;
favourites.update_favourite_message = favourite;
favourites.clearall_favourite_message = favourite;

-- A call announcement, from the caller to every listed user and invitee. For "INVITEUSERS" (members
-- of a running call are told who was invited) the listed users get it as sent, and each invitee
-- gets "CALLING" with "users" = the listed users plus the other invitees, so that invitees ring
-- (an idle client ignores "INVITEUSERS"). Any other status reaches everyone unchanged.
-- A "mediacall" line in messages.jsonl records the announcement for the REST side's push outbox:
-- the caller, the attributes, each recipient with the status and users of its announcement, and
-- the recipients without a session ("offline").
local function call(origin, stanza, q)
	local attrs = { xmlns = ns.calls };
	for _, name in ipairs({ "call_status", "room_id", "call_type", "call_mode", "group_id", "call_from", "call_time",
		"start_time", "end_time", "call_link", "status" }) do
		attrs[name] = q.attr[name];
	end
	local own = jid_lib.bare(origin.full_jid);
	local lists, seen = { users = {}, invite = {} }, {};
	for _, list in ipairs({ "users", "invite" }) do
		local element = q:get_child(list);
		if element then
			for user in element:childtags("user") do
				local text = user:get_text() or "";
				local bare = jid_lib.bare(jid_lib.prep(text) or "");
				local entry = { text = text };
				if bare and not seen[bare] and bare ~= own then
					seen[bare] = true;
					entry.bare = bare;
				end
				table.insert(lists[list], entry);
			end
		end
	end
	local function announcement(status, users, invite)
		local own_attrs = {};
		for k, v in pairs(attrs) do own_attrs[k] = v; end
		if status then own_attrs.call_status = status; end
		local a = st.stanza("mediacall", own_attrs);
		for _, part in ipairs({ { "users", users }, { "invite", invite } }) do
			a:tag(part[1]);
			for _, entry in ipairs(part[2]) do a:text_tag("user", entry.text); end
			a:up();
		end
		return a;
	end
	local sends = {};
	local function to_each(entries, stanza_of)
		for _, entry in ipairs(entries) do
			if entry.bare then sends[#sends + 1] = { bare = entry.bare, payload = stanza_of(entry) }; end
		end
	end
	local as_sent = announcement(nil, lists.users, lists.invite);
	if attrs.call_status == "INVITEUSERS" then
		to_each(lists.users, function () return as_sent; end);
		to_each(lists.invite, function (invitee)
			local users = {};
			for _, e in ipairs(lists.users) do users[#users + 1] = e; end
			for _, e in ipairs(lists.invite) do if e ~= invitee then users[#users + 1] = e; end end
			return announcement("CALLING", users, {});
		end);
	else
		to_each(lists.users, function () return as_sent; end);
		to_each(lists.invite, function () return as_sent; end);
	end
	local time = util.stamp_time();
	local recipients, reached = util.list(), {};
	for _, send in ipairs(sends) do
		local node, host = jid_lib.split(send.bare);
		if host == domain and usermanager.user_exists(node, host) then
			local users = util.list();
			for user in send.payload:get_child("users"):childtags("user") do users[#users + 1] = user:get_text() or ""; end
			recipients[#recipients + 1] = { jid = send.bare, status = send.payload.attr.call_status or "", users = users };
			reached[#reached + 1] = send.bare;
		end
	end
	local attributes = {};
	for k, v in pairs(attrs) do if k ~= "xmlns" then attributes[k] = v; end end
	util.append_record(run, { kind = "mediacall", from = own, attributes = attributes, recipients = recipients,
		offline = util.offline(reached), timestamp = tonumber(time) });
	for _, send in ipairs(sends) do
		local node, host = jid_lib.split(send.bare);
		if host == domain and usermanager.user_exists(node, host) then
			module:send(util.add_timestamp(st.message({ from = origin.full_jid, to = send.bare, type = "chat", id = util.fresh_id(8) })
				:add_child(st.clone(send.payload)), time));
		end
	end
	return st.reply(stanza):tag("query", { xmlns = ns.calls, status = q.attr.status });
end

local tables = {
	-- A call-log request carries type "calllog" and the status "clear_all" or "clear_message" that
	-- chat clears carry too: its type chooses it.
	[ns.activities] = function (q)
		if q.attr.type == "calllog" then return activities.calllog; end
		return activities[q.attr.status or ""];
	end;
	[ns.favourites] = function (q) return favourites[q.attr.status or ""]; end;
	[ns.calls] = function () return call; end;
};

-- Requests that change the user's chats are applied once per id: a client replaying a queued
-- request after a kill sends it again under the same id, and gets the first answer again.
local applied = module:open_store("devserver_applied", "map");
local applied_once = { clear_message = true, clear_all = true, delete_message = true };

local function handle(event)
	local origin, stanza = event.origin, event.stanza;
	local q = stanza.tags[1];
	if origin.type ~= "c2s" or not origin.username then return; end
	local to = stanza.attr.to;
	if to and to ~= domain and jid_lib.bare(to) ~= origin.username .. "@" .. domain then
		origin.send(st.error_reply(stanza, "auth", "forbidden", "Requests about another user are refused"));
		return true;
	end
	local once = q.attr.xmlns == ns.activities and q.attr.type ~= "calllog" and applied_once[q.attr.status or ""]
		and stanza.attr.id and stanza.attr.id ~= "";
	if once then
		local earlier = applied:get(origin.username, stanza.attr.id);
		if earlier then
			origin.send(result(stanza, ns.activities, q.attr.status):text(earlier));
			return true;
		end
	end
	local handler = tables[q.attr.xmlns](q);
	if not handler then
		origin.send(st.error_reply(stanza, "cancel", "feature-not-implemented", "Unknown status"));
		return true;
	end
	local ok, reply = pcall(handler, origin, stanza, q, q.attr.status);
	if not ok then
		module:log("warn", "activity request failed: %s", reply);
		reply = st.error_reply(stanza, "wait", "internal-server-error");
	elseif once and reply.attr.type == "result" then
		local answer = reply:get_child("query", ns.activities);
		applied:set(origin.username, stanza.attr.id, answer and answer:get_text() or "");
	end
	origin.send(reply);
	return true;
end

for xmlns in pairs(tables) do
	for _, target in ipairs({ "self", "bare", "host" }) do
		module:hook("iq/" .. target .. "/" .. xmlns .. ":query", handle, 10);
	end
end

-- Last activity of a user who hides it: forbidden.
module:hook("iq-get/bare/jabber:iq:last:query", function (event)
	local node = jid_lib.split(event.stanza.attr.to);
	if node and state_of(node).hide_lastseen == "1" then
		event.origin.send(st.error_reply(event.stanza, "auth", "forbidden"));
		return true;
	end
end, 10);
