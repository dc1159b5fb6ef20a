/*
 * Keeps accounts, favourites, plays, periods of use and the library index in one SQLite database
 * over a single connection. Open makes the connection and SetUp configures it and creates the
 * tables; after that the public methods take mutex_, get a cached statement from Prepare, bind,
 * step and copy the results out before the lock is released. The connection is opened without
 * SQLite's own mutex, so mutex_ is what keeps threads apart, and methods ending in Locked expect
 * it to be held. Changes that must land together run in a Transaction, which rolls back on leaving
 * its scope unless it was committed.
 */
#include "tools/service/ServiceDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "base/Log.h"

namespace lumitune::localservice {
namespace {

// Compared with the file's user_version. Raising it makes SetUp run kSchema again on older files,
// but CREATE ... IF NOT EXISTS leaves an existing table as it is, so a changed column also needs
// its own ALTER step.
constexpr int kSchemaVersion = 1;

// The queries below lean on these keys. PRIMARY KEY(user, song_id) lets a repeated favourite be
// ignored, UNIQUE(user, started) is the conflict target in AddUsage, and the integer ids of plays
// and usage give the order of insertion that pruning and the history go by.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts(
  name TEXT PRIMARY KEY, scheme TEXT NOT NULL, iterations INTEGER NOT NULL, salt BLOB NOT NULL, hash BLOB NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS favourites(
  user TEXT NOT NULL, position INTEGER NOT NULL, song_id TEXT NOT NULL, PRIMARY KEY(user, song_id)
);
CREATE INDEX IF NOT EXISTS favourites_in_order ON favourites(user, position);
CREATE TABLE IF NOT EXISTS plays(
  id INTEGER PRIMARY KEY, received TEXT NOT NULL, user TEXT NOT NULL, device TEXT NOT NULL,
  song_id TEXT NOT NULL, type TEXT NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL,
  started TEXT NOT NULL, ended TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS plays_by_user ON plays(user, id);
CREATE TABLE IF NOT EXISTS usage(
  id INTEGER PRIMARY KEY, user TEXT NOT NULL, started TEXT NOT NULL, ended TEXT NOT NULL, received TEXT NOT NULL,
  UNIQUE(user, started)
);
CREATE TABLE IF NOT EXISTS library(
  path TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, title TEXT NOT NULL,
  artist TEXT NOT NULL, genre TEXT NOT NULL, cover_source TEXT NOT NULL, duration_ms INTEGER NOT NULL,
  format TEXT NOT NULL
) WITHOUT ROWID;
)sql";

}  // namespace

// A prepared statement taken from the cache: bound, stepped, and reset when it goes out of scope.
class ServiceDatabase::Statement {
 public:
  // s is null when Prepare failed. The binders then do nothing and Step reports SQLITE_MISUSE, so
  // callers can chain the calls and check the result once.
  explicit Statement(sqlite3_stmt* s) : s_(s) {}
  ~Statement() {
    if (s_) {
      // A SELECT left in the middle of its rows would keep its read transaction open. Clearing the
      // bindings matters as well: LastPlays and LastUsage leave ?1 unbound to mean NULL, and would
      // otherwise get the user of the call before.
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // The source gives up the pointer, so the statement is reset once, by its last holder.
  Statement(Statement&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }

  explicit operator bool() const { return s_ != nullptr; }
  Statement& Text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be a temporary. The explicit length
    // keeps embedded zero bytes, and an empty string is bound as empty text, not as NULL, which
    // the NOT NULL columns need.
    if (s_) sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Blob(int i, const std::string& v) {
    if (s_) sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int i, std::int64_t v) {
    if (s_) sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return s_ ? sqlite3_step(s_) : SQLITE_MISUSE; }
  bool Done() { return Step() == SQLITE_DONE; }
  std::string ColumnText(int i) const {
    // Reading as a blob suits both text and blob columns and keeps zero bytes. The pointer is
    // valid only until the next step or reset, hence the copy; NULL and empty values both come
    // back as an empty string.
    const void* p = sqlite3_column_blob(s_, i);
    int n = sqlite3_column_bytes(s_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }
  std::int64_t ColumnInt(int i) const { return sqlite3_column_int64(s_, i); }

 private:
  sqlite3_stmt* s_;
};

std::unique_ptr<ServiceDatabase> ServiceDatabase::Open(const std::string& path, std::string* error, bool create) {
  sqlite3* db = nullptr;
  // Without create, a missing file is an error instead of a new empty database. An empty path
  // opens a database in memory that ends with the connection.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    if (error) *error = "cannot open the database " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // SQLite usually hands out a connection even when opening fails, and it has to be closed. The
    // message is taken first, as it belongs to that connection; closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  // From here self owns the connection, so a failed SetUp closes it on return.
  std::unique_ptr<ServiceDatabase> self(new ServiceDatabase(db));
  if (!self->SetUp(error)) {
    if (error) *error = "cannot use the database " + path + ": " + *error;
    return nullptr;
  }
  return self;
}

ServiceDatabase::ServiceDatabase(sqlite3* db) : db_(db) {}

ServiceDatabase::~ServiceDatabase() {
  // Statements go first: sqlite3_close refuses to close a connection that still has some.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

bool ServiceDatabase::SetUp(std::string* error) {
  auto fail = [&] {
    if (error) *error = sqlite3_errmsg(db_);
    return false;
  };
  // Another process (`--history`, a second service by mistake) may hold the lock for a moment.
  sqlite3_busy_timeout(db_, 5000);
  // InsertAccount depends on this: without extended codes a taken name would come back as plain
  // SQLITE_CONSTRAINT and be reported as a failure, not as Exists.
  sqlite3_extended_result_codes(db_, 1);
  // WAL: readers never wait for the writer. FULL syncs each commit, so a favourite that was answered
  // survives a power cut as well as a killed process.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA foreign_keys=ON"}) {
    if (sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  }
  // A new database has user_version 0, which leads to the set-up below.
  int version = 0;
  {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr) != SQLITE_OK) return fail();
    if (sqlite3_step(s) == SQLITE_ROW) version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
  }
  if (version > kSchemaVersion) {
    if (error) *error = "made by a newer lumitune-service (schema " + std::to_string(version) + ")";
    return false;
  }
  if (version == kSchemaVersion) return true;
  // The tables and the version number are committed together, so an interrupted set-up leaves
  // version 0 and is repeated at the next start. If another process gets there first, IF NOT
  // EXISTS makes the second run harmless.
  const std::string setUp = std::string("BEGIN IMMEDIATE;") + kSchema + "PRAGMA user_version=" +
                            std::to_string(kSchemaVersion) + ";COMMIT;";
  if (sqlite3_exec(db_, setUp.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Copied before the ROLLBACK, which would replace the connection's message with its own.
    std::string message = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (error) *error = message;
    return false;
  }
  return true;
}

// Returns the cached statement for this SQL, compiling it the first time. Two live Statements for
// the same SQL would share one cursor and its bindings, so let one go out of scope before asking
// again, as the loops below do. Call with mutex_ held.
ServiceDatabase::Statement ServiceDatabase::Prepare(const char* sql) const {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return Statement(it->second);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    LogFailure("prepare a statement");
    return Statement(nullptr);
  }
  statements_[sql] = s;
  return Statement(s);
}

// For SQL that returns no rows: a row would make Done false.
bool ServiceDatabase::Exec(const char* sql) const {
  Statement s = Prepare(sql);
  return s && s.Done();
}

// Reports the connection's latest error, so call it before another SQLite call replaces the
// message.
void ServiceDatabase::LogFailure(const char* what) const {
  Log(LogLevel::Error, "lumitune-service", std::string("database: cannot ") + what + ": " + sqlite3_errmsg(db_));
}

namespace {

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
template <typename Db>
class Transaction {
 public:
  // IMMEDIATE takes the write lock at once, so waiting for another process happens here and not at
  // the first write. exec is kept by reference and must outlive the transaction.
  explicit Transaction(Db& exec) : exec_(exec) { begun_ = exec_("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (begun_ && !committed_) exec_("ROLLBACK");
  }
  bool Begun() const { return begun_; }
  // If COMMIT fails, committed_ stays false and the destructor rolls back.
  bool Commit() { return committed_ = begun_ && exec_("COMMIT"); }

 private:
  Db& exec_;
  bool begun_ = false, committed_ = false;
};

}  // namespace

ServiceDatabase::InsertResult ServiceDatabase::InsertAccount(const Account& a) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A plain INSERT, so an existing account is left untouched and reported as Exists.
  Statement s = Prepare("INSERT INTO accounts(name, scheme, iterations, salt, hash) VALUES(?, ?, ?, ?, ?)");
  s.Text(1, a.name).Text(2, a.scheme).Int(3, a.iterations).Blob(4, a.salt).Blob(5, a.hash);
  int rc = s.Step();
  if (rc == SQLITE_DONE) return InsertResult::Inserted;
  if (rc == SQLITE_CONSTRAINT_PRIMARYKEY) return InsertResult::Exists;
  LogFailure("save an account");
  return InsertResult::Failed;
}

std::optional<ServiceDatabase::Account> ServiceDatabase::FindAccount(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s = Prepare("SELECT scheme, iterations, salt, hash FROM accounts WHERE name = ?");
  s.Text(1, name);
  int rc = s.Step();
  if (rc != SQLITE_ROW) {
    // An unknown name is an ordinary answer and is not logged; a read error is logged, but the
    // caller gets nullopt for both.
    if (rc != SQLITE_DONE) LogFailure("read an account");
    return std::nullopt;
  }
  std::int64_t iterations = s.ColumnInt(1);
  // Checked before the value is narrowed to unsigned: a row outside 1 to 100000000 is treated as
  // no account. Columns are numbered from 0, parameters from 1.
  if (iterations <= 0 || iterations > 100000000) return std::nullopt;
  return Account{name, s.ColumnText(0), static_cast<unsigned>(iterations), s.ColumnText(2), s.ColumnText(3)};
}

// Lets UpdateFavourites read the list under the lock it already has; calling Favourites there
// would lock mutex_ twice. After a read error the result holds the rows read so far.
std::vector<std::string> ServiceDatabase::FavouritesLocked(const std::string& user) const {
  std::vector<std::string> ids;
  Statement s = Prepare("SELECT song_id FROM favourites WHERE user = ? ORDER BY position");
  s.Text(1, user);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) ids.push_back(s.ColumnText(0));
  if (rc != SQLITE_DONE) LogFailure("read the favourites");
  return ids;
}

std::vector<std::string> ServiceDatabase::Favourites(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FavouritesLocked(user);
}

bool ServiceDatabase::AppendFavouritesLocked(const std::string& user, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    // A new song goes after the user's highest position: with 1, 2 and 5 it gets 6, and the first
    // one gets 1. A song already in the list is ignored and keeps its place. Gaps left by removals
    // do not matter, as the positions serve just for sorting.
    Statement s = Prepare(
        "INSERT OR IGNORE INTO favourites(user, position, song_id) "
        "VALUES(?1, (SELECT IFNULL(MAX(position), 0) + 1 FROM favourites WHERE user = ?1), ?2)");
    if (!s.Text(1, user).Text(2, id).Done()) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> ServiceDatabase::UpdateFavourites(const std::string& user,
                                                                          const std::vector<std::string>& add,
                                                                          const std::vector<std::string>& remove) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto exec = [this](const char* sql) { return Exec(sql); };
  // Declared after the lock, so a rollback in its destructor still runs with mutex_ held.
  Transaction<decltype(exec)> tx(exec);
  // Additions come before removals, so an id in both lists ends up removed. The loop stops at the
  // first failure, and then none of the changes are kept.
  bool ok = tx.Begun() && AppendFavouritesLocked(user, add);
  for (std::size_t i = 0; ok && i < remove.size(); ++i) {
    Statement s = Prepare("DELETE FROM favourites WHERE user = ? AND song_id = ?");
    ok = s.Text(1, user).Text(2, remove[i]).Done();
  }
  if (!ok || !tx.Commit()) {
    // Logged while tx is still open; the ROLLBACK comes when the scope ends and cannot replace the
    // message.
    LogFailure("save the favourites");
    return std::nullopt;
  }
  // Read under the same lock, so the list is the one this update produced, with no other thread's
  // change in between.
  return FavouritesLocked(user);
}

bool ServiceDatabase::Import(const std::vector<Account>& accounts,
                             const std::vector<std::pair<std::string, std::vector<std::string>>>& favourites) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto exec = [this](const char* sql) { return Exec(sql); };
  Transaction<decltype(exec)> tx(exec);
  bool ok = tx.Begun();
  for (std::size_t i = 0; ok && i < accounts.size(); ++i) {
    const Account& a = accounts[i];
    // Accounts already in the database win over imported ones, and favourites are added after
    // those present. Repeating an import therefore adds nothing twice, and a failure part way
    // leaves nothing behind.
    Statement s = Prepare(
        "INSERT OR IGNORE INTO accounts(name, scheme, iterations, salt, hash) VALUES(?, ?, ?, ?, ?)");
    ok = s.Text(1, a.name).Text(2, a.scheme).Int(3, a.iterations).Blob(4, a.salt).Blob(5, a.hash).Done();
  }
  for (std::size_t i = 0; ok && i < favourites.size(); ++i) ok = AppendFavouritesLocked(favourites[i].first, favourites[i].second);
  if (!ok || !tx.Commit()) {
    LogFailure("take over the old accounts and favourites");
    return false;
  }
  return true;
}

bool ServiceDatabase::AddPlay(const Play& p) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto exec = [this](const char* sql) { return Exec(sql); };
  Transaction<decltype(exec)> tx(exec);
  Statement s = Prepare(
      "INSERT INTO plays(received, user, device, song_id, type, title, artist, started, ended) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  bool ok = tx.Begun() && s.Text(1, p.received)
                              .Text(2, p.user)
                              .Text(3, p.device)
                              .Text(4, p.songId)
                              .Text(5, p.type)
                              .Text(6, p.title)
                              .Text(7, p.artist)
                              .Text(8, p.started)
                              .Text(9, p.ended)
                              .Done();
  if (ok) {
    // Keeps the newest kMaxPlays rows over all users, not per user. If the new id is 1005 and the
    // limit 1000, ids 1 to 5 go. It shares the transaction with the insert, so the play is not
    // saved if pruning fails.
    Statement prune = Prepare("DELETE FROM plays WHERE id <= last_insert_rowid() - ?");
    ok = prune.Int(1, kMaxPlays).Done();
  }
  if (!ok || !tx.Commit()) {
    LogFailure("record a play");
    return false;
  }
  return true;
}

bool ServiceDatabase::AddUsage(const std::string& user, const std::string& started, const std::string& ended,
                               const std::string& received) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The same user and start time mean the same period reported again: its end and time of receipt
  // are updated, and the row keeps its id.
  Statement s = Prepare(
      "INSERT INTO usage(user, started, ended, received) VALUES(?, ?, ?, ?) "
      "ON CONFLICT(user, started) DO UPDATE SET ended = excluded.ended, received = excluded.received");
  if (!s.Text(1, user).Text(2, started).Text(3, ended).Text(4, received).Done()) {
    LogFailure("record a period of use");
    return false;
  }
  // MAX(id) and not last_insert_rowid(), which an update of an existing row does not set.
  Statement prune = Prepare("DELETE FROM usage WHERE id <= (SELECT MAX(id) FROM usage) - ?");
  // The period is already committed by its own statement, so a failed prune is logged and the call
  // still succeeds.
  if (!prune.Int(1, kMaxPlays).Done()) LogFailure("prune the periods of use");
  return true;
}

std::vector<ServiceDatabase::Play> ServiceDatabase::LastPlays(const std::optional<std::string>& user,
                                                              std::size_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s = Prepare(
      "SELECT received, user, device, song_id, type, title, artist, started, ended FROM plays "
      "WHERE ?1 IS NULL OR user = ?1 ORDER BY id DESC LIMIT ?2");
  // Left unbound, ?1 is NULL and the WHERE clause lets the plays of all users through.
  if (user) s.Text(1, *user);
  // The cap keeps a huge limit from turning negative, which SQLite would take as no limit.
  s.Int(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
  std::vector<Play> plays;
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    plays.push_back(Play{s.ColumnText(0), s.ColumnText(1), s.ColumnText(2), s.ColumnText(3), s.ColumnText(4),
                         s.ColumnText(5), s.ColumnText(6), s.ColumnText(7), s.ColumnText(8)});
  }
  if (rc != SQLITE_DONE) LogFailure("read the history");
  // The query takes the newest rows first so that LIMIT keeps those; callers get them oldest
  // first. With ids 7, 8 and 9 and limit 2, it reads 9, 8 and returns 8, 9.
  std::reverse(plays.begin(), plays.end());
  return plays;
}

std::vector<ServiceDatabase::Usage> ServiceDatabase::LastUsage(const std::optional<std::string>& user,
                                                               std::size_t limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ordered by id, so a period updated later by AddUsage keeps the place of its first report.
  Statement s = Prepare(
      "SELECT user, started, ended, received FROM usage WHERE ?1 IS NULL OR user = ?1 ORDER BY id DESC LIMIT ?2");
  if (user) s.Text(1, *user);
  s.Int(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
  std::vector<Usage> usage;
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    usage.push_back(Usage{s.ColumnText(0), s.ColumnText(1), s.ColumnText(2), s.ColumnText(3)});
  }
  if (rc != SQLITE_DONE) LogFailure("read the periods of use");
  std::reverse(usage.begin(), usage.end());
  return usage;
}

bool ServiceDatabase::UpsertLibraryEntries(const std::vector<LibraryEntry>& entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto exec = [this](const char* sql) { return Exec(sql); };
  // One transaction for the batch: with synchronous=FULL, committing row by row would sync the
  // disk for each file. It also means that one failed row discards the whole batch.
  Transaction<decltype(exec)> tx(exec);
  bool ok = tx.Begun();
  for (std::size_t i = 0; ok && i < entries.size(); ++i) {
    const LibraryEntry& e = entries[i];
    // REPLACE removes the row with the same path and inserts a new one, so no old column value
    // survives.
    Statement s = Prepare(
        "INSERT OR REPLACE INTO library(path, size, mtime_ns, title, artist, genre, cover_source, duration_ms, "
        "format) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    ok = s.Text(1, e.path)
             .Int(2, e.size)
             .Int(3, e.mtimeNs)
             .Text(4, e.title)
             .Text(5, e.artist)
             .Text(6, e.genre)
             .Text(7, e.coverSource)
             .Int(8, e.durationMs)
             .Text(9, e.format)
             .Done();
  }
  if (!ok || !tx.Commit()) {
    LogFailure("save the library index");
    return false;
  }
  return true;
}

std::optional<ServiceDatabase::LibraryEntry> ServiceDatabase::LibraryEntryAt(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s = Prepare(
      "SELECT path, size, mtime_ns, title, artist, genre, cover_source, duration_ms, format FROM library "
      "WHERE path = ?");
  s.Text(1, path);
  int rc = s.Step();
  if (rc != SQLITE_ROW) {
    // A path that is not indexed gives nullopt silently; a read error gives it too, but is logged.
    if (rc != SQLITE_DONE) LogFailure("read the library index");
    return std::nullopt;
  }
  return LibraryEntry{s.ColumnText(0), s.ColumnInt(1), s.ColumnInt(2), s.ColumnText(3), s.ColumnText(4),
                      s.ColumnText(5), s.ColumnText(6), s.ColumnInt(7), s.ColumnText(8)};
}

std::vector<ServiceDatabase::LibraryEntry> ServiceDatabase::LibraryEntries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s = Prepare(
      "SELECT path, size, mtime_ns, title, artist, genre, cover_source, duration_ms, format FROM library "
      "ORDER BY path");
  std::vector<LibraryEntry> entries;
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    entries.push_back(LibraryEntry{s.ColumnText(0), s.ColumnInt(1), s.ColumnInt(2), s.ColumnText(3), s.ColumnText(4),
                                   s.ColumnText(5), s.ColumnText(6), s.ColumnInt(7), s.ColumnText(8)});
  }
  // After an error the entries read so far are still returned, so a short list can also mean a
  // failed read.
  if (rc != SQLITE_DONE) LogFailure("read the library index");
  return entries;
}

std::optional<std::size_t> ServiceDatabase::DeleteLibraryEntriesExcept(const std::vector<std::string>& present) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty list of present paths empties the whole index.
  const std::set<std::string> keep(present.begin(), present.end());
  std::vector<std::string> gone;
  {
    // The paths to delete are collected first, and the block ends this statement before the
    // deletes begin, so no row is removed under a running SELECT.
    Statement s = Prepare("SELECT path FROM library");
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      std::string path = s.ColumnText(0);
      if (!keep.count(path)) gone.push_back(std::move(path));
    }
    if (rc != SQLITE_DONE) {
      LogFailure("read the library index");
      // Nothing is deleted on the strength of a partial listing.
      return std::nullopt;
    }
  }
  auto exec = [this](const char* sql) { return Exec(sql); };
  Transaction<decltype(exec)> tx(exec);
  bool ok = tx.Begun();
  for (std::size_t i = 0; ok && i < gone.size(); ++i) {
    Statement s = Prepare("DELETE FROM library WHERE path = ?");
    ok = s.Text(1, gone[i]).Done();
  }
  if (!ok || !tx.Commit()) {
    LogFailure("prune the library index");
    return std::nullopt;
  }
  // The number of rows removed; 0 means that nothing was stale, whereas nullopt means failure.
  return gone.size();
}

bool ServiceDatabase::IntegrityOk() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s = Prepare("PRAGMA integrity_check");
  // SQLite answers with the single row "ok" for a sound database and with descriptions of the
  // problems otherwise, so the first row decides.
  return s.Step() == SQLITE_ROW && s.ColumnText(0) == "ok";
}

}  // namespace lumitune::localservice
