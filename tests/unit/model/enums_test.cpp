/*
 * Checks how the message enums convert to and from their raw values: fromRaw gives an optional
 * that is empty for an unknown value, toRaw goes back, and description gives a name that can
 * differ from the raw value. It also covers the predicates that group message types and the
 * mapping from delivery to message status. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include "quorvane/message_enums.h"

using namespace quorvane;

TEST(MessageEnums, TextRawValuesMatchExactly) {
  struct Case {
    std::optional<MessageType> got;
    std::optional<MessageType> want;
  };
  // Matching is exact, with no trimming or case folding. MessageType::document has the raw text
  // "file", so its own name "document" gives nullopt.
  const Case cases[] = {
      {fromRaw<MessageType>("file"), MessageType::document},
      {fromRaw<MessageType>("document"), std::nullopt},
      {fromRaw<MessageType>("Text"), std::nullopt},
      {fromRaw<MessageType>(" text"), std::nullopt},
      {fromRaw<MessageType>("audioRecorded"), MessageType::audioRecorded},
      {fromRaw<MessageType>(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(toRaw(MessageType::document), "file");
  EXPECT_EQ(description(MessageType::document), "file");
  // A type whose raw text does not read back gives nullopt, which is unequal to t and fails here.
  for (auto t : kMessageTypeAllCases) EXPECT_EQ(fromRaw<MessageType>(toRaw(t)), t);
  EXPECT_EQ(kMessageTypeAllCases.front(), MessageType::text);
  EXPECT_EQ(kMessageTypeAllCases.back(), MessageType::notification);
}

TEST(MessageEnums, MediaPredicates) {
  EXPECT_TRUE(isMediaMessage(MessageType::document));
  EXPECT_TRUE(isMediaMessage(MessageType::audio));
  // A recorded audio message is a type of its own and does not count as media, although plain
  // audio does.
  EXPECT_FALSE(isMediaMessage(MessageType::audioRecorded));
  EXPECT_FALSE(isMediaMessage(MessageType::text));
  EXPECT_TRUE(isLocationMessage(MessageType::location));
  EXPECT_FALSE(isLocationMessage(MessageType::contact));
  EXPECT_TRUE(isContactMessage(MessageType::contact));
}

TEST(MessageEnums, ChatTypeRawIsLowerCaseDescriptionIsNot) {
  // The raw text is all lower case while description keeps the capital, so a description cannot be
  // fed back to fromRaw.
  EXPECT_EQ(fromRaw<ChatType>("singleChat"), std::nullopt);
  EXPECT_EQ(fromRaw<ChatType>("singlechat"), ChatType::singleChat);
  EXPECT_EQ(toRaw(ChatType::groupChat), "groupchat");
  EXPECT_EQ(description(ChatType::singleChat), "singleChat");
  EXPECT_EQ(description(ChatType::groupChat), "groupChat");
}

TEST(MessageEnums, SmallTextEnums) {
  EXPECT_EQ(fromRaw<AudioStatus>("stopped"), std::nullopt);
  // The accepted text has one p; the usual spelling reads as nullopt.
  EXPECT_EQ(fromRaw<AudioStatus>("stoped"), AudioStatus::stoped);
  EXPECT_EQ(fromRaw<AudioType>("voice"), std::nullopt);
  EXPECT_EQ(fromRaw<AudioType>("recording"), AudioType::recording);
  EXPECT_EQ(fromRaw<NotificationStatus>("0"), std::nullopt);
  EXPECT_EQ(fromRaw<NotificationStatus>("5"), NotificationStatus::makeAdmin);
  // The raw value carries the dot and the description does not.
  EXPECT_EQ(toRaw(MessageExtension::audio), ".aac");
  EXPECT_EQ(description(MessageExtension::audio), "aac");
  EXPECT_EQ(fromRaw<FileType>("pptx"), FileType::pptx);
  EXPECT_EQ(fromRaw<ContactType>("deleted"), ContactType::deleted);
}

TEST(MessageEnums, IntegerRawValues) {
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(toRaw(*fromRaw<MessageStatus>(i)), i);
  EXPECT_EQ(fromRaw<MessageStatus>(7), std::nullopt);
  EXPECT_EQ(description(MessageStatus::failed), "failed");
  EXPECT_EQ(fromRaw<MessageStatus>(-1), std::nullopt);
  EXPECT_EQ(description(MessageStatus::acknowledge), "acknowledge");
  // An out-of-range integer that reached the enum from the host still has a description.
  EXPECT_EQ(description(static_cast<MessageStatus>(42)), "unknown");

  // Upload and download statuses share one integer range without overlap: 0 to 3 and 8 are
  // uploads, 4 to 7 and 9 downloads. The loop also tries -1 and 10, which belong to neither.
  const int uploads[] = {0, 1, 2, 3, 8};
  for (int i = -1; i <= 10; ++i) {
    const bool isUpload = std::find(std::begin(uploads), std::end(uploads), i) != std::end(uploads);
    EXPECT_EQ(fromRaw<MediaUploadStatus>(i).has_value(), isUpload) << i;
    const bool isDownload = i == 4 || i == 5 || i == 6 || i == 7 || i == 9;
    EXPECT_EQ(fromRaw<MediaDownloadStatus>(i).has_value(), isDownload) << i;
  }
  EXPECT_EQ(fromRaw<MediaUploadStatus>(8), MediaUploadStatus::failed);
  EXPECT_EQ(fromRaw<MediaDownloadStatus>(9), MediaDownloadStatus::failed);
  EXPECT_EQ(description(MediaDownloadStatus::not_downloaded), "not_downloaded");

  EXPECT_EQ(fromRaw<MessageNotificationStatus>(0), MessageNotificationStatus::none);
  EXPECT_EQ(fromRaw<MessageNotificationStatus>(6), std::nullopt);
  EXPECT_EQ(fromRaw<MessageNotificationStatus>(-1), std::nullopt);
  EXPECT_EQ(description(TypingStatus::composing), "composing");
}

TEST(MessageEnums, DeliveryStatusMapsToMessageStatus) {
  EXPECT_EQ(fromRaw<DeliveryStatus>(3), std::nullopt);
  EXPECT_EQ(fromRaw<DeliveryStatus>(4), DeliveryStatus::deleted);
  // Deleted is a valid delivery status, raw value 4, but has no message status to map to.
  EXPECT_EQ(inMessageStatus(DeliveryStatus::deleted), std::nullopt);
  EXPECT_EQ(inMessageStatus(*fromRaw<DeliveryStatus>(0)), MessageStatus::acknowledge);
  EXPECT_EQ(inMessageStatus(DeliveryStatus::delivered), MessageStatus::delivered);
  EXPECT_EQ(inMessageStatus(DeliveryStatus::seen), MessageStatus::seen);
}
