// Automatic download of received media: which messages the per-message check and the catch-up
// pass hand to the downloader, by kind, switch-on times, the master switch and the network kind.
// A handed-over message is marked downloading at once (the message delegate hears it), and the
// downloader refuses the test's file token before any request, reporting the refusal to the media
// delegate: these tests read the mark and the downloader's reports.
#include "inbound_fixture.h"
#include "platform/path_monitor.h"
#include "quorvane/media_manager.h"

namespace qortest {
namespace {

using quorvane::ChatManager;
using quorvane::MessageType;
using quorvane::QorDefaults;

// Calls the per-message check and the catch-up pass on stored media rows, once also through a
// delivered stanza, and compares the ids seen at two points. MediaStarts collects an id when a
// message is marked downloading; DownloaderReports collects one for each refusal.
// AutoDownloadRules installs both and starts from settings that permit no kind, so a test sets the
// network and the permitted kinds itself, stores media, runs a check and takes the ids. Marks can
// be read as soon as the call returns, but refusals arrive on the main queue and need settle()
// first.
class MediaStarts : public quorvane::MessageEventsDelegate {
 public:
  // Status reports other than downloading, and messages without a media part, are ignored, so a
  // later failure report for the same message does not add a second id.
  void onMediaStatusUpdated(const quorvane::ChatMessage& m) override {
    std::lock_guard lock(mutex);
    if (m.mediaChatMessage && m.mediaChatMessage->mediaDownloadStatus == quorvane::MediaDownloadStatus::downloading)
      started.push_back(m.messageId);
  }
  void onMessageReceived(const quorvane::ChatMessage&, const std::string&) override {}
  void onMessageStatusUpdated(const std::string&, const std::string&, quorvane::MessageStatus) override {}
  void onMediaStatusFailed(const std::string&, const std::string&, std::int64_t) override {}
  void onMediaProgressChanged(const quorvane::ChatMessage&, float) override {}
  void onMessagesClearedOrDeleted(const std::vector<std::string>&) override {}
  void onMessagesDeletedforEveryone(const std::vector<std::string>&) override {}
  void showOrUpdateOrCancelNotification() override {}
  void onMessagesCleared(const std::string&, const std::string&) override {}
  void setOrUpdateFavourite(const std::string&, bool, bool) override {}
  void onMessageTranslated(const quorvane::ChatMessage&, const std::string&) override {}
  void clearAllConversationForSyncedDevice() override {}
  // Reading also empties the list, so each expectation covers only the starts since the last
  // take().
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(started, {});
  }
  std::mutex mutex;
  std::vector<std::string> started;
};

// The downloader's reports: it refuses the test's token at once, one refusal per hand-over.
class DownloaderReports : public quorvane::QorMediaDelegate {
 public:
  void uploadingProgress(float, const std::shared_ptr<quorvane::ChatMessage>&) override {}
  void uploadSucceeded(const std::shared_ptr<quorvane::ChatMessage>&, const std::map<std::string, std::any>&) override {}
  void uploadWithError(const std::string&, const std::string&) override {}
  void downloadingProgress(float, const std::shared_ptr<quorvane::ChatMessage>&) override {}
  void downloadSucceeded(const std::shared_ptr<quorvane::ChatMessage>&, const std::string&,
                         const std::string&) override {}
  // The message id is the second argument. A message handed over twice is listed twice, which the
  // downloading mark alone would not show.
  void downloadWithError(const std::string&, const std::string& messageId, int) override {
    std::lock_guard lock(mutex);
    refused.push_back(messageId);
  }
  // Call settle() before this. Without it an expectation of no hand-overs could hold merely
  // because the refusal is still queued.
  std::vector<std::string> takeHandedOver() {
    std::lock_guard lock(mutex);
    return std::exchange(refused, {});
  }
  std::mutex mutex;
  std::vector<std::string> refused;
};

// The value both sets the Wi-Fi and cellular flags of one path together, while wired sets neither
// of them.
enum class Net { wifi, cellular, both, wired };
// The state of the stored row, which storeMedia writes through two separate fields; notDownloaded
// leaves both at their defaults.
enum class MediaState { notDownloaded, downloaded, failed };

class AutoDownloadRules : public InboundEventsTest {
 protected:
  // The base set-up comes first, then this fixture puts its own delegates and settings on top.
  // Both kind maps start empty, so nothing is downloaded until a test permits a kind.
  void SetUp() override {
    InboundEventsTest::SetUp();
    // This is the messenger's delegate, separate from the one the base fixture gives the chat
    // manager, so the events recorder keeps working next to media.
    quorvane::QorMessenger::shared().setMessageEventsDelegate(media);
    // MediaManager is shared by the whole process, so its delegate is read before it is replaced
    // and put back in TearDown.
    previousMediaDelegate = quorvane::MediaManager::shared().qorMediaDelegate();
    quorvane::MediaManager::shared().setQorMediaDelegate(downloader);
    QorDefaults::setAutoDownloadEnable(true);
    // Zero would make the catch-up pass do nothing. One enables it and lies before every message
    // time used here, so by default the bound excludes no message.
    QorDefaults::setAutoDownloadLastEnabledTime(1);
    QorDefaults::setAutoDownloadMobile({});
    QorDefaults::setAutoDownloadWifi({});
    // The eight setters share one signature, so they can be called through function pointers. A
    // switch-on time of zero lies before every message, which leaves the decision to the other
    // rules.
    for (auto* set : {&QorDefaults::setAutoDownloadTimeMobileDataImage, &QorDefaults::setAutoDownloadTimeMobileDataVideo,
                      &QorDefaults::setAutoDownloadTimeMobileDataAudio, &QorDefaults::setAutoDownloadTimeMobileDataDocument,
                      &QorDefaults::setAutoDownloadTimeWifiImage, &QorDefaults::setAutoDownloadTimeWifiVideo,
                      &QorDefaults::setAutoDownloadTimeWifiAudio, &QorDefaults::setAutoDownloadTimeWifiDocument})
      set(0);
  }
  // The queue is drained while the recording delegates are still installed; a late refusal would
  // otherwise reach the restored delegate or the next test.
  void TearDown() override {
    settle();  // the refused downloads answer on the main queue
    quorvane::QorMessenger::shared().setMessageEventsDelegate(nullptr);
    quorvane::MediaManager::shared().setQorMediaDelegate(previousMediaDelegate);
    QorDefaults::setAutoDownloadEnable(false);
    InboundEventsTest::TearDown();
  }
  // Overwrites the three interface flags of an otherwise satisfied path, then settles so that the
  // new path is in force before a test asks for a decision.
  void useNetwork(Net net) {
    auto path = quorvane::platform::satisfiedPath();
    path.usesWifi = net == Net::wifi || net == Net::both;
    path.usesCellular = net == Net::cellular || net == Net::both;
    path.usesWiredEthernet = net == Net::wired;
    world->paths->deliver(path);
    settle();
  }
  // A received media message of the kind, sent at `time`, not downloaded (the token is refused
  // by the downloader, so nothing leaves the machine). The stored row says downloaded through its
  // flag and failed through its old progress value.
  quorvane::ChatMessage storeMedia(const std::string& id, MessageType kind, double time,
                                   MediaState state = MediaState::notDownloaded, bool sentByMe = false,
                                   bool carbon = false) {
    // The part and the message share one id, and the message refers to the part through it. The
    // result is read back from the database, so the checks get the library's own view of the row
    // and not the values written here.
    quorvane::MediaMessage part;
    part.messageID = id;
    part.fileURL = "bad token";
    part.fileName = "f.bin";
    part.mediaDownloadStatus = 4;
    // The raw download status above is the same for all three states; only this flag or the old
    // progress value tells them apart.
    if (state == MediaState::downloaded) part.is_downloaded = 1;
    if (state == MediaState::failed) part.oldProgessValue = 2;
    part.mediaUploadStatus = 2;
    if (kind == MessageType::audioRecorded) part.audioType = "recording";
    store(part);
    quorvane::Message m;
    m.messageID = id;
    m.chatUserJid = kBob;
    // The chat stays Bob's in either direction. Only the sender, the outgoing flag and the status
    // change, so the sentByMe rows differ from received ones in nothing else.
    m.senderJid = sentByMe ? kMe : kBob;
    m.isOutgoing = sentByMe;
    m.isCarbon = carbon;
    m.messageTime = time;
    m.msgStatus = sentByMe ? 3 : 5;
    // A recorded voice message is stored under the plain audio type, and the part's audioType of
    // recording is what separates it from an audio file.
    m.msgType = kind == MessageType::audioRecorded ? "audio" : quorvane::toRaw(kind);
    m.mediaMessage = id;
    store(m);
    return *ChatManager::getMessageOfId(id);
  }
  std::shared_ptr<MediaStarts> media = std::make_shared<MediaStarts>();
  std::shared_ptr<DownloaderReports> downloader = std::make_shared<DownloaderReports>();
  std::shared_ptr<quorvane::QorMediaDelegate> previousMediaDelegate;
};

// One row of the rule table, filled by position, so the order of the fields matters to each row
// below.
struct RuleCase {
  std::string name;
  MessageType kind;
  Net net;
  // Keyed by kind name. A missing key counts as not permitted, just like a key set to false.
  QorDefaults::BoolMap mobile, wifi;
  double sentAt;          // the message's time
  // Compared with sentAt: a video sent at 4000 is left alone when the kind was switched on at
  // 5000, and one sent at 6000 is started.
  double switchedOnAt;    // every per-kind time setting
  bool master = true;
  bool starts;
};

class PerMessageRule : public AutoDownloadRules, public ::testing::WithParamInterface<RuleCase> {};

// The network and all settings are in place before the message is stored and checked. The message
// is handed over once or not at all, even when both networks permit its kind.
TEST_P(PerMessageRule, DecidesOnTheKindTimesMasterSwitchAndNetwork) {
  const auto& c = GetParam();
  useNetwork(c.net);
  QorDefaults::setAutoDownloadEnable(c.master);
  QorDefaults::setAutoDownloadMobile(c.mobile);
  QorDefaults::setAutoDownloadWifi(c.wifi);
  for (auto* set : {&QorDefaults::setAutoDownloadTimeMobileDataImage, &QorDefaults::setAutoDownloadTimeMobileDataVideo,
                    &QorDefaults::setAutoDownloadTimeMobileDataAudio, &QorDefaults::setAutoDownloadTimeMobileDataDocument,
                    &QorDefaults::setAutoDownloadTimeWifiImage, &QorDefaults::setAutoDownloadTimeWifiVideo,
                    &QorDefaults::setAutoDownloadTimeWifiAudio, &QorDefaults::setAutoDownloadTimeWifiDocument})
    set(c.switchedOnAt);
  const auto message = storeMedia("x1", c.kind, c.sentAt);
  chat->validateAutoDownload(message);
  // The rows expecting nothing depend on this: it gives a wrongly started download the time to
  // report its refusal.
  settle();
  EXPECT_EQ(downloader->takeHandedOver(), c.starts ? std::vector<std::string>{"x1"} : std::vector<std::string>{});
}

// Recorded voice has no key of its own. With audio permitted here, the recordedVoiceNever row
// shows that the kind itself is excluded and not merely switched off.
const QorDefaults::BoolMap kAll{{"photo", true}, {"videos", true}, {"audio", true}, {"documents", true}};

// Several rows come in pairs that differ in one input, such as the permitting map or the sending
// time, so a failure points at one rule. The name becomes part of the test's name and must be
// unique, without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Inbound, PerMessageRule,
    ::testing::Values(
        RuleCase{"imageOnWifi", MessageType::image, Net::wifi, {}, {{"photo", true}}, 5000, 0, true, true},
        RuleCase{"imageChoiceOnlyOnMobileWhileOnWifi", MessageType::image, Net::wifi, {{"photo", true}}, {}, 5000, 0,
                 true, false},
        RuleCase{"documentOnlyOnMobileWhileOnWifi", MessageType::document, Net::wifi, {{"documents", true}}, {}, 5000,
                 0, true, false},
        RuleCase{"documentOnMobile", MessageType::document, Net::cellular, {{"documents", true}}, {}, 5000, 0, true,
                 true},
        RuleCase{"keyFalse", MessageType::video, Net::both, {{"videos", false}}, {{"videos", false}}, 5000, 0, true,
                 false},
        RuleCase{"videoSentBeforeSwitchOn", MessageType::video, Net::wifi, {}, {{"videos", true}}, 4000, 5000, true,
                 false},
        RuleCase{"videoSentAfterSwitchOn", MessageType::video, Net::wifi, {}, {{"videos", true}}, 6000, 5000, true,
                 true},
        RuleCase{"recordedVoiceNever", MessageType::audioRecorded, Net::both, kAll, kAll, 5000, 0, true, false},
        RuleCase{"audioFile", MessageType::audio, Net::cellular, kAll, {}, 5000, 0, true, true},
        RuleCase{"masterSwitchOff", MessageType::image, Net::both, kAll, kAll, 5000, 0, false, false},
        RuleCase{"bothNetworksStillOnce", MessageType::image, Net::both, kAll, kAll, 5000, 0, true, true},
        RuleCase{"wiredEthernetCountsAsWifi", MessageType::image, Net::wired, {}, {{"photo", true}}, 5000, 0, true,
                 true},
        RuleCase{"wiredEthernetIsNotMobile", MessageType::image, Net::wired, {{"photo", true}}, {}, 5000, 0, true,
                 false}),
    [](const auto& info) { return info.param.name; });

// A failed part is the counterexample: it may be tried again, while the three states in the loop
// are left alone.
TEST_F(AutoDownloadRules, PerMessageCheckSkipsPartsAlreadyDownloadingDownloadedOrGone) {
  useNetwork(Net::wifi);
  QorDefaults::setAutoDownloadWifi(kAll);
  using quorvane::MediaDownloadStatus;
  for (auto status : {MediaDownloadStatus::downloading, MediaDownloadStatus::downloaded,
                      MediaDownloadStatus::not_available}) {
    auto message = storeMedia("s" + std::to_string(quorvane::toRaw(status)), MessageType::image, 5000);
    // Only the copy passed in is changed and the row still says not downloaded, so the skip has to
    // come from the message the check is given.
    message.mediaChatMessage->mediaDownloadStatus = status;
    chat->validateAutoDownload(message);
  }
  const auto failed = storeMedia("failed", MessageType::image, 5000, MediaState::failed);
  // Confirms that the row's old progress value really reads back as failed; otherwise the retry
  // below would prove nothing about failed parts.
  ASSERT_EQ(failed.mediaChatMessage->mediaDownloadStatus, MediaDownloadStatus::failed);
  chat->validateAutoDownload(failed);
  EXPECT_EQ(media->take(), std::vector<std::string>{"failed"});
  settle();
  EXPECT_EQ(downloader->takeHandedOver(), std::vector<std::string>{"failed"});
}

// The mobile round yields img, myCarbon and doc, the Wi-Fi round img and myCarbon again, five
// hand-overs in all. Images precede documents although doc is older and its key is listed first.
TEST_F(AutoDownloadRules, CatchUpPassOncePerNetworkKindMobileFirstInKindOrder) {
  useNetwork(Net::both);
  QorDefaults::setAutoDownloadMobile({{"documents", true}, {"photo", true}});
  QorDefaults::setAutoDownloadWifi({{"photo", true}});
  storeMedia("doc", MessageType::document, 2000);
  storeMedia("img", MessageType::image, 3000);
  storeMedia("voice", MessageType::audioRecorded, 3000);
  storeMedia("mine", MessageType::image, 3000, MediaState::notDownloaded, true);
  // An own message that came as a carbon is fetched like a received one, while the own message
  // without that flag is skipped.
  storeMedia("myCarbon", MessageType::image, 3000, MediaState::notDownloaded, true, true);
  storeMedia("done", MessageType::image, 3000, MediaState::downloaded);
  chat->startAutoDownload();
  EXPECT_EQ(media->take(), (std::vector<std::string>{"img", "myCarbon", "doc"}));  // marked downloading once each
  settle();
  EXPECT_EQ(downloader->takeHandedOver(), (std::vector<std::string>{"img", "myCarbon", "doc", "img", "myCarbon"}));
}

// Contrast with the per-message check, which hands over once under the same settings: the pass
// takes each network in turn.
TEST_F(AutoDownloadRules, CatchUpPassHandsAMessageAllowedOnBothNetworksTwice) {
  useNetwork(Net::both);
  QorDefaults::setAutoDownloadMobile(kAll);
  QorDefaults::setAutoDownloadWifi(kAll);
  storeMedia("img", MessageType::image, 3000);
  chat->startAutoDownload();
  settle();
  EXPECT_EQ(downloader->takeHandedOver(), (std::vector<std::string>{"img", "img"}));
}

// With the bound at 1000, the message sent at 500 is left out and the one sent at 3000 is taken,
// although its earlier download had failed.
TEST_F(AutoDownloadRules, CatchUpPassBoundedByTheMasterSwitchTime) {
  useNetwork(Net::wifi);
  QorDefaults::setAutoDownloadWifi(kAll);
  storeMedia("before", MessageType::image, 500);
  storeMedia("failedEarlier", MessageType::image, 3000, MediaState::failed);
  QorDefaults::setAutoDownloadLastEnabledTime(1000);
  chat->startAutoDownload();
  EXPECT_EQ(media->take(), std::vector<std::string>{"failedEarlier"});

  // Switched on directly in the settings (no switch-on time): the pass does nothing, the
  // per-message check still works.
  settle();
  QorDefaults::setAutoDownloadLastEnabledTime(0);
  chat->startAutoDownload();
  EXPECT_TRUE(media->take().empty());
  // The per-kind switch-on times are still zero, so nothing but the master time differs from a
  // normal start.
  chat->validateAutoDownload(storeMedia("new", MessageType::image, 4000));
  EXPECT_EQ(media->take(), std::vector<std::string>{"new"});
}

// No check is called directly here: the stanza alone must lead to the download, and the host must
// still hear of the message exactly once.
TEST_F(AutoDownloadRules, ReceivedImageIsStartedByTheInboundPath) {
  useNetwork(Net::wifi);
  QorDefaults::setAutoDownloadWifi(kAll);
  deliver(chatStanza("i1", kBob + "/phone",
                     bodyOf("i1", R"({"message_type":"image","media":{"file_size":5,"file_url":"bad token","fileName":"a.jpg"}})")));
  EXPECT_EQ(media->take(), std::vector<std::string>{"i1"});
  EXPECT_EQ(events->lines(), std::vector<std::string>{"received i1 " + kBob});
}

}  // namespace
}  // namespace qortest
