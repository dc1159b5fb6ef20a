#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumitune::localservice {

// The service's accounts and each account's favourites (song ids in the order they were added).
// Passwords are kept only as salted PBKDF2-HMAC-SHA256 hashes. With a state directory both live in
// files there (accounts.txt, favourites.txt, names hex-encoded); without one, in memory only.
class AccountStore {
 public:
  explicit AccountStore(std::string stateDir);

  enum class RegisterResult { Registered, Exists, Invalid };
  RegisterResult Register(const std::string& userName, const std::string& password);
  bool Login(const std::string& userName, const std::string& password) const;
  bool Exists(const std::string& userName) const;

  std::vector<std::string> Favourites(const std::string& userName) const;
  // Adds the ids not yet listed (at the end, in order), then removes the given ids; returns the result.
  std::vector<std::string> UpdateFavourites(const std::string& userName, const std::vector<std::string>& add,
                                            const std::vector<std::string>& remove);

  static bool ValidUserName(const std::string& userName);

 private:
  struct Account {
    unsigned iterations = 0;
    std::string salt, hash;
  };
  void Load();
  bool SaveAccounts() const;
  bool SaveFavourites() const;

  std::string stateDir_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::vector<std::string>> favourites_;
};

}  // namespace lumitune::localservice
