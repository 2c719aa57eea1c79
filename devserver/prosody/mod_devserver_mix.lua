-- The group service of the local back end, loaded on the component "mix.<domain>".
-- Groups live in the component's "devserver_groups" store (kept across restarts):
--   { id, name, image, thumbImage, created (ms), members = { {jid, admin, item, joined}... },
--     former = { [jid] = true }, removed_for = { [jid] = true }, authors = { [message id] = jid } }
-- - A member's message to <g>@mix.<domain> is fanned out to every member (the sender's own copy is
--   the echo) from the group's bare JID, type "normal", with <mix><jid/><submission-id/></mix> and
--   the server's timestamp, stored offline for members without a session; the sender gets an
--   acknowledgement from the domain with sent_to = the group JID. A non-member gets "forbidden".
-- - The jabber:iq:mixgroupchat requests (create, add, remove, make admin, group info, exit, delete,
--   participants, group profile, a user's groups, typing, recall) with their results and the group
--   events members receive (from the group, a fresh id per event, timestamp, stored offline).
-- - Rights: anyone registered creates; admins add, remove and make admins; members change the
--   profile and list participants; members and former members read the profile; otherwise
--   auth/forbidden. At most 300 members (not-acceptable); an existing group id gives conflict.
-- - Every jabber:iq:mixgroupchat request is kept in a log as the service received it, with its
--   answer; a refusal can be scripted: the next requests of a kind for a group are answered with an
--   error and not carried out.
-- - Events for the control module: "devserver/create-group", "devserver/groups-of",
--   "devserver/account-deleted", "devserver/group-requests", "devserver/group-refusal".
local st = require "util.stanza";
local jid_lib = require "util.jid";
local datetime = require "util.datetime";
local usermanager = require "core.usermanager";
local util = module:require("devserver_util");
local ns = util.ns;

local run = util.run_dir(module);
local domain = util.domain(module);
local groups = module:open_store("devserver_groups");
local index = module:open_store("devserver_group_index"); -- [false] = { ids }
local max_members = module:get_option_number("devserver_max_group_members", 300);
local participants_node = "urn:xmpp:mix:nodes:participants";
local max_logged = module:get_option_number("devserver_group_request_limit", 20000);

-- The requests received, oldest first: { seq, from, to, id, type, status, group, xml, answer }.
local request_log, first_logged, next_logged = {}, 1, 1;

-- Scripted refusals: [group id .. " " .. status] = { count, type, condition }.
local refusals = {};

local function group_jid(g) return g.id .. "@" .. module.host; end

local function all_ids()
	return index:get("all") or {};
end

local function save(g)
	groups:set(g.id, g);
	local ids = all_ids();
	for _, id in ipairs(ids) do if id == g.id then return; end end
	ids[#ids + 1] = g.id;
	index:set("all", ids);
end

local function member_index(g, bare)
	for i, m in ipairs(g.members) do if m.jid == bare then return i, m; end end
	return nil;
end

local function registered(bare)
	local node, host = jid_lib.split(bare);
	return node and host == domain and usermanager.user_exists(node, host);
end

local function vcard_of(bare)
	return util.user_vcard(run, domain, jid_lib.split(bare)) or st.stanza("vCard", { xmlns = ns.vcard });
end

local function group_vcard(g, with_thumb)
	local v = st.stanza("vCard", { xmlns = ns.vcard }):text_tag("nickName", g.name or ""):text_tag("image", g.image or "");
	if with_thumb then v:text_tag("thumbImage", g.thumbImage or ""); end
	return v;
end

-- Events raised while a request is handled wait until its result has gone out.
local deferred = nil;

-- One event, one id, to each recipient's bare JID (routed by the user host: online or offline).
-- `record` ({notification, actor, member}) also puts the event into the history the REST side
-- reads: notification 1 created, 2 added, 3 removed, 4 profile updated, 5 made admin.
-- The line also names the recipients, those without a session ("offline"), the group's name and
-- the item id of every member and of the one removed ("itemIds", by JID).
local function send_event(g, recipients, build, record)
	local id = util.fresh_id(12);
	local time = util.stamp_time();
	if record then
		local items = {};
		for _, m in ipairs(g.members) do items[m.jid] = m.item; end
		if record.item then items[record.member] = record.item; end
		util.append_record(run, { kind = "groupevent", id = id, from = record.actor, to = group_jid(g),
			group = g.id, notification = record.notification, member = record.member,
			timestamp = tonumber(time), groupName = g.name or "", itemIds = items,
			recipients = util.list(recipients), offline = util.offline(recipients) });
	end
	local messages = {};
	for _, bare in ipairs(recipients) do
		local message = st.message({ from = group_jid(g), to = bare, id = id, type = "normal" });
		build(message);
		util.add_timestamp(message, time);
		messages[#messages + 1] = message;
	end
	local function deliver() for _, m in ipairs(messages) do module:send(m); end end
	if deferred then deferred[#deferred + 1] = deliver; else deliver(); end
end

local function member_jids(g)
	local out = {};
	for _, m in ipairs(g.members) do out[#out + 1] = m.jid; end
	return out;
end

-- The members but `bare`, as a JSON list (the recipients of a member's message or recall).
local function others_of(g, bare)
	local out = util.list();
	for _, m in ipairs(g.members) do if m.jid ~= bare then out[#out + 1] = m.jid; end end
	return out;
end

local function added_event(g, adder, member, create)
	return function (message)
		message:tag("event"):tag("items", { node = participants_node })
			:tag("item", { id = member.item, group_create = create and "y" or nil })
				:tag("publisher", { item_id = adder.item, jid = adder.jid }):add_child(vcard_of(adder.jid)):up()
				:tag("participant", { jid = member.jid, nick = g.name or "" }):add_child(vcard_of(member.jid)):up()
			:up():up():up();
	end;
end

local function removed_event(member, publisher, admin_user)
	return function (message)
		message:tag("event"):tag("items", { node = participants_node })
			:tag("item", { id = member.item, publisher = publisher, admin_user = admin_user })
				:text_tag("jid", member.jid):up()
			:tag("retract", { id = member.item }):up()
		:up():up();
	end;
end

local function new_member(bare, admin)
	return { jid = bare, admin = admin or false, item = util.fresh_id(12), joined = math.floor(os.time() * 1000) };
end

local function error_reply(stanza, kind, condition, text)
	return st.error_reply(stanza, kind, condition, text);
end

local function participant_texts(query)
	local out = {};
	local list = query:get_child("participants");
	if list then
		for p in list:childtags("participant") do
			local text = p:get_text();
			if text and text ~= "" then out[#out + 1] = text; end
		end
	end
	local single = query:get_child_text("participant");
	if single and single ~= "" then out[#out + 1] = single; end
	return out;
end

-- Makes a group: returns the group, or nil and an error condition.
local function create_group(id, creator, name, image, participants)
	if type(id) ~= "string" or not jid_lib.prep(id .. "@" .. module.host) or id:find("[@/]") then
		return nil, "bad-request";
	end
	if groups:get(id) then return nil, "conflict"; end
	local g = { id = id, name = name or "", image = image or "", thumbImage = "", created = math.floor(os.time() * 1000),
		members = { new_member(creator, true) }, former = {}, removed_for = {}, authors = {} };
	for _, p in ipairs(participants) do
		local bare = jid_lib.bare(jid_lib.prep(p) or "");
		if bare and bare ~= creator and registered(bare) and not member_index(g, bare) then
			g.members[#g.members + 1] = new_member(bare, false);
		end
	end
	if #g.members > max_members then return nil, "not-acceptable"; end
	save(g);
	local owner = g.members[1];
	send_event(g, { owner.jid }, added_event(g, owner, owner, true),
		{ notification = 1, actor = owner.jid, member = owner.jid });
	for i = 2, #g.members do
		send_event(g, member_jids(g), added_event(g, owner, g.members[i], true),
			{ notification = 2, actor = owner.jid, member = g.members[i].jid });
	end
	return g;
end

local function leave(g, i, publisher)
	local member = table.remove(g.members, i);
	g.former[member.jid] = true;
	local admin_user;
	if member.admin and #g.members > 0 then
		local has_admin = false;
		for _, m in ipairs(g.members) do if m.admin then has_admin = true; end end
		if not has_admin then
			table.sort(g.members, function (a, b) return a.joined < b.joined; end);
			g.members[1].admin = true;
			admin_user = jid_lib.split(g.members[1].jid);
		end
	end
	save(g);
	local recipients = member_jids(g);
	recipients[#recipients + 1] = member.jid;
	send_event(g, recipients, removed_event(member, publisher, admin_user),
		{ notification = 3, actor = publisher, member = member.jid, item = member.item });
end

local handlers = {};

handlers.create_group = function (stanza, from, query)
	local v = query:get_child("profile") and query:get_child("profile"):get_child("vCard", ns.vcard);
	local g, err = create_group(query.attr.group_id, from, v and v:get_child_text("nickName"),
		v and v:get_child_text("image"), participant_texts(query));
	if not g then return error_reply(stanza, err == "bad-request" and "modify" or "cancel", err); end
	return st.reply(stanza):tag("query", { xmlns = ns.groups, group_id = g.id });
end

handlers.add_participants = function (stanza, from, query, g)
	local _, actor = member_index(g, from);
	if not actor or not actor.admin then return error_reply(stanza, "auth", "forbidden"); end
	local added = {};
	for _, p in ipairs(participant_texts(query)) do
		local bare = jid_lib.bare(jid_lib.prep(p) or "");
		if bare and registered(bare) and not member_index(g, bare) then
			if #g.members >= max_members then return error_reply(stanza, "modify", "not-acceptable"); end
			local m = new_member(bare, false);
			g.members[#g.members + 1] = m;
			g.former[bare] = nil;
			g.removed_for[bare] = nil;
			added[#added + 1] = m;
		end
	end
	save(g);
	for _, m in ipairs(added) do
		send_event(g, member_jids(g), added_event(g, actor, m, false),
			{ notification = 2, actor = actor.jid, member = m.jid });
	end
	return st.reply(stanza);
end

handlers.admin_remove_participant = function (stanza, from, query, g)
	local _, actor = member_index(g, from);
	if not actor or not actor.admin then return error_reply(stanza, "auth", "forbidden"); end
	local target = jid_lib.bare(jid_lib.prep(participant_texts(query)[1] or "") or "");
	local i = target and member_index(g, target);
	if not i then return error_reply(stanza, "cancel", "item-not-found"); end
	leave(g, i, from);
	return st.reply(stanza);
end

local function exit_group(stanza, from, query, g)
	local i = member_index(g, from);
	if not i then return error_reply(stanza, "auth", "forbidden"); end
	leave(g, i, from);
	return st.reply(stanza);
end
handlers.user_exit_group = exit_group;
handlers.admin_exit_group = exit_group;

handlers.make_admin = function (stanza, from, query, g)
	local _, actor = member_index(g, from);
	if not actor or not actor.admin then return error_reply(stanza, "auth", "forbidden"); end
	local target = jid_lib.bare(jid_lib.prep(participant_texts(query)[1] or "") or "");
	local _, member = member_index(g, target or "");
	if not member then return error_reply(stanza, "cancel", "item-not-found"); end
	member.admin = true;
	save(g);
	send_event(g, member_jids(g), function (message)
		message:tag("event"):tag("info", { status = "new_admin_added", done_by = from, new_admin = member.jid }):up():up();
	end, { notification = 5, actor = from, member = member.jid });
	return st.reply(stanza);
end

handlers.set_group_info = function (stanza, from, query, g)
	if not member_index(g, from) then return error_reply(stanza, "auth", "forbidden"); end
	local v = query:get_child("profile") and query:get_child("profile"):get_child("vCard", ns.vcard);
	if not v then return error_reply(stanza, "modify", "bad-request"); end
	g.name = v:get_child_text("nickName") or g.name;
	g.image = v:get_child_text("image") or "";
	g.thumbImage = v:get_child_text("thumbImage") or "";
	save(g);
	send_event(g, member_jids(g), function (message)
		message:tag("event"):tag("info", { status = "group_profile_updated", done_by = from })
			:add_child(group_vcard(g, true)):up():up();
	end, { notification = 4, actor = from });
	return st.reply(stanza);
end

handlers.user_delete_group = function (stanza, from, query, g)
	if member_index(g, from) then return error_reply(stanza, "cancel", "not-allowed"); end
	if not g.former[from] then return error_reply(stanza, "auth", "forbidden"); end
	g.removed_for[from] = true;
	save(g);
	local reply = st.reply(stanza);
	reply.attr.from = group_jid(g);
	module:add_timer(0, function ()
		module:send(st.message({ from = group_jid(g), to = from, id = util.fresh_id(12), type = "normal" })
			:tag("groupdelete", { type = "user_delete_group", group_id = group_jid(g) }):up());
	end);
	return reply;
end

handlers.get_participants = function (stanza, from, query, g)
	if not member_index(g, from) then return error_reply(stanza, "auth", "forbidden"); end
	local reply = st.reply(stanza):tag("query", { xmlns = ns.groups, type = "get_participants" })
		:tag("groupinfo"):add_child(group_vcard(g, true)):up()
		:tag("participants");
	local accounts = util.users(run);
	for _, m in ipairs(g.members) do
		local account = accounts[(jid_lib.split(m.jid))];
		local blocked = type(account) == "table" and account.adminBlocked == true;
		reply:tag("participant")
			:text_tag("jid", m.jid)
			:text_tag("affiliation", m.admin and "o" or "m")
			:text_tag("itemid", m.item)
			:text_tag("created_at", string.format("%.0f", m.joined))
			:tag("user_profile"):add_child(vcard_of(m.jid)):up()
			:text_tag("is_admin_blocked", blocked and "1" or "0")
		:up();
	end
	return reply;
end

handlers.get_group_profile = function (stanza, from, query, g)
	if not member_index(g, from) and not g.former[from] then return error_reply(stanza, "auth", "forbidden"); end
	local reply = st.reply(stanza);
	reply.attr.from = group_jid(g);
	return reply:tag("query", { xmlns = ns.groups }):tag("group")
		:tag("groupdetails", { groupid = g.id, createddate = datetime.datetime(g.created / 1000) })
		:add_child(group_vcard(g, false));
end

local function groups_of(bare)
	local out = {};
	for _, id in ipairs(all_ids()) do
		local g = groups:get(id);
		if g then
			local i, m = member_index(g, bare);
			if i then out[#out + 1] = { g = g, m = m }; end
		end
	end
	return out;
end

handlers.get_group_id = function (stanza, from)
	local reply = st.reply(stanza):tag("query", { xmlns = ns.groups }):tag("group");
	for _, entry in ipairs(groups_of(from)) do
		local g, m = entry.g, entry.m;
		reply:tag("item", { groupid = g.id, affiliation = m.admin and "o" or "m",
			createddate = os.date("!%Y-%m-%d %H:%M:%S", math.floor(g.created / 1000)), item_id = "group-" .. g.id,
			is_admin_blocked = "0" }):add_child(group_vcard(g, false)):up();
	end
	return reply;
end

local function recall(stanza, from, query, g)
	local id = query.attr.msgid;
	if not id or not g.authors or g.authors[id] ~= from then return error_reply(stanza, "auth", "forbidden"); end
	for _, bare in ipairs(member_jids(g)) do
		module:send(util.server_message(domain, bare, st.stanza("acknowledge", { xmlns = ns.receipts, type = "recall", id = id })));
	end
	local others = others_of(g, from);
	util.append_record(run, { kind = "recall", ref = id, from = from, to = group_jid(g), group = g.id,
		timestamp = tonumber(util.stamp_time()), recipients = others, offline = util.offline(others) });
	return st.reply(stanza);
end
handlers.recall = recall;
handlers.deleteForEveryOne = recall;

-- Typing and other chat states: to the other members, from the member's full JID.
local function chat_state(stanza, full_from, query, g, status)
	local from = jid_lib.bare(full_from);
	if not member_index(g, from) then return error_reply(stanza, "auth", "forbidden"); end
	if not status:match("^[%a_]+$") then return error_reply(stanza, "modify", "bad-request"); end
	for _, bare in ipairs(member_jids(g)) do
		if bare ~= from then
			module:send(st.message({ from = full_from, to = bare, type = "chat" })
				:tag(status, { xmlns = ns.chatstates, group_id = group_jid(g) }):up()
				:tag("no-store", { xmlns = ns.hints }):up());
		end
	end
	return st.reply(stanza);
end

local function log_request(stanza, status, group_id)
	local entry = { seq = next_logged, from = stanza.attr.from or "", to = stanza.attr.to or "", id = stanza.attr.id or "",
		type = stanza.attr.type or "", status = status, group = group_id or "", xml = tostring(stanza), answer = "" };
	request_log[next_logged] = entry;
	next_logged = next_logged + 1;
	while next_logged - first_logged > max_logged do
		request_log[first_logged] = nil;
		first_logged = first_logged + 1;
	end
	return entry;
end

-- "result", or "error:<condition>" for an error answer.
local function answer_of(reply)
	if not reply or reply.attr.type ~= "error" then return "result"; end
	local e = reply:get_child("error");
	local condition = e and e.tags[1] and e.tags[1].name or "";
	return "error:" .. condition;
end

-- The scripted refusal of the request, if one is left (counted down as used).
local function take_refusal(group_id, status)
	local key = (group_id or "") .. " " .. status;
	local refusal = refusals[key];
	if not refusal then return nil; end
	refusal.count = refusal.count - 1;
	if refusal.count <= 0 then refusals[key] = nil; end
	return refusal;
end

local function handle_iq(event)
	local origin, stanza = event.origin, event.stanza;
	local query = stanza:get_child("query", ns.groups);
	if not query then return; end
	if stanza.attr.type ~= "get" and stanza.attr.type ~= "set" then return true; end
	local full_from = stanza.attr.from;
	local from = jid_lib.bare(full_from or "");
	local from_node, from_host = jid_lib.split(from);
	if not from_node or from_host ~= domain then
		origin.send(error_reply(stanza, "auth", "forbidden"));
		return true;
	end
	local status = query.attr.status or "";
	-- The group the request names: the created id, the user of a groups list, else the addressee.
	local group_id;
	if status == "create_group" then
		group_id = query.attr.group_id;
	else
		group_id = jid_lib.split(stanza.attr.to) or (query.attr.group_id and (jid_lib.split(query.attr.group_id) or query.attr.group_id));
	end
	local logged = log_request(stanza, status, group_id);
	local refusal = take_refusal(group_id, status);
	if refusal then
		logged.answer = "error:" .. refusal.condition;
		origin.send(error_reply(stanza, refusal.type, refusal.condition));
		return true;
	end
	deferred = {};
	local ok, reply = pcall(function ()
		if status == "create_group" or status == "get_group_id" then
			if status == "get_group_id" then
				local node = jid_lib.split(stanza.attr.to);
				if node and node ~= from_node then return error_reply(stanza, "auth", "forbidden"); end
			end
			return handlers[status](stanza, from, query);
		end
		local g = group_id and groups:get(group_id);
		if not g then return error_reply(stanza, "cancel", "item-not-found"); end
		if g.authors == nil then g.authors = {}; end
		local handler = handlers[status];
		if handler then return handler(stanza, from, query, g); end
		if status ~= "" and (stanza.attr.id or ""):match("_") then return chat_state(stanza, full_from, query, g, status); end
		return error_reply(stanza, "cancel", "feature-not-implemented");
	end);
	if not ok then
		module:log("warn", "group request failed: %s", reply);
		reply = error_reply(stanza, "wait", "internal-server-error");
	end
	local pending = deferred;
	deferred = nil;
	logged.answer = answer_of(reply);
	origin.send(reply);
	for _, deliver in ipairs(pending) do deliver(); end
	return true;
end
module:hook("iq/bare", handle_iq, 10);
module:hook("iq/host", handle_iq, 10);
module:hook("iq/full", handle_iq, 10);

-- A member's message to the group.
module:hook("message/bare", function (event)
	local origin, stanza = event.origin, event.stanza;
	if stanza.attr.type == "error" then return true; end
	local full_from = stanza.attr.from or "";
	local from = jid_lib.bare(full_from);
	local g = groups:get(jid_lib.split(stanza.attr.to) or "");
	if not g or not member_index(g, from) then
		origin.send(error_reply(stanza, "auth", "forbidden"));
		return true;
	end
	local body = stanza:get_child_text("body");
	if not body then return true; end
	local submission = stanza.attr.id;
	local time = util.stamp_time();
	if submission then g.authors = g.authors or {}; g.authors[submission] = from; save(g); end
	local service_id = util.fresh_id(12);
	for _, bare in ipairs(member_jids(g)) do
		local copy = st.message({ from = group_jid(g), to = bare, id = service_id, type = "normal" });
		local subject = stanza:get_child_text("subject");
		if subject then copy:text_tag("subject", subject); end
		copy:text_tag("body", body);
		copy:tag("mix", { xmlns = ns.mix }):text_tag("jid", from):text_tag("submission-id", submission or ""):up();
		util.add_timestamp(copy, time);
		module:send(copy);
	end
	if submission then
		module:send(util.server_message(domain, full_from,
			st.stanza("acknowledge", { xmlns = ns.receipts, id = submission, type = "acknowledge", sent_to = group_jid(g) })));
		local others = others_of(g, from);
		util.append_record(run, { kind = "groupchat", id = submission, from = from, to = group_jid(g), group = g.id,
			type = "normal", body = body, timestamp = tonumber(time), recipients = others, offline = util.offline(others) });
	end
	return true;
end, 10);

-- Control-side events (fired on this host by the control module).
module:hook("devserver/create-group", function (event)
	local owner = event.owner and jid_lib.bare(event.owner);
	if not owner or not registered(owner) then event.error = "owner is not a registered user"; return true; end
	local g, err = create_group(event.id, owner, event.name, event.image, event.members or {});
	if not g then event.error = err; return true; end
	event.group = { id = g.id, jid = group_jid(g), members = member_jids(g) };
	return true;
end);

module:hook("devserver/groups-of", function (event)
	local out = {};
	for _, entry in ipairs(groups_of(event.member)) do
		local members, admins = {}, {};
		for _, m in ipairs(entry.g.members) do
			members[#members + 1] = m.jid;
			if m.admin then admins[#admins + 1] = m.jid; end
		end
		out[#out + 1] = { id = entry.g.id, name = entry.g.name, image = entry.g.image, members = members, admins = admins };
	end
	event.groups = out;
	return true;
end);

module:hook("devserver/account-deleted", function (event)
	for _, entry in ipairs(groups_of(event.member)) do
		local i = member_index(entry.g, event.member);
		if i then leave(entry.g, i, event.member); end
	end
	return true;
end);

-- A reset of the whole server (the control module empties the stores): the request log and the
-- scripted refusals start over; sequence numbers go on.
module:hook("devserver/reset", function ()
	request_log, first_logged = {}, next_logged;
	refusals = {};
end);

-- The requests received (for a group, after a sequence number).
module:hook("devserver/group-requests", function (event)
	local out = {};
	for seq = math.max(first_logged, (tonumber(event.since) or 0) + 1), next_logged - 1 do
		local r = request_log[seq];
		if r and (not event.group or event.group == "" or r.group == event.group) then out[#out + 1] = r; end
	end
	event.requests = out;
	event.next = next_logged - 1;
	return true;
end);

-- The next `count` requests of `status` for the group are refused (count 0 lifts it).
module:hook("devserver/group-refusal", function (event)
	local key = (event.group or "") .. " " .. (event.status or "");
	local count = math.floor(tonumber(event.count) or 1);
	if count <= 0 then refusals[key] = nil; event.refusing = 0; return true; end
	refusals[key] = { count = count, type = event.type or "cancel", condition = event.condition or "not-allowed" };
	event.refusing = count;
	return true;
end);
