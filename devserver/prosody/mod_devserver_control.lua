-- The internal control endpoint of the local back end's XMPP side (loaded on the user host, served
-- by prosody's HTTP server, which the configuration binds to 127.0.0.1 only). JSON over HTTP:
--   GET  /health                          {"ok":true}
--   POST /event {to, xml, from?}          delivers the stanza to `to` (a bare or full JID, or a user
--                                         id), from the domain unless `from` is given; stored
--                                         offline when the user has no session -> {"delivered":true}
--   POST /drop {user}                     closes every session of the user -> {"dropped":n}
--   POST /groups {id, owner, name?, image?, members?}
--                                         makes a group on mix.<domain> as the owner's create
--                                         request would -> {"group":{id,jid,members}}
--   GET  /groups?member=u                 the user's groups -> {"groups":[{id,name,image,members,admins}]}
--   POST /account-deleted {user}          the account leaves its groups; its sessions are closed
--   GET  /group-requests?group=g&since=N  the group service's requests (all groups without group),
--                                         as received, with their answers ->
--                                         {"requests":[{seq,from,to,id,type,status,group,xml,answer}],"next":N}
--   POST /group-refusal {group, status, count?, type?, condition?}
--                                         the next `count` (1) requests of that status for the group
--                                         are answered with the error (cancel, not-allowed) and not
--                                         carried out; count 0 lifts it -> {"refusing":n}
--   POST /drop-on-request {user, status, count?}
--                                         the next `count` (1) IQs of the user whose query carries
--                                         that status ("clear_message", "set_favourite_message", ...)
--                                         close the user's session that sent them, unanswered and
--                                         not carried out (a request lost with the stream); count 0
--                                         lifts it -> {"dropping":n}
--   GET  /received?since=N[&user=u]       stanzas clients sent, in order -> {"stanzas":[{seq,from,xml}],"next":N}
--                                         (none kept in a lean run unless it asked for records)
--   POST /wire {on}                       turns the wire log on or off (off unless the configuration
--                                         turned it on) -> {"wire":bool,"next":N}
--   GET  /wire?since=N[&user=u]           the wire log: every stanza of bound client sessions both
--                                         ways while it was on, in order ->
--                                         {"stanzas":[{seq,dir,jid,xml}],"next":N} (dir "in" from the
--                                         client, "out" to it)
--   POST /reset {all?}                    forgets the received stanzas, the wire log and the scripted drops; with
--                                         all also ends every session and removes everything the
--                                         server stored (offline messages, rosters, vCards, blocklists,
--                                         groups, settings) and the lines of messages.jsonl -> {"reset":true,"sessions":n,"files":n}
-- Errors: {"error": text} with status 400 or 404.
local json = require "util.json";
local st = require "util.stanza";
local xml = require "util.xml";
local jid_lib = require "util.jid";
local http_util = require "util.http";
local lfs = require "lfs";
local modulemanager = require "core.modulemanager";
local storagemanager = require "core.storagemanager";
local util = module:require("devserver_util");

local domain = module.host;
local group_host = "mix." .. domain;
local max_records = module:get_option_number("devserver_received_limit", 20000);

local received, first_seq, next_seq = {}, 1, 1;

-- Scripted losses: [user .. " " .. status] = requests left to drop.
local drops = {};

-- The stanzas clients sent are kept unless the run is lean (devserver_stanza_records = false).
local keep_received = module:get_option_boolean("devserver_stanza_records", true);

module:hook("pre-stanza", function (event)
	local origin = event.origin;
	if origin.type ~= "c2s" then return; end
	if keep_received then
		received[next_seq] = { seq = next_seq, from = origin.full_jid, xml = tostring(event.stanza) };
		next_seq = next_seq + 1;
	end
	local stanza = event.stanza;
	local q = stanza.name == "iq" and stanza.tags[1];
	local key = q and q.attr.status and origin.username and (origin.username .. " " .. q.attr.status);
	if key and drops[key] then
		drops[key] = drops[key] > 1 and drops[key] - 1 or nil;
		module:log("info", "dropping the session of %s with its %s request", origin.full_jid or "?", q.attr.status);
		origin:close();
		event.reason = "dropped with its session (scripted)";
		return true;
	end
	while next_seq - first_seq > max_records do
		received[first_seq] = nil;
		first_seq = first_seq + 1;
	end
end, 1000);

-- The wire log: every stanza and stream-management element of a bound client session, both ways,
-- in the order the server handled them (what a client's operation costs on the wire). Off unless
-- the configuration (devserver_wire_log) or POST /wire turns it on; off, each stanza costs one test.
local filters = require "util.filters";
local wire_on = module:get_option_boolean("devserver_wire_log", false);
local wire, wire_first, wire_next = {}, 1, 1;

local function note_wire(direction, session, stanza)
	if not wire_on or not session.full_jid then return; end
	wire[wire_next] = { seq = wire_next, dir = direction, jid = session.full_jid, xml = tostring(stanza) };
	wire_next = wire_next + 1;
	while wire_next - wire_first > max_records do
		wire[wire_first] = nil;
		wire_first = wire_first + 1;
	end
end

local function wire_in(stanza, session) note_wire("in", session, stanza); return stanza; end
local function wire_out(stanza, session) note_wire("out", session, stanza); return stanza; end

local function watch_wire(session)
	-- Incoming before any other filter sees it, outgoing once every other filter has.
	filters.add_filter(session, "stanzas/in", wire_in, 2000);
	filters.add_filter(session, "stanzas/out", wire_out, -2000);
end
filters.add_filter_hook(watch_wire);
function module.unload() filters.remove_filter_hook(watch_wire); end

local function answer(event, status, value)
	event.response.status_code = status;
	event.response.headers.content_type = "application/json";
	return json.encode(value);
end

local function bad(event, text) return answer(event, 400, { error = text }); end

local function body_of(event)
	local ok, value = pcall(json.decode, event.request.body or "");
	if ok and type(value) == "table" then return value; end
	return nil;
end

local function user_jid(text)
	if type(text) ~= "string" or text == "" then return nil; end
	if not text:find("@", 1, true) then text = text .. "@" .. domain; end
	return jid_lib.prep(text);
end

local function post_event(event)
	local b = body_of(event);
	if not b then return bad(event, "a JSON object is required"); end
	local to = user_jid(b.to);
	if not to then return bad(event, "to is required"); end
	if type(b.xml) ~= "string" then return bad(event, "xml is required"); end
	local stanza = xml.parse(b.xml);
	if not stanza or (stanza.name ~= "message" and stanza.name ~= "iq" and stanza.name ~= "presence") then
		return bad(event, "xml must be one message, iq or presence");
	end
	stanza = st.deserialize(st.preserialize(stanza));
	stanza.attr.xmlns = nil;
	stanza.attr.to = to;
	stanza.attr.from = b.from and user_jid(b.from) or stanza.attr.from or domain;
	if not stanza.attr.id then stanza.attr.id = util.fresh_id(8); end
	module:send(stanza);
	return answer(event, 200, { delivered = true });
end

local function sessions_of(user)
	local bare = user_jid(user);
	local sessions = bare and prosody.bare_sessions[jid_lib.bare(bare)];
	local out = {};
	if sessions then for _, s in pairs(sessions.sessions) do out[#out + 1] = s; end end
	return out;
end

local function post_drop(event)
	local b = body_of(event);
	if not b or type(b.user) ~= "string" then return bad(event, "user is required"); end
	local list = sessions_of(b.user);
	for _, session in ipairs(list) do session:close(); end
	return answer(event, 200, { dropped = #list });
end

local function group_event(name, data)
	local host = prosody.hosts[group_host];
	if not host then return nil; end
	host.events.fire_event(name, data);
	return data;
end

local function post_groups(event)
	local b = body_of(event);
	if not b or type(b.id) ~= "string" or type(b.owner) ~= "string" then return bad(event, "id and owner are required"); end
	local members = {};
	for _, m in ipairs(type(b.members) == "table" and b.members or {}) do
		local j = user_jid(m);
		if j then members[#members + 1] = j; end
	end
	local data = group_event("devserver/create-group", { id = b.id, owner = user_jid(b.owner),
		name = type(b.name) == "string" and b.name or b.id, image = type(b.image) == "string" and b.image or "",
		members = members });
	if not data then return answer(event, 404, { error = "no group service" }); end
	if data.error then return bad(event, tostring(data.error)); end
	return answer(event, 200, { group = data.group });
end

local function get_groups(event)
	local query = http_util.formdecode(event.request.url.query or "") or {};
	local member = user_jid(query.member);
	if not member then return bad(event, "member is required"); end
	local data = group_event("devserver/groups-of", { member = member });
	return answer(event, 200, { groups = data and data.groups or {} });
end

local function post_account_deleted(event)
	local b = body_of(event);
	local member = b and user_jid(b.user);
	if not member then return bad(event, "user is required"); end
	group_event("devserver/account-deleted", { member = member });
	for _, session in ipairs(sessions_of(b.user)) do session:close(); end
	return answer(event, 200, { done = true });
end

local function get_group_requests(event)
	local query = http_util.formdecode(event.request.url.query or "") or {};
	local data = group_event("devserver/group-requests", { group = query.group, since = tonumber(query.since) or 0 });
	if not data then return answer(event, 404, { error = "no group service" }); end
	return answer(event, 200, { requests = data.requests or {}, next = data.next or 0 });
end

local function post_group_refusal(event)
	local b = body_of(event);
	if not b or type(b.group) ~= "string" or type(b.status) ~= "string" or b.status == "" then
		return bad(event, "group and status are required");
	end
	if b.count ~= nil and type(b.count) ~= "number" then return bad(event, "count must be a number"); end
	for _, key in ipairs({ "type", "condition" }) do
		if b[key] ~= nil and (type(b[key]) ~= "string" or not b[key]:match("^[%a%-]+$")) then
			return bad(event, key .. " must be a word");
		end
	end
	local data = group_event("devserver/group-refusal", { group = b.group, status = b.status, count = b.count,
		type = b.type, condition = b.condition });
	if not data then return answer(event, 404, { error = "no group service" }); end
	return answer(event, 200, { refusing = data.refusing or 0 });
end

local function post_drop_on_request(event)
	local b = body_of(event);
	if not b or type(b.user) ~= "string" or type(b.status) ~= "string" or b.status == "" then
		return bad(event, "user and status are required");
	end
	if b.count ~= nil and type(b.count) ~= "number" then return bad(event, "count must be a number"); end
	local user = jid_lib.split(user_jid(b.user) or "") or b.user;
	local count = b.count or 1;
	drops[user .. " " .. b.status] = count > 0 and count or nil;
	return answer(event, 200, { dropping = count > 0 and count or 0 });
end

local function get_received(event)
	local query = http_util.formdecode(event.request.url.query or "") or {};
	local since = tonumber(query.since) or 0;
	local user = query.user and user_jid(query.user);
	local out = {};
	for seq = math.max(first_seq, since + 1), next_seq - 1 do
		local r = received[seq];
		if r and (not user or jid_lib.bare(r.from or "") == jid_lib.bare(user)) then out[#out + 1] = r; end
	end
	return answer(event, 200, { stanzas = out, next = next_seq - 1 });
end

local function get_wire(event)
	local query = http_util.formdecode(event.request.url.query or "") or {};
	local since = tonumber(query.since) or 0;
	local user = query.user and user_jid(query.user);
	local out = util.list();
	for seq = math.max(wire_first, since + 1), wire_next - 1 do
		local r = wire[seq];
		if r and (not user or jid_lib.bare(r.jid) == jid_lib.bare(user)) then out[#out + 1] = r; end
	end
	return answer(event, 200, { stanzas = out, next = wire_next - 1 });
end

local function post_wire(event)
	local b = body_of(event);
	if not b or type(b.on) ~= "boolean" then return bad(event, "on must be true or false"); end
	wire_on = b.on;
	return answer(event, 200, { wire = wire_on, next = wire_next - 1 });
end

-- Every session ends now: a session that asked for resumption is not kept to be resumed, and what
-- it did not acknowledge goes to offline storage (which the reset empties next).
local function end_sessions()
	local list = {};
	for _, session in pairs(prosody.full_sessions) do list[#list + 1] = session; end
	for _, session in ipairs(list) do
		session.resumption_token = nil;
		if session.hibernating_watchdog then
			session.hibernating_watchdog:cancel();
			session.hibernating_watchdog = nil;
		end
		if not session.destroyed then
			session:close({ condition = "reset", text = "the test server was reset" });
		end
	end
	return #list;
end

local function decode_name(text)
	return (text:gsub("%%(%x%x)", function (c) return string.char(tonumber(c, 16)); end));
end

local function entries(dir)
	local out = {};
	for name in lfs.dir(dir) do
		if name ~= "." and name ~= ".." then out[#out + 1] = name; end
	end
	return out;
end

-- Removes every file of the internal storage of every host (the pid file at the top of the data
-- folder stays). Archives are emptied through their store first, which also forgets the item
-- counts the storage keeps in memory.
local function remove_stored_data()
	local data_path = prosody.paths.data;
	local removed = 0;
	local function remove(path)
		if lfs.attributes(path, "mode") == "file" and os.remove(path) then removed = removed + 1; end
	end
	for _, host_dir in ipairs(entries(data_path)) do
		local host_path = data_path .. "/" .. host_dir;
		local host = decode_name(host_dir);
		if lfs.attributes(host_path, "mode") == "directory" then
			for _, store_dir in ipairs(entries(host_path)) do
				local store_path = host_path .. "/" .. store_dir;
				if lfs.attributes(store_path, "mode") == "directory" then
					for _, file in ipairs(entries(store_path)) do
						local user = file:match("^(.+)%.list$");
						if user and prosody.hosts[host] then
							storagemanager.open(host, decode_name(store_dir), "archive"):delete(decode_name(user));
						end
						remove(store_path .. "/" .. file);
					end
				else
					remove(store_path);
				end
			end
		end
	end
	return removed;
end

-- The whole server back to its start, without a restart: sessions, stored data, what prosody's own
-- modules keep in memory (blocklists, last activity, cached rosters), this back end's modules' own
-- records and scripted faults (event "devserver/reset" on every host), and messages.jsonl.
local function reset_all()
	local sessions = end_sessions();
	local files = remove_stored_data();
	local modules = 0;
	for name, host in pairs(prosody.hosts) do
		host.roster_cache = nil;
		host.events.fire_event("devserver/reset", {});
		for _, module_name in ipairs({ "blocklist", "lastactivity" }) do
			if modulemanager.is_loaded(name, module_name) then
				modulemanager.unload(name, module_name);
				modulemanager.load(name, module_name);
				modules = modules + 1;
			end
		end
	end
	local run = util.run_dir(module);
	local f = run and io.open(run .. "/messages.jsonl", "w");
	if f then f:close(); end
	module:log("info", "reset: %d sessions ended, %d stored files removed, %d modules loaded again", sessions, files, modules);
	return sessions, files;
end

local function post_reset(event)
	local b = body_of(event) or {};
	received, first_seq = {}, next_seq;
	wire, wire_first = {}, wire_next;
	drops = {};
	if b.all ~= true then return answer(event, 200, { reset = true }); end
	local sessions, files = reset_all();
	return answer(event, 200, { reset = true, sessions = sessions, files = files });
end

module:depends("http");
module:provides("http", {
	default_path = "/";
	route = {
		["GET /health"] = function (event) return answer(event, 200, { ok = true }); end;
		["POST /event"] = post_event;
		["POST /drop"] = post_drop;
		["POST /groups"] = post_groups;
		["GET /groups"] = get_groups;
		["POST /account-deleted"] = post_account_deleted;
		["GET /group-requests"] = get_group_requests;
		["POST /group-refusal"] = post_group_refusal;
		["POST /drop-on-request"] = post_drop_on_request;
		["GET /received"] = get_received;
		["GET /wire"] = get_wire;
		["POST /wire"] = post_wire;
		["POST /reset"] = post_reset;
	};
});
