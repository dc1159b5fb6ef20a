// glib names a struct member "signals", which Qt's headers define as a keyword: glib comes first.
#include <libsecret/secret.h>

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

// A missing or locked default keyring would make the service ask the user to create or unlock one,
// and a store would wait for that prompt for ever where none can be answered: nothing is stored, one
// line says why, and nothing waits.
TEST(CredentialStoreWithService, NoPromptForAMissingOrLockedKeyring) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with-secret-service.sh";
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* keyring =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(keyring, nullptr);

  // Locked.
  GList* objects = g_list_append(nullptr, keyring);
  GList* locked = nullptr;
  secret_service_lock_sync(service, objects, nullptr, &locked, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(g_list_length(locked), 1u);
  g_list_free_full(locked, g_object_unref);
  g_list_free(objects);
  {
    LogCapture log;
    EXPECT_FALSE(CredentialStore::Store(QStringLiteral("zhou"), QStringLiteral("locked-canary")));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"credential store: password not stored: the default keyring is locked"});
  }

  // No keyring is the default one any more.
  ASSERT_TRUE(secret_service_set_alias_sync(service, SECRET_COLLECTION_DEFAULT, nullptr, nullptr, &error))
      << error->message;
  {
    LogCapture log;
    EXPECT_FALSE(CredentialStore::Store(QStringLiteral("zhou"), QStringLiteral("missing-canary")));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"credential store: password not stored: no default keyring"});
  }
  g_object_unref(keyring);
  g_object_unref(service);
}

}  // namespace
