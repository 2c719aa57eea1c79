// Shared set-up of the IQ builder and parser tests: a temporary device root with the settings the
// IQs read, and the fixture files of the server's answers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/locations.h"
#include "support/test_support.h"
#include "xmpp/iq_manager.h"
#include "xmpp/xml_element.h"

namespace quorvane::iqtest {

inline constexpr char kDomain[] = "chat.example";
inline constexpr char kMyJid[] = "me@chat.example";
inline constexpr char kProfileIV[] = "0123456789abcdef";

class IqTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Locations::setDeviceRoot(tmp.path());
    QorDefaults::setXmppDomain(kDomain);
    QorDefaults::setMyJid(kMyJid);
    QorDefaults::setMyXmppUsername("me");
    QorDefaults::setProfileIV(kProfileIV);
    QorDefaults::setMyImageToken("my-image-token");
    QorDefaults::setEnableContactSync(false);
  }
  void TearDown() override { platform::Locations::setDeviceRoot({}); }

  static XmlElement fixture(const std::string& name) {
    const auto path = std::filesystem::path(QOR_SOURCE_DIR) / "tests/unit/xmpp_iq/fixtures" / name;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto element = XmlElement::parse(text.str());
    if (!element) ADD_FAILURE() << "fixture does not parse: " << name;
    return element.value_or(XmlElement("iq"));
  }

  qortest::TempDir tmp;
  IQManager iq;
};

}  // namespace quorvane::iqtest
