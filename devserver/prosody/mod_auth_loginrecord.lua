-- Authentication provider of the local back end: the client's password is the enciphered login
-- record (Base64 of AES-256-CBC over the JSON {"password":..., "currentTimestamp":...}), keyed by
-- the first 32 hex digits of SHA-256(key material written three times) and the message IV.
-- The deciphered password is compared with the account's stored password. With empty key material
-- the password is compared as it is.
--
-- Accounts: with devserver_run_dir set, <run>/users.json (written by the REST side, re-read when it
-- changes; deleted accounts cannot log in) and the key material and IV from <run>/keys.json
-- ("loginKeyMaterial", "messageIV"); otherwise prosody's own "accounts" store and the options.
--
-- Options (global or per host):
--   devserver_run_dir         the run folder, or unset
--   loginrecord_key_material  text, default ""
--   loginrecord_iv            16 characters
--   loginrecord_max_age       seconds a record's timestamp may lie in the past or future; 0 = off
--
-- Only PLAIN is offered (a record changes on every login, so no challenge mechanism can work);
-- the server configuration requires TLS before it.

local new_sasl = require "util.sasl".new;
local json = require "util.json";
local base64 = require "util.encodings".base64;
local hashes = require "util.hashes";
local cipher = require "openssl.cipher";

local util = module:require("devserver_util");

local run = util.run_dir(module);
local key_material = module:get_option_string("loginrecord_key_material", "");
local iv = module:get_option_string("loginrecord_iv", "");
local max_age = module:get_option_number("loginrecord_max_age", 0);
if run then
	local keys = util.keys(run);
	if type(keys) ~= "table" then error("devserver: " .. run .. "/keys.json is missing or not JSON"); end
	if type(keys.loginKeyMaterial) == "string" then key_material = keys.loginKeyMaterial; end
	if type(keys.messageIV) == "string" then iv = keys.messageIV; end
end

-- The account store: users.json of the run, or prosody's own.
local accounts;
if run then
	accounts = {
		get = function (_, username)
			local u = util.user(run, username);
			if u and type(u.password) == "string" then return { password = u.password }; end
			return nil;
		end;
		set = function () return nil, "The accounts of this server are managed by its REST side."; end;
		users = function ()
			local names = {};
			for name, u in pairs(util.users(run)) do
				if type(u) == "table" and u.deleted ~= true then names[#names + 1] = name; end
			end
			local i = 0;
			return function () i = i + 1; return names[i]; end;
		end;
	};
else
	accounts = module:open_store("accounts");
end

local function cipher_key()
	local hex = hashes.sha256(key_material .. key_material .. key_material, true);
	return hex:sub(1, 32);
end

local function decipher(record)
	local raw = base64.decode(record);
	if not raw or #raw == 0 or #raw % 16 ~= 0 or #iv ~= 16 then return nil; end
	local ok, plain = pcall(function ()
		return cipher.new("AES-256-CBC"):decrypt(cipher_key(), iv):final(raw);
	end);
	if not ok or type(plain) ~= "string" then return nil; end
	local data = json.decode(plain);
	if type(data) ~= "table" or type(data.password) ~= "string" then return nil; end
	if max_age > 0 then
		local stamp = tonumber(data.currentTimestamp);
		if not stamp or math.abs(os.time() * 1000 - stamp) > max_age * 1000 then return nil; end
	end
	return data.password;
end

local provider = {};

function provider.test_password(username, password)
	local account = accounts:get(username);
	if not account or type(account.password) ~= "string" then
		return nil, "Auth failed. Invalid username or password.";
	end
	local candidate = password;
	if key_material ~= "" then candidate = decipher(password); end
	if candidate ~= nil and candidate == account.password then return true; end
	return nil, "Auth failed. Invalid username or password.";
end

function provider.get_password(username) return nil; end

function provider.set_password(username, password)
	local account = accounts:get(username);
	if not account then return nil, "Account not available."; end
	account.password = password;
	return accounts:set(username, account);
end

function provider.user_exists(username) return accounts:get(username) ~= nil; end

function provider.users() return accounts:users(); end

function provider.create_user(username, password)
	return accounts:set(username, { password = password });
end

function provider.delete_user(username) return accounts:set(username, nil); end

function provider.get_sasl_handler()
	return new_sasl(module.host, {
		plain_test = function (_, username, password)
			return provider.test_password(username, password), true;
		end;
	});
end

module:provides("auth", provider);
