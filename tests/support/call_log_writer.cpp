// A second process saving call logs, as the host's notification extension does, into the call-log
// database of the application group under the same device root: saves 0 .. saves-1 of
// qortest::saveMarkedCallLog (support/call_log_saves.h), state "MissedCall". Then it prints
// "saved <failed writes>", waits for a line on standard input, prints "list <call id> <start time>
// <first participant>" for each getAllCallLogs() record, and exits 0.
//
//   qor_call_log_writer <device root> <group id> <saves> <ids> <base>
#include <cstdio>
#include <iostream>
#include <string>

#include "calls/system/call_database_controller.h"
#include "database/database_paths.h"
#include "platform/locations.h"
#include "quorvane/call_log_manager.h"
#include "quorvane/qor_constants.h"
#include "support/call_log_saves.h"

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <device root> <group id> <saves> <ids> <base>\n", argv[0]);
    return 2;
  }
  platform::Locations::setDeviceRoot(argv[1]);
  QorConstants::setSuiteName(argv[2]);
  const long saves = std::stol(argv[3]), ids = std::stol(argv[4]);
  const double base = std::stod(argv[5]);
  long failed = 0;
  qortest::countDatabaseFailures(failed);
  for (long k = 0; k < saves; ++k) qortest::saveMarkedCallLog(k, ids, base, "extension@chat.example", "MissedCall");
  std::printf("saved %ld\n", failed);
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  for (const auto& log : CallLogManager::getAllCallLogs()) {
    std::printf("list %s %.0f %s\n", log.callLogId().c_str(), log.callAttendedTime,
                log.userList.empty() ? "" : log.userList.front().c_str());
  }
  database::setDbLogObserverForTesting(nullptr);
  database::closeThreadConnections();
  return 0;
}
