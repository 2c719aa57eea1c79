// Opens the media codec (codec/media_codec.h) on first use: the shared object is looked for where
// QorHost::setMediaCodecPath documents, opened with dlopen, and asked for the codec through its
// factory. It is never closed once it has given a codec. Nothing opens it ahead of need: the image
// library brings about a hundred shared objects (ICU, a second libcurl with GnuTLS through its XML
// and FITS readers), which a process that handles no picture should not carry.
#pragma once

#include <string>
#include <vector>

#include "codec/media_codec.h"

namespace quorvane {

class MediaCodecLoader {
 public:
  // The codec, opened on the first call (once per process, safe from any thread); null when it
  // could not be opened. The reason goes once to the system log (QorLog's sink) and is kept in
  // failureReason().
  static const MediaCodec* shared();
  // Why shared() gives null; "" when it gives a codec. Opens the codec when not tried yet.
  static std::string failureReason();

  struct Opened {
    const MediaCodec* codec = nullptr;
    std::string error;  // why codec is null
  };
  // Opens one candidate: a path, or a bare file name that the dynamic loader looks up. Asks the
  // factory for `abiVersion` (the caller's own unless a test says otherwise). An object that
  // gives no codec is closed again.
  static Opened open(const std::string& file, int abiVersion = kMediaCodecAbiVersion);

  // The candidates shared() tries, in order: the host's file alone when it set one; else the file
  // in each folder the dynamic loader searches for the program (LD_LIBRARY_PATH, the program's
  // run path, the system's folders), the bare file name (the loader's cache), the configured
  // library folder, the program's folder.
  static std::vector<std::string> candidates();
};

}  // namespace quorvane
