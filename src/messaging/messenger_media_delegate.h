// MessengerMediaDelegate: the media manager's delegate that the shared QorMessenger registers when
// it is made; each callback goes to the QorMessenger method of the same name.
#pragma once

#include "quorvane/media_delegate.h"

namespace quorvane {

class MessengerMediaDelegate : public QorMediaDelegate {
 public:
  void uploadingProgress(float percent, const std::shared_ptr<ChatMessage>& message) override;
  void uploadSucceeded(const std::shared_ptr<ChatMessage>& message,
                       const std::map<std::string, std::any>& response) override;
  void uploadWithError(const std::string& error, const std::string& messageId) override;
  void downloadingProgress(float percent, const std::shared_ptr<ChatMessage>& message) override;
  void downloadSucceeded(const std::shared_ptr<ChatMessage>& message, const std::string& fileLocalPath,
                         const std::string& fileName) override;
  void downloadWithError(const std::string& error, const std::string& messageId, int errorCode) override;
};

}  // namespace quorvane
