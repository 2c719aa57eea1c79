-- Authentication provider for the test server: the client's password is the enciphered login
-- record (Base64 of AES-256-CBC over the JSON {"password":..., "currentTimestamp":...}), keyed by
-- the first 32 hex digits of SHA-256(key material written three times) and the configured IV.
-- The deciphered password is compared with the account's stored password. With empty key material
-- the password is compared as it is.
--
-- Options (global or per host):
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

local accounts = module:open_store("accounts");
local key_material = module:get_option_string("loginrecord_key_material", "");
local iv = module:get_option_string("loginrecord_iv", "");
local max_age = module:get_option_number("loginrecord_max_age", 0);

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
