// QorLocalNotification: a notification the library asks the host to post on its own (a message
// that arrived by push, stored by ChatManager::processAndSaveDataFromPush or the push handling).
// The host installs its presenter with QorHost::setLocalNotificationPresenter (quorvane/host.h).
// It is also the content the host's notification extension hands to the library's push entries
// (quorvane/notification_extension.h) and gets back prepared.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quorvane {

struct QorLocalNotification {
  // The message's id. Posting a notification with the identifier of one already shown must
  // replace it (a recalled message's notification becomes "This message was deleted").
  std::string identifier;
  std::string title;
  std::string body;
  // The chat it belongs to (the group's JID, else the peer's), for grouping.
  std::string threadIdentifier;
  // A sound file the host ships ("1-second-of-silence.mp3" while vibration is on), or none.
  std::optional<std::string> sound;
  // The number for the application's icon.
  std::int64_t badge = 0;
  // {"message_id": the message's id}.
  std::map<std::string, std::string> userInfo;
  // The whole userInfo as the text of a JSON object, for one whose values are not all texts (the
  // push's dictionary in the notification extension). When not empty it is read instead of
  // `userInfo`; the push entries set both when they replace the userInfo.
  std::string userInfoJson;

  friend bool operator==(const QorLocalNotification&, const QorLocalNotification&) = default;
};

}  // namespace quorvane
