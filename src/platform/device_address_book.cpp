/*
 * Holds one process-wide address book behind a mutex. Status and entry requests go through
 * current(), and without a book they answer with a fallback.
 */
#include "platform/device_address_book.h"

#include <mutex>


namespace quorvane::platform {

namespace {

std::mutex bookMutex;  // guards book
std::shared_ptr<AddressBook> book;

}  // namespace

void DeviceAddressBook::install(std::shared_ptr<AddressBook> b) {
  std::lock_guard lock(bookMutex);
  book = std::move(b);
}

std::shared_ptr<AddressBook> DeviceAddressBook::current() {
  std::lock_guard lock(bookMutex);
  return book;
}

AddressBookAuthorization DeviceAddressBook::authorizationStatus() {
  // This copy keeps the book alive through the call even if install() replaces it meanwhile.
  auto b = current();
  return b ? b->authorizationStatus() : AddressBookAuthorization::notDetermined;
}

std::optional<std::vector<AddressBookEntry>> DeviceAddressBook::readEntries() {
  auto b = current();
  if (!b) return std::nullopt;
  return b->readEntries();
}

}  // namespace quorvane::platform
