/*
 * Checks how CStringDict keeps named texts in order and how it writes and reads them as name=value
 * lines. Contents are often compared through the saved file: SavedText saves a dict and returns
 * the bytes, FileText builds the same bytes from a list of pairs with EncodeConfigText. This shows
 * order and duplicates, which lookups by name cannot. Get, Find and Del act on the first entry
 * with a name.
 */
#include <gtest/gtest.h>

#include <utility>

#include "base/FileUtil.h"
#include "base/LogCapture.h"
#include "model/CStringDict.h"
#include "model/ConfigValueCodec.h"
#include "ModelTestSupport.h"

using namespace lumitune;
using lumitune::test::TempDir;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The store's entries, in order, as its own file form shows them.
std::string SavedText(const CStringDict& dict, const std::filesystem::path& dir) {
  auto path = (dir / "saved.txt").string();
  EXPECT_TRUE(dict.SaveToFile(path));
  // A file that cannot be read gives a text no test expects, so it is not mistaken for the empty
  // file of an empty dict.
  return ReadFileBytes(path).value_or("<unreadable>");
}

std::string FileText(const Entries& entries) {
  std::string out;
  for (const auto& [name, value] : entries) out += EncodeConfigText(name) + "=" + EncodeConfigText(value) + "\r\n";
  return out;
}

}  // namespace

TEST(StringDictFile, TwoEntriesExactBytesAndBack) {
  auto dir = TempDir("dict-two");
  auto path = (dir / "config.txt").string();
  CStringDict dict;
  dict.Set("UserName", "abc");
  dict.Set("favaddidyc", "");
  ASSERT_TRUE(dict.SaveToFile(path));
  EXPECT_EQ(ReadFileBytes(path), "UserName=abc\r\nfavaddidyc=\r\n");

  CStringDict loaded;
  EXPECT_TRUE(loaded.LoadFromFile(path));
  EXPECT_EQ(loaded.Count(), 2);
  // Starts as x so that the check below shows Get writing an empty value, not leaving the variable
  // as it was.
  std::string value = "x";
  EXPECT_TRUE(loaded.Get("favaddidyc", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(loaded.Get("UserName", value));
  EXPECT_EQ(value, "abc");
  EXPECT_FALSE(loaded.Updated());
  EXPECT_FALSE(loaded.Appended());
}

TEST(StringDictFile, LinesAsRead) {
  struct Case {
    const char* what;
    std::string bytes;
    // CR ends an entry and the last = splits it, so a=b=c has the name a=b. With LF alone a=1 is
    // lost, but b=2 at the end of the text is read without a line end. There it needs a value: b=
    // is skipped at the end, while a= before CR gives an empty one. A line without a name or
    // without = stops the reading, and what follows is lost.
    Entries entries;
  } cases[] = {
      {"two equals signs split at the last", "a=b=c\r\nd=e\r\n", {{"a=b", "c"}, {"d", "e"}}},
      {"line without equals ends reading", "a=1\r\nnoequals\r\nb=2\r\n", {{"a", "1"}}},
      {"line starting with equals ends reading", "a=1\r\n=x\r\nb=2\r\n", {{"a", "1"}}},
      {"empty line ends reading", "a=1\r\n\r\nb=2\r\n", {{"a", "1"}}},
      {"LF-only lines are dropped", "a=1\nb=2\n", {}},
      {"LF-only file still reads a last line without end", "a=1\nb=2", {{"b", "2"}}},
      {"last line without end", "a=1\r\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"last line ending in equals is not read", "a=1\r\nb=", {{"a", "1"}}},
      {"last line ending in LF is not read", "a=1\r\nb=2\n", {{"a", "1"}}},
      {"CR alone ends entries", "a=1\rb=2\r", {{"a", "1"}, {"b", "2"}}},
      {"empty value", "a=\r\n", {{"a", ""}}},
      {"duplicate names kept, lookups find the first", "k=1\r\nk=2\r\n", {{"k", "1"}, {"k", "2"}}},
      {"UTF-8 value bytes as they are", "UserName=\xe5\xbc\xa0\xe4\xb8\x89\r\n", {{"UserName", "\xe5\xbc\xa0\xe4\xb8\x89"}}},
      {"empty file", "", {}},
      // Files of earlier versions: values raw, the user name already escaped the way every value now is.
      {"old raw ids with commas and other percent signs", "favaddidyc=11,12,\r\nfavaddidfc=100%,%zz,%2,%\r\n",
       {{"favaddidyc", "11,12,"}, {"favaddidfc", "100%,%zz,%2,%"}}},
      {"old escaped user name", "UserName=a%3Db%0d%0Ac%25d\r\n", {{"UserName", "a=b\r\nc%d"}}},
      {"old password line dropped", "UserName=u\r\nPassword=secret\r\nfavaddidyc=1,\r\n",
       {{"UserName", "u"}, {"favaddidyc", "1,"}}},
  };
  auto dir = TempDir("dict-lines");
  for (const auto& c : cases) {
    CStringDict dict;
    dict.Set("stale", "entry");  // loading replaces everything
    dict.LoadFromBuf(c.bytes);
    EXPECT_EQ(dict.Count(), static_cast<int32_t>(c.entries.size())) << c.what;
    // Both sides use the same codec, so a decoded value that holds = or a line break still
    // compares equal in its escaped form.
    EXPECT_EQ(SavedText(dict, dir), FileText(c.entries)) << c.what;
    if (!c.entries.empty()) {
      std::string value;
      EXPECT_EQ(dict.Find(c.entries.front().first), 0) << c.what;
      EXPECT_TRUE(dict.Get(c.entries.front().first, value)) << c.what;
      EXPECT_EQ(value, c.entries.front().second) << c.what;
    }
  }
}

TEST(StringDictFile, NonLatinValueRoundTrips) {
  auto path = (TempDir("dict-utf8") / "config.txt").string();
  const std::string name = "\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e caf\xc3\xa9 \xf0\x9f\x8e\xb5";
  CStringDict dict;
  dict.Set("UserName", name);
  ASSERT_TRUE(dict.SaveToFile(path));
  EXPECT_EQ(ReadFileBytes(path), "UserName=" + name + "\r\n");
  CStringDict loaded;
  loaded.LoadFromFile(path);
  std::string value;
  EXPECT_TRUE(loaded.Get("UserName", value));
  EXPECT_EQ(value, name);
}

TEST(StringDictFile, BytesAfterReadLimitAreNeverRead) {
  auto dir = TempDir("dict-limit");
  auto path = (dir / "config.txt").string();
  const size_t limit = CStringDict::kReadLimit;
  ASSERT_EQ(limit, 102400u);

  // The second line's "=" is byte 102399, the last one read; its value lies beyond and is never seen.
  std::string head = "a=1\r\n";
  // The first line takes 5 bytes and the name 102394, which puts = at byte 102399. Cut there, the
  // text ends in =, and such a last line is not read, so just a=1 remains.
  std::string bytes = head + std::string(limit - head.size() - 1, 'b') + "=2\r\n";
  test::WriteBytes(path, bytes);
  CStringDict dict;
  dict.LoadFromFile(path);
  EXPECT_EQ(SavedText(dict, dir), "a=1\r\n");
  // The limit also holds for text passed in directly.
  dict.LoadFromBuf(bytes);
  EXPECT_EQ(SavedText(dict, dir), "a=1\r\n");

  // A value cut by the limit is taken up to the limit.
  bytes = "k=" + std::string(limit - 2, 'v') + "tail\r\nz=1\r\n";
  // The name, its = and 102398 times v fill the limit exactly, so tail and the line z=1 lie
  // outside it.
  test::WriteBytes(path, bytes);
  dict.LoadFromFile(path);
  std::string value;
  EXPECT_EQ(dict.Count(), 1);
  EXPECT_TRUE(dict.Get("k", value));
  EXPECT_EQ(value, std::string(limit - 2, 'v'));
}

TEST(StringDictFile, LoadingMissingFileChangesNothing) {
  auto dir = TempDir("dict-missing");
  CStringDict dict;
  dict.Set("UserName", "abc");
  EXPECT_TRUE(dict.LoadFromFile((dir / "nope.txt").string()));
  EXPECT_TRUE(dict.LoadFromFile(dir.string()));  // a directory cannot be read either
  EXPECT_EQ(SavedText(dict, dir), "UserName=abc\r\n");
}

TEST(StringDictFile, FailedSaveReportsFalseAndKeepsOldFile) {
  auto dir = TempDir("dict-failsave");
  auto path = (dir / "config.txt").string();
  CStringDict dict;
  dict.Set("UserName", "abc");
  ASSERT_TRUE(dict.SaveToFile(path));

  dict.Set("favaddidyc", std::string(4096, '1'));
  LogCapture log;
  EXPECT_FALSE(dict.SaveToFile((dir / "missing" / "config.txt").string()));
  {
    // 100 bytes hold the old file of 14 bytes but not the new value of 4096, so this save fails
    // while writing.
    test::FileSizeLimit full(100);
    EXPECT_FALSE(dict.SaveToFile(path));
  }
  EXPECT_EQ(ReadFileBytes(path), "UserName=abc\r\n");
  EXPECT_EQ(test::EntryCount(dir), 1u) << "no temporary file left behind";
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_TRUE(log.Contains("settings not saved"));
}

TEST(StringDict, SetGetDelKeepOrder) {
  auto dir = TempDir("dict-ops");
  CStringDict dict;
  dict.LoadFromBuf("a=1\r\nb=2\r\n");
  // A known name gets its new value in place, so a stays at 0; a new name goes to the end, and A
  // is a different name from a.
  dict.Set("a", "9");
  dict.Set("c", "3");
  dict.Set("A", "case counts");
  EXPECT_EQ(dict.Find("a"), 0);
  EXPECT_EQ(dict.Find("c"), 2);
  EXPECT_EQ(dict.Find("missing"), -1);
  EXPECT_EQ(SavedText(dict, dir), "a=9\r\nb=2\r\nc=3\r\nA=case counts\r\n");

  std::string text = "kept";
  EXPECT_FALSE(dict.Get("missing", text));
  EXPECT_EQ(text, "kept");

  EXPECT_TRUE(dict.Del("b"));
  EXPECT_FALSE(dict.Del("b"));
  EXPECT_EQ(SavedText(dict, dir), "a=9\r\nc=3\r\nA=case counts\r\n");
  dict.Clear();
  EXPECT_EQ(dict.Count(), 0);
  EXPECT_EQ(SavedText(dict, dir), "");

  dict.LoadFromBuf("k=1\r\nk=2\r\n");
  // Del takes away the first k alone, and the second one, hidden until now, answers Get.
  EXPECT_TRUE(dict.Del("k"));
  EXPECT_TRUE(dict.Get("k", text));
  EXPECT_EQ(text, "2");
}
