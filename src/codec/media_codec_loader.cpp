#include "codec/media_codec_loader.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "codec/module_opening.h"
#include "platform/dispatch.h"
#include "platform/exit_hook.h"
#include "platform/module_location.h"

#ifndef QOR_MEDIA_CODEC_INSTALL_DIR
#define QOR_MEDIA_CODEC_INSTALL_DIR ""
#endif
#ifndef QOR_IMAGE_LIBRARY_PREFIX
#define QOR_IMAGE_LIBRARY_PREFIX "/usr"
#endif

namespace quorvane {
namespace {

// The image library, the first time it starts, looks for its installation prefix and writes it
// into the environment ("VIPSHOME") unless the environment has it already. It starts on the
// codec's background queue, and a write to the environment there races every other thread's
// reads of it (a reader walks an array that the writer may free: a crash in getenv). So the
// variable is set while this library is loaded, before the host's threads run, to the prefix the
// image library was built with (what its own search finds); a value already there is kept.
[[gnu::constructor]] void presetImageLibraryPrefix() { ::setenv("VIPSHOME", QOR_IMAGE_LIBRARY_PREFIX, 0); }

static_assert(std::is_same_v<ModuleOpening<MediaCodec>::Factory, MediaCodecFactory>);

ModuleOpening<MediaCodec>& mediaCodecOpening() {
  static auto* s = new ModuleOpening<MediaCodec>();
  return *s;
}

// The opening started by openInBackground(), while its block runs.
struct BackgroundOpening {
  std::mutex mutex;
  std::condition_variable finished;
  bool exiting = false;  // guarded by mutex: the process exits, the opening must not start
  bool running = false;  // guarded by mutex
  pthread_t thread{};    // guarded by mutex; the queue's thread while running
  std::atomic<bool> mayRun{false};  // set before the block is queued, cleared when it has finished
};

BackgroundOpening& backgroundOpening() {
  static auto* b = new BackgroundOpening();
  return *b;
}

// A caller about to wait for the opening makes its thread run at the normal class: an idle
// thread gets no CPU while anything else runs, the waiter included.
void raiseBackgroundOpening(BackgroundOpening& b) {
  std::lock_guard lock(b.mutex);
  if (!b.running || pthread_equal(b.thread, pthread_self())) return;
  sched_param normal{};
  pthread_setschedparam(b.thread, SCHED_OTHER, &normal);
}

void finishBackgroundOpeningAtExit() {
  BackgroundOpening& b = backgroundOpening();
  raiseBackgroundOpening(b);
  std::unique_lock lock(b.mutex);
  b.exiting = true;
  // Bounded: an opening that hangs must not keep the process from ending.
  b.finished.wait_for(lock, std::chrono::seconds(10), [&b] { return !b.running; });
}

}  // namespace

MediaCodecLoader::Opened MediaCodecLoader::open(const std::string& file, int abiVersion) {
  Opened opened;
  opened.codec = ModuleOpening<MediaCodec>::open(file, kMediaCodecFactoryName, abiVersion, opened.error);
  return opened;
}

std::vector<std::string> MediaCodecLoader::candidates() {
  return moduleCandidates(kMediaCodecFileName, platform::ModuleLocation::take(platform::LibraryModule::mediaCodec),
                          QOR_MEDIA_CODEC_INSTALL_DIR);
}

const MediaCodec* MediaCodecLoader::shared() {
  if (BackgroundOpening& b = backgroundOpening(); b.mayRun.load(std::memory_order_acquire)) raiseBackgroundOpening(b);
  return mediaCodecOpening().once(candidates, kMediaCodecFactoryName, kMediaCodecAbiVersion, "#media",
                                  "the media codec cannot be opened, pictures and video are unavailable");
}

void MediaCodecLoader::openInBackground(std::chrono::milliseconds delay) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  BackgroundOpening& b = backgroundOpening();
  b.mayRun.store(true, std::memory_order_release);
  platform::runAtExitBeforeOpenSsl(finishBackgroundOpeningAtExit);
  platform::DispatchQueue::serial(kMediaCodecOpenQueue).asyncAfter(delay, [&b] {
    {
      std::lock_guard lock(b.mutex);
      if (b.exiting) return;
      // Under the lock, so a caller that raises the thread cannot be undone by this. The queue's
      // thread does nothing else.
      sched_param idle{};
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
      b.thread = pthread_self();
      b.running = true;
    }
    // A blank picture starts the image library too (its first use costs as much as the loading).
    if (const MediaCodec* codec = shared()) codec->blankPicture(1, 1);
    {
      std::lock_guard lock(b.mutex);
      b.running = false;
    }
    b.mayRun.store(false, std::memory_order_release);
    b.finished.notify_all();
  });
}

std::string MediaCodecLoader::failureReason() {
  shared();
  return mediaCodecOpening().reason();
}

}  // namespace quorvane
