/*
 * Finds and opens the Unicode text object through ModuleOpening. One process-wide opening serves
 * shared() and failureReason(), while open() tries a single file and leaves that opening alone.
 */
#include "text/unicode_library_loader.h"

#include <type_traits>

#include "codec/module_opening.h"
#include "platform/module_location.h"

#ifndef QOR_UNICODE_LIBRARY_INSTALL_DIR
#define QOR_UNICODE_LIBRARY_INSTALL_DIR ""
#endif

namespace quorvane {
namespace {

// Both declarations of the factory's signature must stay one type; changing only one stops the
// build.
static_assert(std::is_same_v<ModuleOpening<const UnicodeLibrary>::Factory, UnicodeLibraryFactory>);

ModuleOpening<const UnicodeLibrary>& unicodeLibraryOpening() {
  // Never deleted, so it can still be asked while static objects are destroyed at exit.
  static auto* s = new ModuleOpening<const UnicodeLibrary>();
  return *s;
}

}  // namespace

UnicodeLibraryLoader::Opened UnicodeLibraryLoader::open(const std::string& file, int abiVersion) {
  Opened opened;
  opened.library = ModuleOpening<const UnicodeLibrary>::open(file, kUnicodeLibraryFactoryName, abiVersion, opened.error);
  return opened;
}

std::vector<std::string> UnicodeLibraryLoader::candidates() {
  return moduleCandidates(kUnicodeLibraryFileName,
                          platform::ModuleLocation::take(platform::LibraryModule::unicodeLibrary),
                          QOR_UNICODE_LIBRARY_INSTALL_DIR);
}

const UnicodeLibrary* UnicodeLibraryLoader::shared() {
  return unicodeLibraryOpening().once(
      candidates, kUnicodeLibraryFactoryName, kUnicodeLibraryAbiVersion, "#text",
      "the Unicode text object cannot be opened, non-ASCII text is handled by code points only");
}

std::string UnicodeLibraryLoader::failureReason() {
  // The attempt has to come first; before it there is no outcome to explain.
  shared();
  return unicodeLibraryOpening().reason();
}

}  // namespace quorvane
