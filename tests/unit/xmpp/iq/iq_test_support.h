// Shared set-up of the IQ builder and parser tests: a temporary device root with the settings the
// IQs read, and the fixture files of the server's answers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/locations.h"
#include "support/signed_in_user.h"
#include "support/test_support.h"
#include "xmpp/iq_manager.h"
#include "xmpp/xml_element.h"

namespace quorvane::iqtest {

inline constexpr const char* kDomain = qortest::kTestDomain;
inline constexpr const char* kMyJid = qortest::kTestMyJid;
inline constexpr const char* kProfileIV = qortest::kTestProfileIV;

class IqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user.emplace(tmp.path());
    QorDefaults::setMyImageToken("my-image-token");
    QorDefaults::setEnableContactSync(false);
  }
  void TearDown() override { user.reset(); }

  static XmlElement fixture(const std::string& name) {
    const auto path = std::filesystem::path(QOR_SOURCE_DIR) / "tests/unit/xmpp/iq/fixtures" / name;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto element = XmlElement::parse(text.str());
    if (!element) ADD_FAILURE() << "fixture does not parse: " << name;
    return element.value_or(XmlElement("iq"));
  }

  qortest::TempDir tmp;
  std::optional<qortest::SignedInUser> user;
  IQManager iq;
};

}  // namespace quorvane::iqtest
