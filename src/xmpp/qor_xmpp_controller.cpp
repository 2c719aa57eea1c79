/*
 * Ties a connection manager to its IQ and message builders and gives features one access point to
 * them. Construction hands both builders to the manager and then installs the inbound router with
 * the same objects, so sending and receiving share them. Chat states leave through the manager as
 * message stanzas; admin block pushes go the other way, from a JSON payload to the delegate. The
 * mutex covers the delegate pointer alone.
 */
#include "xmpp/qor_xmpp_controller.h"

#include <atomic>

#include "core/jid_rules.h"
#include "platform/debug_print.h"
#include "model/json_fields.h"
#include "model/json_object_text.h"
#include "quorvane/qor_encryption.h"
#include "xmpp/xmpp_inbound_router.h"
#include "xmpp/xmpp_message_manager.h"

namespace quorvane {

namespace {
constexpr const char* kChatStatesNs = "http://jabber.org/protocol/chatstates";
}  // namespace

QorXmppController& QorXmppController::shared() {
  // Allocated once and not deleted, so callers still running during static destruction keep a
  // valid controller.
  static QorXmppController* controller = new QorXmppController(XMPPConnectionManager::shared());
  return *controller;
}

namespace {
std::atomic<QorXmppController*> testController{nullptr};
}  // namespace

QorXmppController& QorXmppController::current() {
  // The test controller is not owned here: it must outlive its use, or be reset with nullptr
  // first.
  if (auto* c = testController.load()) return *c;
  return shared();
}

void QorXmppController::useForTesting(QorXmppController* controller) { testController.store(controller); }

QorXmppController::QorXmppController(XMPPConnectionManager& manager)
    : chatConnectionManager_(&manager),
      iqManager_(std::make_shared<IQManager>()),
      messageManager_(std::make_shared<XMPPMessageManager>()) {
  chatConnectionManager_->setIqManager(iqManager_);
  chatConnectionManager_->setMessageManager(messageManager_);
  // Inbound messages and IQ results are read and routed to the delegates from here on.
  XmppInboundRouter::install(*chatConnectionManager_, iqManager_, messageManager_);
}

std::shared_ptr<QorXmppControllerDelegate> QorXmppController::delegate() const {
  std::lock_guard lock(mutex_);
  // Returning a copy keeps the delegate alive after the lock is released, so its calls run without
  // the mutex and may call setDelegate without deadlocking.
  return delegate_;
}

void QorXmppController::setDelegate(std::shared_ptr<QorXmppControllerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void QorXmppController::sendChatState(const std::string& toJid, const std::string& state) {
  if (!jid_rules::looksLikeJid(toJid)) {
    qorPrint(std::string(" #xmpp #chatstate dropped: not a JID : ") + toJid);
    return;
  }
  XmlElement message("message");
  message.setAttribute("type", "chat").setAttribute("to", toJid);
  message.addChild(XmlElement(state == "compose" ? "composing" : "gone", kChatStatesNs));
  chatConnectionManager_->sendMessageToXMPPServer(message);
}

std::string QorXmppController::handleAdminBlockPush(const std::optional<std::string>& payload) {
  std::string userJid;
  std::string blockStatus;
  if (payload) {
    if (const auto json = model::parseJsonObject(*payload)) {
      if (auto it = json->find("user_jid"); it != json->end() && it->is_string()) userJid = it->get<std::string>();
      if (auto it = json->find("block_status"); it != json->end() && it->is_string())
        blockStatus = it->get<std::string>();
    } else {
      qorPrint(" #xmpp admin block push: payload is not a JSON object");
    }
  }
  // A missing or malformed payload still reaches the delegate, with both texts empty.
  auto d = delegate();
  return d ? d->processAdminBlockPushMessage(userJid, blockStatus) : std::string();
}

}  // namespace quorvane
