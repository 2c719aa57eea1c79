// Waiting for the call media engine's completions (rtc/rtc_engine.h) on the calling thread, for the
// engine's tests and benchmark:
//
//   auto offer = qortest::waitForDescription([&](RtcSdpCompletion c) { pc->offer({}, c); }, error);
//   EXPECT_EQ(qortest::waitForResult([&](RtcResultCompletion c) { pc->setLocalDescription(*offer, c); }), "");
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "rtc/rtc_engine.h"

namespace qortest {

// The result a completion was given ("" when it worked), or "timed out" after 60 s (a process's first
// description loads the encoders' plugins, slow under the sanitizers on a loaded machine).
inline std::string waitForResult(const std::function<void(quorvane::RtcResultCompletion)>& call) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<std::string> result;
  call([&](std::string error) {
    std::lock_guard lock(m);
    result = std::move(error);
    cv.notify_all();
  });
  std::unique_lock lock(m);
  if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return result.has_value(); })) return "timed out";
  return *result;
}

// The description a completion was given; `error` says why there is none ("timed out" after 60 s).
inline std::optional<quorvane::RtcSessionDescription> waitForDescription(
    const std::function<void(quorvane::RtcSdpCompletion)>& call, std::string& error) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<quorvane::RtcSessionDescription> made;
  call([&](std::optional<quorvane::RtcSessionDescription> d, std::string e) {
    std::lock_guard lock(m);
    made = std::move(d);
    error = std::move(e);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) error = "timed out";
  return made;
}

}  // namespace qortest
