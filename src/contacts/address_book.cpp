/*
 * Answers the address book's permission state by asking one process-wide callback; until a
 * callback is set, or after an empty one, the answer is notDetermined.
 */
#include "quorvane/address_book.h"

#include <mutex>

namespace quorvane {

namespace {

std::mutex providerMutex;  // guards provider
std::function<AddressBookAuthorization()> provider;

}  // namespace

void AddressBook::setAuthorizationProvider(std::function<AddressBookAuthorization()> p) {
  std::lock_guard lock(providerMutex);
  provider = std::move(p);
}

AddressBookAuthorization AddressBook::authorizationStatus() {
  std::function<AddressBookAuthorization()> current;
  {
    // Copied under the lock, called outside it: a provider may itself call
    // setAuthorizationProvider without deadlock.
    std::lock_guard lock(providerMutex);
    current = provider;
  }
  return current ? current() : AddressBookAuthorization::notDetermined;
}

}  // namespace quorvane
