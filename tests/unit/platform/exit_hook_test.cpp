// An exit handler registered with runAtExitBeforeOpenSsl runs while OpenSSL still works, whether
// OpenSSL is first used after the registration (by the thread the handler is to stop) or was in
// use before; and OpenSSL still works once every exit handler has run, where a thread the handlers
// could not stop in time may still be inside it. After OpenSSL's clean-up no TLS context can be
// made any more, so the handler makes one to tell.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/exit_hook.h"
#include "support/test_support.h"

namespace {
using namespace quorvane;

void sayWhetherOpenSslWorks(const char* when) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  std::printf("%s: %s\n", when, context ? "OpenSSL works" : "OpenSSL cleaned up");
  std::fflush(stdout);
  SSL_CTX_free(context);
}
void sayInTheHook() { sayWhetherOpenSslWorks("hook"); }

// Run by the dynamic loader's finalisation, after every exit handler, OpenSSL's included.
[[gnu::destructor]] void sayAtTheEnd() {
  if (std::getenv("QOR_EXIT_HOOK_CHILD")) sayWhetherOpenSslWorks("end");
}

TEST(ExitHookChild, RegistersAndExits) {
  const char* which = std::getenv("QOR_EXIT_HOOK_CHILD");
  if (!which) GTEST_SKIP() << "runs as a child process of the next test";
  const auto useOpenSsl = [] { SSL_CTX_free(SSL_CTX_new(TLS_client_method())); };
  if (std::string(which) == "usedBefore") useOpenSsl();
  platform::runAtExitBeforeOpenSsl(&sayInTheHook);
  if (std::string(which) == "usedAfter") useOpenSsl();  // as the thread the hook will stop does
  std::exit(0);
}

TEST(ExitHook, RunsBeforeOpenSslIsCleanedUpAndOpenSslOutlivesEveryHandler) {
  for (const std::string which : {"usedAfter", "usedBefore"}) {
    SCOPED_TRACE(which);
    qortest::TempDir dir;
    const auto log = dir / "child.log";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    qortest::ChildProcess child({self, "--gtest_filter=ExitHookChild.*"}, log, std::nullopt,
                                {{"QOR_EXIT_HOOK_CHILD", which}});
    ASSERT_TRUE(qortest::waitUntil([&] { return !child.running(); }, std::chrono::seconds(60)))
        << qortest::readFileBytes(log);
    const int status = child.stop();
    const std::string output = qortest::readFileBytes(log);
    EXPECT_NE(output.find("hook: OpenSSL works"), std::string::npos) << output;
    EXPECT_NE(output.find("end: OpenSSL works"), std::string::npos) << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << output;
  }
}

}  // namespace
