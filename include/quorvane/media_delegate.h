// How media uploads and downloads report to the messaging engine. Every call arrives on the main
// queue; the media manager holds at most one delegate (strongly) and calls nothing without one.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "quorvane/chat_message.h"

namespace quorvane {

class QorMediaDelegate {
 public:
  virtual ~QorMediaDelegate() = default;
  // percent: 0 to 100, the completed fraction times 100.
  virtual void uploadingProgress(float percent, const std::shared_ptr<ChatMessage>& message) = 0;
  // response: the server's JSON answer to the upload.
  virtual void uploadSucceeded(const std::shared_ptr<ChatMessage>& message,
                               const std::map<std::string, std::any>& response) = 0;
  virtual void uploadWithError(const std::string& error, const std::string& messageId) = 0;
  virtual void downloadingProgress(float percent, const std::shared_ptr<ChatMessage>& message) = 0;
  virtual void downloadSucceeded(const std::shared_ptr<ChatMessage>& message, const std::string& fileLocalPath,
                                 const std::string& fileName) = 0;
  virtual void downloadWithError(const std::string& error, const std::string& messageId, int errorCode) = 0;
};

}  // namespace quorvane
