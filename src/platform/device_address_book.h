// The address book the host installed (QorHost::setAddressBook), for the library's readers.
// Guarded: install and read from any thread. The book itself is called with no lock held.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "quorvane/address_book.h"

namespace quorvane::platform {

class DeviceAddressBook {
 public:
  DeviceAddressBook() = delete;

  static void install(std::shared_ptr<AddressBook> book);
  static std::shared_ptr<AddressBook> current();
  // The installed book's status; notDetermined without one.
  static AddressBookAuthorization authorizationStatus();
  // The installed book's entries; no value without one or when it cannot be read.
  static std::optional<std::vector<AddressBookEntry>> readEntries();
};

}  // namespace quorvane::platform
