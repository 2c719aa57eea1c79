// A signed-in user under a fresh device root, the tests' login key material, and the cipher the
// server enciphers its answers with.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "account/server_config_answer.h"
#include "core/base64.h"
#include "core/login_key.h"
#include "quorvane/qor_defaults.h"
#include "quorvane/qor_encryption.h"
#include "support/signed_in_user.h"
#include "support/test_support.h"

namespace accounttest {

inline constexpr char kKeyMaterial[] = "test-key-material";

class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    user.emplace(dir.path());
    quorvane::setLoginKeyMaterial(kKeyMaterial);
  }
  void TearDown() override {
    quorvane::setLoginKeyMaterial("");
    user.reset();
  }

  // Base64 of the text enciphered as the server enciphers answers.
  static std::string sealAnswer(const std::string& plain) {
    const std::string m = kKeyMaterial;
    const auto key = quorvane::QorEncryption::sha256(m + m + m);
    const auto cipher = quorvane::QorEncryption::make(*key, quorvane::account::kAnswerIv);
    return quorvane::b64::encode(*cipher->encrypt(plain));
  }

  qortest::TempDir dir;
  std::optional<qortest::SignedInUser> user;
};

}  // namespace accounttest
