// Opens the Unicode text object (text/unicode_library.h) the first time a text needs it: the
// shared object is looked for where QorHost::setUnicodeLibraryPath documents (as the media codec
// is, codec/module_candidates.h), opened with dlopen, and asked for its instance through its
// factory (codec/module_opening.h). It is never closed once it has given one.
#pragma once

#include <string>
#include <vector>

#include "text/unicode_library.h"

namespace quorvane {

class UnicodeLibraryLoader {
 public:
  // The Unicode operations, opened on the first call (once per process, safe from any thread);
  // null when the object could not be opened. The reason goes once to the system log (QorLog's
  // sink) and is kept in failureReason().
  static const UnicodeLibrary* shared();
  // Why shared() gives null; "" when it gives the operations. Opens the object when not tried yet.
  static std::string failureReason();

  struct Opened {
    const UnicodeLibrary* library = nullptr;
    std::string error;  // why library is null
  };
  // Opens one candidate (a path, or a bare file name that the dynamic loader looks up) and asks
  // its factory for `abiVersion`. An object that gives nothing is closed again.
  static Opened open(const std::string& file, int abiVersion = kUnicodeLibraryAbiVersion);
  // The candidates shared() tries, in order (codec/module_candidates.h).
  static std::vector<std::string> candidates();
};

}  // namespace quorvane
