#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lumitune::localservice {

// The service's state in one SQLite database: accounts, favourites, the listening history (play and
// usage logs) and the library index. The file is kept in WAL mode, so `--history` can read it while the
// service writes; every write that a reply reports is committed (and synced) before the reply goes out.
//
// Thread-safe: every method takes the one connection's lock. Every statement is prepared with bound
// parameters; no SQL is ever built from a value. Methods that can fail say so in their result and log
// SQLite's own message.
class ServiceDatabase {
 public:
  static constexpr const char* kFileName = "lumitune-service.db";

  // Opens (and, when create is set, creates) the database at path, setting up its tables; nullptr with
  // *error when the file cannot be opened or is not a database of ours. An empty path opens a private
  // database in memory.
  static std::unique_ptr<ServiceDatabase> Open(const std::string& path, std::string* error, bool create = true);
  ~ServiceDatabase();
  ServiceDatabase(const ServiceDatabase&) = delete;
  ServiceDatabase& operator=(const ServiceDatabase&) = delete;

  // --- Accounts. Only the password's salted hash is kept, never the password.
  struct Account {
    std::string name;
    std::string scheme;  // "pbkdf2-sha256"
    unsigned iterations = 0;
    std::string salt, hash;  // raw bytes
  };
  enum class InsertResult { Inserted, Exists, Failed };
  [[nodiscard]] InsertResult InsertAccount(const Account& account);
  // nullopt when the user is unknown (or the database cannot be read).
  std::optional<Account> FindAccount(const std::string& name) const;

  // --- Favourites: song ids per user, in the order they were added.
  std::vector<std::string> Favourites(const std::string& user) const;
  // In one transaction: appends the ids of add not yet listed (in order), then removes those of remove.
  // The list as committed, or nullopt when nothing could be committed (the stored list is then unchanged).
  [[nodiscard]] std::optional<std::vector<std::string>> UpdateFavourites(const std::string& user,
                                                                        const std::vector<std::string>& add,
                                                                        const std::vector<std::string>& remove);

  // Takes over accounts and favourites from elsewhere (the text files of earlier versions) in one
  // transaction: accounts not yet known are added (a known name keeps its stored password), and each
  // user's ids not yet listed are appended in order. False when nothing was committed.
  [[nodiscard]] bool Import(const std::vector<Account>& accounts,
                            const std::vector<std::pair<std::string, std::vector<std::string>>>& favourites);

  // --- Listening history.
  struct Play {
    std::string received;          // the service's clock (UTC, "2026-12-18T09:40:01.123Z")
    std::string user, device;      // as the play log names them
    std::string songId, type;      // the song left; type as sent
    std::string title, artist;     // the song's as the service knew it then; empty when unknown
    std::string started, ended;    // the player's clock, "yyyy-MM-dd HH:mm:ss"
  };
  [[nodiscard]] bool AddPlay(const Play& play);
  // A period of use: the player sends it several times a run with the same start, so one row per user and
  // start keeps the latest end.
  [[nodiscard]] bool AddUsage(const std::string& user, const std::string& started, const std::string& ended,
                              const std::string& received);
  // The last plays (of one user when given), oldest first.
  std::vector<Play> LastPlays(const std::optional<std::string>& user, std::size_t limit) const;
  struct Usage {
    std::string user, started, ended, received;
  };
  std::vector<Usage> LastUsage(const std::optional<std::string>& user, std::size_t limit) const;
  // The history keeps at most this many plays; older ones go first.
  static constexpr std::int64_t kMaxPlays = 100000;

  // --- The library index: what a scan read from each file, so that a restart re-reads only files whose
  // size or modification time changed. Paths are relative to the music folder, "/"-separated.
  //
  //   for each file found:  if (auto e = db.LibraryEntryAt(rel); e && e->size == size && e->mtimeNs == t)
  //                           use *e; else read the file and db.UpsertLibraryEntries({entry});
  //   at the end:           db.DeleteLibraryEntriesExcept(every path found);
  //
  // UpsertLibraryEntries writes its batch in one transaction: pass many entries at once for a large scan.
  struct LibraryEntry {
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;     // modification time, nanoseconds since the epoch
    std::string title, artist, genre;
    std::string coverSource;      // where the cover comes from ("beside", "tag", "folder", "": drawn)
    std::int64_t durationMs = 0;  // 0 when unknown
    std::string format;           // "mp3", "flac", ...; "" for a file left out (no audio, or damaged)
    bool operator==(const LibraryEntry&) const = default;
  };
  [[nodiscard]] bool UpsertLibraryEntries(const std::vector<LibraryEntry>& entries);
  std::optional<LibraryEntry> LibraryEntryAt(const std::string& path) const;
  std::vector<LibraryEntry> LibraryEntries() const;  // in path order
  // Deletes every entry whose path is not in present; the number deleted, or nullopt on failure.
  std::optional<std::size_t> DeleteLibraryEntriesExcept(const std::vector<std::string>& present);

  // PRAGMA integrity_check says "ok".
  bool IntegrityOk() const;

 private:
  class Statement;
  explicit ServiceDatabase(sqlite3* db);
  bool SetUp(std::string* error);
  // The cached prepared statement for this SQL text (a constant of this file, never built from input).
  Statement Prepare(const char* sql) const;
  bool Exec(const char* sql) const;  // for fixed statements without parameters
  void LogFailure(const char* what) const;
  std::vector<std::string> FavouritesLocked(const std::string& user) const;
  bool AppendFavouritesLocked(const std::string& user, const std::vector<std::string>& ids);

  sqlite3* db_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::map<const char*, sqlite3_stmt*> statements_;
};

}  // namespace lumitune::localservice
