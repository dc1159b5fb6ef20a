// glib names a struct member "signals", which Qt's headers define as a keyword: glib comes first.
#include <libsecret/secret.h>

#include "platform/CredentialStore.h"

#include <string>

#include "base/Log.h"

namespace lumitune {
namespace {

const SecretSchema* AccountSchema() {
  static const SecretSchema schema = {
      "org.lumitune.ServiceAccount",
      SECRET_SCHEMA_NONE,
      {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Only libsecret's message: it never holds the secret.
void LogFailure(const char* what, GError* error) {
  Log(std::string("credential store: ") + what + ": " + (error ? error->message : "unknown error"));
  if (error) g_error_free(error);
}

// Every item of ours, as retrievables; the caller frees the list.
GList* AllItems(SecretSearchFlags extra, GError** error) {
  GHashTable* none = g_hash_table_new(g_str_hash, g_str_equal);
  GList* items = secret_password_searchv_sync(AccountSchema(), none,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | extra), nullptr, error);
  g_hash_table_unref(none);
  return items;
}

std::string UserOf(SecretRetrievable* item) {
  GHashTable* attributes = secret_retrievable_get_attributes(item);
  const char* user = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, "user")) : nullptr;
  std::string out = user ? user : "";
  if (attributes) g_hash_table_unref(attributes);
  return out;
}

// Storing into a missing or locked default keyring makes the Secret Service ask the user to create or
// unlock one, and the store waits for that prompt without any limit (for ever where no prompt can be
// shown, the player frozen meanwhile): only a default keyring that is there and unlocked is written to.
bool DefaultKeyringOpen(GError** error, const char** why) {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error);
  if (service == nullptr) return false;
  SecretCollection* keyring =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error);
  g_object_unref(service);
  if (keyring == nullptr) {
    if (*error == nullptr) *why = "no default keyring";
    return false;
  }
  const bool locked = secret_collection_get_locked(keyring);
  g_object_unref(keyring);
  if (locked) *why = "the default keyring is locked";
  return !locked;
}

}  // namespace

bool CredentialStore::Store(const QString& userName, const QString& password) {
  const std::string user = userName.toStdString();
  const std::string secret = password.toStdString();
  GError* error = nullptr;
  const char* why = nullptr;
  if (!DefaultKeyringOpen(&error, &why)) {
    if (error != nullptr)
      LogFailure("password not stored", error);
    else
      Log(std::string("credential store: password not stored: ") + why);
    return false;
  }
  // The new item first, then the others go: a failed store never loses the account kept before.
  if (!secret_password_store_sync(AccountSchema(), SECRET_COLLECTION_DEFAULT, "Lumitune account", secret.c_str(),
                                  nullptr, &error, "user", user.c_str(), nullptr)) {
    LogFailure("password not stored", error);
    return false;
  }
  GList* items = AllItems(SECRET_SEARCH_NONE, &error);
  if (error) {
    LogFailure("older accounts not removed", error);
    return true;
  }
  for (GList* i = items; i; i = i->next) {
    std::string other = UserOf(static_cast<SecretRetrievable*>(i->data));
    if (other == user) continue;
    GError* clearError = nullptr;
    if (!secret_password_clear_sync(AccountSchema(), nullptr, &clearError, "user", other.c_str(), nullptr) &&
        clearError) {
      LogFailure("older account not removed", clearError);
    }
  }
  g_list_free_full(items, g_object_unref);
  return true;
}

std::optional<CredentialStore::Credentials> CredentialStore::Load() {
  GError* error = nullptr;
  GList* items = AllItems(static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), &error);
  if (error) {
    LogFailure("no stored account read", error);
    return std::nullopt;
  }
  std::optional<Credentials> out;
  if (items) {
    auto* item = static_cast<SecretRetrievable*>(items->data);
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
    if (value) {
      const char* text = secret_value_get_text(value);
      if (text) out = Credentials{QString::fromStdString(UserOf(item)), QString::fromUtf8(text)};
      secret_value_unref(value);
    } else if (error) {
      LogFailure("stored password not read", error);
    }
  }
  g_list_free_full(items, g_object_unref);
  return out;
}

bool CredentialStore::Clear() {
  GError* error = nullptr;
  GHashTable* none = g_hash_table_new(g_str_hash, g_str_equal);
  secret_password_clearv_sync(AccountSchema(), none, nullptr, &error);
  g_hash_table_unref(none);
  if (error) {
    LogFailure("stored account not removed", error);
    return false;
  }
  return true;
}

}  // namespace lumitune
