#pragma once
#include <QString>

#include <optional>

namespace lumitune {

// The account password in the Secret Service (libsecret): one item for the service account, replaced
// at each store. Without a running Secret Service nothing is stored anywhere; the password never goes
// to a file or the log. Each call blocks briefly on the session bus.
class CredentialStore {
 public:
  struct Credentials {
    QString userName;
    QString password;
  };

  // True when the item was written. Replaces the item of any earlier account.
  [[nodiscard]] static bool Store(const QString& userName, const QString& password);
  // The stored account, or nullopt when there is none or no Secret Service.
  static std::optional<Credentials> Load();
  // True when no item is left (also when there was none).
  [[nodiscard]] static bool Clear();
};

}  // namespace lumitune
