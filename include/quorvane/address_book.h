// The device address book, as the host hands it to the library. The library has no address book
// of its own: the host, which owns the platform's contacts permission and store, implements
// AddressBook and installs it with QorHost::setAddressBook. Without one the authorization is
// notDetermined and nothing can be read. Hosts that push their entries use AddressBookSnapshot
// (quorvane/address_book_snapshot.h).
//
// Threads: the library calls the installed book from its background queues (never the main
// queue), with no lock of its own held; an implementation must be callable from any thread.
// Installed book: src/platform/device_address_book.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// The contacts permission. Only denied and authorized are told apart by the library; every
// other status counts as "neither".
enum class AddressBookAuthorization { notDetermined, restricted, denied, authorized, limited };

// One phone number of an entry: the number as the address book holds it, and the region code the
// platform gives it ("us", "GB": any case; "" when unknown).
struct AddressBookPhoneNumber {
  std::string digits;
  std::string countryCode;
};

// One contact of the address book: the full name as the platform's name formatter gives it (no
// value when it gives none: the library sends "User"; an empty text: the entry is left out), and
// its phone numbers in order.
struct AddressBookEntry {
  std::optional<std::string> fullName;
  std::vector<AddressBookPhoneNumber> phoneNumbers;
};

// Implemented by the host.
class AddressBook {
 public:
  virtual ~AddressBook() = default;
  // The current contacts permission.
  virtual AddressBookAuthorization authorizationStatus() = 0;
  // Every entry of every container, in order; no value when the address book cannot be read.
  virtual std::optional<std::vector<AddressBookEntry>> readEntries() = 0;
};

}  // namespace quorvane
