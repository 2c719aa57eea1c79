// The opening of one of the library's shared objects that are opened on first use (the media
// codec, its video object, the call media engine, the phone numbers, the Unicode text): each
// exports one plain factory, called with the interface version its caller was built for, that
// gives the object's process-wide instance or null for another version. One ModuleOpening per
// object and process (made with new, never destroyed) keeps what the first opening found; the
// loaders (codec/media_codec_loader.h, rtc/rtc_engine_loader.h, phone/phone_numbers_loader.h,
// text/unicode_library_loader.h) give it their candidates (codec/module_candidates.h).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codec/module_candidates.h"
#include "platform/system_log.h"

namespace quorvane {

template <class Instance>
class ModuleOpening {
 public:
  using Factory = Instance* (*)(int abiVersion);

  // Opens `file` (a path, or a bare name the dynamic loader looks up) and asks its factory
  // `factoryName` for `abiVersion`: the instance, or null and `error` says why (an object that
  // gives nothing is closed again). An object that gave an instance is never closed.
  static Instance* open(const std::string& file, const char* factoryName, int abiVersion, std::string& error) {
    void* handle = nullptr;
    auto factory = reinterpret_cast<Factory>(openModuleSymbol(file, factoryName, &handle, error));
    if (!factory) return nullptr;
    Instance* instance = factory(abiVersion);
    if (!instance) {
      closeModule(handle);
      error = file + ": does not offer interface version " + std::to_string(abiVersion);
    }
    return instance;
  }

  // The instance of the first of `candidates()` that `open` opens with `factoryName` and
  // `abiVersion`, tried on the first call only (once per process, safe from any thread; the
  // candidates are asked for then). Null when none gives one: `failure` and every candidate's
  // reason are then kept in reason() and go once to the system log after `tag` ("#phone").
  Instance* once(const std::function<std::vector<std::string>()>& candidates, const char* factoryName, int abiVersion,
                 std::string_view tag, std::string_view failure) {
    std::call_once(once_, [&] {
      const std::string reasons = openFirstCandidate(candidates(), [&](const std::string& file) {
        std::string error;
        instance_ = open(file, factoryName, abiVersion, error);
        return instance_ ? std::string() : error;
      });
      if (instance_) return;
      reason_ = std::string(failure) + ": " + reasons;
      platform::systemLog(std::string(tag) + " " + reason_);
    });
    return instance_;
  }

  // Why once() gave null, "" when it gave an instance. Written only inside the first once(); read
  // after a once() of the caller's, which the once flag orders.
  const std::string& reason() const { return reason_; }

 private:
  std::once_flag once_;
  Instance* instance_ = nullptr;
  std::string reason_;
};

}  // namespace quorvane
