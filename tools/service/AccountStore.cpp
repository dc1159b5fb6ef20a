#include "tools/service/AccountStore.h"

#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <sys/random.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/FileUtil.h"
#include "base/Log.h"
#include "tools/service/ServiceText.h"

namespace lumitune::localservice {
namespace {

constexpr unsigned kIterations = 100000;
constexpr std::size_t kSaltBytes = 16, kHashBytes = 32;

std::string Pbkdf2(const std::string& password, const std::string& salt, unsigned iterations) {
  std::string out(kHashBytes, '\0');
  pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()), iterations,
                     salt.size(), reinterpret_cast<const std::uint8_t*>(salt.data()), out.size(),
                     reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

bool RandomBytes(std::string& out, std::size_t n) {
  out.assign(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool ValidSongId(const std::string& id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

}  // namespace

AccountStore::AccountStore(std::string stateDir) : stateDir_(std::move(stateDir)) { Load(); }

bool AccountStore::ValidUserName(const std::string& userName) {
  // The player encodes at most 127 bytes of the name; control characters have no place in one.
  return !userName.empty() && userName.size() <= 127 &&
         std::none_of(userName.begin(), userName.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

void AccountStore::Load() {
  if (stateDir_.empty()) return;
  if (std::optional<std::string> text = ReadFileBytes(stateDir_ + "/accounts.txt")) {
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string user, scheme, salt, hash;
      unsigned iterations = 0;
      if (!(fields >> user >> scheme >> iterations >> salt >> hash) || scheme != "pbkdf2-sha256") continue;
      auto name = HexDecode(user), s = HexDecode(salt), h = HexDecode(hash);
      if (name && s && h && iterations > 0) accounts_[*name] = Account{iterations, *s, *h};
    }
  }
  if (std::optional<std::string> text = ReadFileBytes(stateDir_ + "/favourites.txt")) {
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string user, ids;
      if (!(fields >> user)) continue;
      fields >> ids;
      auto name = HexDecode(user);
      if (!name) continue;
      std::vector<std::string>& list = favourites_[*name];
      std::istringstream split(ids);
      std::string id;
      while (std::getline(split, id, ','))
        if (ValidSongId(id)) list.push_back(id);
    }
  }
}

bool AccountStore::SaveAccounts() const {
  if (stateDir_.empty()) return true;
  std::string text;
  for (const auto& [name, a] : accounts_) {
    text += HexEncode(name) + " pbkdf2-sha256 " + std::to_string(a.iterations) + " " + HexEncode(a.salt) + " " +
            HexEncode(a.hash) + "\n";
  }
  std::string error;
  if (!WriteFileAtomically(stateDir_ + "/accounts.txt", text, &error)) {
    Log("lumitune-service: cannot save the accounts: " + error);
    return false;
  }
  return true;
}

bool AccountStore::SaveFavourites() const {
  if (stateDir_.empty()) return true;
  std::string text;
  for (const auto& [name, ids] : favourites_) {
    text += HexEncode(name) + " ";
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + ids[i];
    text += "\n";
  }
  std::string error;
  if (!WriteFileAtomically(stateDir_ + "/favourites.txt", text, &error)) {
    Log("lumitune-service: cannot save the favourites: " + error);
    return false;
  }
  return true;
}

AccountStore::RegisterResult AccountStore::Register(const std::string& userName, const std::string& password) {
  if (!ValidUserName(userName) || password.empty() || password.size() > 1024) return RegisterResult::Invalid;
  Account account;
  account.iterations = kIterations;
  if (!RandomBytes(account.salt, kSaltBytes)) return RegisterResult::Invalid;
  account.hash = Pbkdf2(password, account.salt, account.iterations);
  std::lock_guard<std::mutex> lock(mutex_);
  if (accounts_.count(userName)) return RegisterResult::Exists;
  accounts_[userName] = account;
  if (!SaveAccounts()) {
    accounts_.erase(userName);
    return RegisterResult::Invalid;
  }
  return RegisterResult::Registered;
}

bool AccountStore::Login(const std::string& userName, const std::string& password) const {
  Account account;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = accounts_.find(userName);
    if (it == accounts_.end()) return false;
    account = it->second;
  }
  std::string hash = Pbkdf2(password, account.salt, account.iterations);
  return hash.size() == account.hash.size() && memeql_sec(hash.data(), account.hash.data(), hash.size());
}

bool AccountStore::Exists(const std::string& userName) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accounts_.count(userName) > 0;
}

std::vector<std::string> AccountStore::Favourites(const std::string& userName) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = favourites_.find(userName);
  return it == favourites_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> AccountStore::UpdateFavourites(const std::string& userName,
                                                        const std::vector<std::string>& add,
                                                        const std::vector<std::string>& remove) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string>& list = favourites_[userName];
  bool changed = false;
  for (const std::string& id : add) {
    if (ValidSongId(id) && std::find(list.begin(), list.end(), id) == list.end()) {
      list.push_back(id);
      changed = true;
    }
  }
  for (const std::string& id : remove) {
    auto end = std::remove(list.begin(), list.end(), id);
    changed |= end != list.end();
    list.erase(end, list.end());
  }
  if (changed) SaveFavourites();
  return list;
}

}  // namespace lumitune::localservice
