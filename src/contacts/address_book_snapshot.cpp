/*
 * Keeps a permission state and an entry list in memory, both guarded by one mutex. Reads return
 * copies, so a list already handed out does not change when the entries are set again.
 */
#include "quorvane/address_book_snapshot.h"

namespace quorvane {

AddressBookSnapshot::AddressBookSnapshot(AddressBookAuthorization status, std::vector<AddressBookEntry> entries)
    : status_(status), entries_(std::move(entries)) {}

void AddressBookSnapshot::setAuthorizationStatus(AddressBookAuthorization status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void AddressBookSnapshot::setEntries(std::optional<std::vector<AddressBookEntry>> entries) {
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
}

AddressBookAuthorization AddressBookSnapshot::authorizationStatus() {
  std::lock_guard lock(mutex_);
  return status_;
}

// No value, as given to setEntries, stays distinct from an empty list.
std::optional<std::vector<AddressBookEntry>> AddressBookSnapshot::readEntries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace quorvane
