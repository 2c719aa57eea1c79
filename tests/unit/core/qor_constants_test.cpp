// QorConstants: every text checked against the system's own table, row by row.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quorvane/qor_constants.h"

using namespace quorvane;

namespace {

// One expected text. member only labels a failure and is not compared here. compiled and expected
// are views that copy nothing, so both must point at text that lives as long as the tables, as
// string literals do.
struct TextRow {
  const char* member;
  // Filled from the constant itself when the table is built, so it shows what the header holds.
  // Put a literal here and the row would compare two literals and prove nothing about
  // QorConstants.
  std::string_view compiled;
  // Typed out by hand and never taken from the constant. A deliberate change of a text therefore
  // has to be made twice, once in the header and once in the row.
  std::string_view expected;
};
// One key name that can be changed at run time. Unlike in TextRow, member is more than a label: it
// is also the value the getter must return at the start and the value the setter test puts back.
struct SettableRow {
  const char* member;
  // A plain function pointer, so the getter has to be a static member. The signature must match
  // exactly: a getter returning a const reference instead of a string by value would no longer
  // compile in this table.
  std::string (*get)();
  // Takes its string by value, which lets the tests pass either a built std::string or a plain
  // char pointer such as member; the pointer is converted at the call.
  void (*set)(std::string);
};

// Generated rows: member, value as compiled, expected text.
const TextRow kTopLevel[] = {
    {"signalServer", QorConstants::signalServer, "signalsServer"},
    {"didMigrateToAppGroups", QorConstants::didMigrateToAppGroups, "DidMigrateToAppGroups"},
    {"message", QorConstants::message, "message"},
    {"data", QorConstants::data, "data"},
    {"messageID", QorConstants::messageID, "messageID"},
    {"file", QorConstants::file, "file"},
    {"multipart", QorConstants::multipart, "multipart/form-data"},
    {"formData", QorConstants::formData, "form-data"},
    {"contentType", QorConstants::contentType, "Content-Type"},
    {"contentDisposition", QorConstants::contentDisposition, "Content-Disposition"},
    {"authorization", QorConstants::authorization, "Authorization"},
    {"applicationJsonType", QorConstants::applicationJsonType, "application/json"},
    {"singleChat", QorConstants::singleChat, "singlechat"},
    {"groupchat", QorConstants::groupchat, "groupchat"},
    {"chat", QorConstants::chat, "chat"},
    {"live", QorConstants::live, "live"},
    {"recent", QorConstants::recent, "recent"},
    {"clear_message", QorConstants::clear_message, "clear_message"},
    {"deleteMultipleConversation", QorConstants::deleteMultipleConversation, "deleteMultipleConversation"},
    {"deleteAllConversation", QorConstants::deleteAllConversation, "deleteAllConversation"},
    {"admin_exit_group", QorConstants::admin_exit_group, "admin_exit_group"},
    {"user_exit_group", QorConstants::user_exit_group, "user_exit_group"},
    {"contactSyncState", QorConstants::contactSyncState, "contactSyncState"},
    {"isContactSyncSuccess", QorConstants::isContactSyncSuccess, "isContactSyncSuccess"},
    {"mentionRange", QorConstants::mentionRange, "mentionRange"},
    {"mentionWord", QorConstants::mentionWord, "mentionWord"},
    {"notificationSoundName", QorConstants::notificationSoundName, "notificationSoundName"},
    {"groupCreatedByYou", QorConstants::groupCreatedByYou, "You created this group"},
    {"groupCreatedWithYou", QorConstants::groupCreatedWithYou, "Group created with you"},
    {"groupCreated", QorConstants::groupCreated, "Group created"},
    {"youAddded", QorConstants::youAddded, "You added"},
    {"addedYou", QorConstants::addedYou, "added you"},
    {"added", QorConstants::added, "added"},
    {"youLeftFromGroup", QorConstants::youLeftFromGroup, "You left from the group"},
    {"removedYou", QorConstants::removedYou, "removed you"},
    {"youRemoved", QorConstants::youRemoved, "You removed"},
    {"you", QorConstants::you, "You"},
    {"youreText", QorConstants::youreText, "You're"},
    {"leftFromGroup", QorConstants::leftFromGroup, "left from the group"},
    {"removedFromGroupBy", QorConstants::removedFromGroupBy, "removed from the group by"},
    {"groupNamechangedFrom", QorConstants::groupNamechangedFrom, "Group name changed from"},
    {"groupNamechangedTo", QorConstants::groupNamechangedTo, "Group name changed"},
    {"to", QorConstants::to, "to"},
    {"by", QorConstants::by, "by"},
    {"byYou", QorConstants::byYou, "by You"},
    {"groupImageUpdated", QorConstants::groupImageUpdated, "Group profile image updated"},
    {"groupImageRemoved", QorConstants::groupImageRemoved, "Group profile image removed"},
    {"asAdmin", QorConstants::asAdmin, "as admin"},
    {"made", QorConstants::made, "made"},
    {"nowAnAdmin", QorConstants::nowAnAdmin, "now an admin"},
    {"qorMedia", QorConstants::qorMedia, "QorMedia"},
    {"image", QorConstants::image, "Image"},
    {"video", QorConstants::video, "Video"},
    {"audio", QorConstants::audio, "Audio"},
    {"document", QorConstants::document, "Document"},
    {"profileImage", QorConstants::profileImage, "ProfileImage"},
    {"kImageExtension", QorConstants::kImageExtension, "jpg"},
    {"kGifExtension", QorConstants::kGifExtension, "gif"},
    {"kVideoExtension", QorConstants::kVideoExtension, "mp4"},
    {"kAudioExtension", QorConstants::kAudioExtension, "aac"},
    {"defaultNotificationSound", QorConstants::defaultNotificationSound, "Default notification sound"},
    {"none", QorConstants::none, "None"},
    {"backupId", QorConstants::backupId, "QuorvaneSDK"},
    {"backupVersion", QorConstants::backupVersion, "backup_version-1.0"},
    {"messageStart", QorConstants::messageStart, "message-"},
    {"messageEnd", QorConstants::messageEnd, "message!"},
    {"recentStart", QorConstants::recentStart, "recent-"},
    {"recentEnd", QorConstants::recentEnd, "recent!"},
};
// Pairs of a hand-written member name and the constant's value, [0] and [1]. No expected text is
// needed, because for these constants the value must spell the member's own name: userBusyStatus
// holds "userBusyStatus". A constant whose value differs from its name belongs in kTopLevel, with
// the text written out.
const char* const kFixedKeyNames[][2] = {
    {"hideLastSeenActivity", QorConstants::hideLastSeenActivity},
    {"userBusyStatus", QorConstants::userBusyStatus},
    {"isUserBusyStatusEnabled", QorConstants::isUserBusyStatusEnabled},
    {"authtoken", QorConstants::authtoken},
    {"localPath", QorConstants::localPath},
    {"offlineParam", QorConstants::offlineParam},
    {"lastMessageTime", QorConstants::lastMessageTime},
    {"isTranlationEnabled", QorConstants::isTranlationEnabled},
    {"autoDownloadEnable", QorConstants::autoDownloadEnable},
    {"chatHistoryEnable", QorConstants::chatHistoryEnable},
    {"autoDownloadMobile", QorConstants::autoDownloadMobile},
    {"autoDownloadWifi", QorConstants::autoDownloadWifi},
    {"autoDownloadLastEnabledTime", QorConstants::autoDownloadLastEnabledTime},
    {"autoDownloadTimeMobileDataImage", QorConstants::autoDownloadTimeMobileDataImage},
    {"autoDownloadTimeMobileDataVideo", QorConstants::autoDownloadTimeMobileDataVideo},
    {"autoDownloadTimeMobileDataAudio", QorConstants::autoDownloadTimeMobileDataAudio},
    {"autoDownloadTimeMobileDataDocument", QorConstants::autoDownloadTimeMobileDataDocument},
    {"autoDownloadTimeWifiImage", QorConstants::autoDownloadTimeWifiImage},
    {"autoDownloadTimeWifiVideo", QorConstants::autoDownloadTimeWifiVideo},
    {"autoDownloadTimeWifiAudio", QorConstants::autoDownloadTimeWifiAudio},
    {"autoDownloadTimeWifiDocument", QorConstants::autoDownloadTimeWifiDocument},
    {"targetLanguageCode", QorConstants::targetLanguageCode},
    {"selectedLanguage", QorConstants::selectedLanguage},
    {"appLockenable", QorConstants::appLockenable},
    {"showAppLock", QorConstants::showAppLock},
    {"appFingerprintenable", QorConstants::appFingerprintenable},
    {"localPush", QorConstants::localPush},
    {"remotePush", QorConstants::remotePush},
    {"appLockPassword", QorConstants::appLockPassword},
    {"appLockPasswordDate", QorConstants::appLockPasswordDate},
    {"pinChangeAlertShownDate", QorConstants::pinChangeAlertShownDate},
    {"faceOrFingerAuthenticationFails", QorConstants::faceOrFingerAuthenticationFails},
    {"passwordAuthenticationAttemps", QorConstants::passwordAuthenticationAttemps},
    {"appBackgroundTime", QorConstants::appBackgroundTime},
    {"isBlockedByAdmin", QorConstants::isBlockedByAdmin},
    {"isContactPermissionSkipped", QorConstants::isContactPermissionSkipped},
    {"isArchivedChatEnabled", QorConstants::isArchivedChatEnabled},
    {"notificationSoundID", QorConstants::notificationSoundID},
    {"notificationSoundUrl", QorConstants::notificationSoundUrl},
    {"selectedNotificationSoundName", QorConstants::selectedNotificationSoundName},
    {"vibrationEnable", QorConstants::vibrationEnable},
    {"muteNotificationEnable", QorConstants::muteNotificationEnable},
    {"notificationSoundEnable", QorConstants::notificationSoundEnable},
    {"notificationPopUPEnable", QorConstants::notificationPopUPEnable},
    {"profileIV", QorConstants::profileIV},
    {"isMobileNumberLogin", QorConstants::isMobileNumberLogin},
    {"isLive", QorConstants::isLive},
    {"enableFileEncryption", QorConstants::enableFileEncryption},
    {"hideNotificationContent", QorConstants::hideNotificationContent},
    {"lastNotificationId", QorConstants::lastNotificationId},
    {"webLoginUrl", QorConstants::webLoginUrl},
    {"lastLoginJid", QorConstants::lastLoginJid},
    {"setLastSeenJids", QorConstants::setLastSeenJids},
    {"unreadMissedCallCount", QorConstants::unreadMissedCallCount},
    {"deviceType", QorConstants::deviceType},
    {"pushServerType", QorConstants::pushServerType},
};
// Holds addresses of getters and setters, not values, so each test reads the value current at that
// moment. A new row must start out equal to its member name, because one test checks exactly that
// and another restores to it.
const SettableRow kSettableKeyNames[] = {
    {"isContactPermissionDenied", &QorConstants::isContactPermissionDenied, &QorConstants::setIsContactPermissionDenied},
    {"isContactPermissionChanged", &QorConstants::isContactPermissionChanged, &QorConstants::setIsContactPermissionChanged},
    {"isFriendsListSyncPending", &QorConstants::isFriendsListSyncPending, &QorConstants::setIsFriendsListSyncPending},
    {"appName", &QorConstants::appName, &QorConstants::setAppName},
    {"callMediaServer", &QorConstants::callMediaServer, &QorConstants::setCallMediaServer},
    {"callIceServers", &QorConstants::callIceServers, &QorConstants::setCallIceServers},
    {"isBackupCompleted", &QorConstants::isBackupCompleted, &QorConstants::setIsBackupCompleted},
    {"isBackupInProgress", &QorConstants::isBackupInProgress, &QorConstants::setIsBackupInProgress},
};
// Compared character for character, so case, blanks and closing punctuation count:
// invalidCodeTooLong ends with a full stop while invalidMobileTooLog does not. databaseError has
// no row here; it gets a looser check in ProcessWideValuesStartFromTheirInitialValues.
const TextRow kErrorMessages[] = {
    {"internetNotAvailable", QorConstants::ErrorMessage::internetNotAvailable, "Internet Not Available"},
    {"invalidJid", QorConstants::ErrorMessage::invalidJid, "Invalid Jid"},
    {"invalidGroupJid", QorConstants::ErrorMessage::invalidGroupJid, "Invalid GroupJid"},
    {"xmppConnectionNotAvailable", QorConstants::ErrorMessage::xmppConnectionNotAvailable, "Not connected to xmpp server"},
    {"iqFailureResponse", QorConstants::ErrorMessage::iqFailureResponse, "IQ Failure response"},
    {"dataNotAvailable", QorConstants::ErrorMessage::dataNotAvailable, "Data not available"},
    {"fileNotAvailable", QorConstants::ErrorMessage::fileNotAvailable, "File not available"},
    {"fieldsEmpty", QorConstants::ErrorMessage::fieldsEmpty, "Please provide all details"},
    {"invalidfileType", QorConstants::ErrorMessage::invalidfileType, "Invalid file type"},
    {"invalidXmppDomainName", QorConstants::ErrorMessage::invalidXmppDomainName, "InvalidXmppDomainName"},
    {"invalidBaseUrl", QorConstants::ErrorMessage::invalidBaseUrl, "Invalid Base url"},
    {"invalidAuthToken", QorConstants::ErrorMessage::invalidAuthToken, "Invalid Authtoken"},
    {"invalidPath", QorConstants::ErrorMessage::invalidPath, "Invalid file Path"},
    {"invalidMobile", QorConstants::ErrorMessage::invalidMobile, "Invalid MobileNumber"},
    {"invalidCountryCode", QorConstants::ErrorMessage::invalidCountryCode, "Invalid CountryCode"},
    {"invalidMobileTooLog", QorConstants::ErrorMessage::invalidMobileTooLog, "Your MobileNumber too long"},
    {"invalidCodeTooLong", QorConstants::ErrorMessage::invalidCodeTooLong, "Your CountryCode is too long."},
    {"invalidNumberTooShort", QorConstants::ErrorMessage::invalidNumberTooShort, "Your MobileNumber is too shory."},
    {"invalidCodeTooShort", QorConstants::ErrorMessage::invalidCodeTooShort, "Your CountryCode is too short."},
    {"permissionnotgranted", QorConstants::ErrorMessage::permissionnotgranted, "Permission Denied"},
    {"contatcFetchSuccess", QorConstants::ErrorMessage::contatcFetchSuccess, "Contact Fetch Successfully"},
    {"unSupportedFileFormate", QorConstants::ErrorMessage::unSupportedFileFormate, "You can upload only .pdf, .xls, .xlsx, .doc, .docx, .txt, .ppt, .zip, .rar, .pptx, .csv files"},
    {"invalidfileUrl", QorConstants::ErrorMessage::invalidfileUrl, "Invalid file URL"},
    {"selectAtleastTwoMembers", QorConstants::ErrorMessage::selectAtleastTwoMembers, "Select atleast two members"},
    {"groupMembersValidationMessage", QorConstants::ErrorMessage::groupMembersValidationMessage, "Group members jid list cannot be empty"},
    {"notMemberOfTheGroup", QorConstants::ErrorMessage::notMemberOfTheGroup, "Not a member of the group"},
    {"onlyAdminPerformAction", QorConstants::ErrorMessage::onlyAdminPerformAction, "Only admin can perform this action"},
    {"alreadyAdminMessage", QorConstants::ErrorMessage::alreadyAdminMessage, "This user Already admin"},
    {"leaveThenDelete", QorConstants::ErrorMessage::leaveThenDelete, "Cannot delete the group before leaving"},
    {"emptyFileUrl", QorConstants::ErrorMessage::emptyFileUrl, "Cannot send empty file URL"},
    {"invalidMessageId", QorConstants::ErrorMessage::invalidMessageId, "Invalid Messaged Id"},
    {"groupNoLongerAvailable", QorConstants::ErrorMessage::groupNoLongerAvailable, "This group is no longer available"},
    {"thisUserIsNoLonger", QorConstants::ErrorMessage::thisUserIsNoLonger, "This user is no longer available"},
    {"fileSizeIsLarge", QorConstants::ErrorMessage::fileSizeIsLarge, "File size is too large"},
    {"emptyId", QorConstants::ErrorMessage::emptyId, "Chat Id in FetchMessageListParams can't be empty"},
    {"invalidLimit", QorConstants::ErrorMessage::invalidLimit, "Invalid limit in FetchMessageListParams"},
    {"invalidTime", QorConstants::ErrorMessage::invalidTime, "Invalid time argument passed"},
    {"spaceValidation", QorConstants::ErrorMessage::spaceValidation, "User identifier should not contain the whitespaces"},
    {"specialCharacterValidation", QorConstants::ErrorMessage::specialCharacterValidation, "User identifier should not contain the special characters"},
    {"identifierEmptyValidation", QorConstants::ErrorMessage::identifierEmptyValidation, "User identifier is empty, Please pass valid user identifier"},
    {"domainUrlValidation", QorConstants::ErrorMessage::domainUrlValidation, "Domain url is not configured, Please configure domain url via ChatManager.initializeSDK()"},
    {"invalidToJid", QorConstants::ErrorMessage::invalidToJid, "toJid should not be current user jid"},
    {"invalidToJidPassed", QorConstants::ErrorMessage::invalidToJidPassed, "Invalid toJid, Please get toJid from QorUtils.getJid() by passing user identifier"},
    {"emptyTextMessage", QorConstants::ErrorMessage::emptyTextMessage, "Text message is empty"},
    {"xmppUsernamePasswordValidation", QorConstants::ErrorMessage::xmppUsernamePasswordValidation, "Not registered with Quorvane SDK, Please call QorCore.registerUser() before send message"},
    {"fileWriteError", QorConstants::ErrorMessage::fileWriteError, "Unable to write data to file"},
    {"noMessageAvailable", QorConstants::ErrorMessage::noMessageAvailable, "No messages available"},
    {"noInternetAvailable", QorConstants::ErrorMessage::noInternetAvailable, "Please check your internet connection"},
    {"noInternetAvailableBackup", QorConstants::ErrorMessage::noInternetAvailableBackup, "Please check your internet connection to initiate backup"},
    {"storageError", QorConstants::ErrorMessage::storageError, "iCloud Storage full"},
    {"invalidFileError", QorConstants::ErrorMessage::invalidFileError, "Invalid backup file"},
    {"restoreFailed", QorConstants::ErrorMessage::restoreFailed, "Restore failed invaild or broken file"},
    {"invalidSession", QorConstants::ErrorMessage::invalidSession, "You have reached the maximum device limit, If you want to continue one of your device will logged out. Do you want to continue?"},
    {"authorization_error", QorConstants::ErrorMessage::authorization_error, "Authorization Error"},
    {"userIdEmpty", QorConstants::ErrorMessage::userIdEmpty, "currentUserJid or callee jid can't be empty or null"},
    {"sameUserId", QorConstants::ErrorMessage::sameUserId, "currentUserJid and callee jid can't be same"},
    {"serverDetailError", QorConstants::ErrorMessage::serverDetailError, "Call server details can't be empty"},
    {"invalidCallLink", QorConstants::ErrorMessage::invalidCallLink, "Call link is not valid"},
    {"callEnded", QorConstants::ErrorMessage::callEnded, "Api returned ended status for call"},
    {"maxUsersInCall", QorConstants::ErrorMessage::maxUsersInCall, "Maximum participants already in call"},
    {"serverInternalError", QorConstants::ErrorMessage::serverInternalError, "Server didn't give success response code"},
    {"invalidLocationMessage", QorConstants::ErrorMessage::invalidLocationMessage, "Location data is not valid"},
    {"invalidContactMessage", QorConstants::ErrorMessage::invalidContactMessage, "Contact data is not valid"},
    {"invalidFileMessage", QorConstants::ErrorMessage::invalidFileMessage, "File data not valid"},
    {"fileNotAvailableInvalidFile", QorConstants::ErrorMessage::fileNotAvailableInvalidFile, "File not available or invalid file"},
    {"fileDosentExist", QorConstants::ErrorMessage::fileDosentExist, "File does not exist"},
};
// Not each text here reports a success: profileNotAvailable and groupProfileNotAvailable say that
// data is missing, yet they are members of SuccessMessage and so are checked with it.
// deleteMessage is the start of the text of deleteMessageForEveryone, which only a comparison of
// the whole string tells apart.
const TextRow kSuccessMessages[] = {
    {"profileFetch", QorConstants::SuccessMessage::profileFetch, "Profile fetched successfully"},
    {"groupProfileFetch", QorConstants::SuccessMessage::groupProfileFetch, "Group Profile fetched successfully"},
    {"profileUpdate", QorConstants::SuccessMessage::profileUpdate, "Profile updated successfully"},
    {"profileNotAvailable", QorConstants::SuccessMessage::profileNotAvailable, "Profile data not available for the given jid"},
    {"groupProfileNotAvailable", QorConstants::SuccessMessage::groupProfileNotAvailable, "Group Profile data not available for the given jid"},
    {"friendsListFetched", QorConstants::SuccessMessage::friendsListFetched, "Friends list fetched Successfully"},
    {"ContactSyncsuccess", QorConstants::SuccessMessage::ContactSyncsuccess, "Contact synced Successfully"},
    {"blockedUser", QorConstants::SuccessMessage::blockedUser, "User blocked successfully"},
    {"unblockedUser", QorConstants::SuccessMessage::unblockedUser, "User unblocked successfully"},
    {"userIBlocked", QorConstants::SuccessMessage::userIBlocked, "Blocked list fetched successfully"},
    {"recentChatList", QorConstants::SuccessMessage::recentChatList, "Recent chat list fetched successfully"},
    {"archivedChatList", QorConstants::SuccessMessage::archivedChatList, "Archived chat list fetched successfully"},
    {"clearMessage", QorConstants::SuccessMessage::clearMessage, "Cleared messaage successfully"},
    {"clearCallLog", QorConstants::SuccessMessage::clearCallLog, "Clear All Call Logs successfully"},
    {"blockedListFetched", QorConstants::SuccessMessage::blockedListFetched, "User list that I blocked fetched successfully"},
    {"blockedMeListFetched", QorConstants::SuccessMessage::blockedMeListFetched, "User who blocked me list fetched successfully"},
    {"hideLastSeen", QorConstants::SuccessMessage::hideLastSeen, "Last seen hide successfully"},
    {"getLastSeen", QorConstants::SuccessMessage::getLastSeen, "User Lastseen successfully"},
    {"groupCreateSuccess", QorConstants::SuccessMessage::groupCreateSuccess, "Group Created successfully"},
    {"success", QorConstants::SuccessMessage::success, "Success"},
    {"deleteMessage", QorConstants::SuccessMessage::deleteMessage, "Deleted message successfully"},
    {"addParticipantSuccess", QorConstants::SuccessMessage::addParticipantSuccess, "Add Participant successfully"},
    {"adminParticipantRemovedSuccess", QorConstants::SuccessMessage::adminParticipantRemovedSuccess, "Participant removed successfully"},
    {"favouriteSuccessMessage", QorConstants::SuccessMessage::favouriteSuccessMessage, "Favourite the message successfully"},
    {"unFavouriteSuccessMessage", QorConstants::SuccessMessage::unFavouriteSuccessMessage, "Unfavourite the message successfully"},
    {"removeAllFavouriteSuccess", QorConstants::SuccessMessage::removeAllFavouriteSuccess, "Remove all the favourite message successfully"},
    {"deleteMessageForEveryone", QorConstants::SuccessMessage::deleteMessageForEveryone, "Deleted message successfully for everyone"},
    {"groupInfoUpdatedSuccess", QorConstants::SuccessMessage::groupInfoUpdatedSuccess, "Group info updated successfully"},
    {"adminUpdateSuccess", QorConstants::SuccessMessage::adminUpdateSuccess, "Admin updated successfully"},
    {"exitedFromGroupSuccess", QorConstants::SuccessMessage::exitedFromGroupSuccess, "Exited from the group successfully"},
    {"groupDeleteSucess", QorConstants::SuccessMessage::groupDeleteSucess, "Group deleted successfully"},
    {"getGroupsSuccess", QorConstants::SuccessMessage::getGroupsSuccess, "Got groups successfully"},
    {"deleteCallLogsSuccess", QorConstants::SuccessMessage::deleteCallLogsSuccess, "CallLogs deleted successfully"},
    {"deleteCallLogSuccess", QorConstants::SuccessMessage::deleteCallLogSuccess, "CallLog deleted successfully"},
    {"callLogsFetch", QorConstants::SuccessMessage::callLogsFetch, "CallLogs fetched successfully"},
    {"callLogsUpdate", QorConstants::SuccessMessage::callLogsUpdate, "CallLogs synced successfully"},
    {"typingStatusSuccess", QorConstants::SuccessMessage::typingStatusSuccess, "Typing Status Success"},
    {"typingGoneStatusSuccess", QorConstants::SuccessMessage::typingGoneStatusSuccess, "Typing Gone Success"},
    {"register_update_success", QorConstants::SuccessMessage::register_update_success, "register_update_success"},
    {"result", QorConstants::SuccessMessage::result, "Result"},
    {"backup_success", QorConstants::SuccessMessage::backup_success, "Backup file created successfully"},
    {"backup_count_success", QorConstants::SuccessMessage::backup_count_success, "Backup Fetch Count Success"},
    {"backup_message_success", QorConstants::SuccessMessage::backup_message_success, "Found Message Backup"},
    {"backup_recent_success", QorConstants::SuccessMessage::backup_recent_success, "Found Recent Backup"},
    {"latest_profile_updates_fetched", QorConstants::SuccessMessage::latest_profile_updates_fetched, "Latest Profile Updates fetched"},
};

// Walks the half-open range from begin up to but not including end, so tables of different lengths
// share one helper. An empty range passes without checking anything. The table name is a parameter
// because a row knows its member but not the class that holds it.
void expectRows(const char* table, const TextRow* begin, const TextRow* end) {
  for (auto* r = begin; r != end; ++r) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists each wrong
    // row. A failure in any table is reported at this same source line; only the label, for
    // example ErrorMessage::invalidJid, tells which constant is meant.
    EXPECT_EQ(r->compiled, r->expected) << table << "::" << r->member;
  }
}

}  // namespace

// Runs the three text tables through expectRows. A table added to this file is checked only once
// it has a call here too; defining the array is not enough.
TEST(QorConstants, TextsMatchTheTablesExactly) {
  // The label is the class that directly holds the members. For the two nested classes below it is
  // the short name, so a failure there reads SuccessMessage::result without the QorConstants
  // prefix.
  expectRows("QorConstants", std::begin(kTopLevel), std::end(kTopLevel));
  expectRows("ErrorMessage", std::begin(kErrorMessages), std::end(kErrorMessages));
  expectRows("SuccessMessage", std::begin(kSuccessMessages), std::end(kSuccessMessages));
}

// Covers the names that equal their member name, first the fixed ones and then the settable ones,
// and then the two that do not. It reads the settable names in their current state, so it relies
// on other tests having put them back.
TEST(QorConstants, KeyNamesHoldTheirOwnNamesExceptTheTwoThatDiffer) {
  // Each row is an array of two char pointers. EXPECT_STREQ compares the characters; EXPECT_EQ on
  // two char pointers would compare addresses, which may differ even where the texts are the same.
  for (auto& row : kFixedKeyNames) EXPECT_STREQ(row[0], row[1]);
  // Here EXPECT_EQ is enough, because the getter returns a std::string and comparing that with a
  // char pointer compares contents. If a test left appName as "changed-appName", this line would
  // fail when it ran afterwards, for instance with shuffled or repeated tests.
  for (auto& row : kSettableKeyNames) EXPECT_EQ(row.get(), row.member);
  // The value has an s that the member name lacks, and the next one starts with a capital D where
  // its member has a small one. Both texts also stand in kTopLevel, so a change to either must be
  // made in both places.
  EXPECT_STREQ(QorConstants::signalServer, "signalsServer");
  EXPECT_STREQ(QorConstants::didMigrateToAppGroups, "DidMigrateToAppGroups");
}

// Takes each settable name through a full cycle: set, read, put back, read again. The values
// belong to the process and not to the test, so leaving out the second half would carry the
// changed names into whatever test runs next.
TEST(QorConstants, SettableKeyNamesCanBeChangedAndRestored) {
  for (auto& row : kSettableKeyNames) {
    // The std::string around member is needed: "changed-" plus a char pointer would try to add two
    // pointers and not compile. For appName the value set is "changed-appName", which differs from
    // the starting value, so a setter that did nothing is caught by the next line.
    row.set("changed-" + std::string(row.member));
    // A mismatch here does not leave the loop, as EXPECT only records the failure. With ASSERT the
    // function would return at once and the name would stay changed for later tests.
    EXPECT_EQ(row.get(), "changed-" + std::string(row.member));
    // Restores from the member name instead of a saved old value. That works because each row of
    // kSettableKeyNames starts out equal to its name; a row with another starting value would be
    // restored wrongly.
    row.set(row.member);
    // Shows that the setter replaces the whole value: after "changed-appName" the getter must give
    // exactly "appName", with nothing left over from the longer text.
    EXPECT_EQ(row.get(), row.member);
  }
}

// Checks values as they stand before anything sets them. The suite name and the notification flag
// are also written by the thread test further down, so this test holds in any order only because
// that one sets both back at its end.
TEST(QorConstants, ProcessWideValuesStartFromTheirInitialValues) {
  EXPECT_EQ(QorConstants::suiteName(), "");
  EXPECT_EQ(QorConstants::userDefaultsIV(), "7be3a94d01f8c62e");
  // The literal above has 16 characters. This line states the length as a requirement of its own,
  // so someone who replaces the value and updates the line above still has to keep to the length.
  EXPECT_EQ(QorConstants::userDefaultsIV().size(), 16u);
  // The writer thread in the test below leaves this flag false after its last round, so the reset
  // to true at the end of that test is what keeps this line passing in a later repetition.
  EXPECT_TRUE(QorConstants::isLoaclNotificationEnabled());
  // A relative path of one folder and one file.
  const std::string db = QorConstants::dbPathExtension();
  // The checks on db look at the shape of the path and not at its names, so folder and file may be
  // renamed freely. A value shaped like "a/b" passes: the slash is at 1, something stands before
  // it, and 2 is less than the size of 3.
  auto slash = db.find('/');
  // Has to be an ASSERT. Without a slash, find gives npos, the largest size_t; that is greater
  // than 0, and npos + 1 wraps round to 0, so for a name with no slash the three checks below
  // would all pass.
  ASSERT_NE(slash, std::string::npos);
  // Rules out a path that starts with a slash: "/b" has it at 0. This is what makes the path
  // relative and its folder name non-empty.
  EXPECT_GT(slash, 0u);
  // Rules out a path that ends with its slash, which would have no file name: "a/" gives slash + 1
  // equal to 2, and the size is also 2.
  EXPECT_LT(slash + 1, db.size());
  // Searches again from just behind the first slash and must find nothing, so "a/b/c" fails.
  // Together with the checks above this leaves exactly two parts.
  EXPECT_EQ(db.find('/', slash + 1), std::string::npos);
  // The string_view makes this a comparison of characters; two bare char pointers would be
  // compared by address. The wording itself is not fixed here, so it can change without touching
  // this test.
  EXPECT_NE(std::string_view(QorConstants::ErrorMessage::databaseError), "");
}

// Checks the declared type of one constant and the values of three. The other two have no type
// check, so changing their integer type would go unnoticed here.
TEST(QorConstants, NumbersAreSixtyFourBit) {
  // Decided by the compiler, so a wrong type stops the whole file from building instead of failing
  // one test. decltype of a member named this way gives the declared type with its const, which is
  // why const stands on the right side too.
  static_assert(std::is_same_v<decltype(QorConstants::oneMBInBytes), const std::int64_t>);
  // 1024 * 1024 = 1048576, the binary megabyte and not 1000000.
  EXPECT_EQ(QorConstants::oneMBInBytes, 1048576);
  EXPECT_EQ(QorConstants::messageTimeCountThirteen, 13);
  EXPECT_EQ(QorConstants::messageTimeCountTwelve, 12);
}

// One thread writes two process-wide values while the test's own thread reads them, and each suite
// name read must be one that was set as a whole. A thread checker such as ThreadSanitizer gets its
// overlapping reads and writes from here as well.
TEST(QorConstants, ProcessWideValuesAreSafeToReadWhileAnotherThreadWrites) {
  // The two ids differ greatly in length on purpose. Common standard libraries keep a string as
  // short as "group.a" inside the object and put the longer one on the heap, so each write
  // switches between the two layouts, where a read without synchronisation could mix an old length
  // with new characters. Both threads only read the vector, so it needs no lock.
  const std::vector<std::string> ids = {"group.a", "group.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"};
  // Must be atomic, since one thread writes it while the other polls it. With a plain bool that
  // would be a data race, and the compiler could read it once and loop forever.
  std::atomic<bool> stop{false};
  // Captures ids and stop by reference, so both have to outlive the thread; the join before the
  // end of the test guarantees that.
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // Even rounds write the short id and odd rounds the long one. The last round is i = 1999, so
      // the thread ends with the long id set and the flag false, and both have to be reset below.
      QorConstants::setSuiteName(ids[i % 2]);
      QorConstants::setIsLoaclNotificationEnabled(i % 2 == 0);
    }
    // Set only after all 2000 rounds, so the reader keeps going for as long as there are writes to
    // meet.
    stop = true;
  });
  // Mismatches are counted and checked after the join. An ASSERT inside the loop could return
  // while the thread is still joinable, and destroying a joinable std::thread ends the process.
  // Only this thread touches the counter, so it needs no atomic.
  int torn = 0;
  while (!stop) {
    // Takes one copy per round and tests that. Calling the getter anew for each of the three
    // comparisons could see three different values and count a mismatch that never happened.
    auto v = QorConstants::suiteName();
    // Three values are legal, not two: the first is the starting value, which this loop can still
    // read before the writer's first call.
    if (v != "" && v != ids[0] && v != ids[1]) ++torn;
    (void)QorConstants::isLoaclNotificationEnabled();
  }
  // Has to come before the resets, so that no write from the thread can land after them. It is
  // also needed before writer is destroyed.
  writer.join();
  EXPECT_EQ(torn, 0);
  // Puts back the starting values that ProcessWideValuesStartFromTheirInitialValues expects. The
  // check above is an EXPECT, so these two lines run even when it fails.
  QorConstants::setSuiteName("");
  QorConstants::setIsLoaclNotificationEnabled(true);
}

// Checks the conversion from text to key and back with one table. The last three rows are texts
// that match no key: a capital letter, nothing at all, and a trailing blank, so the lookup may
// neither ignore case nor trim.
TEST(NotificationSoundKeys, RawValuesBothWays) {
  struct Case {
    std::string_view raw;
    // Left as nullopt where the raw text belongs to no key. A row that names a key converts to a
    // filled optional by itself.
    std::optional<NotificationSoundKeys> key;
  } cases[] = {
      {"name", NotificationSoundKeys::name},
      {"file", NotificationSoundKeys::file},
      {"extension", NotificationSoundKeys::extension},
      {"Extension", std::nullopt},
      {"", std::nullopt},
      {"name ", std::nullopt},
  };
  for (auto& c : cases) {
    // Two optionals are equal when both are empty or both hold equal keys, so one line covers hits
    // and misses. The key type must be written out, because it cannot be deduced from a raw text
    // argument.
    EXPECT_EQ(fromRaw<NotificationSoundKeys>(c.raw), c.key) << c.raw;
    // Reading *c.key from an empty optional is undefined behaviour, so the three rows without a
    // key skip the way back.
    if (c.key) {
      // Closes the circle: "file" became NotificationSoundKeys::file above and must turn into
      // "file" again.
      EXPECT_EQ(toRaw(*c.key), c.raw);
    }
  }
}
