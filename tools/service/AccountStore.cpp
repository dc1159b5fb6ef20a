/*
 * Registers and checks accounts, updates favourites, and moves data from two old text files into
 * the database. The store holds no data of its own, just a reference to a ServiceDatabase that
 * must outlive it. Register derives a salted hash and inserts it; Login reads the row back and
 * derives the hash again from the stored salt and iteration count. Song ids from the text files
 * and from UpdateFavourites pass the same ValidSongId check before they reach the database.
 */
#include "tools/service/AccountStore.h"

#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <sys/random.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/FileUtil.h"
#include "base/Log.h"
#include "tools/service/ServiceDatabase.h"
#include "tools/service/ServiceText.h"

namespace lumitune::localservice {
namespace {

// Saved with each account and read back by Login, so changing it affects new registrations while
// existing accounts keep checking with their own count.
constexpr unsigned kIterations = 100000;
constexpr std::size_t kSaltBytes = 16, kHashBytes = 32;

// The result has kHashBytes bytes whatever the input lengths. Nettle needs at least one iteration,
// which is why ImportTextFiles drops accounts that state zero.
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
    // getrandom may deliver fewer bytes than asked for, so the loop asks again for the rest. On
    // false, out may be partly filled and must not be used.
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Allows 1 to 64 characters. The comma is excluded, which matters because favourites.txt uses it
// to separate ids. The unsigned char parameter keeps bytes from 0x80 up from reaching isalnum as
// negative values, which is undefined.
bool ValidSongId(const std::string& id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

}  // namespace

AccountStore::AccountStore(ServiceDatabase& db) : db_(db) {}

bool AccountStore::ValidUserName(const std::string& userName) {
  // The player encodes at most 127 bytes of the name; control characters have no place in one.
  return !userName.empty() && userName.size() <= 127 &&
         std::none_of(userName.begin(), userName.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// Parses both files completely before anything is written, so a read failure in the second one
// leaves the database untouched. Malformed lines are counted and left out rather than stopping the
// import.
bool AccountStore::ImportTextFiles(const std::string& stateDir, ServiceDatabase& db) {
  const std::string accountsPath = stateDir + "/accounts.txt", favouritesPath = stateDir + "/favourites.txt";
  std::error_code ec;
  // These overloads report errors through ec instead of throwing; a path that cannot be checked
  // counts as absent.
  const bool haveAccounts = std::filesystem::exists(accountsPath, ec),
             haveFavourites = std::filesystem::exists(favouritesPath, ec);
  // Nothing to take over is a success, as on every start after the files were renamed.
  if (!haveAccounts && !haveFavourites) return true;
  std::vector<ServiceDatabase::Account> accounts;
  std::vector<std::pair<std::string, std::vector<std::string>>> favourites;
  std::size_t skipped = 0;
  if (haveAccounts) {
    std::optional<std::string> text = ReadFileBytes(accountsPath);
    if (!text) {
      Log(LogLevel::Error, "lumitune-service", "cannot read " + accountsPath + "; it stays for the next start");
      return false;
    }
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string user, scheme, salt, hash;
      unsigned iterations = 0;
      // A line holds five fields separated by blanks: user, scheme, iterations, salt, hash. The
      // user name is hex too, so a name with spaces stays one field: "616e6e" is "ann".
      if (!(fields >> user >> scheme >> iterations >> salt >> hash) || scheme != "pbkdf2-sha256") {
        // Adds 1 for a damaged line and 0 for an empty one.
        skipped += !line.empty();
        continue;
      }
      auto name = HexDecode(user), s = HexDecode(salt), h = HexDecode(hash);
      if (name && s && h && iterations > 0) {
        accounts.push_back({*name, scheme, iterations, *s, *h});
      } else {
        ++skipped;
      }
    }
  }
  if (haveFavourites) {
    std::optional<std::string> text = ReadFileBytes(favouritesPath);
    if (!text) {
      Log(LogLevel::Error, "lumitune-service", "cannot read " + favouritesPath + "; it stays for the next start");
      return false;
    }
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string user, ids;
      if (!(fields >> user)) continue;
      // A user without ids leaves this empty, which gives an empty list and not a skipped line.
      fields >> ids;
      auto name = HexDecode(user);
      if (!name) {
        ++skipped;
        continue;
      }
      std::vector<std::string> list;
      std::istringstream split(ids);
      std::string id;
      // Empty pieces and invalid ids drop out here without being counted: "a1,,b2" gives a1 and
      // b2.
      while (std::getline(split, id, ','))
        if (ValidSongId(id)) list.push_back(id);
      favourites.emplace_back(*name, std::move(list));
    }
  }
  // Both lists go in with one call, and the renaming waits for its success; the other order could
  // lose accounts when the import fails.
  if (!db.Import(accounts, favourites)) return false;
  // Committed: the files have done their part. Renamed, not removed, so nothing is lost if anyone needs them.
  for (const std::string& path : {accountsPath, favouritesPath}) {
    if (!std::filesystem::exists(path, ec)) continue;
    std::filesystem::rename(path, path + ".migrated", ec);
    // A failed rename does not undo the import, so the function still returns true; the file is
    // then read again at the next start.
    if (ec) Log(LogLevel::Warning, "lumitune-service", "cannot rename " + path + ": " + ec.message());
  }
  // The temporary string of the inner StringPrintf lives until this whole statement ends, so its
  // c_str() is still valid when the outer call formats it.
  Log(LogLevel::Info, "lumitune-service",
      StringPrintf("took over %zu account%s and the favourites of %zu user%s from the old text files%s",
                   accounts.size(), accounts.size() == 1 ? "" : "s", favourites.size(),
                   favourites.size() == 1 ? "" : "s",
                   skipped ? StringPrintf(" (%zu unreadable line%s left out)", skipped, skipped == 1 ? "" : "s").c_str()
                           : ""));
  return true;
}

// Whether a name is taken is learned from InsertAccount itself, not from a lookup beforehand, so
// there is no gap between check and insert in this method. The price is a hash computed even for a
// taken name.
AccountStore::RegisterResult AccountStore::Register(const std::string& userName, const std::string& password) {
  if (!ValidUserName(userName) || password.empty() || password.size() > 1024) return RegisterResult::Invalid;
  ServiceDatabase::Account account;
  account.name = userName;
  account.scheme = "pbkdf2-sha256";
  account.iterations = kIterations;
  // Without a full salt, no account is written.
  if (!RandomBytes(account.salt, kSaltBytes)) return RegisterResult::Invalid;
  account.hash = Pbkdf2(password, account.salt, account.iterations);
  switch (db_.InsertAccount(account)) {
    case ServiceDatabase::InsertResult::Inserted: return RegisterResult::Registered;
    case ServiceDatabase::InsertResult::Exists: return RegisterResult::Exists;
    case ServiceDatabase::InsertResult::Failed: break;
  }
  return RegisterResult::NotSaved;
}

// An unknown name, another scheme and a wrong password all give the same false.
bool AccountStore::Login(const std::string& userName, const std::string& password) const {
  std::optional<ServiceDatabase::Account> account = db_.FindAccount(userName);
  if (!account || account->scheme != "pbkdf2-sha256") return false;
  std::string hash = Pbkdf2(password, account->salt, account->iterations);
  // memeql_sec takes one length for both sides, so the sizes are compared first; an imported hash
  // that is not 32 bytes long can't match. Its running time does not depend on where the bytes
  // differ.
  return hash.size() == account->hash.size() && memeql_sec(hash.data(), account->hash.data(), hash.size());
}

bool AccountStore::Exists(const std::string& userName) const { return db_.FindAccount(userName).has_value(); }

std::vector<std::string> AccountStore::Favourites(const std::string& userName) const {
  return db_.Favourites(userName);
}

std::optional<std::vector<std::string>> AccountStore::UpdateFavourites(const std::string& userName,
                                                                       const std::vector<std::string>& add,
                                                                       const std::vector<std::string>& remove) {
  // Invalid ids to add are dropped silently. The ids to remove go through unfiltered, since this
  // class puts no invalid id into the database.
  std::vector<std::string> valid;
  for (const std::string& id : add)
    if (ValidSongId(id)) valid.push_back(id);
  return db_.UpdateFavourites(userName, valid, remove);
}

}  // namespace lumitune::localservice
