// The records of web login by QR code: the content of the web client's QR code, the credentials
// sent for it, the shape of the server's login answer, and a stored web session as the host sees
// it. The first three have JSON forms (quorvane/json_coding.h: encodeJson, decodeJson; each key is
// the field's name; reading needs every key with a text value, other keys are ignored).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quorvane {

// The content of the web client's QR code.
struct QrCodeInfo {
  std::string browser;
  std::string platform;
  std::string token;  // the web session's identifier
  QrCodeInfo() = default;
  QrCodeInfo(std::string browser, std::string platform, std::string token)
      : browser(std::move(browser)), platform(std::move(platform)), token(std::move(token)) {}
  bool operator==(const QrCodeInfo&) const = default;
};

// The credentials sent to the web client through the server.
struct QrCodeRequest {
  std::string username;
  std::string password;
  std::string socketId;
  QrCodeRequest() = default;
  QrCodeRequest(std::string username, std::string password, std::string socketId)
      : username(std::move(username)), password(std::move(password)), socketId(std::move(socketId)) {}
  bool operator==(const QrCodeRequest&) const = default;
};

// The shape of the server's login answer; offered to hosts, never built or read by the library.
struct QrCodeLoginResponse {
  std::string message;
  std::string public_key;
  std::string statusCode;
  QrCodeLoginResponse() = default;
  QrCodeLoginResponse(std::string message, std::string public_key, std::string statusCode)
      : message(std::move(message)), public_key(std::move(public_key)), statusCode(std::move(statusCode)) {}
  bool operator==(const QrCodeLoginResponse&) const = default;
};

// A stored web session.
struct WebLoginInfo {
  std::optional<std::string> browser;
  std::optional<std::string> platform;
  std::optional<std::string> token;   // the session's identifier; also its socket id for the web logout
  // When it was stored, in the unit of QorUtils::getTimeInMillis(): whole milliseconds since 1970
  // times 1000 (the library's message-time unit).
  std::optional<double> loginTime;
  WebLoginInfo() = default;
  WebLoginInfo(std::string browser, std::string platform, std::string token)
      : browser(std::move(browser)), platform(std::move(platform)), token(std::move(token)) {}
  bool operator==(const WebLoginInfo&) const = default;
};

}  // namespace quorvane
