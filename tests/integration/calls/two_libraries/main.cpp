// The two-library call tests: the process enters its private network before anything starts a
// thread; the call peers and the local back end it starts live there.
#include <gtest/gtest.h>

#include "support/private_network.h"

// The full allocation stacks (OpenSSL is built without frame pointers), so that the suppression
// of GStreamer's DTLS state (tests/support/test_support.cpp) can see where it comes from.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char** argv) {
  qortest::enterPrivateNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
