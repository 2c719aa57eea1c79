-- Shared helpers of the local back end's prosody modules: the run folder's files (users.json,
-- keys.json, messages.jsonl), the server's time stamp, users' vCards and the stanzas every module
-- builds. Loaded with module:require("devserver_util").
local json = require "util.json";
local lfs = require "lfs";
local st = require "util.stanza";
local now = require "util.time".now;
local hex = require "util.hex";
local random = require "util.random";
local storagemanager = require "core.storagemanager";
local array = require "util.array";
local configmanager = require "core.configmanager";

local M = {};

M.ns = {
	receipts = "urn:xmpp:receipts";
	timestamp = "urn:xmpp:timestamp";
	archive_marker = "urn:xmpp:mam:tmp";
	mix = "urn:xmpp:mix:core:0";
	activities = "jabber:iq:user_activities";
	favourites = "jabber:iq:user_fav";
	groups = "jabber:iq:mixgroupchat";
	calls = "jabber:iq:media_call_activities";
	vcard = "vcard-temp";
	chatstates = "http://jabber.org/protocol/chatstates";
	hints = "urn:xmpp:hints";
	register_update = "urn:xmpp:register_update";
};

-- The run folder of this server (global option devserver_run_dir); nil when the server runs
-- without one (the accounts then live in prosody's own store).
function M.run_dir(module)
	return module:get_option_string("devserver_run_dir", nil);
end

-- The XMPP domain served (the user host); on the group service "mix.<domain>" it is the parent.
function M.domain(module)
	return module:get_option_string("devserver_domain", (module.host:gsub("^mix%.", "")));
end

local cache = {};
-- A JSON file, parsed again only when it changed (users.json is replaced by rename).
function M.read_json(path)
	local attr = lfs.attributes(path);
	if not attr then cache[path] = nil; return nil; end
	local sig = table.concat({ attr.ino, attr.modification, attr.size, attr.change }, ":");
	local hit = cache[path];
	if hit and hit.sig == sig then return hit.value; end
	local f = io.open(path, "rb");
	if not f then return nil; end
	local text = f:read("a");
	f:close();
	local value = json.decode(text);
	if type(value) ~= "table" then value = nil; end
	cache[path] = { sig = sig, value = value };
	return value;
end

-- users.json: { "version": 1, "users": { "<id>": { "password", "friends", "vcard", "deleted", ... } } }
function M.users(run)
	if not run then return {}; end
	local doc = M.read_json(run .. "/users.json");
	local users = doc and doc.users;
	if type(users) ~= "table" then return {}; end
	return users;
end

-- The live (not deleted) account record of `name`, or nil.
function M.user(run, name)
	if type(name) ~= "string" then return nil; end
	local u = M.users(run)[name];
	if type(u) == "table" and u.deleted ~= true then return u; end
	return nil;
end

function M.keys(run)
	if not run then return nil; end
	return M.read_json(run .. "/keys.json");
end

-- The server's time stamp: milliseconds since 1970 times 1000, as decimal text.
function M.stamp_time()
	return string.format("%.0f", math.floor(now() * 1000) * 1000);
end

function M.fresh_id(bytes)
	return hex.to(random.bytes(bytes or 12));
end

-- Adds <timestamp time='T'/> unless the stanza has one (kept through offline storage).
function M.add_timestamp(stanza, time)
	if not stanza:get_child("timestamp", M.ns.timestamp) then
		stanza:tag("timestamp", { xmlns = M.ns.timestamp, time = time or M.stamp_time() }):up();
	end
	return stanza;
end

-- A list that util.json writes as a JSON array even when it is empty.
function M.list(t)
	return array(t or {});
end

-- Whether the user of a bare JID has a session now.
function M.online(bare)
	local user = prosody.bare_sessions[bare];
	return user ~= nil and next(user.sessions) ~= nil;
end

-- The bare JIDs of `bares` (a list) without a session now, as a JSON list: the recipients the
-- REST side's push outbox reaches.
function M.offline(bares)
	local out = M.list();
	for _, bare in ipairs(bares) do
		if not M.online(bare) then out[#out + 1] = bare; end
	end
	return out;
end

-- One line of <run>/messages.jsonl: what the REST side reads for history and recent chats, and
-- what its push outbox and call logs follow. A run whose REST side does not read the file
-- (devserver_message_records = false) writes none.
function M.append_record(run, record)
	if not run or configmanager.get("*", "devserver_message_records") == false then return; end
	local f = io.open(run .. "/messages.jsonl", "a");
	if not f then return; end
	f:write(json.encode(record), "\n");
	f:close();
end

-- The vCard of `user` on `domain`: the one the user published, else the registration vCard from
-- users.json, else nil (no such account). A deleted account answers an empty vCard.
function M.user_vcard(run, domain, user)
	local record = M.users(run)[user];
	if type(record) == "table" and record.deleted == true then
		return st.stanza("vCard", { xmlns = M.ns.vcard });
	end
	local stored = storagemanager.open(domain, "vcard"):get(user);
	if stored then return st.deserialize(stored); end
	if type(record) ~= "table" then return nil; end
	local v = st.stanza("vCard", { xmlns = M.ns.vcard });
	local fields = type(record.vcard) == "table" and record.vcard or {};
	for _, name in ipairs({ "nickName", "image", "mobileNumber", "status", "email", "thumbImage" }) do
		local value = fields[name];
		v:text_tag(name, type(value) == "string" and value or "");
	end
	return v;
end

-- The user part of a JID ("bob@d/r" -> "bob"); nil without one.
function M.user_part(jid)
	if type(jid) ~= "string" then return nil; end
	return jid:match("^([^@/]+)@");
end

-- A message from the domain carrying one child (server events, acknowledgements).
function M.server_message(domain, to, child)
	return st.message({ from = domain, to = to, id = M.fresh_id(8) }):add_child(child);
end

return M;
