#include <gtest/gtest.h>

#include <cstdlib>

#include "base/LogCapture.h"
#include "platform/CredentialStore.h"
#include "FilesHolding.h"

using namespace lumitune;
using lumitune::test::FilesHolding;

namespace {

// Runs under its own session bus with an unlocked, empty keyring (with-secret-service.sh).
TEST(CredentialStoreWithService, StoresReplacesAndClears) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with-secret-service.sh";
  ASSERT_TRUE(CredentialStore::Clear());
  EXPECT_FALSE(CredentialStore::Load().has_value());

  LogCapture log;
  const QString password = QStringLiteral("pässwörd & \"密码\" = 1");
  ASSERT_TRUE(CredentialStore::Store(QStringLiteral("林夏"), password));
  auto loaded = CredentialStore::Load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->userName, QStringLiteral("林夏"));
  EXPECT_EQ(loaded->password, password);

  // One item for the account: a store for the same or another user replaces it.
  ASSERT_TRUE(CredentialStore::Store(QStringLiteral("林夏"), QStringLiteral("second")));
  EXPECT_EQ(CredentialStore::Load()->password, QStringLiteral("second"));
  ASSERT_TRUE(CredentialStore::Store(QStringLiteral("zhou"), QStringLiteral("third")));
  loaded = CredentialStore::Load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->userName, QStringLiteral("zhou"));
  EXPECT_EQ(loaded->password, QStringLiteral("third"));

  ASSERT_TRUE(CredentialStore::Clear());
  EXPECT_FALSE(CredentialStore::Load().has_value());
  EXPECT_TRUE(log.Lines().empty());

  // The keyring keeps its items encrypted: no password in clear in any file of the scratch home.
  ASSERT_TRUE(CredentialStore::Store(QStringLiteral("zhou"), QStringLiteral("clear-text-canary")));
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(FilesHolding(home, "clear-text-canary").empty());
}

}  // namespace
