// A second process writing the chat database, as the host's notification extension does: it
// stores received text messages "x0", "x1", ... in chat `chatJid`, one write each, without pause,
// until SIGTERM; then prints how many it stored and exits 0.
//
//   qor_extension_writer <device root> <database file> <chat JID>
#include <csignal>
#include <cstdio>
#include <string>

#include "database/qor_database_controller.h"
#include "database/sqlite_connection.h"
#include "database/stored_rows.h"
#include "quorvane/qor_constants.h"
#include "platform/locations.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
}

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <device root> <database file> <chat JID>\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, [](int) { stopRequested = 1; });
  // The settings (the signed-in user) are the app's, read from the shared device root; this
  // process changes none of them.
  platform::Locations::setDeviceRoot(argv[1]);
  QorConstants::setSuiteName("");
  QorDatabaseController::shared().setFileLocationForTesting(std::string(argv[2]));
  auto db = QorDatabaseController::getDatabaseInstance();
  if (!db) return 3;
  const std::string chat = argv[3];
  long stored = 0;
  while (!stopRequested) {
    Message m;
    m.messageID = "x" + std::to_string(stored);
    m.chatUserJid = chat;
    m.senderJid = chat;
    m.isOutgoing = false;
    m.textContent = "from the extension " + std::to_string(stored);
    m.msgStatus = 5;
    db->writeData([&] { db->add(m); });
    if (db->object<Message>(*m.messageID)) ++stored;  // else (busy) the same message again
  }
  db.reset();
  database::closeThreadConnections();
  std::printf("stored %ld\n", stored);
  return 0;
}
