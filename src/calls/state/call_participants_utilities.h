// CallParticipantsUtilities: the participant list of the current call and every question about it
// (the JIDs in each status group, one participant's status, mute state, name, video track), and
// the merge of the participants the signalling server describes ("peers"). One shared instance.
//
// The list keeps insertion order; a participant is the first record with that JID. The JID
// queries leave out the own JID (CallManager's ownJID, "" when absent) and answer an empty list
// when there is no list. Records handed out are copies.
//
// Threads: any; the list is guarded by callStateMutex(), held only for the field access (the
// status report of updateParticipant is made after it is released).
// Code: call_participants_utilities.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/call_enums.h"
#include "quorvane/call_participants_status.h"

namespace quorvane {

class CallParticipantsUtilities {
 public:
  static CallParticipantsUtilities& shared();

  using List = std::optional<std::vector<CallParticipantsStatus>>;
  List callParticipantsArray() const;
  void setCallParticipantsArray(List list);

  void setRemoteVideoTrack(const std::string& jid, std::shared_ptr<VideoTrack> videoTrack);
  std::shared_ptr<VideoTrack> getRemoteVideoTrack(const std::string& jid) const;

  // Status groups (see docs/calls.md for the texts of each).
  std::vector<std::string> getAvailableCallUsersList() const;
  std::vector<std::string> getCallUsersList() const;
  std::vector<std::string> getRingingStatusUserList() const;
  std::vector<std::string> getCallAttendedUsersList() const;
  std::vector<std::string> getCallConnectedUsersList() const;
  std::vector<std::string> getTimeOutUsersList() const;
  std::vector<std::string> getReconnectingUsersList() const;

  void addParticipant(const std::string& jid);
  void removeParticipant(const std::string& jid);
  // Keeps the records in a connected status and the own record; an absent list stays absent.
  void removeUnconnectedParticipants();
  void updateCallStatus(const std::string& jid, CALLSTATUS status);
  void updateParticipantStatus(const std::string& jid, CALLSTATUS status);
  void updateAudioMuteStatus(const std::string& jid, bool isMuted);
  void updateVideoMuteStatus(const std::string& jid, bool isMuted);
  // While the call is connected the participant's flag (false when absent or not found); before,
  // the local flag for the own JID and false for others.
  bool getAudioMuteStatus(const std::string& jid) const;
  bool getVideoMuteStatus(const std::string& jid) const;
  std::optional<std::string> getCallStatus(const std::string& userId) const;
  std::optional<std::string> getJoinMode(const std::string& jid) const;
  std::pair<std::string, std::string> getUserNameAndImage(const std::string& jid) const;
  std::string getUserName(const std::string& jid) const;

  // "peers" of a signalling answer, each through addOrUpdateParticipant.
  std::vector<CallParticipantsStatus> updatePeerStatus(const nlohmann::json& dictionary);
  // The list of dictionaries under `key`, each through addOrUpdateParticipant; empty when the
  // value is missing or not a list (entries that are not dictionaries are skipped).
  std::vector<CallParticipantsStatus> participants(const nlohmann::json& dictionary, const std::string& key);
  // Sets the fields and maps the server's status ("ATTENDED" → Connected, "RECEIVED" → Ringing,
  // "CONNECTED" → Connected reported ON_RESUME, "HOLD" → Call on hold, else Trying to Connect);
  // the status is reported (processCallStatus) only while the call is connected and only when it
  // changes (the room's list again after a rejoin tells nothing). Nothing when the JID is not found.
  std::optional<CallParticipantsStatus> updateParticipant(const std::string& jid, const std::string& id,
                                                          bool isAudioMuted, bool isVideoMuted,
                                                          const std::string& displayName, const std::string& imageUrl,
                                                          const std::string& status, const std::string& joinMode);
  // One participant description ("id", "jid", "isAudioMute", "isVideoMute", "status",
  // "userDetails" with "displayName" and "imageUrl", "joinMode"; fallbacks "", false and "call"),
  // added when new, then updated.
  CallParticipantsStatus addOrUpdateParticipant(const nlohmann::json& dictionary);
  // Adds a record "Trying to Connect" with both mute flags and the pause flag false for each JID
  // no record has yet.
  void addCallUsers(const std::vector<std::string>& jids);

 private:
  CallParticipantsUtilities() = default;
  List list_;  // guarded by callStateMutex()
};

}  // namespace quorvane
