// The service's state: the database (accounts, favourites, history, library index), the old text files
// taken over, a kill in the middle of favourite updates, and the request log on disk.
#include <gtest/gtest.h>
#include <nettle/pbkdf2.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "base/FileUtil.h"
#include "base/LogCapture.h"
#include "base/UrlEscape.h"
#include "support/TestHttp.h"
#include "tests/tools/ToolsTestUtil.h"
#include "tools/musicgen/MusicGen.h"
#include "tools/service/HistoryReport.h"
#include "tools/service/MusicService.h"
#include "tools/service/RequestLog.h"
#include "tools/service/ServiceDatabase.h"
#include "tools/service/ServiceText.h"
#include "tools/service/UserNameCode.h"

using namespace lumitune;
using namespace lumitune::localservice;
using namespace lumitune::testing;
namespace fs = std::filesystem;

namespace {

// Runs the music service over temporary music and state folders, changes its state over HTTP, and
// checks what comes back and what is left on disk. StateTest holds the service in the test
// process; its request helpers build on the address of the running service, so Start() has to come
// before them, and a second Start() on the same state folder acts as a restart. ServiceProcess
// runs the command as a child instead, for the test that needs SIGKILL. The plain TEST cases go
// straight to the database, the history report and the log's line format.
constexpr const char* kKey = "lmtn2026";

// Gives the d parameter for a user, ready to be put into a query. Only the three characters =, /
// and + are escaped, so "ab+/=" would become "ab%2B%2F%3D". Callers append the result as it is:
// escaping it a second time would turn each % into %25 and the service would see another value.
std::string PlayerD(const std::string& user) {
  std::string out;
  for (char c : EncodeUserName(user, kKey)) {
    out += c == '=' ? "%3D" : c == '/' ? "%2F" : c == '+' ? "%2B" : std::string(1, c);
  }
  return out;
}

// Names the temporary folder after the suite and the test, which keeps the tests' files apart.
// GoogleTest knows a current test only while one runs, so this cannot be called from a static
// initializer.
std::string TestName() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(test->test_suite_name()) + "-" + test->name();
}

// Keeps the order of the answer, which the favourites tests compare. An answer without music
// elements gives an empty list whatever its status, so a test that expects a failure looks at the
// status and body instead.
std::vector<std::string> Ids(const HttpResult& r) {
  std::vector<std::string> ids;
  for (const Attributes& a : XmlElements(r.body, "music")) ids.push_back(a.at("id"));
  return ids;
}

// A music folder of one channel with two tagged songs, a state folder, and the service over them.
class StateTest : public ::testing::Test {
 protected:
  // Leaves the service stopped, so that a test can first put old files into the state folder or
  // change the options.
  void SetUp() override {
    root_ = TempDir("state-" + TestName());
    music_ = root_ / "music";
    state_ = root_ / "state";
    fs::create_directories(music_ / "频道");
    fs::create_directories(state_);
    WriteSong("频道/a.mp3", "晨光", "林夏");
    WriteSong("频道/b.mp3", "夜曲", "周雨");
  }

  // Half a second at 64 kbit/s is about 4000 bytes of audio: quick to write, yet long enough for
  // the history test to ask for a range from byte 1000.
  void WriteSong(const std::string& rel, const std::string& title, const std::string& artist) {
    musicgen::Mp3Spec spec;
    spec.seconds = 0.5;
    spec.sampleRate = 22050;
    spec.channels = 1;
    spec.kbps = 64;
    spec.id3v2 = musicgen::Id3v2Tag{title, artist, {}};
    ASSERT_TRUE(musicgen::WriteMp3((music_ / rel).string(), spec));
  }

  // Port 0 lets the system choose a free port, so the address is known only from BaseUrl() after
  // the start.
  ServiceOptions Options() const { return ServiceOptions{music_.string(), state_.string(), "127.0.0.1", 0, kKey}; }

  // The old service is destroyed before the new one is built. Assigning the new object directly
  // would construct it while the old one still existed, and two services would share one state
  // folder for that time. The options come by value, so a test can start again with the same ones.
  void Start(ServiceOptions options) {
    service_.reset();
    service_ = std::make_unique<MusicService>(std::move(options));
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
  }
  void Start() { Start(Options()); }

  // Asks for the base address on each call, because a restart may bring another port.
  std::string Url(const std::string& path) const { return service_->BaseUrl() + path; }

  // Looks the channel up by name, since its id is chosen by the service and the list may hold
  // other channels. The tests take the first song for a.mp3 and the second for b.mp3.
  std::vector<Attributes> Songs() {
    std::string channel;
    for (const Attributes& c : XmlElements(HttpGet(Url("/radio.ashx?act=baidu&type=xml&ver=new")).body, "channel"))
      if (c.at("name") == "频道") channel = c.at("id");
    return XmlElements(HttpGet(Url("/handlerfm.ashx?channel=" + channel + "&ver=new")).body, "music");
  }
  HttpResult Register(const std::string& user, const std::string& pwd) {
    return HttpGet(Url("/radio.ashx?act=reg&username=" + PercentEncodeComponent(user) + "&pwd=" +
                       PercentEncodeComponent(pwd) + "&d=" + PlayerD(user) + "&email=x&m=iphone"));
  }
  HttpResult Login(const std::string& user, const std::string& pwd) {
    return HttpGet(Url("/handler.ashx?command=Login&username=" + PercentEncodeComponent(user) +
                       "&password=" + PercentEncodeComponent(pwd)));
  }
  // The params go into the address as they are and start with "&". In these tests ycid adds ids,
  // ycdelid and fcdelid remove them, and the answer is the resulting list; with empty ids the call
  // just reads the favourites.
  HttpResult Sync(const std::string& user, const std::string& params) {
    return HttpGet(Url("/radio.ashx?act=sync&username=" + PercentEncodeComponent(user) + "&d=" + PlayerD(user) +
                       params));
  }

  fs::path root_, music_, state_;
  // Null until Start() is called, and replaced by each later Start(), so no reference to the old
  // service may be kept across a restart.
  std::unique_ptr<MusicService> service_;
};

// Whole entries are compared after the round trip. The values are picked to show losses:
// 1766000000123456789 has no exact double, so it must stay a 64-bit integer all the way, and there
// are a negative number, a zero and empty texts too.
TEST(ServiceDatabase, LibraryIndexUpsertsLooksUpAndDropsWhatIsGone) {
  const fs::path dir = TempDir("state-" + TestName());
  const std::string path = (dir / ServiceDatabase::kFileName).string();
  using Entry = ServiceDatabase::LibraryEntry;
  // Paths and texts as a music folder may hold them, quotes and SQL-looking text included.
  const std::vector<Entry> first = {
      {"频道/晨光.mp3", 48000, 1766000000123456789, "晨光", "林夏", "流行", "tag", 3000, "mp3"},
      {"Rock/it's'; DROP TABLE library;--.flac", 1 << 20, 1, "Title \"q\"", "", "Rock", "beside:x.jpg", 0, "flac"},
      {"a/b/c.ogg", 0, -5, "", "", "", "", 1, "ogg"},
  };
  {
    std::string error;
    auto db = ServiceDatabase::Open(path, &error);
    ASSERT_TRUE(db) << error;
    ASSERT_TRUE(db->UpsertLibraryEntries(first));
    EXPECT_EQ(db->LibraryEntryAt(first[1].path), first[1]);
    EXPECT_FALSE(db->LibraryEntryAt("频道/missing.mp3"));
    // A changed file replaces its entry.
    Entry changed = first[0];
    changed.size = 50000;
    changed.title = "晨光 (新)";
    // The path identifies an entry: the same path with another size and title replaces the first
    // one, and the count below stays at 3.
    ASSERT_TRUE(db->UpsertLibraryEntries({changed}));
    EXPECT_EQ(db->LibraryEntryAt(changed.path), changed);
    EXPECT_EQ(db->LibraryEntries().size(), 3u);
  }
  // Kept across a reopening; a scan that no longer finds a file drops it.
  std::string error;
  auto db = ServiceDatabase::Open(path, &error);
  ASSERT_TRUE(db) << error;
  EXPECT_EQ(db->LibraryEntryAt(first[0].path)->size, 50000);
  // Of the three stored paths only the first is in the list, so 2 are dropped; the listed path
  // that was never stored adds nothing. The optional keeps "nothing to drop", which is 0, apart
  // from a failed deletion.
  EXPECT_EQ(db->DeleteLibraryEntriesExcept({first[0].path, "never/indexed.mp3"}), std::optional<std::size_t>(2));
  std::vector<Entry> left = db->LibraryEntries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, first[0].path);
  EXPECT_EQ(db->DeleteLibraryEntriesExcept({first[0].path}), std::optional<std::size_t>(0));
  EXPECT_TRUE(db->IntegrityOk());
}

TEST(ServiceDatabase, RefusesAFileThatIsNotOneOfOurs) {
  const fs::path dir = TempDir("state-" + TestName());
  const std::string path = (dir / ServiceDatabase::kFileName).string();
  ASSERT_TRUE(WriteFileAtomically(path, "this is not a database, just some text that is long enough\n"));
  std::string error;
  EXPECT_FALSE(ServiceDatabase::Open(path, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  // The service says so instead of starting with empty accounts.
  fs::create_directories(dir / "music");
  MusicService service(ServiceOptions{(dir / "music").string(), dir.string(), "127.0.0.1", 0, kKey});
  EXPECT_FALSE(service.Start(&error));
  EXPECT_NE(error.find("database"), std::string::npos) << error;
}

// Traces one user's list through an import and an update. The list 3,1 takes in 1,2,9: 1 is there
// already, so 2 and 9 go to the end and give 3,1,2,9. Adding 7 and 3 while removing 1 and 9 then
// leaves 3,2,7. The account of the same name keeps its present hash.
TEST(ServiceDatabase, ImportAddsWhatIsMissingAndOverwritesNothing) {
  std::string error;
  auto db = ServiceDatabase::Open("", &error);
  ASSERT_TRUE(db) << error;
  ASSERT_EQ(db->InsertAccount({"lin", "pbkdf2-sha256", 10, "salt-now", "hash-now"}),
            ServiceDatabase::InsertResult::Inserted);
  EXPECT_EQ(db->InsertAccount({"lin", "pbkdf2-sha256", 10, "s", "h"}), ServiceDatabase::InsertResult::Exists);
  ASSERT_TRUE(db->UpdateFavourites("lin", {"3", "1"}, {}));
  ASSERT_TRUE(db->Import({{"lin", "pbkdf2-sha256", 10, "salt-old", "hash-old"}, {"zhou", "pbkdf2-sha256", 7, "s", "h"}},
                         {{"lin", {"1", "2", "9"}}, {"zhou", {"5"}}}));
  EXPECT_EQ(db->FindAccount("lin")->hash, "hash-now");
  EXPECT_EQ(db->FindAccount("zhou")->iterations, 7u);
  EXPECT_EQ(db->Favourites("lin"), (std::vector<std::string>{"3", "1", "2", "9"}));
  EXPECT_EQ(db->Favourites("zhou"), (std::vector<std::string>{"5"}));
  // Removals and additions in one update; an id added again keeps its place.
  EXPECT_EQ(db->UpdateFavourites("lin", {"7", "3"}, {"1", "9"}), (std::vector<std::string>{"3", "2", "7"}));
}

// A write the database cannot take (here: another process holds its write lock past the wait) is
// answered as a failure, never as an empty list of favourites or a registration.
TEST_F(StateTest, AnUnsavedChangeIsAnsweredAsAFailure) {
  Start();
  const std::string a = Songs().at(0).at("id");
  ASSERT_EQ(Register("lin", "pw").body, "1");
  ASSERT_EQ(Ids(Sync("lin", "&ycid=" + a + ",&fcid=")), std::vector<std::string>{a});
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((state_ / ServiceDatabase::kFileName).string().c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would wait for the first write and
  // hold up nobody. Readers are still let in, which the login below depends on.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  LogCapture log;
  HttpResult removal = Sync("lin", "&ycdelid=" + a + ",&fcdelid=");
  EXPECT_EQ(removal.status, 500);
  EXPECT_EQ(removal.body.find("<music"), std::string::npos) << removal.body;
  EXPECT_EQ(removal.body.find("<playlist"), std::string::npos) << removal.body;
  HttpResult registration = Register("zhou", "pw");
  // A registration that worked answers "1", so the failure text must not contain that digit
  // anywhere.
  EXPECT_EQ(registration.body.find('1'), std::string::npos) << registration.body;
  EXPECT_NE(Login("lin", "pw").body.find("success"), std::string::npos);  // reading goes on meanwhile
  EXPECT_TRUE(log.Contains("database: cannot save the favourites"));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  const std::vector<RecordedRequest> requests = service_->Requests();
  ASSERT_GE(requests.size(), 2u);
  // Counted from the end, the login is the last request, the registration the one before it and
  // the removal the third. A request added between them and the call to Requests() shifts these
  // places.
  EXPECT_EQ(requests[requests.size() - 3].outcome, "failure");
  EXPECT_EQ(requests[requests.size() - 2].outcome, "failure");
  // Nothing was half done, and the next change goes through.
  EXPECT_EQ(Ids(Sync("lin", "&ycid=&fcid=")), std::vector<std::string>{a});
  EXPECT_TRUE(Ids(Sync("lin", "&ycdelid=" + a + ",&fcdelid=")).empty());
  EXPECT_EQ(Register("zhou", "pw").body, "1");
}

// The line format of earlier versions' accounts.txt.
std::string OldAccountLine(const std::string& user, const std::string& password, const std::string& salt,
                           unsigned iterations) {
  // 32 bytes is the length of a SHA-256 result, so the derived key is exactly one PBKDF2 block.
  std::string hash(32, '\0');
  pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()), iterations, salt.size(),
                     reinterpret_cast<const std::uint8_t*>(salt.data()), hash.size(),
                     reinterpret_cast<std::uint8_t*>(hash.data()));
  // The fields are separated by single spaces. Name and salt are written in hex, so a name such as
  // "李 a&b" stays one field; the hash itself is made from the raw salt, not from its hex form.
  return HexEncode(user) + " pbkdf2-sha256 " + std::to_string(iterations) + " " + HexEncode(salt) + " " +
         HexEncode(hash) + "\n";
}

// The first start only serves to learn the song ids, which must come out the same once the
// database is gone, because the old favourites file refers to them. The damaged line stands
// between two good ones to show that reading goes on after it.
TEST_F(StateTest, OldTextFilesAreTakenOverAtTheFirstStart) {
  Start();
  const std::vector<Attributes> songs = Songs();
  ASSERT_EQ(songs.size(), 2u);
  const std::string a = songs[0].at("id"), b = songs[1].at("id");
  // The service has to be gone before its database file is removed; otherwise it would still hold
  // the file open.
  service_.reset();
  fs::remove(state_ / ServiceDatabase::kFileName);
  const std::string accounts = OldAccountLine("李 a&b", "pw 1", "0123456789abcdef", 1000) +
                               "this line is damaged\n" + OldAccountLine("bob", "hunter2", "fedcba9876543210", 1200);
  // The ids are written as b,a, against the order of the song list, so the later check shows that
  // the user's own order is kept. The second user has no favourites but still counts among the 2
  // users in the log message.
  const std::string favourites = HexEncode("李 a&b") + " " + b + "," + a + "\n" + HexEncode("bob") + " \n";
  ASSERT_TRUE(WriteFileAtomically((state_ / "accounts.txt").string(), accounts));
  ASSERT_TRUE(WriteFileAtomically((state_ / "favourites.txt").string(), favourites));

  LogCapture log;
  Start();
  EXPECT_TRUE(log.Contains("took over 2 accounts and the favourites of 2 users from the old text files "
                           "(1 unreadable line left out)"));
  EXPECT_NE(Login("李 a&b", "pw 1").body.find("success"), std::string::npos);
  EXPECT_NE(Login("bob", "hunter2").body.find("success"), std::string::npos);
  EXPECT_EQ(Login("bob", "pw 1").body.find("success"), std::string::npos);
  EXPECT_EQ(Ids(Sync("李 a&b", "&ycid=&fcid=")), (std::vector<std::string>{b, a}));
  EXPECT_EQ(Register("bob", "another").body.find('1'), std::string::npos);  // the name is taken
  // The old files are renamed, whole, and read no more.
  EXPECT_FALSE(fs::exists(state_ / "accounts.txt"));
  EXPECT_FALSE(fs::exists(state_ / "favourites.txt"));
  EXPECT_EQ(ReadFileBytes((state_ / "accounts.txt.migrated").string()), accounts);
  EXPECT_EQ(ReadFileBytes((state_ / "favourites.txt.migrated").string()), favourites);

  // A later change and a restart: nothing doubled, nothing back from the old files.
  EXPECT_EQ(Ids(Sync("李 a&b", "&ycdelid=&fcdelid=" + b + ",")), (std::vector<std::string>{a}));
  // This start finds the database and only the renamed files. Had the old favourites been read
  // again, the song just removed would be back.
  Start();
  EXPECT_EQ(Ids(Sync("李 a&b", "&ycid=&fcid=")), (std::vector<std::string>{a}));
  EXPECT_NE(Login("bob", "hunter2").body.find("success"), std::string::npos);
}

TEST_F(StateTest, OldFilesThatCannotBeReadStopTheStartAndStay) {
  fs::create_directories(state_ / "accounts.txt");  // a folder where the file was: unreadable
  ASSERT_TRUE(WriteFileAtomically((state_ / "favourites.txt").string(), HexEncode("bob") + " 1,2\n"));
  MusicService service(Options());
  std::string error;
  LogCapture log;
  EXPECT_FALSE(service.Start(&error));
  EXPECT_NE(error.find("accounts.txt"), std::string::npos) << error;
  // The favourites file could have been read, but neither file is taken over unless both can be:
  // renaming this one now would lose it for the next attempt.
  EXPECT_TRUE(fs::exists(state_ / "favourites.txt"));
  EXPECT_FALSE(fs::exists(state_ / "favourites.txt.migrated"));
}

TEST_F(StateTest, PlayAndUsageLogsBecomeTheListeningHistory) {
  Start();
  const std::vector<Attributes> songs = Songs();
  ASSERT_EQ(songs.size(), 2u);
  const Attributes& a = songs[0];
  const Attributes& b = songs[1];
  ASSERT_EQ(a.at("name"), "晨光");
  const std::string user = "听众 1";
  // The name and its d are passed separately so that a mismatched pair can be sent. Only the start
  // time and song id differ between calls; the end is the same for all.
  auto playLog = [&](const std::string& who, const std::string& d, const std::string& id, const std::string& st) {
    return HttpGet(Url("/radio.ashx?act=playlog&username=" + PercentEncodeComponent(who) + "&d=" + d +
                       "&p=lumitune&os=iphone&st=2026-12-18%20" + st + "&et=2026-12-18%2010:09:00&type=s&id=" + id +
                       "&did=dev-1"));
  };
  // The player sends "0" for the song it leaves: the song is the one this address was last sent from its
  // start; a seek (a range from the middle) starts nothing new.
  ASSERT_EQ(HttpGet(a.at("url")).status, 200);
  EXPECT_EQ(playLog(user, PlayerD(user), "0", "10:00:00").status, 200);
  // A range from byte 0 is answered with 206 but counts as a start, so the second song becomes the
  // current one. The range from byte 1000 of the first song does not change that, and the "0" sent
  // at 10:03 is recorded as the second song.
  ASSERT_EQ(HttpGet(b.at("url"), Ranged("bytes=0-")).status, 206);
  ASSERT_EQ(HttpGet(a.at("url"), Ranged("bytes=1000-")).status, 206);
  EXPECT_EQ(playLog(user, PlayerD(user), "0", "10:03:00").status, 200);
  EXPECT_EQ(playLog(user, PlayerD(user), a.at("id"), "10:06:00").status, 200);  // a real id wins
  // A log whose d is not its user's is refused and recorded nowhere.
  EXPECT_EQ(playLog(user, PlayerD("someone else"), "0", "11:00:00").status, 403);
  // Another user sends "0" from the same address, so this play also resolves to the second song;
  // the report for all users shows it below.
  EXPECT_EQ(playLog("other", PlayerD("other"), "0", "10:07:00").status, 200);
  // Both periods have the same start, so they are one run reported twice, and the later end,
  // 10:20, replaces 10:00:01.
  for (const char* et : {"10:00:01", "10:20:00"}) {
    EXPECT_EQ(HttpGet(Url("/radio.ashx?act=log&username=" + PercentEncodeComponent(user) + "&d=" + PlayerD(user) +
                          "&f=velmora&os=iphone&p=lumitune&st=2026-12-18%2010:00:00&et=2026-12-18%20" + et))
                  .status,
              200);
  }

  // The plays come oldest first. Five logs were sent: three are this user's, one is the other
  // user's and one was refused, hence 3 here and 4 without a user.
  const std::vector<ServiceDatabase::Play> plays = service_->Database()->LastPlays(user, 10);
  ASSERT_EQ(plays.size(), 3u);
  EXPECT_EQ(plays[0].title, "晨光");
  EXPECT_EQ(plays[0].artist, "林夏");
  EXPECT_EQ(plays[0].songId, a.at("id"));
  EXPECT_EQ(plays[0].started, "2026-12-18 10:00:00");
  EXPECT_EQ(plays[0].device, "dev-1");
  EXPECT_EQ(plays[1].title, "夜曲");
  EXPECT_EQ(plays[2].title, "晨光");
  EXPECT_EQ(service_->Database()->LastPlays(std::nullopt, 10).size(), 4u);
  const auto usage = service_->Database()->LastUsage(user, 10);
  ASSERT_EQ(usage.size(), 1u);  // one run, its latest end
  EXPECT_EQ(usage[0].ended, "2026-12-18 10:20:00");

  // The command reads it while the service runs.
  const std::string cmd = std::string(LUMITUNE_SERVICE_COMMAND) + " --state " + ShellQuote(state_.string()) +
                          " --history " + ShellQuote(user);
  EXPECT_EQ(CommandOutput(cmd),
            "last songs played:\n"
            "2026-12-18 10:00:00 to 2026-12-18 10:09:00  听众 1  晨光 — 林夏\n"
            "2026-12-18 10:03:00 to 2026-12-18 10:09:00  听众 1  夜曲 — 周雨\n"
            "2026-12-18 10:06:00 to 2026-12-18 10:09:00  听众 1  晨光 — 林夏\n"
            "periods of use:\n"
            "2026-12-18 10:00:00 to 2026-12-18 10:20:00  听众 1\n");
  EXPECT_NE(CommandOutput(std::string(LUMITUNE_SERVICE_COMMAND) + " --state " + ShellQuote(state_.string()) +
                          " --history")
                .find("  other  夜曲 — 周雨\n"),
            std::string::npos);
  EXPECT_EQ(CommandOutput(std::string(LUMITUNE_SERVICE_COMMAND) + " --state " + ShellQuote((root_ / "none").string()) +
                          " --history"),
            "lumitune-service: no state in " + (root_ / "none").string() + " yet\n");
}

TEST(HistoryReport, ShowsTextsFromOutsideWithoutTheirControlCharacters) {
  std::string error;
  auto db = ServiceDatabase::Open("", &error);
  ASSERT_TRUE(db) << error;
  EXPECT_EQ(HistoryReport(*db, std::nullopt), "no songs played yet\n");
  ServiceDatabase::Play play;
  play.user = "u\x1b]0;owned\x07";
  // The literal is split before 2J because a hex escape takes every hex digit that follows, and
  // the 2 would become part of it. C2 9B is the UTF-8 form of U+009B, a control character that
  // terminals may read like ESC [. It comes out as a space, as do the newline and the tab, while
  // ESC and BEL are dropped.
  play.title = "red\x1b[31m\nline\xC2\x9B" "2J";
  play.artist = "a\tb";
  play.started = "s";
  play.ended = "e";
  ASSERT_TRUE(db->AddPlay(play));
  // Without a title the report falls back to the song id and leaves out the artist, although the
  // play still has one.
  play.title.clear();
  play.songId = "0";
  ASSERT_TRUE(db->AddPlay(play));
  EXPECT_EQ(HistoryReport(*db, std::nullopt),
            "last songs played:\n"
            "s to e  u]0;owned  red[31m line 2J — a b\n"
            "s to e  u]0;owned  song 0\n");
  EXPECT_EQ(HistoryReport(*db, std::string("nobody")), "no songs played by nobody yet\n");
}

// lumitune-service as its own process, so that it can be killed.
class ServiceProcess {
 public:
  // Starts the command with its standard output on a pipe and waits for the first line, which
  // tells the address. If a step fails, Base() stays empty, and the test checks that before going
  // on.
  ServiceProcess(const fs::path& music, const fs::path& state) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {LUMITUNE_SERVICE_COMMAND, "--music", music.string(), "--port", "0",
                                     "--state", state.string()};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must be complete before this loop and
    // unchanged until the spawn: growing the vector could move the strings. The same holds for env
    // and envp below.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {std::string("LUMITUNE_DES_KEY=") + kKey};
    // An inherited value of this variable is left out; two entries of one name would leave it open
    // which one the child reads.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("LUMITUNE_DES_KEY=", 0) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn does not search PATH, so the command has to be given as a path. After a failure
    // pid_ is set to 0, which Kill() takes as no child.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent has closed its own write end, so if the child dies before printing a line, read()
    // reports the end of the pipe and the loop stops instead of waiting forever.
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) line += c;
    ::close(out[0]);
    const std::string prefix = "lumitune-service listening on ";
    if (line.rfind(prefix, 0) == 0) base_ = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  }
  ~ServiceProcess() { Kill(SIGKILL); }
  const std::string& Base() const { return base_; }
  // Waits until the child is really gone, so the caller can open its database right after. Setting
  // pid_ to 0 makes a second call, such as the destructor's, do nothing; kill() with pid 0 would
  // signal the test's own process group.
  void Kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  std::string base_;
};

// Killed while players add favourites: every addition that was answered is there after the restart,
// each player's additions are a prefix of what it sent (no update half done), and the database is sound.
TEST_F(StateTest, FavouritesSurviveTheServiceKilledDuringUpdates) {
  const std::string user = "killtest";
  constexpr int kPlayers = 4;
  std::array<std::atomic<int>, kPlayers> answered{};
  {
    ServiceProcess process(music_, state_);
    ASSERT_FALSE(process.Base().empty());
    const std::string base = process.Base();
    ASSERT_EQ(HttpGet(base + "/radio.ashx?act=reg&username=" + user + "&pwd=x&d=" + PlayerD(user) + "&email=e&m=iphone")
                  .body,
              "1");
    std::atomic<int> total{0};
    std::vector<std::thread> players;
    for (int p = 0; p < kPlayers; ++p) {
      // The player number is captured by value because the loop variable changes while the threads
      // run; the rest is shared by reference and outlives them, since they are joined within this
      // block.
      players.emplace_back([&, p] {
        for (int i = 0;; ++i) {
          const std::string id = "p" + std::to_string(p) + "n" + std::to_string(i);
          HttpResult r = HttpGet(base + "/radio.ashx?act=sync&username=" + user + "&d=" + PlayerD(user) + "&ycid=" + id +
                                     ",&fcid=",
                                 TimeoutMs(20000));
          if (r.code != CURLE_OK || r.status != 200) return;  // killed
          // A player sends its next id only after the answer to the last, so i + 1 is the number
          // of its additions that were answered.
          answered[p] = i + 1;
          ++total;
        }
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (total < 40 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // The kill comes while the players are still sending. It is also what ends them: their loops
    // have no limit and return only on a failed request, so the join has to follow it.
    process.Kill(SIGKILL);
    for (std::thread& t : players) t.join();
    ASSERT_GE(total.load(), 40);
  }
  std::string error;
  {
    auto db = ServiceDatabase::Open((state_ / ServiceDatabase::kFileName).string(), &error, false);
    ASSERT_TRUE(db) << error;
    EXPECT_TRUE(db->IntegrityOk());
  }
  // What the command prints, one id a line.
  const std::string listed = CommandOutput(std::string(LUMITUNE_SERVICE_COMMAND) + " --state " +
                                           ShellQuote(state_.string()) + " --favourites " + user);
  std::vector<std::vector<int>> stored(kPlayers);
  std::size_t at = 0;
  while (at < listed.size()) {
    std::size_t nl = listed.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << listed;
    const std::string id = listed.substr(at, nl - at);
    at = nl + 1;
    // For "p2n17" the n is at index 2: the text between gives player 2, and the rest gives
    // addition 17.
    std::size_t n = id.find('n');
    ASSERT_TRUE(id[0] == 'p' && n != std::string::npos) << id;
    stored[std::stoi(id.substr(1, n - 1))].push_back(std::stoi(id.substr(n + 1)));
  }
  for (int p = 0; p < kPlayers; ++p) {
    const int sent = static_cast<int>(stored[p].size());
    // One more than was answered is right too: the service may have saved an addition and been
    // killed before its answer arrived. With 12 answered, 12 or 13 may be stored, but never 11,
    // and not 14, as each player has one request open at a time.
    EXPECT_TRUE(sent == answered[p] || sent == answered[p] + 1) << "player " << p << ": " << sent << " stored, "
                                                                 << answered[p] << " answered";
    for (int i = 0; i < sent; ++i) EXPECT_EQ(stored[p][i], i) << "player " << p;
  }
  // And the service starts on it and goes on.
  Start();
  EXPECT_EQ(Sync(user, "&ycid=&fcid=").status, 200);
}

TEST_F(StateTest, RequestLogIsWrittenAsItGoesAndRotatedBySize) {
  ServiceOptions options = Options();
  options.requestLogLimitBytes = 2000;
  Start(options);
  constexpr int kRequests = 60;
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(HttpGet(Url("/nowhere?n=" + std::to_string(i))).status, 404);
  // The count covers all requests of the run, while Requests() below gives only those still on
  // disk, so the two differ once old lines have been rotated away.
  EXPECT_EQ(service_->RequestCount(), static_cast<std::size_t>(kRequests));
  const auto current = fs::file_size(state_ / "requests.log"), older = fs::file_size(state_ / "requests.log.1");
  EXPECT_LE(current, 2000u);
  EXPECT_LE(older, 2000u);
  EXPECT_GT(older, 1000u);
  // What is left on disk reads back: the newest requests, in order, ending with the last.
  const std::vector<RecordedRequest> kept = service_->Requests();
  ASSERT_GT(kept.size(), 10u);
  ASSERT_LT(kept.size(), static_cast<std::size_t>(kRequests));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // The kept requests are the tail of the run. If 22 of 60 are left, the first has n = 60 - 22 +
    // 0 = 38 and the last 59; a gap or a swap at the change of files would show here.
    EXPECT_EQ(kept[i].query.at("n"), std::to_string(kRequests - kept.size() + i));
    EXPECT_EQ(kept[i].status, 404);
    EXPECT_EQ(kept[i].path, "/nowhere");
  }
  // A new run appends to the file but reports only its own requests.
  Start(options);
  EXPECT_TRUE(service_->Requests().empty());
  HttpGet(Url("/radio.ashx?act=baidu&type=xml&ver=new"));
  ASSERT_EQ(service_->Requests().size(), 1u);
  EXPECT_EQ(service_->Requests()[0].query.at("act"), "baidu");

  // Without a state folder the log lives in a nameless file, read back the same way.
  MusicService bare(ServiceOptions{music_.string(), "", "127.0.0.1", 0, kKey});
  std::string error;
  ASSERT_TRUE(bare.Start(&error)) << error;
  for (int i = 0; i < 3; ++i) HttpGet(bare.BaseUrl() + "/nowhere?n=" + std::to_string(i));
  const auto bareKept = bare.Requests();
  ASSERT_EQ(bareKept.size(), 3u);
  EXPECT_EQ(bareKept[2].query.at("n"), "2");
}

TEST(RequestLog, JsonLinesReadBackAsWritten) {
  RecordedRequest r;
  r.time = "2026-12-18T09:40:01.123Z";
  r.method = "GET";
  r.path = "/fault/close=1/file/频道/a \"b\"\\c.mp3";
  r.range = "bytes=0-";
  r.status = 206;
  r.outcome = "success";
  // The values hold what JSON must escape: quotes, a backslash and line ends, along with text
  // outside ASCII. The pair with an empty name and an empty value has to survive too, which the
  // count of 4 checks.
  r.query = {{"username", "李 \"x\"\\y\n\r\t"}, {"emoji", "🎵 \x01 ctrl"}, {"", ""}, {"st", "2026-12-18 10:00:00"}};
  const std::string line = RequestLog::ToJsonLine(r);
  std::optional<RecordedRequest> back = RequestLog::FromJsonLine(line);
  ASSERT_TRUE(back) << line;
  EXPECT_EQ(back->path, r.path);
  EXPECT_EQ(back->range, r.range);
  EXPECT_EQ(back->status, 206);
  EXPECT_EQ(back->outcome, "success");
  EXPECT_EQ(back->time, r.time);
  EXPECT_EQ(back->query.at("username"), r.query.at("username"));
  EXPECT_EQ(back->query.at("emoji"), "🎵  ctrl");  // the log holds no control characters but \t \n \r
  EXPECT_EQ(back->query.size(), 4u);
  for (const std::string& bad : {std::string(""), std::string("{"), line.substr(0, line.size() - 1),
                                 line + "x", std::string("{\"status\":}"), std::string("{\"path\":\"\\u12\"}")}) {
    EXPECT_FALSE(RequestLog::FromJsonLine(bad)) << bad;
  }
}

}  // namespace
