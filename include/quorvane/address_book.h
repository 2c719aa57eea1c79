// AddressBook: what the library knows of the device address book. So far only its authorization:
// the host, which owns the platform's address-book permission, reports it through a provider.
// Without a provider the status is notDetermined. Code: src/contacts/address_book.cpp.
//
// Threads: any; the provider is called on the thread that asks, with no lock held.
#pragma once

#include <functional>

namespace quorvane {

enum class AddressBookAuthorization { notDetermined, restricted, denied, authorized };

class AddressBook {
 public:
  AddressBook() = delete;

  static void setAuthorizationProvider(std::function<AddressBookAuthorization()> provider);
  static AddressBookAuthorization authorizationStatus();
};

}  // namespace quorvane
