#pragma once
#include <optional>
#include <string>
#include <vector>

namespace lumitune::localservice {

class ServiceDatabase;

// The service's accounts and each account's favourites (song ids in the order they were added), kept in
// the service database. Passwords are kept only as salted PBKDF2-HMAC-SHA256 hashes.
class AccountStore {
 public:
  explicit AccountStore(ServiceDatabase& db);

  enum class RegisterResult { Registered, Exists, Invalid, NotSaved };
  RegisterResult Register(const std::string& userName, const std::string& password);
  bool Login(const std::string& userName, const std::string& password) const;
  bool Exists(const std::string& userName) const;

  std::vector<std::string> Favourites(const std::string& userName) const;
  // Adds the valid ids not yet listed (at the end, in order), then removes the given ids, in one commit;
  // returns the result, or nullopt when it could not be saved (nothing changed).
  std::optional<std::vector<std::string>> UpdateFavourites(const std::string& userName,
                                                           const std::vector<std::string>& add,
                                                           const std::vector<std::string>& remove);

  static bool ValidUserName(const std::string& userName);

  // Earlier versions kept accounts.txt and favourites.txt in the state folder (names, salts and hashes
  // hex-encoded). Takes whatever they hold into the database (a name already there keeps its password;
  // favourites are merged), then renames each file to NAME.migrated so that it is read only once. A file
  // that cannot be read, or a failed commit, leaves the files where they are for the next start.
  static bool ImportTextFiles(const std::string& stateDir, ServiceDatabase& db);

 private:
  ServiceDatabase& db_;
};

}  // namespace lumitune::localservice
