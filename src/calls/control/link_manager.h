// LinkManager: previewing and joining a group call by its link (a code of 6 to 32 characters).
// The link is looked up over REST ("users/calls/getRoomDetails", the call side's REST client and
// its token renewal), the room is followed on the link's own signalling connection
// (SignalServerManager::sharedForLink(), whose events delegate this is) to learn who is in it,
// the local camera is previewed, and on request the call is joined as an incoming one on a call
// state marked as joined via link; the media-server client answers the join
// (LinkManager::completionHandler) and then resets this manager.
//
//   idle → link connection open (setupJoinCallViaLink) → looking up → subscribing (roomId set,
//   completion pending) → following the room (callUsers kept current) → joining (completion
//   pending) → resetData() → idle
//
// Every completion is answered exactly once: a subscription or a join that gets no answer within
// the answer time-out (30 s) answers 100605 (subscription) or 403 "Can't join call" (join) and
// tells onError; a pending completion that a new operation of its kind replaces, or that
// resetData() or unSubscribeToCallEvents() drops, is answered the same way first. The two kinds
// are kept apart: a subscription's answer never answers a join, nor the join's a subscription.
//
// The link connection's subscription is sent when its socket id comes; the delayed one (1 s
// after the lookup, for a connection whose id came first) is skipped when the room is subscribed
// on that connection already. While a call other than the one joined by this link goes on, what
// the preview learns of the room's users stays here: the call's participant list is left alone.
//
// A call link is a bearer capability: no log line carries it, and resetData() forgets it.
//
// Threads: the flows run on the main queue (an operation called elsewhere is queued there; on the
// main queue it runs at once), where the signalling connection and the track manager live and the
// REST answers arrive. The fields are guarded by an internal lock, so roomLink() and the test
// readers answer from any thread; delegates and completions are called outside it, on the main
// queue.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calls/media/local_track_delegate.h"
#include "calls/signalling/socket_events_delegate.h"
#include "calls/system/call_rest_client.h"
#include "quorvane/error.h"
#include "quorvane/join_call_delegate.h"

namespace quorvane {

class GroupCallUtils;

class LinkManager : public SocketEventsDelegate,
                    public LocalTrackDelegate,
                    public std::enable_shared_from_this<LinkManager> {
 public:
  using Completion = JoinCallCompletion;
  // (success, {"roomId"} or {"message"}).
  using LinkInfoCompletion = std::function<void(bool success, const nlohmann::json& answer)>;

  static constexpr std::chrono::seconds kDelayedSubscription{1};
  static constexpr std::chrono::seconds kAnswerTimeout{30};
  static constexpr std::size_t kMinLinkLength = 6;
  static constexpr std::size_t kMaxLinkLength = 32;

  // Made on first use, kept for the process.
  static LinkManager& shared();

  // Held strongly; cleared by unSubscribeToCallEvents().
  void setEventDelegate(std::shared_ptr<JoinCallDelegate> delegate);
  std::shared_ptr<JoinCallDelegate> eventDelegate() const;
  // The link of the room previewed or being joined; none after resetData().
  std::optional<std::string> roomLink() const;
  // Answers the pending join's completion with (success, error) and clears it (the media-server
  // client's answer to the join); false when no join was pending.
  bool completionHandler(bool success, const std::optional<QorError>& error);

  // The link connection: sharedForLink(), this manager its events delegate, connected.
  void setupJoinCallViaLink();
  // Checks the link's length, looks it up, then subscribes to its room under `name`.
  void subscribeToCallEvents(const std::string& link, const std::string& name, Completion completion);
  // The REST lookup; `round` counts the token renewals so far (at most the call side's limit).
  void getLinkInfo(const std::string& link, LinkInfoCompletion completion, int round = 0);
  void connectAndReceiveCallEvents(const std::string& roomId, const std::string& myId, const std::string& name);
  // The local audio track once the microphone is granted (asked while undetermined).
  void startAudioCapture();
  // The microphone (asked once while undetermined), then the camera (asked only after a granted
  // microphone): the audio track, then the video track, which reaches onLocalTrack.
  void startVideoCapture();
  // Joins the previewed call: the microphone must be granted (asked and awaited while
  // undetermined), no other call may be going on, and the link connection must have its socket
  // id and the room.
  void joinCall(Completion completion);
  // The call state and the incoming-call dictionary of the join.
  void setupCallDetails();
  // Removes every occurrence of the JID and reports the list.
  void removeUser(const std::string& userId);
  // Forgets the room and its link, the users and the prepared call; closes the link connection.
  // The delegate is kept.
  void resetData();
  // Drops the delegate, resets, and releases the local tracks unless a call joined by link or a
  // connected call uses them.
  void unSubscribeToCallEvents();

  // SocketEventsDelegate
  void socketIdCreated(const std::string& socketId) override;
  void socketMessageReceived(const nlohmann::json& message) override;
  void socketRoomJoined(const nlohmann::json& participant) override;
  void subscribedToRoom(bool subscribed, const nlohmann::json& details) override;
  // LocalTrackDelegate
  void onLocalVideoTrackCreated(std::shared_ptr<RtcVideoTrack> videoTrack) override;
  void onLocalAudioTrackCreated(std::shared_ptr<RtcAudioTrack> audioTrack) override;

  // What the manager asks of the link connection and the track manager (by default
  // SignalServerManager::sharedForLink() and WebRTCTrackManager::shared(), main queue). Tests
  // replace them to record and script; an unset member keeps the default.
  struct Outside {
    std::function<void()> connect;  // this manager the delegate, then connectToSignalServer()
    std::function<bool()> isConnected;
    std::function<std::optional<std::string>()> mySocketId;
    std::function<void(const std::string& room, const std::string& jid, const std::string& link,
                       const std::string& name, const std::string& imageUrl)>
        subscribe;
    std::function<void()> disconnect;
    std::function<bool()> isVideoMuted;
    std::function<void()> createAudioTrack;  // this manager the track delegate, then the track
    std::function<void()> createVideoTrack;  // this manager the track delegate, unmuted, the track
    std::function<void()> releaseTracks;
    // The lookup's request (the call side's REST client) and its token renewal after a 401
    // (calls::CallRestClient::renewAfterRefusal). Answers on the main queue.
    std::function<void(const std::string& link, std::function<void(calls::CallRestAnswer)> answer)> sendLookup;
    std::function<void(const calls::CallRestAnswer& refused, int round, std::function<void()> again,
                       std::function<void()> giveUp)>
        renew;
  };
  void setOutsideForTesting(Outside outside);
  void setAnswerTimeoutForTesting(std::chrono::milliseconds timeout);
  // Readers for tests.
  std::optional<std::string> roomId() const;
  std::vector<std::string> callUsers() const;
  std::optional<nlohmann::json> callInfoDict() const;
  std::shared_ptr<GroupCallUtils> groupCallUtils() const;
  bool isLinkConnectionInUse() const;

  LinkManager(const LinkManager&) = delete;
  LinkManager& operator=(const LinkManager&) = delete;
  ~LinkManager() override;

 private:
  enum class Pending { none, subscription, join };
  LinkManager();
  static std::shared_ptr<LinkManager>& instance();

  void lookupAnswered(const std::string& link, const std::string& name, Completion completion, bool success,
                      const nlohmann::json& answer);
  struct PendingCompletion {
    Completion completion;
    bool pending = false;
    std::uint64_t generation = 0;  // bumped at every keep and answer (the time-out's check)
  };
  PendingCompletion& slot(Pending kind);  // mutex_ held
  // Answers the pending completion of `kind` (if any) and clears it; false when none was pending.
  bool answer(Pending kind, bool success, const std::optional<QorError>& error);
  // Stores the completion of `kind`, answering a pending one of that kind first; starts its
  // time-out.
  void keepCompletion(Completion completion, Pending kind);
  // Answers the pending completion of `kind` as refused by its kind, and onError.
  void failPending(Pending kind);
  // Both kinds.
  void failPending();
  // Answers the pending completion of `kind` with the error, then onError with its message when
  // `report`.
  void fail(Pending kind, const QorError& error, bool report);
  // Another call than the one joined by this link is going on.
  static bool anotherCallGoingOn();
  void reportError(const std::string& reason);
  void reportUsersLater(bool empty);
  // Sends the subscription; `unlessSubscribed`: not when the room is subscribed on this connection.
  void subscribeWithStoredDetails(bool unlessSubscribed = false);
  void joinAfterMicrophone();
  void previewVideo();
  Outside outside() const;

  mutable std::mutex mutex_;
  std::shared_ptr<JoinCallDelegate> eventDelegate_;  // guarded by mutex_
  std::optional<std::string> roomId_;                 // guarded by mutex_
  std::optional<std::string> roomLink_;               // guarded by mutex_
  std::optional<std::string> myId_;                   // guarded by mutex_
  std::vector<std::string> callUsers_;                // guarded by mutex_
  PendingCompletion subscription_;                    // guarded by mutex_
  PendingCompletion join_;                            // guarded by mutex_
  // The room whose subscription went out on the link connection's current socket.
  std::optional<std::string> subscribedRoom_;         // guarded by mutex_
  std::uint64_t resetGeneration_ = 0;                 // guarded by mutex_; bumped by resetData()
  std::shared_ptr<GroupCallUtils> groupCallUtils_;    // guarded by mutex_
  std::optional<nlohmann::json> callInfoDict_;        // guarded by mutex_
  bool linkConnectionInUse_ = false;                  // guarded by mutex_ (signalServerManager)
  Outside outside_;                                   // guarded by mutex_
  std::chrono::milliseconds answerTimeout_ = kAnswerTimeout;  // guarded by mutex_
};

}  // namespace quorvane
