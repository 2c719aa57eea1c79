// The host program the cold-start benchmark starts (bench/cold_start.cpp): it names its device
// root (argv[1]), runs the chat side's start-up and opens the chat database, then writes one line
// to stdout: the steady clock in nanoseconds at that moment and how many shared objects the
// process has loaded. It touches no media. Built twice from this file: linked with the library
// as a host links it, and linked with only the shared libraries it uses (the baseline).
#include "cold_start_host/ready_line.h"
#include "database/qor_database_controller.h"
#include "quorvane/chat_sdk.h"
#include "quorvane/host.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quorvane::QorHost::setDeviceRoot(argv[1]);
  quorvane::ChatSDK::Builder()
      .setDomainBaseUrl("https://api.example.com/")
      .setAppGroupContainerID("group.com.example.bench")
      .buildAndInitialize();
  if (!quorvane::QorDatabaseController::getDatabaseInstance()) return 3;
  qorbench::writeReadyLine();
  return 0;
}
