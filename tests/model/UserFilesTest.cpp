/*
 * Checks that UserFiles saves and loads the favourites list and the settings as a pair, and that
 * ApplySyncReply brings a reply into the favourites by its rules. Save passes through three steps,
 * journal, favourites and settings; Load completes a save that broke off, removes leftovers and
 * fills both objects. The UserFiles tests therefore break a save off or plant files in a temporary
 * folder, then compare ids and values after Load. The sync test works on a list in memory alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/FileUtil.h"
#include "base/LogCapture.h"
#include "model/FavouritesSync.h"
#include "model/UserFiles.h"
#include "ModelTestSupport.h"

using namespace lumitune;
using lumitune::test::TempDir;
namespace fs = std::filesystem;

namespace {

void AddNumbered(CSongList& list, int i) {
  const std::string n = std::to_string(i);
  (void)list.AddSong(n, "Song " + n, "singer", "http://h/" + n + ".mp3", "http://c/" + n + ".mp3", "p", "yc");
}

std::vector<std::string> Ids(const CSongList& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list.GetSong(static_cast<uint32_t>(i))->songid.value_or("-"));
  return out;
}

std::string Value(const CStringDict& config, const char* name) {
  // Get leaves this text in place when the name is unknown, which keeps a missing setting apart
  // from an empty one.
  std::string out = "<missing>";
  (void)config.Get(name, out);
  return out;
}

// Gives the ids first to first + count - 1; each addres contains .mp3, as the reader drops songs
// that fail that test.
std::string SongListReply(int first, int count) {
  std::string out = "<playlist>";
  for (int i = first; i < first + count; ++i)
    out += "<music id=\"" + std::to_string(i) + "\" addres=\"http://h/" + std::to_string(i) + ".mp3\"/>";
  return out + "</playlist>";
}

}  // namespace

// Pending ids that hold the characters the settings file splits on come back whole, and the keys after
// them survive; the file stays the user's own.
TEST(UserFiles, SettingsHoldWhatTheyAreGiven) {
  const fs::path dir = TempDir("userfiles-values");
  UserFiles files(dir.string());
  CSongList favourites;
  CStringDict config;
  // Written unescaped, the line breaks in favdelidyc would make an empty line, at which loading
  // stops, and favdelidfc would be lost.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"UserName", "a=b%3D\xe5\xbc\xa0"}, {"favaddidyc", "b20\n,b21\r,x=y,"}, {"favaddidfc", "%0A,%,"},
      {"favdelidyc", "\r\n\r\n"}, {"favdelidfc", "last,"}};
  for (const auto& [name, value] : entries) config.Set(name, value);
  // The file exists beforehand with mode 0644, so Save has to narrow the rights to the owner even
  // when it replaces a file.
  test::WriteBytes(files.ConfigPath(), "old");
  ::chmod(files.ConfigPath().c_str(), 0644);
  ASSERT_TRUE(files.Save(favourites, config));
  EXPECT_EQ(fs::status(files.ConfigPath()).permissions(), fs::perms(0600));

  CSongList favourites2;
  CStringDict loaded;
  files.Load(favourites2, loaded);
  ASSERT_EQ(loaded.Count(), static_cast<int32_t>(entries.size()));
  for (const auto& [name, value] : entries) EXPECT_EQ(Value(loaded, name.c_str()), value) << name;
}

// A save killed at any of its steps leaves both files as they were or both as they became: the song
// added and its pending id go together.
TEST(UserFiles, KilledSaveLosesNothing) {
  for (UserFiles::SaveStep step : {UserFiles::SaveStep::JournalWritten, UserFiles::SaveStep::FavouritesWritten,
                                   UserFiles::SaveStep::SettingsWritten}) {
    const fs::path dir = TempDir("userfiles-kill");
    {
      UserFiles files(dir.string());
      CSongList favourites;
      CStringDict config;
      AddNumbered(favourites, 1);
      config.Set("favaddidyc", "1,");
      ASSERT_TRUE(files.Save(favourites, config));
    }
    // The save runs in a child process so that _exit can cut it off without ending the test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      UserFiles files(dir.string());
      CSongList favourites;
      CStringDict config;
      files.Load(favourites, config);
      AddNumbered(favourites, 20);
      config.Set("favaddidyc", "1,20,");
      files.SetStepHookForTest([step](UserFiles::SaveStep now) {
        if (now == step) ::_exit(0);  // as a kill: no destructors, no flush
      });
      (void)files.Save(favourites, config);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 0 comes from the hook alone; 1 means that Save ran to its end without reaching the
    // step.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    UserFiles files(dir.string());
    CSongList favourites;
    CStringDict config;
    files.Load(favourites, config);
    // The new state is expected for all three steps, the first included: once the journal is
    // written, Load can complete the save from it, even with both files still old.
    EXPECT_EQ(Ids(favourites), (std::vector<std::string>{"1", "20"})) << static_cast<int>(step);
    EXPECT_EQ(Value(config, "favaddidyc"), "1,20,") << static_cast<int>(step);
    EXPECT_FALSE(fs::exists(dir / UserFiles::kJournalName));
  }
}

TEST(UserFiles, StaleTemporariesRemovedAndDamagedJournalIgnored) {
  const fs::path dir = TempDir("userfiles-stale");
  UserFiles files(dir.string());
  CSongList favourites;
  CStringDict config;
  AddNumbered(favourites, 7);
  ASSERT_TRUE(files.Save(favourites, config));
  test::WriteBytes(dir / "favlist.txt.tmpQ1w2E3", "half a file");
  test::WriteBytes(dir / UserFiles::kJournalName, "lumitune save journal 1\n999\nshort");
  LogCapture log;
  CSongList loaded;
  files.Load(loaded, config);
  EXPECT_EQ(Ids(loaded), std::vector<std::string>{"7"});
  EXPECT_TRUE(log.Contains("save journal damaged"));
  // Load has removed both the temporary file and the damaged journal, and the journal changed
  // nothing, as song 7 is still there.
  EXPECT_EQ(test::EntryCount(dir), 2u);  // favlist.txt and config.txt only
}

// Damaged and strange files in place of ours: nothing blocks, nothing crashes, the list is kept.
TEST(UserFiles, StrangeFavouritesFiles) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    // Where the file is refused, the song keep stays; a text that can be read in part replaces it
    // with the songs before the damage. The truncated reply is 10 bytes plus 39 for each song, so
    // 100 bytes hold two songs and 12 bytes of the third.
    std::vector<std::string> ids;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, {"keep"}},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, {"keep"}},
      {"/dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, {"keep"}},
      {"larger than the limit",
       [](const std::string& p) { fs::resize_file((test::WriteBytes(p, "<"), p), CSongList::kFileLimit + 1); },
       {"keep"}},
      {"NUL bytes after the first song",
       [](const std::string& p) {
         std::string bytes = SongListReply(1, 2);
         test::WriteBytes(p, bytes.insert(bytes.rfind("<music"), 1, '\0'));
       },
       {"1"}},
      {"truncated", [](const std::string& p) { test::WriteBytes(p, SongListReply(1, 3).substr(0, 100)); }, {"1", "2"}},
  };
  for (const auto& c : cases) {
    const fs::path dir = TempDir("userfiles-strange");
    UserFiles files(dir.string());
    c.make(files.FavlistPath());
    CSongList favourites;
    (void)favourites.AddSong("keep", {}, {}, {}, {}, {}, {});
    CStringDict config;
    files.Load(favourites, config);
    EXPECT_EQ(Ids(favourites), c.ids) << c.what;
  }
}

TEST(UserFiles, UnwritableFolderReportsFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through a read-only folder";
  const fs::path dir = TempDir("userfiles-ro");
  ::chmod(dir.c_str(), 0555);
  UserFiles files(dir.string());
  CSongList favourites;
  CStringDict config;
  LogCapture log;
  EXPECT_FALSE(files.Save(favourites, config));
  EXPECT_TRUE(log.Contains("not saved"));
  ::chmod(dir.c_str(), 0755);
}

TEST(FavouritesSync, Rule) {
  struct Case {
    const char* what;
    // The cut-off reply holds song 10 whole in its first 51 bytes, yet it is refused: unlike a
    // damaged favourites file, a broken reply must not change the list at all.
    std::string reply;
    SyncMerge merge;
    bool accepted;
    int32_t count;
    std::string firstId;
    // Replace with ids 1000 to 6000 keeps the last 100, 5901 to 6000, and drops 4901. AddNew with
    // 2 to 121 skips 2 and 3 and adds 118 to the 3 present; of these 121 songs the first 21 go,
    // and 22 comes first.
    int32_t dropped;
  } cases[] = {
      {"error document", "<error string=\"Connection refused 127.0.0.1:1\"/>", SyncMerge::Replace, false, 3, "1", 0},
      {"cut-off reply", SongListReply(10, 5).substr(0, 60), SyncMerge::AddNew, false, 3, "1", 0},
      {"empty list replaces", "<playlist></playlist>", SyncMerge::Replace, true, 0, "-", 0},
      {"oversized reply keeps the newest 100", SongListReply(1000, 5001), SyncMerge::Replace, true, 100, "5901", 4901},
      {"merge skips known ids and keeps the newest", SongListReply(2, 120), SyncMerge::AddNew, true, 100, "22", 21},
  };
  for (const auto& c : cases) {
    CSongList favourites;
    for (int i = 1; i <= 3; ++i) AddNumbered(favourites, i);
    LogCapture log;
    const SyncOutcome outcome = ApplySyncReply(favourites, c.reply, c.merge);
    EXPECT_EQ(outcome.accepted, c.accepted) << c.what;
    EXPECT_EQ(favourites.Count(), c.count) << c.what;
    EXPECT_EQ(favourites.Count() ? *favourites.GetSong(0)->songid : "-", c.firstId) << c.what;
    EXPECT_EQ(outcome.dropped, c.dropped) << c.what;
    EXPECT_EQ(log.Contains("limit of 100 songs"), c.dropped > 0) << c.what;
  }
}
