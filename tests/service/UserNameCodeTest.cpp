/*
 * Checks how a user name is encrypted and encoded, comparing the results with the openssl command
 * and with the local service's own functions. A name passes through DESEncryptWithKey, then Base64
 * in EncodeUser, then UrlString, and EncodeUserName does all of it and reports failure. The
 * comparisons need an openssl on the path that can still load its legacy ciphers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/FileUtil.h"
#include "service/HelpClient.h"
#include "support/Command.h"
#include "support/TempDir.h"
#include "tools/service/UserNameCode.h"

using namespace lumitune;
using lumitune::testing::CommandOutput;
using lumitune::testing::ShellQuote;

namespace {

constexpr const char* kKey = "lmtn2026";

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so the shift gives a valid index: 0xE9
  // gives 14 and 9, written "e9".
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// openssl's DES-ECB of exactly these bytes, no padding added.
std::string OpensslDesEcb(const std::string& plain, const std::string& key) {
  auto dir = lumitune::test::TempDir("openssl-des");
  std::string in = (dir / "plain").string(), out = (dir / "cipher").string();
  EXPECT_TRUE(WriteFileAtomically(in, plain));
  // OpenSSL 3 keeps single DES in the legacy provider, and naming one provider stops the default
  // from loading by itself, so both are named. With -nopad the input must already be whole blocks
  // of 8 bytes.
  std::string cmd = "openssl enc -des-ecb -nopad -provider legacy -provider default -K " + Hex(key) + " -in " +
                    ShellQuote(in) + " -out " + ShellQuote(out) + " 2>&1";
  std::string messages = CommandOutput(cmd);
  // Standard error is merged into the output, so even a warning from openssl fails the test and
  // shows its text.
  EXPECT_EQ(messages, "") << cmd;
  return ReadFileBytes(out).value_or("");
}

std::string OpensslBase64(const std::string& bytes) {
  auto dir = lumitune::test::TempDir("openssl-b64");
  std::string in = (dir / "bytes").string();
  EXPECT_TRUE(WriteFileAtomically(in, bytes));
  // Without -A openssl breaks its output into lines of 64 characters, and the longer names would
  // not match.
  return CommandOutput("openssl base64 -A -in " + ShellQuote(in));
}

// The label becomes part of the test's name, so it may hold only letters, digits and underscores.
struct LengthCase {
  const char* label;
  std::string name;
  std::size_t cipherBytes;
};

class DesLengthTest : public ::testing::TestWithParam<LengthCase> {};

// The cipher text is the name's UTF-8 bytes filled with spaces to whole blocks, encrypted as openssl does
// it, and the service decodes it back to the name.
TEST_P(DesLengthTest, MatchesOpensslAndTheService) {
  const LengthCase& c = GetParam();
  std::optional<std::string> cipher = HelpClient::DESEncryptWithKey(c.name, kKey);
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(cipher->size(), c.cipherBytes);

  std::string filled = c.name;
  // For "abcdefghi" this adds 7 spaces to 9 bytes to reach 16.
  filled.resize(c.cipherBytes, ' ');
  EXPECT_EQ(Hex(*cipher), Hex(OpensslDesEcb(filled, kKey)));

  std::string base64 = HelpClient::EncodeUser(c.name, kKey);
  EXPECT_EQ(base64, OpensslBase64(*cipher));
  // Base64 writes 4 characters for each started group of 3 bytes: 8 bytes give 12 characters, 16
  // give 24 and 304 give 408.
  EXPECT_EQ(base64.size(), 4 * ((c.cipherBytes + 2) / 3));
  EXPECT_EQ(base64, localservice::EncodeUserName(c.name, kKey));
  EXPECT_TRUE(localservice::EncodedUserNameMatches(base64, c.name, kKey));
}

// Lengths are in bytes, so two Chinese characters make 6 and three make 9. A name that already
// fills its blocks gets no extra one: 8 stays 8, while 300 grows to 304.
INSTANTIATE_TEST_SUITE_P(
    Names, DesLengthTest,
    ::testing::Values(LengthCase{"one", "a", 8}, LengthCase{"seven", "abcdefg", 8},
                      LengthCase{"eight", "abcdefgh", 8}, LengthCase{"nine", "abcdefghi", 16},
                      LengthCase{"chinese6", "张三", 8}, LengthCase{"chinese9", "音乐盒", 16},
                      LengthCase{"bytes200", std::string(200, 'x'), 200},
                      LengthCase{"bytes300", std::string(100, 'y') + std::string(200, 'z'), 304}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DesTest, StandardVector) {
  // The classic worked example of DES: key 133457799BBCDFF1, block 0123456789ABCDEF.
  const std::string key("\x13\x34\x57\x79\x9B\xBC\xDF\xF1", 8);
  const std::string block("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
  std::optional<std::string> cipher = HelpClient::DESEncryptWithKey(block, key);
  ASSERT_TRUE(cipher.has_value());
  EXPECT_EQ(Hex(*cipher), "85e813540f0ab405");
}

TEST(DesTest, KeyIsItsFirstEightBytesAndAShortKeyFails) {
  EXPECT_EQ(HelpClient::DESEncryptWithKey("name", "lmtn2026-and-more"), HelpClient::DESEncryptWithKey("name", kKey));
  EXPECT_FALSE(HelpClient::DESEncryptWithKey("name", "short").has_value());
  EXPECT_EQ(HelpClient::EncodeUser("name", "short"), "");
  // An empty name encrypts to an empty text, which is not a failure here. EncodeUser returns ""
  // both for this and for a short key, so its result alone cannot tell them apart.
  EXPECT_EQ(HelpClient::DESEncryptWithKey("", kKey), std::string());
  EXPECT_EQ(HelpClient::EncodeUser("", kKey), "");
}

TEST(UrlStringTest, EscapesExactlyTheThreeCharacters) {
  std::string text = "ab+/=cd==";
  HelpClient::UrlString(text);
  EXPECT_EQ(text, "ab%2B%2F%3Dcd%3D%3D");
  // A '%' already present is left alone, so running UrlString a second time over its own output
  // changes nothing.
  std::string plain = "AZaz09%20";
  HelpClient::UrlString(plain);
  EXPECT_EQ(plain, "AZaz09%20");
}

TEST(EncodeUserNameTest, EqualsEncodeUserThenUrlStringAndKeepsTheOldValue) {
  // Names whose Base64 holds "+", "/" and "=" padding, so every escape is exercised.
  for (const std::string& name : {std::string("a"), std::string("音乐盒"), std::string("user name & more"), std::string(37, 'q')}) {
    std::string expected = HelpClient::EncodeUser(name, kKey);
    HelpClient::UrlString(expected);
    std::string en;
    EXPECT_TRUE(HelpClient::EncodeUserName(name, en, kKey));
    EXPECT_EQ(en, expected);
    EXPECT_EQ(en.find_first_of("=/+"), std::string::npos) << en;
  }

  std::string en;
  ASSERT_TRUE(HelpClient::EncodeUserName("first", en, kKey));
  const std::string kept = en;
  // The output is written only on success: neither an empty name nor a short key may disturb the
  // value from the earlier call.
  EXPECT_FALSE(HelpClient::EncodeUserName("", en, kKey));
  EXPECT_EQ(en, kept);
  EXPECT_FALSE(HelpClient::EncodeUserName("second", en, "short"));
  EXPECT_EQ(en, kept);
}

TEST(EncodeUserNameTest, PaddingBecomesEscapedEquals) {
  // 8 cipher bytes: Base64 of 12 characters ending in one "=".
  std::string en;
  ASSERT_TRUE(HelpClient::EncodeUserName("abc", en, kKey));
  std::string raw = HelpClient::EncodeUser("abc", kKey);
  ASSERT_EQ(raw.size(), 12u);
  ASSERT_EQ(raw.back(), '=');
  EXPECT_EQ(en.substr(en.size() - 3), "%3D");
}

}  // namespace
