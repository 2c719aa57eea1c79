// GroupCallDetails: a call room as the host sees it (room, group, kind and mode of the call, who
// made it, its link, the caller's display name and image). The call service fills one for each
// outgoing call; the host hands it back to the messenger, which carries it to the server in the
// call-initiate IQ. JSON: keys equal the field names ("callID" with a capital D); an absent field
// writes no key, and a missing key or null reads as absent.
#pragma once

#include <optional>
#include <string>

namespace quorvane {

struct GroupCallDetails {
  std::optional<std::string> roomId;
  std::optional<std::string> groupId;
  std::optional<std::string> callType;  // "audio" or "video"
  std::optional<std::string> callMode;  // "onetoone", "onetomany" or "manytomany"
  std::optional<std::string> callTime;
  std::optional<std::string> toUser;
  std::optional<std::string> callFrom;
  std::optional<std::string> startTime;
  std::optional<std::string> endTime;
  std::optional<std::string> callStatus;
  std::optional<std::string> sessionStatus;
  std::optional<std::string> callID;
  std::optional<std::string> status;
  std::optional<std::string> roomLink;
  std::optional<std::string> displayName;
  std::optional<std::string> imageUrl;

  friend bool operator==(const GroupCallDetails&, const GroupCallDetails&) = default;
};

}  // namespace quorvane
