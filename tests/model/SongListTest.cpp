/*
 * Checks how CSongList turns songs into its playlist file and back, how it reads documents from
 * elsewhere, and how its editing calls behave. Song and Numbered build expected songs, Add puts
 * them into a list and Songs copies them out again, so whole lists are compared by value. The file
 * tests save with SaveToFile and load into a second list, or write bytes by hand where SaveToFile
 * would not produce them. The reader tests call ParseData directly and in part compare the log
 * too. An absent field and an empty one count as different throughout.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "base/FileUtil.h"
#include "base/LogCapture.h"
#include "model/CSongList.h"
#include "ModelTestSupport.h"

namespace lumitune {

// gtest finds this by argument-dependent lookup, so it has to stand in the namespace of CSong. A
// failed comparison then shows an absent name as name=absent and an empty one as name="", which
// would otherwise be hard to tell apart.
void PrintTo(const CSong& s, std::ostream* os) {
  auto field = [&](const char* label, const std::optional<std::string>& v) {
    *os << label << "=" << (v ? "\"" + *v + "\"" : std::string("absent")) << " ";
  };
  field("songid", s.songid);
  field("name", s.name);
  field("username", s.username);
  field("addres", s.addres);
  field("photourl", s.photourl);
  field("cacheurl", s.cacheurl);
  field("type", s.type);
}

}  // namespace lumitune

using namespace lumitune;
using lumitune::test::TempDir;
using std::nullopt;

namespace {

CSong Song(std::optional<std::string> songid, std::optional<std::string> name, std::optional<std::string> username,
           std::optional<std::string> addres, std::optional<std::string> photourl, std::optional<std::string> cacheurl,
           std::optional<std::string> type) {
  CSong s;
  s.songid = std::move(songid);
  s.name = std::move(name);
  s.username = std::move(username);
  s.addres = std::move(addres);
  s.photourl = std::move(photourl);
  s.cacheurl = std::move(cacheurl);
  s.type = std::move(type);
  return s;
}

// AddSong takes cacheurl before photourl, the other way round from Song above. The fields share
// one type, so the compiler would not notice a swap; passing them by name here keeps the
// difference in one place.
void Add(CSongList& list, const CSong& s) {
  list.AddSong(s.songid, s.name, s.username, s.addres, s.cacheurl, s.photourl, s.type);
}

std::vector<CSong> Songs(const CSongList& list) {
  std::vector<CSong> out;
  for (int32_t i = 0; i < list.Count(); ++i) out.push_back(*list.GetSong(static_cast<uint32_t>(i)));
  return out;
}

// Gives songs that differ in each field but type: Numbered(3) has id "3", name "Song 3", user
// "singer3" and type yc, while an even number gives type fc. The addres contains .mp3 because the
// reader drops other songs unless they are stations.
CSong Numbered(int i) {
  std::string n = std::to_string(i);
  return Song(n, "Song " + n, "singer" + n, "http://h/" + n + ".mp3", "http://h/" + n + ".jpg",
              "http://c/" + n + ".mp3", i % 2 ? "yc" : "fc");
}

const char kHeader[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<playlist version=\"2.1\" name=\"yinyuehe\">\r\n";
// Differs from kHeader only in version 2.0 instead of 2.1, yet the reader's result depends on it:
// a song without url stays without cacheurl under 2.1 and takes addres under 2.0.
const char kOldHeader[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<playlist version=\"2.0\" name=\"yinyuehe\">\r\n";

}  // namespace

TEST(SongListFile, ExactBytes) {
  struct Case {
    const char* what;
    std::vector<CSong> songs;
    std::string body;
  } cases[] = {
      {"empty list", {}, ""},
      {"entities and absent fields",
       {Song("7", "Tom & Jerry <live> \"x\" 'y' >", nullopt, "http://h/a.mp3?x=1&y=2", nullopt, "", "yc")},
       "<music id=\"7\" name=\"Tom &amp; Jerry &lt;live> &quot;x&quot; 'y' >\" "
       "addres=\"http://h/a.mp3?x=1&amp;y=2\" url=\"\" type=\"yc\" />\r\n"},
      {"tab, LF and CR as character references; bytes XML cannot hold as U+FFFD",
       {Song("a\tb\nc\rd", "x\x01y\xffz", nullopt, nullopt, nullopt, nullopt, nullopt)},
       "<music id=\"a&#9;b&#10;c&#13;d\" name=\"x\xef\xbf\xbdy\xef\xbf\xbdz\" />\r\n"},
      {"field order userPhoto before url, two songs",
       {Song("1", "a", "u", "http://h/1.mp3", "P", "C", "fc"), Song("2", "\xe9\x9f\xb3", "", "", "", "", "")},
       "<music id=\"1\" name=\"a\" userName=\"u\" addres=\"http://h/1.mp3\" userPhoto=\"P\" url=\"C\" type=\"fc\" />\r\n"
       "<music id=\"2\" name=\"\xe9\x9f\xb3\" userName=\"\" addres=\"\" userPhoto=\"\" url=\"\" type=\"\" />\r\n"},
  };
  auto dir = TempDir("songlist-bytes");
  for (const auto& c : cases) {
    CSongList list;
    for (const auto& s : c.songs) Add(list, s);
    // The cases share one path, so a shorter text, as the third case has after the second, would
    // show leftover bytes if the save did not replace the whole file.
    std::string path = (dir / "favlist.txt").string();
    ASSERT_TRUE(list.SaveToFile(path)) << c.what;
    EXPECT_EQ(ReadFileBytes(path), std::string(kHeader) + c.body + "</playlist>") << c.what;
  }
}

TEST(SongListFile, RoundTripKeepsSongsAndOrder) {
  // The second name already holds the text &amp; and must come back as those five characters, so
  // saving has to escape its ampersand again. The third song repeats id 1: saving and loading must
  // not merge songs by id.
  std::vector<CSong> songs = {
      Song("1", "Tom & Jerry", "a<b", "http://h/1.mp3", "http://h/1.jpg", "http://c/1.mp3", "yc"),
      Song("2", "say \"hi\" &amp; <b>", "\xe5\xbc\xa0\xe4\xb8\x89", "http://h/2.mp3?x=1&y=2", "", "", "fc"),
      Song("1", "same id again", "s", "http://h/3.mp3", "p", "c", "yc"),
  };
  CSongList list;
  for (const auto& s : songs) Add(list, s);
  auto path = (TempDir("songlist-roundtrip") / "favlist.txt").string();
  ASSERT_TRUE(list.SaveToFile(path));

  CSongList loaded;
  EXPECT_TRUE(loaded.LoadFromFile(path));
  EXPECT_EQ(Songs(loaded), songs);
  EXPECT_FALSE(loaded.HasModify());
}

TEST(SongListFile, EveryFieldReadsBackExactly) {
  // An XML reader turns raw line breaks and tabs in an attribute into spaces, so these survive
  // just because they are saved as character references. One addres holds the literal text &#10;,
  // which must not come back as a line break. The last song has no fields at all and still has to
  // keep its place.
  const std::vector<CSong> songs = {
      Song("9", "t", nullopt, nullopt, "p", nullopt, nullopt),  // no addres and no url stay absent
      Song("10", nullopt, nullopt, "http://h/10.mp3", nullopt, nullopt, nullopt),  // url stays absent too
      Song("id\nwith\r\nbreaks", "tab\there  two spaces", "(null)", "http://h/&#10;.mp3", "", "", "yc"),
      Song(nullopt, nullopt, nullopt, nullopt, nullopt, nullopt, nullopt),
  };
  CSongList list;
  for (const auto& s : songs) Add(list, s);
  auto path = (TempDir("songlist-exact") / "favlist.txt").string();
  ASSERT_TRUE(list.SaveToFile(path));
  CSongList loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(Songs(loaded), songs);
}

// Files of earlier versions wrote an absent field as "(null)", and their songs without "url" stream
// from addres: they read as they always did.
TEST(SongListFile, EarlierVersionsFileReadsAsBefore) {
  auto path = (TempDir("songlist-old") / "favlist.txt").string();
  // Written by hand because SaveToFile gives version 2.1, under which the second song would get no
  // cacheurl.
  test::WriteBytes(path, std::string(kOldHeader) +
                             "<music id=\"9\" name=\"t\" userName=\"(null)\" addres=\"http://h/9.mp3\" "
                             "userPhoto=\"p\" url=\"c\" type=\"(null)\" />\r\n"
                             "<music id=\"8\" addres=\"http://h/8.mp3\" />\r\n</playlist>");
  CSongList loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(Songs(loaded), (std::vector<CSong>{Song("9", "t", "(null)", "http://h/9.mp3", "p", "c", "(null)"),
                                               Song("8", nullopt, nullopt, "http://h/8.mp3", nullopt,
                                                    "http://h/8.mp3", nullopt)}));
}

TEST(SongListFile, FileTruncatedInFifthSongLoadsFirstFour) {
  CSongList list;
  for (int i = 1; i <= 6; ++i) Add(list, Numbered(i));
  auto dir = TempDir("songlist-truncated");
  auto path = (dir / "favlist.txt").string();
  ASSERT_TRUE(list.SaveToFile(path));
  std::string bytes = *ReadFileBytes(path);
  size_t fifth = bytes.find("<music id=\"5\"");
  ASSERT_NE(fifth, std::string::npos);
  // 40 bytes into the fifth element the text stops at userName="si, inside a value. The element is
  // not completed, so no half-filled fifth song may appear.
  test::WriteBytes(path, bytes.substr(0, fifth + 40));

  CSongList loaded;
  Add(loaded, Numbered(99));  // loading replaces what was there
  loaded.LoadFromFile(path);
  EXPECT_EQ(Songs(loaded), (std::vector<CSong>{Numbered(1), Numbered(2), Numbered(3), Numbered(4)}));
}

TEST(SongListFile, MissingFileLeavesListAsItWas) {
  CSongList list;
  Add(list, Numbered(1));
  // A missing file is no failure: the call returns true and the list stays. An unparsable document
  // read without append, in contrast, empties it, as AppendFlagOnDocumentWithoutSongs shows.
  EXPECT_TRUE(list.LoadFromFile((TempDir("songlist-missing") / "nope.txt").string()));
  EXPECT_EQ(Songs(list), std::vector<CSong>{Numbered(1)});
}

TEST(SongListFile, FailedSaveReportsFalseAndKeepsOldFile) {
  auto dir = TempDir("songlist-failsave");
  auto path = (dir / "favlist.txt").string();
  CSongList old;
  Add(old, Numbered(1));
  ASSERT_TRUE(old.SaveToFile(path));
  std::string before = *ReadFileBytes(path);

  CSongList bigger;
  for (int i = 0; i < 50; ++i) Add(bigger, Numbered(i));
  LogCapture log;
  EXPECT_FALSE(bigger.SaveToFile((dir / "missing" / "favlist.txt").string()));
  {
    // The limit lies above the size of the old file but well below that of 50 songs, so the save
    // breaks off midway. Had it written over favlist.txt directly, the old text would be gone.
    test::FileSizeLimit full(before.size() + 10);  // the new text does not fit: a full disk
    EXPECT_FALSE(bigger.SaveToFile(path));
  }
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(test::EntryCount(dir), 1u) << "no temporary file left behind";
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_TRUE(log.Contains("favourites not saved"));
}

TEST(SongListFile, TenThousandSongs) {
  CSongList list;
  for (int i = 0; i < 10000; ++i) Add(list, Numbered(i));
  auto path = (TempDir("songlist-10k") / "favlist.txt").string();
  ASSERT_TRUE(list.SaveToFile(path));
  CSongList loaded;
  loaded.LoadFromFile(path);
  ASSERT_EQ(loaded.Count(), 10000);
  EXPECT_EQ(*loaded.GetSong(9999), Numbered(9999));
  EXPECT_EQ(loaded.Find("5000"), 5000);
}

TEST(SongListReader, ElementsAndAttributes) {
  struct Case {
    const char* what;
    std::string document;
    // The test on addres is case-sensitive and not tied to the end of the text: a.mp3?x=1 passes,
    // A.MP3 drops the whole song. Type st lifts the test whether type stands before or after
    // addres, so the reader can decide only once it has the attributes of the whole element; ST
    // does not count as st.
    std::vector<CSong> songs;
    std::vector<std::string> log;
  } cases[] = {
      {"upper-case .MP3 dropped, query part kept",
       R"(<r><music id="1" addres="http://h/A.MP3" name="x"/><music id="2" addres="http://h/a.mp3?x=1"/></r>)",
       {Song("2", nullopt, nullopt, "http://h/a.mp3?x=1", nullopt, "http://h/a.mp3?x=1", nullopt)},
       {"not mp3 http://h/A.MP3"}},
      {"a station (type st, after addres as the service writes it) skips the .mp3 test; other types do not",
       R"(<r><music id="7" name="Radio" addres="Radio Eins" url="http://h:8000/stream" type="st"/>)"
       R"(<music id="8" addres="Radio Zwei" url="http://h:8000/stream" type="ST"/>)"
       R"(<music id="9" type="st" addres="Radio Drei"/></r>)",
       {Song("7", "Radio", nullopt, "Radio Eins", nullopt, "http://h:8000/stream", "st"),
        Song("9", nullopt, nullopt, "Radio Drei", nullopt, "Radio Drei", "st")},
       {"not mp3 Radio Zwei"}},
      {"url absent takes addres, empty url stays empty",
       R"(<r><music id="1" addres="http://h/1.mp3"/><music id="2" addres="http://h/2.mp3" url=""/></r>)",
       {Song("1", nullopt, nullopt, "http://h/1.mp3", nullopt, "http://h/1.mp3", nullopt),
        Song("2", nullopt, nullopt, "http://h/2.mp3", nullopt, "", nullopt)},
       {}},
      {"no addres: kept untested, cacheurl from url or absent",
       R"(<r><music id="1" url="http://c/x.ogg"/><music name="n"/></r>)",
       {Song("1", nullopt, nullopt, nullopt, nullopt, "http://c/x.ogg", nullopt),
        Song(nullopt, "n", nullopt, nullopt, nullopt, nullopt, nullopt)},
       {}},
      {"attribute names in any letter case, unknown ones ignored",
       R"(<r><music ID="5" NAME="n" USERNAME="u" AddRes="http://h/5.mp3" USERPHOTO="p" URL="c" Type="yc" x="1"/></r>)",
       {Song("5", "n", "u", "http://h/5.mp3", "p", "c", "yc")},
       {}},
      {"element names exact, any depth, any root",
       R"(<songs><Music id="1"/><MUSIC id="2"/><a><b><music id="3"/></b></a><musics id="4"/></songs>)",
       {Song("3", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt)},
       {}},
      {"entities replaced",
       R"(<r><music id="&#49;" name="a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos; &#x4E2D;"/></r>)",
       {Song("1", "a & b <c> \"d\" 'e' \xe4\xb8\xad", nullopt, nullopt, nullopt, nullopt, nullopt)},
       {}},
      {"broken document keeps what came before the error",
       R"(<r><music id="1"/><music id="2" name="x" <music id="3"/></r>)",
       {Song("1", nullopt, nullopt, nullopt, nullopt, nullopt, nullopt)},
       {}},
      {"entity declarations stop the reading",
       "<!DOCTYPE r [<!ENTITY t \"title\">]><r><music id=\"1\" name=\"&t;\"/></r>",
       {},
       {}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    CSongList list;
    list.ParseData(c.document, false);
    EXPECT_EQ(Songs(list), c.songs) << c.what;
    EXPECT_EQ(log.Lines(), c.log) << c.what;
    EXPECT_FALSE(list.HasModify()) << c.what;
  }
}

TEST(SongListReader, AppendFlagOnDocumentWithoutSongs) {
  const std::string errorDocument = R"(<error string="Could not connect to server"/>)";
  for (bool append : {false, true}) {
    CSongList list;
    // The song put in first tells the two modes apart: a document without songs empties the list
    // when append is false and leaves the one song when it is true.
    Add(list, Numbered(1));
    list.ParseData(errorDocument, append);
    EXPECT_EQ(list.Count(), append ? 1 : 0) << append;
    EXPECT_EQ(list.IsAppend(), append);
  }
  CSongList list;
  list.ParseData(R"(<r><music id="1"/></r>)", true);
  list.ParseData(R"(<r><music id="2"/></r>)", true);
  EXPECT_EQ(list.Count(), 2);
  list.ParseData("not xml at all", false);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.IsAppend());
}

TEST(SongListReader, HostileDocumentsReturnWithPartialResult) {
  std::string deep = R"(<r><music id="1"/>)";
  // Reading 100000 open levels must not use up the stack, and no depth limit may end it early,
  // since the second song comes after them.
  for (int i = 0; i < 100000; ++i) deep += "<d>";
  deep += R"(<music id="2"/>)";  // never closed: broken at the end, both songs were read before

  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  // Each entity names the one before it ten times: a has 10 characters, b 100, c 1000, and z would
  // have 10 to the power of 26. The reader must stop at the declarations rather than expand them.
  for (char e = 'b'; e <= 'z'; ++e) {
    std::string prev(1, static_cast<char>(e - 1));
    bomb += std::string("<!ENTITY ") + e + " \"";
    for (int i = 0; i < 10; ++i) bomb += "&" + prev + ";";
    bomb += "\">";
  }
  bomb += "]><r><music id=\"1\" name=\"&z;\"/></r>";

  CSongList list;
  list.ParseData(deep, false);
  EXPECT_EQ(list.Count(), 2);
  list.ParseData(bomb, true);
  EXPECT_EQ(list.Count(), 2);
  list.ParseData(bomb, false);
  EXPECT_EQ(list.Count(), 0);
}

TEST(SongList, FindAndDelSongWithDuplicates) {
  CSongList list;
  Add(list, Song("a", "first", nullopt, nullopt, nullopt, nullopt, nullopt));
  Add(list, Song(nullopt, "no id", nullopt, nullopt, nullopt, nullopt, nullopt));
  Add(list, Song("a", "second", nullopt, nullopt, nullopt, nullopt, nullopt));
  Add(list, Song("", "empty id", nullopt, nullopt, nullopt, nullopt, nullopt));

  EXPECT_EQ(list.Find("a"), 0);
  EXPECT_EQ(list.Find("A"), -1);
  EXPECT_EQ(list.Find(""), 3) << "an absent id never matches, an empty one does";
  // Just the first match goes and the rest move up one: the song without id is now at 0, the
  // second a at 1 and the empty id at 2, so index 3 is past the end.
  EXPECT_TRUE(list.DelSong("a"));
  EXPECT_EQ(list.Find("a"), 1);
  EXPECT_EQ(list.GetSong(1)->name, "second");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetSong(3), nullptr);
}

TEST(SongList, ModifiedFlag) {
  struct Case {
    const char* what;
    std::function<bool(CSongList&)> edit;  // returns the operation's result
    bool result;
    int32_t count;
    // Delete returns true and sets the flag even for an index outside the list, where the count
    // stays 2. DelSong with an unknown id returns false and leaves the flag alone, and Clear and
    // ParseData do not set it.
    bool modified;
  } cases[] = {
      {"Delete(-1)", [](CSongList& l) { return l.Delete(-1); }, true, 2, true},
      {"Delete(Count)", [](CSongList& l) { return l.Delete(l.Count()); }, true, 2, true},
      {"Delete(1)", [](CSongList& l) { return l.Delete(1); }, true, 1, true},
      {"DelSong missing", [](CSongList& l) { return l.DelSong("zz"); }, false, 2, false},
      {"DelSong found", [](CSongList& l) { return l.DelSong("1"); }, true, 1, true},
      {"Clear", [](CSongList& l) { l.Clear(); return true; }, true, 0, false},
      {"ParseData", [](CSongList& l) { l.ParseData("<r><music/></r>", true); return true; }, true, 3, false},
  };
  for (const auto& c : cases) {
    CSongList list;
    list.ParseData(R"(<r><music id="1"/><music id="2"/></r>)", false);
    ASSERT_FALSE(list.HasModify());
    EXPECT_EQ(c.edit(list), c.result) << c.what;
    EXPECT_EQ(list.Count(), c.count) << c.what;
    EXPECT_EQ(list.HasModify(), c.modified) << c.what;
  }
}

TEST(SongList, SongStaysValidWhileInList) {
  CSongList list;
  Add(list, Numbered(0));
  // Callers may hold this pointer while the list changes: 99 more songs and the removal of another
  // must not move the song. A plain vector of CSong would break this when it grows.
  CSong* first = list.GetSong(0);
  for (int i = 1; i < 100; ++i) Add(list, Numbered(i));
  list.Delete(50);
  EXPECT_EQ(first, list.GetSong(0));
  EXPECT_EQ(*first, Numbered(0));
}
