// Group records: a group's identity, a parsed group event and one member of a group.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "quorvane/json_coding.h"
#include "quorvane/profile_details.h"

namespace quorvane {

struct GroupModel {
  explicit GroupModel(std::optional<std::string> groupId) : groupId(std::move(groupId)) {}
  std::optional<std::string> groupId;
  std::string groupCreatedTime;  // the server's text (a number in ProfileDetails)
  std::string groupImage;
  std::string groupThumbImage;
  std::string groupName;
  std::string groupAffiliation;
  std::string groupItemId;
};

// One parsed group event; no JSON form. jid (who did the change) is set at construction.
struct ParticipantDetails {
  explicit ParticipantDetails(std::optional<std::string> jid) : jid(std::move(jid)) {}
  std::optional<std::string> jid;
  std::string groupJid;
  std::string stanzaId;
  std::string retractId;
  std::string removeParticipantJid;
  std::string publisherId;
  std::string time;
  std::string groupImage;
  std::string groupThumbImage;
  std::string groupName;
  std::string newAdmin;
  std::string doneBy;
};

struct GroupParticipantDetail {
  explicit GroupParticipantDetail(std::optional<std::string> groupMemberId) : groupMemberId(std::move(groupMemberId)) {}
  std::optional<std::string> groupMemberId;
  std::optional<std::string> groupJid;
  std::string memberJid;
  std::string memberItemId;
  std::string time;
  std::optional<std::string> stanzaId;
  bool isAdminMember = false;
  std::string displayName;
  std::shared_ptr<ProfileDetails> profileDetail;
};

}  // namespace quorvane
