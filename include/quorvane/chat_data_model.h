// A chat exported for an e-mail: the subject, the mail text and the files to attach (the media
// files of the chat, then the text file of the conversation).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane {

struct ChatDataModel {
  std::string subject;
  std::string messageContent;
  std::vector<std::filesystem::path> mediaAttachmentsUrl;
};

}  // namespace quorvane
