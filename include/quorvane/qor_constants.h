// QorConstants: the fixed words of the system (settings key names, HTTP and payload words, group
// event texts, media folders, backup markers) and every error and success text the host receives.
// The spelling of every text is the system's own, misspellings included: other programs and stored
// files depend on it. Never "correct" one.
//
// A few values change at run time; they are getter/setter pairs, safe from any thread (each read
// copies the value out under a lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/raw_value.h"

namespace quorvane {

// The three fields of a notification-sound entry.
enum class NotificationSoundKeys { name, file, extension };

// Overload resolution on the argument's type picks this function, so each enum can have its own
// toRaw. The way back takes only text, which is why the enum has to be named there, as in
// fromRaw<NotificationSoundKeys>(raw).
std::string toRaw(NotificationSoundKeys key);
// A full specialization, not an overload: functions cannot differ in return type alone. It has to
// be declared before the first use that would instantiate the general template for this enum, so
// keep it in the header beside the enum. The optional result leaves room for text that matches no
// case; check it before use.
template <>
std::optional<NotificationSoundKeys> fromRaw<NotificationSoundKeys>(std::string_view raw);

namespace QorConstants {

// --- Process-wide values that change at run time ---------------------------------------------

// The application-group id in use; empty until the start-up builders (or the host) set it.
std::string suiteName();
// Empty doubles as "not set yet", so passing an empty string puts readers back in the state before
// start-up. Strings already returned by suiteName() are copies and keep the earlier id.
void setSuiteName(std::string value);
// Where the chat database file lies below the database's base folder: "<folder>/<file>".
std::string dbPathExtension();
// Folder and file travel in one string, so both change in a single call and no reader sees a new
// folder with an old file name. A path built from an earlier dbPathExtension() result does not
// follow the change.
void setDbPathExtension(std::string value);
// The IV of the settings cipher (16 characters); the host replaces it at initialisation.
std::string userDefaultsIV();
// Nothing is returned, so the caller gets no word about a value of another length; count the 16
// characters before the call. An IV has to be the same for decrypting as it was for encrypting, so
// a value encrypted under one IV does not decrypt correctly after a change to another.
void setUserDefaultsIV(std::string value);
// While false, no local notification is shown for received messages or missed calls.
bool isLoaclNotificationEnabled();
// The getter and this setter are two separate calls: code that reads the flag, changes it and
// later restores it can overwrite a change another thread made in between.
void setIsLoaclNotificationEnabled(bool enabled);

// --- Settings key names (each holds its own name) --------------------------------------------

inline constexpr char hideLastSeenActivity[] = "hideLastSeenActivity";
// These constants are arrays, not pointers or std::string. sizeof counts the terminator (15 here,
// for 14 letters), while a std::string_view built from the name has length 14. Comparing two of
// them with == compares addresses, so turn one side into a std::string or std::string_view first.
// Being inline, each is one object across all translation units.
inline constexpr char userBusyStatus[] = "userBusyStatus";
inline constexpr char isUserBusyStatusEnabled[] = "isUserBusyStatusEnabled";
inline constexpr char authtoken[] = "authtoken";
inline constexpr char localPath[] = "localPath";
inline constexpr char offlineParam[] = "offlineParam";
inline constexpr char lastMessageTime[] = "lastMessageTime";
// Name and text share this spelling, as the section's rule demands. A lookup with the usual
// spelling of the word asks for a different key.
inline constexpr char isTranlationEnabled[] = "isTranlationEnabled";
inline constexpr char autoDownloadEnable[] = "autoDownloadEnable";
inline constexpr char chatHistoryEnable[] = "chatHistoryEnable";
inline constexpr char autoDownloadMobile[] = "autoDownloadMobile";
inline constexpr char autoDownloadWifi[] = "autoDownloadWifi";
inline constexpr char autoDownloadLastEnabledTime[] = "autoDownloadLastEnabledTime";
// First of eight keys that form a grid: MobileData or Wifi, each with Image, Video, Audio and
// Document. A further media kind needs a key in both halves, or one network has no entry for it.
inline constexpr char autoDownloadTimeMobileDataImage[] = "autoDownloadTimeMobileDataImage";
inline constexpr char autoDownloadTimeMobileDataVideo[] = "autoDownloadTimeMobileDataVideo";
inline constexpr char autoDownloadTimeMobileDataAudio[] = "autoDownloadTimeMobileDataAudio";
inline constexpr char autoDownloadTimeMobileDataDocument[] = "autoDownloadTimeMobileDataDocument";
inline constexpr char autoDownloadTimeWifiImage[] = "autoDownloadTimeWifiImage";
inline constexpr char autoDownloadTimeWifiVideo[] = "autoDownloadTimeWifiVideo";
inline constexpr char autoDownloadTimeWifiAudio[] = "autoDownloadTimeWifiAudio";
inline constexpr char autoDownloadTimeWifiDocument[] = "autoDownloadTimeWifiDocument";
inline constexpr char targetLanguageCode[] = "targetLanguageCode";
inline constexpr char translationBaseURL[] = "translationBaseURL";
inline constexpr char selectedLanguage[] = "selectedLanguage";
// Small "e" in "enable", as in appFingerprintenable, whereas vibrationEnable and
// autoDownloadEnable have a capital. Key lookup by text is case-sensitive, so use the constants
// and do not build a key from a feature name plus a suffix.
inline constexpr char appLockenable[] = "appLockenable";
inline constexpr char showAppLock[] = "showAppLock";
inline constexpr char appFingerprintenable[] = "appFingerprintenable";
inline constexpr char localPush[] = "localPush";
inline constexpr char remotePush[] = "remotePush";
inline constexpr char appLockPassword[] = "appLockPassword";
inline constexpr char appLockPasswordDate[] = "appLockPasswordDate";
inline constexpr char pinChangeAlertShownDate[] = "pinChangeAlertShownDate";
inline constexpr char faceOrFingerAuthenticationFails[] = "faceOrFingerAuthenticationFails";
inline constexpr char passwordAuthenticationAttemps[] = "passwordAuthenticationAttemps";
inline constexpr char appBackgroundTime[] = "appBackgroundTime";
// The same word as the field ProfileDetails::isBlockedByAdmin, but the field belongs to one
// profile, while this is a single key name that carries no jid.
inline constexpr char isBlockedByAdmin[] = "isBlockedByAdmin";
// A plain constant, unlike isContactPermissionDenied() and isContactPermissionChanged() further
// down, which are functions because their key names can be replaced at run time.
inline constexpr char isContactPermissionSkipped[] = "isContactPermissionSkipped";
inline constexpr char isArchivedChatEnabled[] = "isArchivedChatEnabled";
inline constexpr char notificationSoundID[] = "notificationSoundID";
inline constexpr char notificationSoundUrl[] = "notificationSoundUrl";
inline constexpr char selectedNotificationSoundName[] = "selectedNotificationSoundName";
inline constexpr char vibrationEnable[] = "vibrationEnable";
inline constexpr char muteNotificationEnable[] = "muteNotificationEnable";
inline constexpr char notificationSoundEnable[] = "notificationSoundEnable";
inline constexpr char notificationPopUPEnable[] = "notificationPopUPEnable";
// The name of a key, not an IV. By contrast, userDefaultsIV() returns the IV itself, so the two
// cannot stand in for each other.
inline constexpr char profileIV[] = "profileIV";
inline constexpr char isMobileNumberLogin[] = "isMobileNumberLogin";
inline constexpr char isLive[] = "isLive";
inline constexpr char enableFileEncryption[] = "enableFileEncryption";
inline constexpr char hideNotificationContent[] = "hideNotificationContent";
inline constexpr char lastNotificationId[] = "lastNotificationId";
inline constexpr char webLoginUrl[] = "webLoginUrl";
inline constexpr char lastLoginJid[] = "lastLoginJid";
// A key name despite its "set" prefix; the setters of this namespace are functions that take a
// value.
inline constexpr char setLastSeenJids[] = "setLastSeenJids";
inline constexpr char unreadMissedCallCount[] = "unreadMissedCallCount";
inline constexpr char deviceType[] = "deviceType";
inline constexpr char pushServerType[] = "pushServerType";

// Settable key names: they keep their initial value (their own name) unless the host changes it.
std::string isContactPermissionDenied();
// Replaces the name of the key, not the permission state. After
// setIsContactPermissionDenied("true") the getter returns "true" as the key to look up, and a
// lookup then asks for a different entry than before.
void setIsContactPermissionDenied(std::string value);
std::string isContactPermissionChanged();
void setIsContactPermissionChanged(std::string value);
std::string isFriendsListSyncPending();
// Until this is called the getter returns the text "isFriendsListSyncPending". The result is a
// std::string that names a key, so it says nothing by itself about whether a sync is pending.
void setIsFriendsListSyncPending(std::string value);
std::string appName();
// Before the first call appName() returns the word "appName", not an empty string, so testing for
// empty does not reveal that no value was set.
void setAppName(std::string value);
std::string callMediaServer();
void setCallMediaServer(std::string value);
std::string callIceServers();
// Independent of setCallMediaServer: changing both takes two calls, and another thread can read
// one new and one old name between them.
void setCallIceServers(std::string value);
std::string isBackupCompleted();
void setIsBackupCompleted(std::string value);
std::string isBackupInProgress();
void setIsBackupInProgress(std::string value);

// --- Key names that differ from their member names, HTTP and payload words, group-event texts,
// media folders and extensions, notification sound, backup markers ---------------------------
inline constexpr char signalServer[] = "signalsServer";
// The text begins with a capital "D", the constant with a small one. Deriving the key from the
// constant's name would miss a flag stored under this text.
inline constexpr char didMigrateToAppGroups[] = "DidMigrateToAppGroups";
// The same text as the "message" entry of a completion dictionary, which carries the texts of
// ErrorMessage and SuccessMessage below.
inline constexpr char message[] = "message";
inline constexpr char data[] = "data";
inline constexpr char messageID[] = "messageID";
inline constexpr char file[] = "file";
// Only the media type. A multipart Content-Type header also needs a boundary parameter, so the
// sender appends "; boundary=" and the separator it puts between the parts; without it the
// receiver cannot split the body.
inline constexpr char multipart[] = "multipart/form-data";
// The Content-Disposition value of one part in such a body. Each part adds a name parameter after
// it, which tells the receiver which field it is reading.
inline constexpr char formData[] = "form-data";
// HTTP header names are compared without regard to case, unlike the settings keys and payload
// words here, so a response may spell this one differently.
inline constexpr char contentType[] = "Content-Type";
inline constexpr char contentDisposition[] = "Content-Disposition";
inline constexpr char authorization[] = "Authorization";
inline constexpr char applicationJsonType[] = "application/json";
// All lower case in the text, although the constant has a capital "C". It is also distinct from
// `chat` below: "chat" and "groupchat" are XMPP message types, "singlechat" is not, so the two are
// not interchangeable in a stanza.
inline constexpr char singleChat[] = "singlechat";
inline constexpr char groupchat[] = "groupchat";
inline constexpr char chat[] = "chat";
inline constexpr char live[] = "live";
inline constexpr char recent[] = "recent";
inline constexpr char clear_message[] = "clear_message";
inline constexpr char deleteMultipleConversation[] = "deleteMultipleConversation";
inline constexpr char deleteAllConversation[] = "deleteAllConversation";
inline constexpr char admin_exit_group[] = "admin_exit_group";
inline constexpr char user_exit_group[] = "user_exit_group";
// Both the name of the contact-sync notification and the key inside its user info. The value there
// is "inprogress", "success" or "failed" in lower case, so SuccessMessage::success ("Success")
// does not match it.
inline constexpr char contactSyncState[] = "contactSyncState";
// Present in the notification when the address book could not be read, with the text "failed" as
// its value. Despite the name it is not a bool there: std::any_cast<bool> on it throws
// std::bad_any_cast.
inline constexpr char isContactSyncSuccess[] = "isContactSyncSuccess";
inline constexpr char mentionRange[] = "mentionRange";
inline constexpr char mentionWord[] = "mentionWord";
inline constexpr char notificationSoundName[] = "notificationSoundName";
inline constexpr char groupCreatedByYou[] = "You created this group";
inline constexpr char groupCreatedWithYou[] = "Group created with you";
inline constexpr char groupCreated[] = "Group created";
// A piece of a sentence without a trailing space, like the other pieces in this group. Whoever
// joins them adds the spaces: "You added" directly followed by "X" would read "You addedX".
inline constexpr char youAddded[] = "You added";
inline constexpr char addedYou[] = "added you";
inline constexpr char added[] = "added";
inline constexpr char youLeftFromGroup[] = "You left from the group";
inline constexpr char removedYou[] = "removed you";
inline constexpr char youRemoved[] = "You removed";
inline constexpr char you[] = "You";
// Joins with nowAnAdmin to "You're now an admin". `you` cannot replace it there, since the verb is
// inside this piece.
inline constexpr char youreText[] = "You're";
inline constexpr char leftFromGroup[] = "left from the group";
inline constexpr char removedFromGroupBy[] = "removed from the group by";
inline constexpr char groupNamechangedFrom[] = "Group name changed from";
// Unlike groupNamechangedFrom, which ends in "from", this text does not contain the "to" of its
// name. A sentence that gives the new name also needs the piece `to`: "Group name changed" + " to
// " + the name.
inline constexpr char groupNamechangedTo[] = "Group name changed";
inline constexpr char to[] = "to";
inline constexpr char by[] = "by";
inline constexpr char byYou[] = "by You";
inline constexpr char groupImageUpdated[] = "Group profile image updated";
inline constexpr char groupImageRemoved[] = "Group profile image removed";
inline constexpr char asAdmin[] = "as admin";
inline constexpr char made[] = "made";
inline constexpr char nowAnAdmin[] = "now an admin";
inline constexpr char deletedUser[] = "Deleted User";
// Ends in "by" and expects a name after it. It begins with the whole of
// SuccessMessage::profileUpdate, so a prefix test for that text matches this one too.
inline constexpr char profileUpdatedBy[] = "Profile updated successfully by";
inline constexpr char qorMedia[] = "QorMedia";
// Folder names keep their capital: on a case-sensitive file system "Image" and "image" are two
// folders, and files kept in one are not found through the other.
inline constexpr char image[] = "Image";
inline constexpr char video[] = "Video";
inline constexpr char audio[] = "Audio";
inline constexpr char document[] = "Document";
inline constexpr char profileImage[] = "ProfileImage";
// Extensions are held without the dot, so a file name is built as base + "." + extension.
// Appending directly would turn "photo" into "photojpg".
inline constexpr char kImageExtension[] = "jpg";
inline constexpr char kGifExtension[] = "gif";
inline constexpr char kVideoExtension[] = "mp4";
inline constexpr char kAudioExtension[] = "aac";
inline constexpr char defaultNotificationSound[] = "Default notification sound";
inline constexpr char none[] = "None";
inline constexpr char backupId[] = "QuorvaneSDK";
// The version number is part of the marker. Comparing the whole text accepts exactly 1.0; to read
// the number, skip the 15 characters of "backup_version-".
inline constexpr char backupVersion[] = "backup_version-1.0";
// Start and end markers share their word and differ only in the last character, "-" against "!". A
// search for "message" alone therefore hits both; compare all eight characters. The recent pair
// works the same way with seven.
inline constexpr char messageStart[] = "message-";
inline constexpr char messageEnd[] = "message!";
inline constexpr char recentStart[] = "recent-";
inline constexpr char recentEnd[] = "recent!";

// 1024 * 1024, so a 5 MB limit is 5 * 1048576 = 5242880 bytes. Dividing a size by it drops the
// fraction: 1572864 bytes give 1, not 1.5, so compare in bytes where the limit has to be exact.
inline constexpr std::int64_t oneMBInBytes = 1048576;
inline constexpr std::int64_t messageTimeCountThirteen = 13;
inline constexpr std::int64_t messageTimeCountTwelve = 12;

// Error texts: the message of a QorError or the "message" entry of a completion dictionary.
namespace ErrorMessage {
// One of several texts about a missing connection, next to noInternetAvailable and
// noInternetAvailableBackup. A host that recognises the condition by its text has to know all
// three.
inline constexpr char internetNotAvailable[] = "Internet Not Available";
inline constexpr char invalidJid[] = "Invalid Jid";
inline constexpr char invalidGroupJid[] = "Invalid GroupJid";
// About the XMPP connection, not the network: a device can have a usable route, with
// NetStatus::isConnected() true, and still have no stream to the server.
inline constexpr char xmppConnectionNotAvailable[] = "Not connected to xmpp server";
inline constexpr char iqFailureResponse[] = "IQ Failure response";
inline constexpr char dataNotAvailable[] = "Data not available";
inline constexpr char fileNotAvailable[] = "File not available";
inline constexpr char fieldsEmpty[] = "Please provide all details";
inline constexpr char invalidfileType[] = "Invalid file type";
inline constexpr char invalidXmppDomainName[] = "InvalidXmppDomainName";
inline constexpr char invalidBaseUrl[] = "Invalid Base url";
inline constexpr char invalidAuthToken[] = "Invalid Authtoken";
inline constexpr char invalidPath[] = "Invalid file Path";
inline constexpr char invalidMobile[] = "Invalid MobileNumber";
inline constexpr char invalidCountryCode[] = "Invalid CountryCode";
// This text has no full stop, while the three length errors after it end in one. A comparison with
// the received text has to include that difference.
inline constexpr char invalidMobileTooLog[] = "Your MobileNumber too long";
inline constexpr char invalidCodeTooLong[] = "Your CountryCode is too long.";
inline constexpr char invalidNumberTooShort[] = "Your MobileNumber is too shory.";
inline constexpr char invalidCodeTooShort[] = "Your CountryCode is too short.";
inline constexpr char permissionnotgranted[] = "Permission Denied";
inline constexpr char contatcFetchSuccess[] = "Contact Fetch Successfully";
// The list is prose for the user and enforces nothing by itself. If the accepted file types
// change, these eleven extensions have to change with them.
inline constexpr char unSupportedFileFormate[] = "You can upload only .pdf, .xls, .xlsx, .doc, .docx, .txt, .ppt, .zip, .rar, .pptx, .csv files";
inline constexpr char invalidfileUrl[] = "Invalid file URL";
inline constexpr char selectAtleastTwoMembers[] = "Select atleast two members";
inline constexpr char groupMembersValidationMessage[] = "Group members jid list cannot be empty";
inline constexpr char notMemberOfTheGroup[] = "Not a member of the group";
inline constexpr char onlyAdminPerformAction[] = "Only admin can perform this action";
inline constexpr char alreadyAdminMessage[] = "This user Already admin";
inline constexpr char leaveThenDelete[] = "Cannot delete the group before leaving";
// The limit exists here only as words, with no numeric constant beside it, so a new limit means a
// new text as well. As worded, 300 members are still allowed and 301 are not.
inline constexpr char maxMembersInGroup[] = "Maximum members count cannot be greater than 300";
inline constexpr char groupNameEmpty[] = "Group name is empty";
inline constexpr char participantsListEmpty[] = "Participants list is empty";
inline constexpr char minimumTwoParticipants[] = "Minimum two participants are required";
inline constexpr char emptyFileUrl[] = "Cannot send empty file URL";
inline constexpr char invalidMessageId[] = "Invalid Messaged Id";
inline constexpr char emptyCallLogId[] = "Call log id is empty";
inline constexpr char groupNoLongerAvailable[] = "This group is no longer available";
inline constexpr char thisUserIsNoLonger[] = "This user is no longer available";
inline constexpr char fileSizeIsLarge[] = "File size is too large";
inline constexpr char emptyId[] = "Chat Id in FetchMessageListParams can't be empty";
inline constexpr char invalidLimit[] = "Invalid limit in FetchMessageListParams";
inline constexpr char chatHistoryDisabled[] = "Chat history is disabled";
inline constexpr char invalidTime[] = "Invalid time argument passed";
inline constexpr char spaceValidation[] = "User identifier should not contain the whitespaces";
inline constexpr char specialCharacterValidation[] = "User identifier should not contain the special characters";
inline constexpr char identifierEmptyValidation[] = "User identifier is empty, Please pass valid user identifier";
inline constexpr char domainUrlValidation[] = "Domain url is not configured, Please configure domain url via ChatManager.initializeSDK()";
inline constexpr char invalidToJid[] = "toJid should not be current user jid";
inline constexpr char invalidToJidPassed[] = "Invalid toJid, Please get toJid from QorUtils.getJid() by passing user identifier";
inline constexpr char emptyTextMessage[] = "Text message is empty";
inline constexpr char xmppUsernamePasswordValidation[] = "Not registered with Quorvane SDK, Please call QorCore.registerUser() before send message";
inline constexpr char databaseError[] = "Database read or write operation failed";
inline constexpr char fileWriteError[] = "Unable to write data to file";
inline constexpr char noMessageAvailable[] = "No messages available";
inline constexpr char noInternetAvailable[] = "Please check your internet connection";
inline constexpr char noInternetAvailableBackup[] = "Please check your internet connection to initiate backup";
inline constexpr char storageError[] = "iCloud Storage full";
inline constexpr char invalidFileError[] = "Invalid backup file";
inline constexpr char restoreFailed[] = "Restore failed invaild or broken file";
// Ends in a question rather than stating a failure, so a host that displays it needs to offer the
// user a way to answer.
inline constexpr char invalidSession[] = "You have reached the maximum device limit, If you want to continue one of your device will logged out. Do you want to continue?";
inline constexpr char authorization_error[] = "Authorization Error";
inline constexpr char userIdEmpty[] = "currentUserJid or callee jid can't be empty or null";
inline constexpr char sameUserId[] = "currentUserJid and callee jid can't be same";
inline constexpr char serverDetailError[] = "Call server details can't be empty";
inline constexpr char invalidCallLink[] = "Call link is not valid";
inline constexpr char callEnded[] = "Api returned ended status for call";
inline constexpr char maxUsersInCall[] = "Maximum participants already in call";
inline constexpr char serverInternalError[] = "Server didn't give success response code";
inline constexpr char invalidLocationMessage[] = "Location data is not valid";
inline constexpr char invalidContactMessage[] = "Contact data is not valid";
inline constexpr char invalidFileMessage[] = "File data not valid";
inline constexpr char fileNotAvailableInvalidFile[] = "File not available or invalid file";
inline constexpr char fileDosentExist[] = "File does not exist";
inline constexpr char dbReadWriteError[] = "DB readWriteError";
// Easily confused with statusIdEmpty below: that one reads "Status Id is empty", this one
// "statusId is empty". They are different texts to any comparison.
inline constexpr char statusIdIsEmpty[] = "statusId is empty";
inline constexpr char statusTextIsEmpty[] = "statusText is empty";
inline constexpr char statusIdEmpty[] = "Status Id is empty";
// Followed by the status id.
inline constexpr char statusNotFound[] = "Status not found to given ";
// One text for three conditions, so the receiver cannot tell from it whether the jid, the login or
// the domain is what is lacking.
inline constexpr char jidNotSetOrNotLoggedIn[] = "Jid not set or Not logged in or xmpp domain not set";
// The translation service (QorTranslationManager).
inline constexpr char jsonDecodeFailure[] = "Json decode failure";
inline constexpr char unknownError[] = "unknown Error";
inline constexpr char urlRequestFailure[] = "URLRequest failure";
inline constexpr char translationFailed[] = "Translation failed, please check inputs";
// Kept apart from translationFailed, which asks the user to check the inputs; other inputs do not
// help while the service is not configured.
inline constexpr char translationNotConfigured[] = "Translation service is not configured";
// Starting a call and inviting into one (CallManager).
inline constexpr char alreadyOnAnotherCall[] = "You are already on another call";
inline constexpr char notAValidCallToInvite[] = "Can't invite user, not a valid call";
}  // namespace ErrorMessage

// Success texts: the "message" entry of a completion dictionary.
namespace SuccessMessage {
inline constexpr char profileFetch[] = "Profile fetched successfully";
inline constexpr char groupProfileFetch[] = "Group Profile fetched successfully";
inline constexpr char profileUpdate[] = "Profile updated successfully";
// Listed with the success texts, so a message from this group does not prove that a profile came
// with it. Check the data before using it.
inline constexpr char profileNotAvailable[] = "Profile data not available for the given jid";
inline constexpr char groupProfileNotAvailable[] = "Group Profile data not available for the given jid";
inline constexpr char friendsListFetched[] = "Friends list fetched Successfully";
inline constexpr char ContactSyncsuccess[] = "Contact synced Successfully";
inline constexpr char blockedUser[] = "User blocked successfully";
inline constexpr char unblockedUser[] = "User unblocked successfully";
inline constexpr char userIBlocked[] = "Blocked list fetched successfully";
inline constexpr char recentChatList[] = "Recent chat list fetched successfully";
inline constexpr char archivedChatList[] = "Archived chat list fetched successfully";
inline constexpr char clearMessage[] = "Cleared messaage successfully";
inline constexpr char clearCallLog[] = "Clear All Call Logs successfully";
inline constexpr char blockedListFetched[] = "User list that I blocked fetched successfully";
inline constexpr char blockedMeListFetched[] = "User who blocked me list fetched successfully";
inline constexpr char hideLastSeen[] = "Last seen hide successfully";
inline constexpr char getLastSeen[] = "User Lastseen successfully";
inline constexpr char groupCreateSuccess[] = "Group Created successfully";
inline constexpr char success[] = "Success";
// Also the beginning of deleteMessageForEveryone. Compare the whole text; a prefix test cannot
// tell the two kinds of deletion apart.
inline constexpr char deleteMessage[] = "Deleted message successfully";
inline constexpr char addParticipantSuccess[] = "Add Participant successfully";
inline constexpr char adminParticipantRemovedSuccess[] = "Participant removed successfully";
inline constexpr char favouriteSuccessMessage[] = "Favourite the message successfully";
inline constexpr char unFavouriteSuccessMessage[] = "Unfavourite the message successfully";
inline constexpr char removeAllFavouriteSuccess[] = "Remove all the favourite message successfully";
inline constexpr char deleteMessageForEveryone[] = "Deleted message successfully for everyone";
inline constexpr char groupInfoUpdatedSuccess[] = "Group info updated successfully";
inline constexpr char adminUpdateSuccess[] = "Admin updated successfully";
inline constexpr char exitedFromGroupSuccess[] = "Exited from the group successfully";
inline constexpr char groupDeleteSucess[] = "Group deleted successfully";
inline constexpr char getGroupsSuccess[] = "Got groups successfully";
inline constexpr char deleteCallLogsSuccess[] = "CallLogs deleted successfully";
// Differs from deleteCallLogsSuccess by a single "s", in the name as in the text: this is the
// singular.
inline constexpr char deleteCallLogSuccess[] = "CallLog deleted successfully";
inline constexpr char callLogsFetch[] = "CallLogs fetched successfully";
inline constexpr char callLogsUpdate[] = "CallLogs synced successfully";
inline constexpr char typingStatusSuccess[] = "Typing Status Success";
inline constexpr char typingGoneStatusSuccess[] = "Typing Gone Success";
// The text is an identifier, not a sentence like its neighbours, so it suits comparison better
// than display.
inline constexpr char register_update_success[] = "register_update_success";
inline constexpr char result[] = "Result";
inline constexpr char backup_success[] = "Backup file created successfully";
// Contains no number; the count itself has to reach the host some other way than through this
// text.
inline constexpr char backup_count_success[] = "Backup Fetch Count Success";
inline constexpr char backup_message_success[] = "Found Message Backup";
inline constexpr char backup_recent_success[] = "Found Recent Backup";
inline constexpr char latest_profile_updates_fetched[] = "Latest Profile Updates fetched";
inline constexpr char updateSuccess[] = "Update Success";
inline constexpr char deleteSuccess[] = "Delete Success";
inline constexpr char profileUpdateSuccess[] = "Profile Update Success";
inline constexpr char usersListFetched[] = "Data fetched from server successfully";
inline constexpr char messagesFetched[] = "Messages fetched successfully";
// A success text: reaching the end of the list is a normal outcome of paging. A caller can tell it
// from messagesFetched and stop asking for more, whereas ErrorMessage::noMessageAvailable belongs
// to the errors.
inline constexpr char endOfMessageList[] = "End of Message list";
// Worded differently from recentChatList ("Recent chat list fetched successfully"), so a host that
// matches on text has to treat them as two messages.
inline constexpr char recentChatsFetched[] = "RecentChats fetched successfully";
inline constexpr char endOfRecentChatList[] = "End of RecentChat list";
inline constexpr char userInvitedSuccessfully[] = "User invited successfully";
}  // namespace SuccessMessage

}  // namespace QorConstants
}  // namespace quorvane
