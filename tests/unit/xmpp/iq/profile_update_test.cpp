// The own-profile update IQ and the profile-field cipher, checked against the `openssl` command as
// an independent cipher oracle.
#include <gtest/gtest.h>

#include <fstream>

#include "iq_test_support.h"
#include "core/profile_cipher.h"
#include "quorvane/qor_encryption.h"

namespace quorvane {
namespace {

using iqtest::IqTest;

// Deciphers a base64 field with `openssl enc` under the key made from `user` and the IV.
std::optional<std::string> opensslDecipher(const qortest::TempDir& dir, const std::string& user,
                                           const std::string& base64, const std::string& iv) {
  // The key is the SHA-256 digest of the user name, handed to openssl in hex. Since -K and -iv
  // take key and IV directly, no password derivation or salt is involved.
  const std::string key = *QorEncryption::sha256(user);
  {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before openssl reads it.
    std::ofstream(dir / "field.b64") << base64 << "\n";
  }
  auto [status, output] = qortest::run({"openssl", "enc", "-d", "-aes-256-cbc", "-a", "-A", "-K", qortest::hex(key), "-iv",
                                        qortest::hex(iv), "-in", (dir / "field.b64").string(), "-out",
                                        (dir / "field.out").string()});
  // A failed decipher becomes nullopt rather than an empty string, so it can never compare equal
  // to an expected value.
  if (status != 0) return std::nullopt;
  std::ifstream in(dir / "field.out");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps document order, so comparing the result with a list checks both which children are present
// and how they are ordered.
std::vector<std::string> childNames(const XmlElement& e) {
  std::vector<std::string> names;
  for (const XmlElement* c : e.elements()) names.push_back(c->name());
  return names;
}

class ProfileUpdate : public IqTest {};

// The three sealed fields are deciphered by openssl, which shows the percent form inside the
// cipher text. The nickname is then also read back through encryptDecryptData, which undoes that
// form as well.
TEST_F(ProfileUpdate, EnciphersNickEmailAndMobileUnderTheUserNameKey) {
  QorProfile profile(std::nullopt);
  profile.name = "Me Myself";
  profile.nickName = "Mé / +1=2";
  profile.mobileNumber = "+919876543210";
  profile.email = "me@example.org";
  profile.status = "Busy";
  // This value must not reach the stanza: the image child carries the token that the fixture's
  // SetUp stored.
  profile.image = "ignored-image";
  profile.thumbImage = "thumb";
  const XmlElement stanza = iq.updateProfileIQ(profile);

  EXPECT_EQ(stanza.xmlns(), "jabber:client");
  EXPECT_EQ(stanza.attributeValue("type"), "set");
  const XmlElement* vCard = stanza.child("vCard", "vcard-temp");
  ASSERT_NE(vCard, nullptr);
  EXPECT_EQ(childNames(*vCard),
            (std::vector<std::string>{"nickName", "image", "mobileNumber", "status", "email", "thumbImage"}));
  EXPECT_EQ(vCard->child("image")->text(), "my-image-token");
  EXPECT_EQ(vCard->child("status")->text(), "Busy");
  EXPECT_EQ(vCard->child("thumbImage")->text(), "thumb");

  qortest::TempDir dir;
  // Escaping works on UTF-8 bytes: "é" is C3 A9 and gives %C3%A9, a space gives %20, "/" %2F, "+"
  // %2B and "=" %3D. In the mobile number only the leading "+" changes.
  const struct {
    const char* field;
    const char* escaped;  // what the server deciphers: the percent form of the value
  } sealed[] = {{"nickName", "M%C3%A9%20%2F%20%2B1%3D2"},
                {"mobileNumber", "%2B919876543210"},
                {"email", "me%40example.org"}};
  for (const auto& s : sealed) {
    const std::string text = vCard->child(s.field)->text();
    EXPECT_EQ(opensslDecipher(dir, "me", text, iqtest::kProfileIV), s.escaped) << s.field;
  }
  EXPECT_EQ(encryptDecryptData("me", vCard->child("nickName")->text(), false, iqtest::kProfileIV), "Mé / +1=2");
}

// With nickName left unset, the name travels in the nickName child, enciphered in the same way.
TEST_F(ProfileUpdate, EmptyNickNameSendsTheName) {
  QorProfile profile(std::nullopt);
  profile.name = "Fallback Name";
  const XmlElement stanza = iq.updateProfileIQ(profile);
  const std::string nick = stanza.child("vCard")->child("nickName")->text();
  EXPECT_EQ(encryptDecryptData("me", nick, false, iqtest::kProfileIV), "Fallback Name");
}

// Where the cipher cannot be made the three sealed fields are left out, never sent in clear.
TEST_F(ProfileUpdate, CipherFailureLeavesTheSealedFieldsOut) {
  // AES-CBC needs a 16-byte IV, so ten characters or none cannot work. The last case keeps a good
  // IV, which leaves the user name as the only cause of failure.
  const struct {
    const char* name;
    std::string user, iv;
  } cases[] = {
      {"short IV", "me", "0123456789"},
      {"empty IV", "me", ""},
      {"non-ASCII user name", "mé", iqtest::kProfileIV},
  };
  QorProfile profile(std::nullopt);
  profile.nickName = "secret nick";
  profile.mobileNumber = "+15551234567";
  profile.email = "x@example.org";
  profile.status = "s";
  profile.thumbImage = "t";
  for (const auto& c : cases) {
    // Both settings are written on each pass, so no case inherits a value from the one before it.
    QorDefaults::setMyXmppUsername(c.user);
    QorDefaults::setProfileIV(c.iv);
    const XmlElement stanza = iq.updateProfileIQ(profile);
    const XmlElement* vCard = stanza.child("vCard");
    ASSERT_NE(vCard, nullptr) << c.name;
    EXPECT_EQ(childNames(*vCard), (std::vector<std::string>{"image", "status", "thumbImage"})) << c.name;
    EXPECT_EQ(stanza.toXml().find("secret"), std::string::npos) << c.name;
    // The digits are searched without "+1", so the number would be found raw as well as in its
    // percent form "%2B15551234567".
    EXPECT_EQ(stanza.toXml().find("5551234567"), std::string::npos) << c.name;
  }
}

TEST(ProfileFieldCipher, RoundTripsThroughTheReadingSide) {
  const std::string iv = "fedcba9876543210";
  // The values cover the empty string, a line break, multibyte text and a literal "%", which the
  // reading side would garble if it had not been escaped first.
  for (const std::string value : {"", "plain", "a\\/b", "line\nbreak", "ünïcødé ✓", "100% = +"}) {
    const auto sealed = encryptProfileString("someone", value, iv);
    ASSERT_TRUE(sealed.has_value()) << value;
    EXPECT_NE(*sealed, value);
    // "\/" is sent as "/", as the server's own writers do.
    std::string expected = value == "a\\/b" ? "a/b" : value;
    EXPECT_EQ(encryptDecryptData("someone", *sealed, false, iv), expected) << value;
  }
}

}  // namespace
}  // namespace quorvane
