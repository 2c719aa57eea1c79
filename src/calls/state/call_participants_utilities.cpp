/*
 * Keeps the current call's participants in one list and answers questions about them by comparing
 * stored status texts with fixed groups. Server descriptions come in through participants, which
 * passes each entry to addOrUpdateParticipant; that adds a missing record and then lets
 * updateParticipant merge the fields and report a status change to the host. The list shares
 * callStateMutex() with CallManagerState, so the own JID is read before the lock is taken and host
 * events are sent after it is released.
 */
#include "calls/state/call_participants_utilities.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "calls/state/call_service_state.h"
#include "calls/state/call_side_events.h"
#include "calls/state/call_state_lock.h"
#include "calls/state/group_call_utils.h"
#include "calls/state/call_manager_state.h"

namespace quorvane {

namespace {

using Record = CallParticipantsStatus;
using Records = std::vector<Record>;

// The connected statuses, in the order tested.
constexpr std::array<std::string_view, 7> kConnected{"Connected", "Reconnecting", "Connecting", "Reconnected",
                                                     "ON_RESUME", "Call on hold", "Attended"};
// A subset of kConnected. Besides forming a user group, it decides in updateParticipant which
// statuses a late ringing or calling message cannot set back.
constexpr std::array<std::string_view, 4> kAttended{"Attended", "Connected", "Reconnected", "Reconnecting"};
constexpr std::array<std::string_view, 2> kRinging{"Trying to Connect", "Ringing"};

// The match is exact, including case. An absent status belongs to no group, so such a participant
// counts as not connected and appears in getTimeOutUsersList.
template <std::size_t N>
bool among(const std::optional<std::string>& status, const std::array<std::string_view, N>& texts) {
  return status && std::find(texts.begin(), texts.end(), *status) != texts.end();
}
bool isConnectedStatus(const std::optional<std::string>& status) { return among(status, kConnected); }

// Takes callStateMutex() itself, so callers fetch the value before they lock.
std::string ownJid() { return CallManagerState::shared().ownJID().value_or(""); }

// The call service's call is connected (takes the lock).
bool callIsConnected() {
  std::lock_guard lock(callStateMutex());
  // The reference is used only while the lock is held. With no current call service state the
  // answer is false.
  const auto& state = callservicestate::currentLocked();
  return state && state->fieldsLocked().mIsCallConnected;
}

// Returns a pointer into the vector. It holds only under the lock and until a record is added or
// erased, so callers copy out what they need before unlocking.
Record* find(std::optional<Records>& list, const std::string& jid) {
  if (!list) return nullptr;
  for (auto& r : *list)
    if (r.remoteUserJId == jid) return &r;
  return nullptr;
}
const Record* find(const std::optional<Records>& list, const std::string& jid) {
  // The cast lets both overloads share one loop; nothing is modified, and the result becomes const
  // again on return.
  return find(const_cast<std::optional<Records>&>(list), jid);
}

// A value of the wrong type gives the fallback, where a plain get would throw: "isAudioMute": 1 is
// a number, not a boolean, and so reads as the fallback false.
template <class T>
T valueOr(const nlohmann::json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->template get<bool>() : fallback;
  } else {
    return it->is_string() ? it->template get<std::string>() : fallback;
  }
}

}  // namespace

CallParticipantsUtilities& CallParticipantsUtilities::shared() {
  static auto* utilities = new CallParticipantsUtilities();  // lives for the process
  return *utilities;
}

CallParticipantsUtilities::List CallParticipantsUtilities::callParticipantsArray() const {
  std::lock_guard lock(callStateMutex());
  return list_;
}

void CallParticipantsUtilities::setCallParticipantsArray(List list) {
  std::lock_guard lock(callStateMutex());
  // The previous list moves into the parameter and is freed after the lock is released, together
  // with any track references it held.
  list_.swap(list);
}

// Attaching a track also clears the video mute flag, so the two change under one lock and no
// reader sees the new track with the old flag. An unknown JID is ignored.
void CallParticipantsUtilities::setRemoteVideoTrack(const std::string& jid, std::shared_ptr<VideoTrack> videoTrack) {
  std::lock_guard lock(callStateMutex());
  if (auto* r = find(list_, jid)) {
    r->remoteVideoTrack = std::move(videoTrack);
    r->isRemoteVideoMuted = false;
  }
}

std::shared_ptr<VideoTrack> CallParticipantsUtilities::getRemoteVideoTrack(const std::string& jid) const {
  std::lock_guard lock(callStateMutex());
  const auto* r = find(list_, jid);
  return r ? r->remoteVideoTrack : nullptr;
}

namespace {
// The JIDs of the records `keep` accepts, the own JID left out.
template <class Keep>
std::vector<std::string> jidsWhere(const std::optional<Records>& list, const std::string& own, Keep keep) {
  std::vector<std::string> out;
  if (!list) return out;
  for (const auto& r : *list) {
    const std::string jid = r.remoteUserJId.value_or("");
    if (keep(r.remoteCallStatus) && jid != own) out.push_back(jid);
  }
  return out;
}
}  // namespace

// Generates one query per group; `condition` becomes the body of a lambda whose parameter is the
// status `s`. The own JID is read first because ownJid() locks the same mutex.
#define QOR_STATUS_GROUP(name, condition)                                          \
  std::vector<std::string> CallParticipantsUtilities::name() const {              \
    const std::string own = ownJid();                                             \
    std::lock_guard lock(callStateMutex());                                       \
    return jidsWhere(list_, own, [](const std::optional<std::string>& s) { return condition; }); \
  }
// The extra parentheses keep the comma from splitting the macro argument, and the void cast marks
// `s` as used. The groups overlap: a "Reconnecting" participant is in the available, attended,
// connected and reconnecting lists, while a "Ringing" one is in the ringing list and also in the
// time-out list.
QOR_STATUS_GROUP(getCallUsersList, ((void)s, true))
QOR_STATUS_GROUP(getAvailableCallUsersList, !s || *s != "Disconnected")
QOR_STATUS_GROUP(getRingingStatusUserList, among(s, kRinging))
QOR_STATUS_GROUP(getCallAttendedUsersList, among(s, kAttended))
QOR_STATUS_GROUP(getCallConnectedUsersList, isConnectedStatus(s))
QOR_STATUS_GROUP(getTimeOutUsersList, !isConnectedStatus(s))
QOR_STATUS_GROUP(getReconnectingUsersList, s && *s == "Reconnecting")
#undef QOR_STATUS_GROUP

void CallParticipantsUtilities::addParticipant(const std::string& jid) {
  std::lock_guard lock(callStateMutex());
  if (!list_) list_.emplace();
  // Check and insertion share one lock, so two threads adding the same JID cannot both create a
  // record.
  if (find(list_, jid)) return;
  Record r;
  r.remoteUserJId = jid;
  list_->push_back(std::move(r));
}

void CallParticipantsUtilities::removeParticipant(const std::string& jid) {
  std::lock_guard lock(callStateMutex());
  if (!list_) return;
  auto it = std::find_if(list_->begin(), list_->end(), [&](const Record& r) { return r.remoteUserJId == jid; });
  if (it != list_->end()) list_->erase(it);
}

void CallParticipantsUtilities::removeUnconnectedParticipants() {
  // Read before locking, for the same reason as in the status groups. The own record is kept
  // whatever its status.
  const std::string own = ownJid();
  std::lock_guard lock(callStateMutex());
  if (!list_) return;
  std::erase_if(*list_, [&](const Record& r) {
    return !isConnectedStatus(r.remoteCallStatus) && r.remoteUserJId.value_or("") != own;
  });
}

// Stores the raw text, such as "Call on hold" for ON_HOLD, because the groups compare raw texts.
// It does not tell the host; only updateParticipant reports changes.
void CallParticipantsUtilities::updateCallStatus(const std::string& jid, CALLSTATUS status) {
  std::lock_guard lock(callStateMutex());
  if (auto* r = find(list_, jid)) r->remoteCallStatus = toRaw(status);
}

void CallParticipantsUtilities::updateParticipantStatus(const std::string& jid, CALLSTATUS status) {
  updateCallStatus(jid, status);
}

void CallParticipantsUtilities::updateAudioMuteStatus(const std::string& jid, bool isMuted) {
  std::lock_guard lock(callStateMutex());
  if (auto* r = find(list_, jid)) r->isRemoteAudioMuted = isMuted;
}

void CallParticipantsUtilities::updateVideoMuteStatus(const std::string& jid, bool isMuted) {
  std::lock_guard lock(callStateMutex());
  if (auto* r = find(list_, jid)) r->isRemoteVideoMuted = isMuted;
}

bool CallParticipantsUtilities::getAudioMuteStatus(const std::string& jid) const {
  // callIsConnected() has released the lock by now, so ownJid() can take it again and
  // callSideEvents() is called without it. The call may connect between the test and the lookup
  // below; the answer is a snapshot.
  if (!callIsConnected()) return jid == ownJid() && callSideEvents().isLocalAudioMuted();
  std::lock_guard lock(callStateMutex());
  const auto* r = find(list_, jid);
  return r && r->isRemoteAudioMuted.value_or(false);
}

bool CallParticipantsUtilities::getVideoMuteStatus(const std::string& jid) const {
  if (!callIsConnected()) return jid == ownJid() && callSideEvents().isLocalVideoMuted();
  std::lock_guard lock(callStateMutex());
  const auto* r = find(list_, jid);
  return r && r->isRemoteVideoMuted.value_or(false);
}

std::optional<std::string> CallParticipantsUtilities::getCallStatus(const std::string& userId) const {
  std::lock_guard lock(callStateMutex());
  const auto* r = find(list_, userId);
  return r ? r->remoteCallStatus : std::nullopt;
}

std::optional<std::string> CallParticipantsUtilities::getJoinMode(const std::string& jid) const {
  std::lock_guard lock(callStateMutex());
  const auto* r = find(list_, jid);
  return r ? std::optional<std::string>(r->joinMode) : std::nullopt;
}

std::pair<std::string, std::string> CallParticipantsUtilities::getUserNameAndImage(const std::string& jid) const {
  std::lock_guard lock(callStateMutex());
  const auto* r = find(list_, jid);
  if (!r) return {"", ""};
  return {r->displayName.value_or(""), r->imageUrl.value_or("")};
}

std::string CallParticipantsUtilities::getUserName(const std::string& jid) const {
  return getUserNameAndImage(jid).first;
}

// Not just a conversion: it merges the peers into the shared list and returns copies of the
// resulting records.
std::vector<CallParticipantsStatus> CallParticipantsUtilities::updatePeerStatus(const nlohmann::json& dictionary) {
  return participants(dictionary, "peers");
}

std::vector<CallParticipantsStatus> CallParticipantsUtilities::participants(const nlohmann::json& dictionary,
                                                                            const std::string& key) {
  std::vector<CallParticipantsStatus> out;
  if (!dictionary.is_object()) return out;
  const auto it = dictionary.find(key);
  if (it == dictionary.end() || !it->is_array()) return out;
  // Each entry locks on its own, so another thread may see the list partly merged. A JID that
  // occurs twice gives two results but one record, holding the later entry's fields.
  for (const auto& entry : *it)
    if (entry.is_object()) out.push_back(addOrUpdateParticipant(entry));
  return out;
}

// Works with two statuses: `stored` goes into the record and is what a change is measured against,
// while `reported` is what the host hears. For a record at "Connected", a "RECEIVED" message maps
// to RINGING, keepsAnswer becomes true, the status stays "Connected" and nothing is reported, yet
// name, image and mute flags are still refreshed.
std::optional<CallParticipantsStatus> CallParticipantsUtilities::updateParticipant(
    const std::string& jid, const std::string& id, bool isAudioMuted, bool isVideoMuted,
    const std::string& displayName, const std::string& imageUrl, const std::string& status,
    const std::string& joinMode) {
  CALLSTATUS stored = CALLSTATUS::CALLING;
  CALLSTATUS reported = CALLSTATUS::CALLING;
  if (status == "ATTENDED") {
    stored = reported = CALLSTATUS::CONNECTED;
  } else if (status == "RECEIVED") {
    stored = reported = CALLSTATUS::RINGING;
  } else if (status == "CONNECTED") {
    // The two differ only here. A participant at "Call on hold" who is now "CONNECTED" is stored
    // as "Connected" and the host is told ON_RESUME; if the record already says "Connected",
    // nothing is sent.
    stored = CALLSTATUS::CONNECTED;
    reported = CALLSTATUS::ON_RESUME;
  } else if (status == "HOLD") {
    stored = reported = CALLSTATUS::ON_HOLD;
  }
  std::optional<CallParticipantsStatus> result;
  bool keepsAnswer = false;
  bool changed = false;
  {
    // This scope ends before the report, because callIsConnected() takes the lock again and
    // processCallStatus may run the host's delegate directly on the main thread.
    std::lock_guard lock(callStateMutex());
    auto* r = find(list_, jid);
    if (!r) return std::nullopt;
    r->id = id;
    r->isRemoteAudioMuted = isAudioMuted;
    r->isRemoteVideoMuted = isVideoMuted;
    r->displayName = displayName;
    r->imageUrl = imageUrl;
    r->joinMode = joinMode;
    // A participant who answered stays answered: a peers list that still says ringing or calling
    // (the room's view after this device's signalling rejoined) never sets the status back.
    keepsAnswer = (stored == CALLSTATUS::RINGING || stored == CALLSTATUS::CALLING) && among(r->remoteCallStatus, kAttended);
    // A status the record has already (the room's list again, after a rejoin) is no change.
    changed = !keepsAnswer && r->remoteCallStatus != toRaw(stored);
    if (!keepsAnswer) r->remoteCallStatus = toRaw(stored);
    // Copied while locked, since `r` may dangle once another thread can change the list.
    result = *r;
  }
  if (callIsConnected() && changed) CallManagerState::processCallStatus(jid, reported);
  return result;
}

CallParticipantsStatus CallParticipantsUtilities::addOrUpdateParticipant(const nlohmann::json& dictionary) {
  const auto empty = nlohmann::json::object();
  // Both arms are const objects of the same type, so `d` binds without copying the JSON. Input
  // that is not an object is read as an empty one, and each field takes its fallback.
  const auto& d = dictionary.is_object() ? dictionary : empty;
  const std::string jid = valueOr<std::string>(d, "jid", "");
  std::string displayName, imageUrl;
  if (const auto details = d.find("userDetails"); details != d.end() && details->is_object()) {
    displayName = valueOr<std::string>(*details, "displayName", "");
    imageUrl = valueOr<std::string>(*details, "imageUrl", "");
  }
  addParticipant(jid);  // nothing when a record has the JID
  // Must follow addParticipant, because updateParticipant changes existing records only and
  // returns nullopt for an unknown JID.
  auto updated = updateParticipant(jid, valueOr<std::string>(d, "id", ""), valueOr<bool>(d, "isAudioMute", false),
                                   valueOr<bool>(d, "isVideoMute", false), displayName, imageUrl,
                                   valueOr<std::string>(d, "status", ""), valueOr<std::string>(d, "joinMode", "call"));
  if (updated) return *updated;
  // Removed by another thread between the two steps: the record as it would have been.
  CallParticipantsStatus r;
  r.remoteUserJId = jid;
  return r;
}

// The whole batch is added under one lock, so readers see all of it or none.
void CallParticipantsUtilities::addCallUsers(const std::vector<std::string>& jids) {
  std::lock_guard lock(callStateMutex());
  if (!list_) list_.emplace();
  for (const auto& jid : jids) {
    // Also catches repeats within the batch: {"a", "b", "a"} on an empty list adds two records. An
    // existing participant keeps its status and flags.
    if (find(list_, jid)) continue;
    Record r;
    r.remoteUserJId = jid;
    // Stored as "Trying to Connect", which puts new users in the ringing group from the start.
    r.remoteCallStatus = toRaw(CALLSTATUS::CALLING);
    r.isRemoteAudioMuted = false;
    r.isRemoteVideoMuted = false;
    r.isRemoteVideoPaused = false;
    list_->push_back(std::move(r));
  }
}

}  // namespace quorvane
