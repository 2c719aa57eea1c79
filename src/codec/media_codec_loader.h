// Opens the media codec (codec/media_codec.h) on first use: the shared object is looked for where
// QorHost::setMediaCodecPath documents, opened with dlopen, and asked for the codec through its
// factory. It is never closed once it has given a codec.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "codec/media_codec.h"

namespace quorvane {

// The queue of the codec's background opening (openInBackground).
inline constexpr char kMediaCodecOpenQueue[] = "mediaCodecOpenQueue";

class MediaCodecLoader {
 public:
  // The codec, opened on the first call (once per process, safe from any thread); null when it
  // could not be opened. The reason goes once to the system log (QorLog's sink) and is kept in
  // failureReason().
  static const MediaCodec* shared();
  // Why shared() gives null; "" when it gives a codec. Opens the codec when not tried yet.
  static std::string failureReason();
  // Starts shared() after `delay` on a queue of its own ("mediaCodecOpenQueue") whose thread runs
  // at the idle scheduling class, and has the codec make a blank picture (which starts its image
  // library), so the codec is opened with CPU the process leaves unused and the first picture
  // finds it ready. A shared() that comes while it runs raises that thread to
  // the normal class and waits for it (the one opening); the process's exit waits for it too, or
  // keeps it from starting. The delay lets a process that exits soon after its start-up end
  // without loading the codec. Returns at once; only the first call starts anything.
  static void openInBackground(std::chrono::milliseconds delay = std::chrono::seconds(1));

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
