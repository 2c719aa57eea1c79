// AddressBookSnapshot: a ready-made AddressBook for hosts that push what they know. The host sets
// the entries and the authorization whenever they change; the library reads the latest ones.
// Every member may be called from any thread. Code: src/contacts/address_book_snapshot.cpp.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "quorvane/address_book.h"

namespace quorvane {

class AddressBookSnapshot : public AddressBook {
 public:
  AddressBookSnapshot() = default;
  AddressBookSnapshot(AddressBookAuthorization status, std::vector<AddressBookEntry> entries);

  void setAuthorizationStatus(AddressBookAuthorization status);
  // No value makes the address book unreadable.
  void setEntries(std::optional<std::vector<AddressBookEntry>> entries);

  AddressBookAuthorization authorizationStatus() override;
  std::optional<std::vector<AddressBookEntry>> readEntries() override;

 private:
  std::mutex mutex_;  // guards the members below
  AddressBookAuthorization status_ = AddressBookAuthorization::notDetermined;
  std::optional<std::vector<AddressBookEntry>> entries_ = std::vector<AddressBookEntry>();
};

}  // namespace quorvane
