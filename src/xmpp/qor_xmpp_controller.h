// QorXmppController: the one door of the facades to the XMPP layer. It holds the shared
// connection manager, the IQ builder and the message-stanza builder (handed to the manager at
// creation), sends one-to-one chat states and hands admin-block pushes to its delegate.
//
// Threads: every operation may be called from any queue. The delegate is held strongly and
// guarded; delegate calls run on the caller's queue.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "xmpp/iq_manager.h"
#include "xmpp/xmpp_connection_manager.h"
#include "xmpp/xmpp_delegates.h"

namespace quorvane {

class XMPPMessageManager;

class QorXmppController {
 public:
  static constexpr const char* TAG = "XMPPController";

  // The process-wide controller on XMPPConnectionManager::shared(), created on first use.
  static QorXmppController& shared();

  // The controller the features talk to: shared(), unless a test installed another one before
  // the features first asked (useForTesting; nullptr goes back to shared()).
  static QorXmppController& current();
  static void useForTesting(QorXmppController* controller);

  // A controller on another manager (tests, tools).
  explicit QorXmppController(XMPPConnectionManager& manager);
  QorXmppController(const QorXmppController&) = delete;
  QorXmppController& operator=(const QorXmppController&) = delete;

  XMPPConnectionManager& chatConnectionManager() const { return *chatConnectionManager_; }
  std::shared_ptr<IQManager> iqManager() const { return iqManager_; }
  // The message-stanza builder.
  std::shared_ptr<XMPPMessageManager> messageManager() const { return messageManager_; }

  // The push-processing delegate (held strongly).
  std::shared_ptr<QorXmppControllerDelegate> delegate() const;
  void setDelegate(std::shared_ptr<QorXmppControllerDelegate> delegate);

  // One-to-one chat state to `toJid`: "composing" for the state "compose", "gone" for any other
  // text. Sent only while the stream is connected and authenticated; a `toJid` that is not a JID
  // (no user part or no domain, white space or a resource-less "@") is dropped and logged.
  void sendChatState(const std::string& toJid, const std::string& state);

  // Reads "user_jid" and "block_status" (texts; "" when absent or not texts) from the push payload
  // (a JSON object text) and returns what the delegate's processAdminBlockPushMessage returns; ""
  // without a delegate.
  std::string handleAdminBlockPush(const std::optional<std::string>& payload);

 private:
  XMPPConnectionManager* chatConnectionManager_;
  std::shared_ptr<IQManager> iqManager_;
  std::shared_ptr<XMPPMessageManager> messageManager_;

  mutable std::mutex mutex_;  // guards delegate_
  std::shared_ptr<QorXmppControllerDelegate> delegate_;
};

}  // namespace quorvane
