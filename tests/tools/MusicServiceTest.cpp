/*
 * Runs the music service on a loopback port against a small folder of generated songs and talks to
 * it over HTTP as the player would. The base fixture builds the folder, starts the service and
 * wraps the two list requests; the account and fault fixtures extend it with registration, login
 * and sync calls and with addresses that carry fault knobs. The helper calls are real requests, so
 * they count in the request log that some tests compare entry by entry. Other tests cover the tag
 * reader, the check for MPEG audio, the user name code and the command itself, which is spawned as
 * a separate process.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/FileUtil.h"
#include "base/LogCapture.h"
#include "base/UrlEscape.h"
#include "support/TestHttp.h"
#include "tests/tools/ToolsTestUtil.h"
#include "tools/musicgen/MusicGen.h"
#include "tools/service/Id3Reader.h"
#include "tools/service/MusicLibrary.h"
#include "tools/service/MusicService.h"
#include "tools/service/ServiceText.h"
#include "tools/service/UserNameCode.h"

using namespace lumitune;
using namespace lumitune::localservice;
using namespace lumitune::testing;
namespace fs = std::filesystem;

namespace {

// PlayerD() and the service under test have to use the same key, or no "d" would match. DES takes
// exactly eight bytes of key.
constexpr const char* kKey = "lmtn2026";

// A file that cannot be read gives an empty string. A test that looks for text which must be
// absent therefore has to check first that something was read.
std::string ReadAll(const fs::path& p) { return ReadFileBytes(p.string()).value_or(""); }

// Compares bodies without printing them: they are mostly MP3 bytes.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // When one body is the start of the other, the reported position is the shorter length: 100
  // bytes received of 1234 expected differ "at 100".
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "got " << actual.size() << " bytes, expected " << expected.size()
                                       << ", first difference at " << at;
}

// "d" as the player sends it: Base64 of the DES cipher text with = / + escaped.
std::string PlayerD(const std::string& user) {
  std::string out;
  // An unescaped "+" would be read as a space in a query. The result is ready for an address, so
  // callers append it as it is and must not escape it a second time.
  for (char c : EncodeUserName(user, kKey)) {
    out += c == '=' ? "%3D" : c == '/' ? "%2F" : c == '+' ? "%2B" : std::string(1, c);
  }
  return out;
}

// Each test gets its own folder tree and a running service. The tree has two channel folders with
// three songs in total, and a song outside the music folder that can be reached through two links.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is named after suite and test, so tests running side by side do not share files,
    // and a derived fixture gets folders of its own.
    root_ = TempDir(std::string("service-") + test->test_suite_name() + "-" + test->name());
    music_ = root_ / "music";
    state_ = root_ / "state";
    fs::create_directories(music_ / "频道一");
    fs::create_directories(music_ / "Second");
    fs::create_directories(root_ / "outside");
    cover_ = musicgen::MakeCoverPng("L", 0x336699, 48);
    // The part before ".mp3" sets the song's type: ".yc" here gives "yc". "Plain Song" has no such
    // part and is listed as "fc".
    Write("频道一/晨光.yc.mp3", 0.5, musicgen::Id3v2Tag{"晨光 & <Co>", "Lin Xia", cover_});
    Write("频道一/Plain Song.mp3", 3.0, std::nullopt);  // about 48 kB at 128 kbit/s
    Write("Second/Third.fc.mp3", 0.5, musicgen::Id3v2Tag{"", "周晓雨", {}});
    Write("../outside/secret.mp3", 0.5, std::nullopt);
    // Both links have names inside the music folder and targets outside it, one being a file and
    // the other a folder. Neither may show up in a list or be served.
    fs::create_symlink(root_ / "outside" / "secret.mp3", music_ / "频道一" / "link.mp3");
    fs::create_symlink(root_ / "outside", music_ / "outlink");
    // This comes last, because the service refuses to start without its music folder, and the
    // songs should be there for the first read.
    Start();
  }

  // The path is relative to the music folder, and "../" is how the outside song is written. Songs
  // under a second are small mono files; the long one is 44.1 kHz stereo, so that ranges and
  // cut-offs have enough bytes to work on.
  void Write(const std::string& rel, double seconds, std::optional<musicgen::Id3v2Tag> tag) {
    musicgen::Mp3Spec spec;
    spec.seconds = seconds;
    spec.sampleRate = seconds < 1 ? 22050 : 44100;
    spec.channels = seconds < 1 ? 1 : 2;
    spec.kbps = seconds < 1 ? 64 : 128;
    // The byte lengths of the four paths differ (23, 24, 19 and 21), so the songs get different
    // seeds and one cannot pass for another.
    spec.seed = static_cast<std::uint32_t>(rel.size());
    spec.id3v2 = std::move(tag);
    // A failed ASSERT leaves just this function, so SetUp() carries on, but GoogleTest then skips
    // the test body.
    ASSERT_TRUE(musicgen::WriteMp3((music_ / rel).string(), spec));
  }

  // Also serves as a restart within a test. The state folder stays the same, so accounts and lists
  // carry over, while port 0 asks for any free port: addresses fetched before a restart must not
  // be used after it.
  void Start() {
    // The old service has to be gone before the new one is built on the same state folder.
    // Assigning alone would construct the new one first and destroy the old one afterwards.
    service_.reset();
    service_ = std::make_unique<MusicService>(ServiceOptions{music_.string(), state_.string(), "127.0.0.1", 0, kKey});
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
  }

  std::string Url(const std::string& path) const { return service_->BaseUrl() + path; }

  std::vector<Attributes> Channels() {
    return XmlElements(HttpGet(Url("/radio.ashx?act=baidu&type=xml&ver=new")).body, "channel");
  }
  std::string ChannelId(const std::string& name) {
    for (const Attributes& c : Channels())
      if (c.at("name") == name) return c.at("id");
    return "";
  }
  // Costs two requests, the channel list for the id and then the song list. Tests that count
  // recorded requests rely on this number and order.
  std::vector<Attributes> Songs(const std::string& channelName) {
    return XmlElements(HttpGet(Url("/handlerfm.ashx?channel=" + ChannelId(channelName) + "&ver=new")).body, "music");
  }
  // A missing title is reported as a failure here, so a misspelt name in a test shows up as such
  // and not as a puzzling answer from the service.
  Attributes Song(const std::string& channelName, const std::string& title) {
    for (const Attributes& s : Songs(channelName))
      if (s.at("name") == title) return s;
    ADD_FAILURE() << "no song " << title;
    return {};
  }

  fs::path root_, music_, state_;
  std::vector<std::uint8_t> cover_;
  std::unique_ptr<MusicService> service_;
};

TEST_F(ServiceTest, ChannelListStartsWithTheMusicBoxThenOneChannelPerFolder) {
  HttpResult r = HttpGet(Url("/radio.ashx?act=baidu&type=xml&ver=new"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("cache-control"), "no-store");
  EXPECT_NE(r.Header("content-type").find("xml"), std::string::npos);
  bool wellFormed = false;
  std::vector<Attributes> channels = XmlElements(r.body, "channel", &wellFormed);
  EXPECT_TRUE(wellFormed);
  // The folder linked from outside is no channel.
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels[0].at("name"), "音乐盒");
  EXPECT_EQ(channels[1].at("name"), "Second");
  EXPECT_EQ(channels[2].at("name"), "频道一");
  // The music box needs an id of its own as well: a set of three means that no two of the entries
  // share one.
  std::set<std::string> ids;
  for (const Attributes& c : channels) ids.insert(c.at("id"));
  EXPECT_EQ(ids.size(), 3u);
}

TEST_F(ServiceTest, SongListsCarryEverySongWithAllSevenAttributes) {
  HttpResult r = HttpGet(Url("/handlerfm.ashx?channel=" + ChannelId("频道一") + "&ver=new"));
  EXPECT_EQ(r.Header("cache-control"), "no-store");
  bool wellFormed = false;
  std::vector<Attributes> songs = XmlElements(r.body, "music", &wellFormed);
  EXPECT_TRUE(wellFormed);
  ASSERT_EQ(songs.size(), 2u) << r.body;  // link.mp3 leads outside and is left out
  for (const Attributes& s : songs) {
    // "addres" is the attribute's spelling in the reply and must stay that way here. It carries
    // the same address as "url".
    for (const char* a : {"id", "name", "userName", "addres", "userPhoto", "url", "type"}) {
      EXPECT_TRUE(s.count(a)) << a;
    }
    EXPECT_EQ(s.at("url"), s.at("addres"));
    EXPECT_NE(s.at("addres").find(".mp3"), std::string::npos);
    // The player lower-cases the stream address: ours must not change by that.
    EXPECT_EQ(Lower(s.at("url")), s.at("url"));
    EXPECT_EQ(Lower(s.at("userPhoto")), s.at("userPhoto"));
  }
  // Positions matter: the list is sorted, and the Latin title comes before the Chinese one.
  EXPECT_EQ(songs[0].at("name"), "Plain Song");  // no tag: the file name
  EXPECT_EQ(songs[0].at("userName"), "未知歌手");
  EXPECT_EQ(songs[0].at("type"), "fc");
  EXPECT_EQ(songs[1].at("name"), "晨光 & <Co>");
  EXPECT_EQ(songs[1].at("userName"), "Lin Xia");
  EXPECT_EQ(songs[1].at("type"), "yc");
  Attributes third = Songs("Second").at(0);
  EXPECT_EQ(third.at("name"), "Third");
  EXPECT_EQ(third.at("userName"), "周晓雨");
  EXPECT_EQ(third.at("type"), "fc");
}

TEST_F(ServiceTest, AudioAndCoversAreServedWholeWithTheirTypes) {
  Attributes song = Song("频道一", "晨光 & <Co>");
  HttpResult audio = HttpGet(song.at("url"));
  ASSERT_EQ(audio.status, 200);
  EXPECT_TRUE(SameBytes(audio.body, ReadAll(music_ / "频道一" / "晨光.yc.mp3")));
  EXPECT_EQ(audio.Header("content-length"), std::to_string(audio.body.size()));
  EXPECT_EQ(audio.Header("content-type"), "audio/mpeg");
  EXPECT_NE(audio.Header("cache-control").find("max-age="), std::string::npos);

  // The tagged song's cover is its attached picture; the others get one made from the singer's initial.
  HttpResult cover = HttpGet(song.at("userPhoto"));
  ASSERT_EQ(cover.status, 200);
  EXPECT_TRUE(SameBytes(cover.body, std::string(cover_.begin(), cover_.end())));
  EXPECT_EQ(cover.Header("content-type"), "image/png");
  // Third's tag has no picture, so the service draws one. The check goes no further than the eight
  // signature bytes of a PNG.
  HttpResult made = HttpGet(Song("Second", "Third").at("userPhoto"));
  ASSERT_EQ(made.status, 200);
  EXPECT_EQ(made.body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);

  // An image file beside the song takes precedence.
  std::string jpeg = "\xFF\xD8\xFF\xE0 not really a jpeg";
  // There is no restart after this write: the running service has to notice the new file by
  // itself.
  ASSERT_TRUE(WriteFileAtomically((music_ / "Second" / "Third.fc.jpg").string(), jpeg));
  HttpResult beside = HttpGet(Song("Second", "Third").at("userPhoto"));
  EXPECT_TRUE(SameBytes(beside.body, jpeg));
  EXPECT_EQ(beside.Header("content-type"), "image/jpeg");
}

TEST_F(ServiceTest, IdsStayTheSameAcrossRestarts) {
  // Gathers channel and song ids in list order, so a changed order would fail the comparison just
  // as a changed id would.
  auto snapshot = [this] {
    std::vector<std::string> ids;
    for (const Attributes& c : Channels()) {
      ids.push_back(c.at("id"));
      for (const Attributes& s : Songs(c.at("name"))) ids.push_back(s.at("id"));
    }
    return ids;
  };
  std::vector<std::string> before = snapshot();
  // Three channel ids and three song ids; the music box adds no songs. The count keeps two empty
  // snapshots from passing as equal.
  ASSERT_EQ(before.size(), 6u);
  Start();
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ServiceTest, BadRequestsGet400AndUnknownChannelsAnEmptyList) {
  struct Case {
    std::string path;
    long status;
  };
  // Missing or unknown parameters and malformed knobs give 400, while an unknown song or path
  // gives 404. A sync without any "d" belongs to the first kind; one with a wrong "d" gets 403, as
  // the sync test shows.
  for (const Case& c : std::vector<Case>{{"/radio.ashx", 400},
                                         {"/radio.ashx?act=nonsense", 400},
                                         {"/handlerfm.ashx?ver=new", 400},
                                         {"/handler.ashx?command=Logout&username=a", 400},
                                         {"/radio.ashx?act=sync&username=a", 400},
                                         {"/fault/explode=1/radio.ashx?act=baidu", 400},
                                         {"/fault/delay=x/radio.ashx?act=baidu", 400},
                                         {"/audio/123456.mp3", 404},
                                         {"/nowhere", 404}}) {
    HttpResult r = HttpGet(Url(c.path));
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_FALSE(r.body.empty()) << c.path;
  }
  // The player gets a normal reply with a well-formed list and no songs in it, not an error it
  // would have to handle.
  for (const std::string& channel : {std::string("424242"), std::string("0")}) {
    HttpResult r = HttpGet(Url("/handlerfm.ashx?channel=" + channel + "&ver=new"));
    EXPECT_EQ(r.status, 200);
    bool wellFormed = false;
    EXPECT_TRUE(XmlElements(r.body, "music", &wellFormed).empty());
    EXPECT_TRUE(wellFormed);
  }
}

TEST_F(ServiceTest, RangesReturnTheExactBytes) {
  const std::string file = ReadAll(music_ / "频道一" / "Plain Song.mp3");
  const std::string size = std::to_string(file.size());
  const std::string url = Song("频道一", "Plain Song").at("url");
  struct Case {
    std::string range;
    long status;
    std::size_t start, length;
  };
  const std::size_t n = file.size();
  // Ends are inclusive and are clipped to the last byte. With a file of 48000 bytes,
  // "bytes=1000-48000" gives bytes 1000 to 47999, which is 47000 bytes. "bytes=-100" means the
  // last 100 bytes, and a start equal to the size lies past the end, so it gets 416.
  for (const Case& c : std::vector<Case>{
           {"bytes=1000-" + size, 206, 1000, n - 1000},  // what the engine sends: the end is the length
           {"bytes=1000-" + std::to_string(n - 1), 206, 1000, n - 1000},
           {"bytes=0-0", 206, 0, 1},
           {"bytes=500-", 206, 500, n - 500},
           {"bytes=-100", 206, n - 100, 100},
           {"bytes=" + std::to_string(n - 1) + "-" + std::to_string(n + 5000), 206, n - 1, 1},
           {"bytes=" + size + "-", 416, 0, 0}}) {
    HttpResult r = HttpGet(url, Ranged(c.range));
    EXPECT_EQ(r.status, c.status) << c.range;
    if (c.status == 416) {
      EXPECT_EQ(r.Header("content-range"), "bytes */" + size);
      continue;
    }
    EXPECT_TRUE(SameBytes(r.body, file.substr(c.start, c.length))) << c.range;
    EXPECT_EQ(r.Header("content-length"), std::to_string(c.length)) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(r.Header("content-range"),
                "bytes " + std::to_string(c.start) + "-" + std::to_string(c.start + c.length - 1) + "/" + size);
    }
  }
}

TEST_F(ServiceTest, PathsOutsideTheMusicFolderAreRefused) {
  const std::string secret = ReadAll(root_ / "outside" / "secret.mp3");
  // The paths try plain and escaped dots, escaped slashes, absolute paths, both links from
  // SetUp(), and folders in place of files. For the links the text of the path looks harmless, so
  // the target has to be checked as well.
  for (const char* path : {"/file/../outside/secret.mp3", "/file/%2e%2e/outside/secret.mp3",
                                  "/file/频道一/..%2F..%2Foutside/secret.mp3", "/file//etc/passwd",
                                  "/file/%2Fetc%2Fpasswd", "/file/频道一/link.mp3", "/file/outlink/secret.mp3",
                                  "/file/", "/file/频道一"}) {
    // Without PathAsIs() the client would resolve the ".." itself, and the service would never see
    // it.
    HttpResult r = HttpGet(Url(path), PathAsIs());
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(r.body.find(secret.substr(0, 64)), std::string::npos) << path;
  }
  // A name that stays inside the folder but does not exist is 404, which sets it apart from the
  // refusals above.
  EXPECT_EQ(HttpGet(service_->FileUrl("频道一/missing.mp3")).status, 404);
  HttpResult inside = HttpGet(service_->FileUrl("频道一/Plain Song.mp3"));
  EXPECT_EQ(inside.status, 200);
  EXPECT_TRUE(SameBytes(inside.body, ReadAll(music_ / "频道一" / "Plain Song.mp3")));
}

TEST_F(ServiceTest, StartReportsWhatIsWrong) {
  std::string error;
  // The port is already held by the fixture's service, so binding it again must fail, and the
  // message must name the port.
  MusicService samePort(ServiceOptions{music_.string(), "", "127.0.0.1", service_->Port(), kKey});
  EXPECT_FALSE(samePort.Start(&error));
  EXPECT_NE(error.find(std::to_string(service_->Port())), std::string::npos) << error;
  MusicService noFolder(ServiceOptions{(root_ / "missing").string(), "", "127.0.0.1", 0, kKey});
  EXPECT_FALSE(noFolder.Start(&error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  // The running service is unaffected.
  EXPECT_EQ(Channels().size(), 3u);
}

// Tags come from whatever files the user drops in the folder: a cut or damaged tag must read safely.
TEST(Id3Reader, ReadsOurTagsAndSurvivesDamagedOnes) {
  musicgen::Mp3Spec spec;
  spec.seconds = 0.3;
  std::vector<std::uint8_t> cover = musicgen::MakeCoverPng("Z", 0x123456, 24);
  spec.id3v2 = musicgen::Id3v2Tag{"标题 Title", "歌手 Artist", cover};
  musicgen::Mp3File file = musicgen::MakeMp3(spec);
  std::string bytes(file.bytes.begin(), file.bytes.end());
  std::size_t size = Id3v2TagSize(bytes);
  // The tag's own size must lead exactly to the first audio frame, or a reader would start inside
  // the tag or skip sound.
  ASSERT_EQ(size, file.firstFrameOffset);
  std::string tag = bytes.substr(0, size);
  std::optional<Id3Info> info = ReadId3v2(tag, true);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "标题 Title");
  EXPECT_EQ(info->artist, "歌手 Artist");
  EXPECT_EQ(info->picture, std::string(cover.begin(), cover.end()));
  EXPECT_EQ(info->pictureMime, "image/png");

  // Tries every third length from 0 up. The results are ignored: a cut tag may give something or
  // nothing, as long as the read stays inside its bytes and returns.
  for (std::size_t cut = 0; cut < tag.size(); cut += 3) ReadId3v2(tag.substr(0, cut), true);
  // A fixed start value makes the damage the same in every run, so a failing round can be
  // repeated. The unsigned arithmetic wraps at 32 bits by definition.
  std::uint32_t state = 1;
  for (int round = 0; round < 300; ++round) {
    std::string damaged = tag;
    for (int k = 0; k < 4; ++k) {
      state = state * 1664525u + 1013904223u;
      // Positions start at 10, which leaves the tag header whole. Damage there could make the
      // reader give up before it reaches the frames, where sizes are read from the data.
      damaged[10 + state % (damaged.size() - 10)] = static_cast<char>(state >> 24);
    }
    if (std::optional<Id3Info> d = ReadId3v2(damaged, true)) {
      // A damaged size field must not yield a picture larger than the tag it came from.
      EXPECT_LE(d->picture.size(), damaged.size());
    }
  }
}

// The command as `make run` and people use it: it prints where it listens, serves, and stops on SIGTERM.
TEST_F(ServiceTest, FilesNamedMp3WithoutMpegAudioAreLeftOutWithOneLogLine) {
  const std::string png(cover_.begin(), cover_.end());
  ASSERT_TRUE(WriteFileAtomically((music_ / "Second" / "notes.mp3").string(), "just some text, not audio\n"));
  ASSERT_TRUE(WriteFileAtomically((music_ / "Second" / "picture.mp3").string(), png));
  // MPEG-looking bytes that do not chain into a second frame are no song either.
  ASSERT_TRUE(WriteFileAtomically((music_ / "Second" / "one-header.mp3").string(), std::string("\xFF\xFB\x90\x64") +
                                                                                     std::string(100, 'x')));
  // The capture has to exist before the restart, because the lines about left-out files are
  // written while the folder is read.
  LogCapture log;
  Start();
  std::vector<std::string> titles;
  for (const Attributes& song : Songs("Second")) titles.push_back(song.at("name"));
  EXPECT_EQ(titles, std::vector<std::string>{"Third"});
  EXPECT_EQ(HttpGet(Url("/audio/1.mp3")).status, 404);  // an unknown song: the folder is read again
  // The count covers folders alone, so it is one less than the channel list, which also holds the
  // music box.
  EXPECT_EQ(service_->ChannelCount(), 2u);
  EXPECT_EQ(service_->SongCount(), 3u);
  for (const char* name : {"notes.mp3", "picture.mp3", "one-header.mp3"}) {
    const auto lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(std::string("Second/") + name) != std::string::npos; }),
              1)
        << name << " is logged once, also when the folder is read again";
  }
  EXPECT_TRUE(log.Contains("lumitune-service: left out Second/notes.mp3: it holds no MPEG audio"));
}

TEST(MusicLibrary, TellsMpegAudioFromOtherBytes) {
  musicgen::Mp3Spec spec;
  spec.seconds = 0.5;
  const auto mp3 = musicgen::MakeMp3(spec);
  const std::string audio(mp3.bytes.begin(), mp3.bytes.end());
  EXPECT_TRUE(MusicLibrary::HoldsMpegAudio(audio));
  EXPECT_TRUE(MusicLibrary::HoldsMpegAudio("garbage before the frames" + audio.substr(0, 4000)));
  // Two ADTS frames (AAC LC, 44.1 kHz, stereo) of 16 bytes each.
  std::string adts;
  // Seven header bytes and nine zero bytes make 16, so the second header lies right where the
  // first frame ends. One header by itself would not do, since frames have to chain.
  for (int i = 0; i < 2; ++i) adts += std::string("\xFF\xF1\x50\x80\x02\x1F\xFC", 7) + std::string(9, '\0');
  EXPECT_TRUE(MusicLibrary::HoldsMpegAudio(adts));
  EXPECT_FALSE(MusicLibrary::HoldsMpegAudio(""));
  // The sync bits are found at every position here, so this fails unless the rest of the header is
  // checked too.
  EXPECT_FALSE(MusicLibrary::HoldsMpegAudio(std::string(5000, '\xFF')));
  EXPECT_FALSE(MusicLibrary::HoldsMpegAudio("<html><body>not found</body></html>"));
}

TEST_F(ServiceTest, ARequestTooLongToServeIsStillLogged) {
  const HttpResult r = HttpGet(Url("/" + std::string(10000, 'a')));
  EXPECT_EQ(r.status, 414);
  // The server logs its own answer once it has been sent, so the record may come a moment later.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (service_->Requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto requests = service_->Requests();
  // SetUp() sends no requests, so the overlong one must be the single record.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 414);
  const std::string log = ReadAll(state_ / "requests.log");
  EXPECT_NE(log.find("\"status\":414"), std::string::npos) << log;
}

TEST(ServiceCommand, BadArgumentsSayWhatIsWrong) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--demo --port abc", "lumitune-service: --port: not a number: abc"},
      {"--demo --port 70000", "lumitune-service: --port: must be 0 to 65535 (0 picks a free one): 70000"},
      {"--demo --port -1", "lumitune-service: --port: must be 0 to 65535 (0 picks a free one): -1"},
      {"--demo --port", "lumitune-service: --port: needs a value"},
      {"--demo --frobnicate", "lumitune-service: unknown option: --frobnicate"},
      {"", "lumitune-service: nothing to serve: give --music DIR or --demo"},
      {"--demo --music /tmp", "lumitune-service: --music and --demo: give one of them, not both"},
      {"--demo --tls-key /tmp/k.pem", "lumitune-service: --tls-cert and --tls-key: give both or neither"},
      {"--history --favourites bob", "lumitune-service: --history and --favourites: give one of them, not both"},
      {"--demo --history", "lumitune-service: --history and --favourites serve nothing: no --music or --demo"},
      {"--favourites", "lumitune-service: --favourites: needs a value"},
  };
  // The first line must be the message itself, and the shell's echo adds the exit status after it.
  // Standard error is redirected before standard output is dropped, so the message is what gets
  // captured.
  for (const auto& [args, message] : cases) {
    const std::string err =
        CommandOutput(std::string(LUMITUNE_SERVICE_COMMAND) + " " + args + " 2>&1 >/dev/null; echo \"status $?\"");
    EXPECT_EQ(err.substr(0, err.find('\n')), message) << args;
    EXPECT_NE(err.find("status 2"), std::string::npos) << args << ": " << err;
  }
  EXPECT_NE(CommandOutput(std::string(LUMITUNE_SERVICE_COMMAND) + " --help").find("usage: lumitune-service"),
            std::string::npos);
}

// Runs the real command with its standard output on a pipe, reads the two lines it prints, fetches
// the channel list from the printed address, then stops it with SIGTERM and checks the exit status
// and its request log.
TEST_F(ServiceTest, CommandPrintsItsAddressAndServes) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The spawned command gets a state folder of its own, because the fixture's service is still
  // running on state_.
  std::string music = music_.string(), state = (root_ / "command-state").string();
  std::vector<std::string> args = {LUMITUNE_SERVICE_COMMAND, "--music", music, "--port", "0", "--state", state};
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn. The
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  // The parent then closes its copy of the write end. While that stayed open, a command that died
  // early would leave the reads below waiting for ever instead of seeing the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  struct Reaper {  // never leaves the command running when an assertion ends the test early
    pid_t pid;
    int fd;
    ~Reaper() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      ::close(fd);
    }
  } reaper{pid, out[0]};
  // Reading one byte at a time stops exactly after the newline and leaves the second line in the
  // pipe for the next loop.
  std::string printed;
  char c;
  while (printed.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) printed += c;
  const std::string prefix = "lumitune-service listening on ";
  ASSERT_EQ(printed.rfind(prefix, 0), 0u) << printed;
  // Cuts off the prefix and the newline at the end, which leaves the bare base address.
  std::string base = printed.substr(prefix.size(), printed.size() - prefix.size() - 1);
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
  std::string summary;
  while ((summary.empty() || summary.back() != '\n') && ::read(out[0], &c, 1) == 1) summary += c;
  EXPECT_EQ(summary, "lumitune-service: 2 channels and the favourites box, 3 songs from " + music +
                         "; channel list at " + base + "/radio.ashx?act=baidu&type=xml&ver=new\n");
  HttpResult r = HttpGet(base + "/radio.ashx?act=baidu&type=xml&ver=new");
  EXPECT_EQ(XmlElements(r.body, "channel").size(), 3u);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Once waitpid() has collected the process, the system may give its number to another one. Zero
  // keeps the destructor from killing that; it still closes the pipe.
  reaper.pid = 0;
  // A process ended by the signal itself would not count as exited, so this asks the command to
  // catch SIGTERM and finish in order.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(ReadAll(fs::path(state) / "requests.log").find("act"), std::string::npos);
}

TEST(UserNameCode, MatchesDesEcbOfTheSpaceFilledName) {
  // Reference cipher texts from openssl enc -des-ecb -nopad with the key "lmtn2026".
  struct Case {
    std::string name, d;
  };
  // Names are filled with spaces to whole blocks of eight bytes. "bob" and the six bytes of "李雷"
  // are filled to one block; "abcdefgh" fits exactly and gets no second one. All three give 8
  // bytes of cipher text, or 12 Base64 characters.
  for (const Case& c : std::vector<Case>{{"bob", "JXYWOqlGuto="}, {"abcdefgh", "V96kREFx3mo="}, {"李雷", "XZVCq1x4Fqs="}}) {
    EXPECT_EQ(EncodeUserName(c.name, kKey), c.d);
    EXPECT_TRUE(EncodedUserNameMatches(c.d, c.name, kKey)) << c.name;
    EXPECT_FALSE(EncodedUserNameMatches(c.d, c.name + "x", kKey)) << c.name;
    EXPECT_FALSE(EncodedUserNameMatches(c.d, c.name, "otherkey")) << c.name;
  }
  // Text that is no Base64 must count as a mismatch, not as an error.
  EXPECT_FALSE(EncodedUserNameMatches("not base64!", "bob", kKey));
  EXPECT_FALSE(EncodedUserNameMatches("", "bob", kKey));
  // A "+" read as a space by a query parser still counts.
  std::string name, d;
  // Tries user0, user1 and so on until a code contains a "+". The codes depend on name and key
  // alone, so each run ends at the same name.
  for (int i = 0; d.find('+') == std::string::npos; ++i) {
    name = "user" + std::to_string(i);
    d = EncodeUserName(name, kKey);
  }
  std::replace(d.begin(), d.end(), '+', ' ');
  EXPECT_TRUE(EncodedUserNameMatches(d, name, kKey)) << name;
}

class AccountTest : public ServiceTest {
 protected:
  // The name and the password are escaped here, but d is not: PlayerD() has already done that.
  HttpResult Register(const std::string& user, const std::string& pwd, const std::string& d) {
    return HttpGet(Url("/radio.ashx?act=reg&username=" + PercentEncodeComponent(user) + "&pwd=" +
                       PercentEncodeComponent(pwd) + "&d=" + d + "&email=" + PercentEncodeComponent("a@b.c") +
                       "&m=iphone"));
  }
  HttpResult Login(const std::string& user, const std::string& pwd) {
    return HttpGet(Url("/handler.ashx?command=Login&username=" + PercentEncodeComponent(user) +
                       "&password=" + PercentEncodeComponent(pwd)));
  }
  // The params go in as they are, so they must start with "&" and be escaped already.
  HttpResult SyncRequest(const std::string& user, const std::string& d, const std::string& params) {
    return HttpGet(Url("/radio.ashx?act=sync&username=" + PercentEncodeComponent(user) + "&d=" + d + params));
  }
  static std::vector<std::string> Ids(const HttpResult& r) {
    std::vector<std::string> ids;
    for (const Attributes& a : XmlElements(r.body, "music")) ids.push_back(a.at("id"));
    return ids;
  }
};

TEST_F(AccountTest, RegistrationAndLoginAnswerAsThePlayerJudges) {
  // The space, "&" and "=" would break the query apart if either side skipped the escaping.
  const std::string user = "李 a&b=c", pwd = "pa ss&word=1";
  HttpResult reg = Register(user, pwd, PlayerD(user));
  // A "1" anywhere in the body counts as success, so the text of a refusal must not contain that
  // digit, not even inside a number.
  EXPECT_NE(reg.body.find('1'), std::string::npos) << reg.body;
  EXPECT_EQ(reg.Header("cache-control"), "no-store");
  // Refusals carry no "1": a second registration, a wrong d, a missing password.
  for (const HttpResult& r : {Register(user, "other", PlayerD(user)), Register("bob", pwd, PlayerD("alice")),
                              Register("bob", "", PlayerD("bob"))}) {
    EXPECT_EQ(r.body.find('1'), std::string::npos) << r.body;
    EXPECT_FALSE(r.body.empty());
  }
  EXPECT_NE(Login(user, pwd).body.find("success"), std::string::npos);
  for (const HttpResult& r : {Login(user, "wrong"), Login("nobody", pwd), Login(user, "")}) {
    EXPECT_EQ(r.body.find("success"), std::string::npos) << r.body;
  }

  // Also not when a fault knob answers in place of the login.
  EXPECT_EQ(HttpGet(Url("/fault/notfound/handler.ashx?command=Login&username=x&password=" + PercentEncodeComponent(pwd)))
                .status,
            404);

  // Neither the password nor the full addresses reach the database (with its write-ahead log) or the
  // request log.
  for (const char* name : {"lumitune-service.db", "requests.log"}) {
    // Recent changes may still sit in the write-ahead log, so both files are searched. There is no
    // such companion to requests.log, and the second read then adds nothing.
    std::string text = ReadAll(state_ / name) + ReadAll(state_ / (std::string(name) + "-wal"));
    ASSERT_FALSE(text.empty()) << name;
    // Looks for the password as typed, percent-encoded and in hex, then for the parameter names,
    // which would give away a raw query, and for the mail address.
    for (const std::string& secret : {pwd, PercentEncodeComponent(pwd), HexEncode(pwd), std::string("pwd"),
                                      std::string("password"), std::string("a@b.c")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << name << " holds " << secret;
    }
  }
  std::vector<RecordedRequest> requests = service_->Requests();
  // One registration, three refused ones, one login, three failed ones and the faulty one make
  // nine. Braced lists are evaluated from left to right, so the indexes below are fixed: 4 is the
  // good login and 5 the one with the wrong password.
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(requests[8].query, (std::map<std::string, std::string>{{"command", "Login"}, {"username", "x"}}));
  EXPECT_EQ(requests[0].path, "/radio.ashx");
  // The password, d, mail address and device are dropped from the record; the action and the user
  // name stay.
  EXPECT_EQ(requests[0].query, (std::map<std::string, std::string>{{"act", "reg"}, {"username", user}}));
  EXPECT_EQ(requests[0].outcome, "success");
  EXPECT_EQ(requests[1].outcome, "failure");
  EXPECT_EQ(requests[4].query, (std::map<std::string, std::string>{{"command", "Login"}, {"username", user}}));
  EXPECT_EQ(requests[4].outcome, "success");
  EXPECT_EQ(requests[5].outcome, "failure");

  // Accounts survive a restart.
  Start();
  EXPECT_NE(Login(user, pwd).body.find("success"), std::string::npos);
}

TEST_F(AccountTest, SyncAppliesAdditionsAndRemovalsAndRepliesWithTheWholeList) {
  const std::string user = "syncer";
  ASSERT_EQ(Register(user, "secret", PlayerD(user)).body, "1");
  const std::string a = Song("频道一", "晨光 & <Co>").at("id"), b = Song("频道一", "Plain Song").at("id"),
                    c = Song("Second", "Third").at("id");

  // Ids are sent in two lists by type, each id followed by a comma, so the last one has a trailing
  // comma that must not count as another id.
  HttpResult added = SyncRequest(user, PlayerD(user), "&ycid=" + a + "," + "&fcid=" + b + "," + c + ",");
  EXPECT_EQ(added.Header("cache-control"), "no-store");
  EXPECT_EQ(Ids(added), (std::vector<std::string>{a, b, c}));
  std::vector<Attributes> songs = XmlElements(added.body, "music");
  EXPECT_EQ(songs[0].at("type"), "yc");
  EXPECT_EQ(songs[0].at("url"), Song("频道一", "晨光 & <Co>").at("url"));
  // Adding again changes nothing; unknown ids show in no reply.
  EXPECT_EQ(Ids(SyncRequest(user, PlayerD(user), "&ycid=" + a + ",99999,&fcid=")), (std::vector<std::string>{a, b, c}));
  // Additions and removals use separate parameters, again by type. Taking away a and c leaves b.
  EXPECT_EQ(Ids(SyncRequest(user, PlayerD(user), "&ycdelid=" + a + ",&fcdelid=" + c + ",")),
            (std::vector<std::string>{b}));

  // A d that is not the user's, or an unknown user, is refused and changes nothing.
  for (const HttpResult& r : {SyncRequest(user, PlayerD("someone"), "&ycid=" + a + ","),
                              SyncRequest("ghost", PlayerD("ghost"), "&ycid=" + a + ",")}) {
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(Ids(r).empty());
  }
  Start();
  // Two empty lists change nothing, which makes this a plain read of the stored list. It shows
  // that b survived the restart and that the refused requests added nothing.
  EXPECT_EQ(Ids(SyncRequest(user, PlayerD(user), "&ycid=&fcid=")), (std::vector<std::string>{b}));
}

TEST_F(ServiceTest, RequestLogRecordsWhatWasSentInOrder) {
  Attributes song = Song("频道一", "Plain Song");  // channel list, then song list
  HttpGet(song.at("userPhoto"));
  HttpGet(song.at("url"), Ranged("bytes=10-20"));
  HttpGet(Url("/radio.ashx?act=playlog&username=u&d=" + PlayerD("u") +
              "&p=lumitune&os=iphone&st=2026-12-18%2010:00:00&et=2026-12-18%2010:03:00&type=s&id=0&did=dev"));
  // This d was not made by PlayerD(), and the request is recorded all the same.
  HttpGet(Url("/radio.ashx?act=log&username=%E6%9D%8E&d=x&f=velmora&os=iphone&p=lumitune&st=a&et=b"));

  std::vector<RecordedRequest> r = service_->Requests();
  // Song() accounts for the first two; the cover, the audio range and the two log calls make six.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(service_->RequestCount(), 6u);
  EXPECT_EQ(r[0].path, "/radio.ashx");
  EXPECT_EQ(r[0].query.at("act"), "baidu");
  EXPECT_EQ(r[1].path, "/handlerfm.ashx");
  EXPECT_EQ(r[1].query.at("ver"), "new");
  EXPECT_EQ(r[2].path, "/cover/" + song.at("id"));
  EXPECT_EQ(r[3].path, "/audio/" + song.at("id") + ".mp3");
  EXPECT_EQ(r[3].range, "bytes=10-20");
  EXPECT_EQ(r[3].status, 206);
  EXPECT_EQ(r[4].query.at("act"), "playlog");
  EXPECT_EQ(r[4].query.at("st"), "2026-12-18 10:00:00");  // decoded
  EXPECT_EQ(r[4].query.at("did"), "dev");
  EXPECT_EQ(r[5].query.at("username"), "李");

  // The file holds the same, one JSON object a line.
  std::ifstream in(state_ / "requests.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The file has to hold the same number of lines as the list in memory has records, since the
  // checks below use the same indexes.
  ASSERT_EQ(lines.size(), r.size());
  EXPECT_EQ(lines[0].front(), '{');
  EXPECT_EQ(lines[0].back(), '}');
  EXPECT_NE(lines[0].find("\"path\":\"/radio.ashx\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[3].find("\"range\":\"bytes=10-20\""), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("\"st\":\"2026-12-18 10:00:00\""), std::string::npos) << lines[4];
  EXPECT_NE(lines[5].find("\"username\":\"李\""), std::string::npos) << lines[5];
}

class FaultTest : public ServiceTest {
 protected:
  // The base SetUp() must run first, because it writes the song that is read here.
  void SetUp() override {
    ServiceTest::SetUp();
    file_ = ReadAll(music_ / "频道一" / "Plain Song.mp3");
    // Cut-offs in these tests go up to 5000 bytes, and the throttle test needs a body that takes
    // seconds to send, so a short file would make them meaningless.
    ASSERT_GT(file_.size(), 40000u);
  }
  std::string KnobUrl(const Faults& f) const { return service_->FileUrl("频道一/Plain Song.mp3", f); }
  std::string file_;
};

TEST_F(FaultTest, PrefixIsLowerCaseAndRoundTrips) {
  Faults f;
  f.delayMs = 5;
  f.throttleKBps = 64;
  // Zero is a real setting, a stall before the first byte, and has to appear in the prefix. A knob
  // is switched off with -1, as the redirect test does.
  f.stallAfterBytes = 0;
  f.closeAfterBytes = 2000;
  f.chunked = f.redirectOnce = f.notFoundHtml = true;
  std::string prefix = FaultPrefix(f);
  EXPECT_EQ(prefix, "/fault/delay=5,throttle=64,stall=0,close=2000,chunked,redirect,notfound");
  // Skips the 7 characters of "/fault/", as the parser takes just the list of knobs.
  std::optional<Faults> back = ParseFaults(prefix.substr(7));
  ASSERT_TRUE(back);
  EXPECT_EQ(FaultPrefix(*back), prefix);
  EXPECT_EQ(FaultPrefix(Faults{}), "");
  EXPECT_EQ(service_->FileUrl("频道一/Plain Song.mp3"),
            service_->BaseUrl() + "/file/" + PercentEncodeComponent("频道一") + "/Plain%20Song.mp3");
  // Knobs work on the song list's addresses too, lower-cased whole as the player does.
  std::string url = Song("频道一", "Plain Song").at("url");
  // The prefix goes between the base address and the path.
  std::string knobbed = Lower(service_->BaseUrl() + "/fault/close=100" + url.substr(service_->BaseUrl().size()));
  HttpResult r = HttpGet(knobbed);
  // The client was promised the full length and received 100 bytes, which curl reports as a
  // partial file.
  EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
  EXPECT_TRUE(SameBytes(r.body, file_.substr(0, 100)));
}

TEST_F(FaultTest, CloseAfterBytesEndsTheConnectionMidBody) {
  Faults f;
  f.closeAfterBytes = 1234;
  HttpResult r = HttpGet(KnobUrl(f));
  EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
  // The header still announces the whole file; this is what lets the client notice that the body
  // was cut.
  EXPECT_EQ(r.Header("content-length"), std::to_string(file_.size()));
  EXPECT_TRUE(SameBytes(r.body, file_.substr(0, 1234)));
  // Counted within a range, too.
  HttpResult part = HttpGet(KnobUrl(f), Ranged("bytes=100-" + std::to_string(file_.size())));
  EXPECT_EQ(part.status, 206);
  // The count starts at the first byte sent and not at the start of the file, so bytes 100 to 1333
  // arrive.
  EXPECT_TRUE(SameBytes(part.body, file_.substr(100, 1234)));
}

TEST_F(FaultTest, StallAfterBytesKeepsTheConnectionOpenAndQuiet) {
  Faults f;
  f.stallAfterBytes = 5000;
  HttpResult r = HttpGet(KnobUrl(f), TimeoutMs(2000));  // still open when the client gives up
  EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(SameBytes(r.body, file_.substr(0, 5000)));
  // Stopping the service ends a stalled reply rather than waiting for it.
  std::thread client([&] { HttpGet(KnobUrl(f)); });
  // Waits up to 30 s for the second request to be counted; the first was the one that timed out
  // above. Stopping earlier could end the service before the client has a stalled reply.
  for (int i = 0; i < 3000 && service_->RequestCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  service_->Stop();
  // This would hang if Stop() left the stalled reply open, because the client in the thread has no
  // timeout.
  client.join();
}

TEST_F(FaultTest, ChunkedOmitsContentLength) {
  Faults f;
  f.chunked = true;
  HttpResult r = HttpGet(KnobUrl(f));
  EXPECT_EQ(r.code, CURLE_OK);
  EXPECT_FALSE(r.Has("content-length"));
  EXPECT_EQ(r.Header("transfer-encoding"), "chunked");
  EXPECT_FALSE(r.Has("content-encoding"));
  // Text goes out as it is too, though the client offers compression: the knobs count wire bytes.
  HttpResult list = HttpGet(Url("/fault/chunked/radio.ashx?act=baidu&type=xml&ver=new"));
  EXPECT_FALSE(list.Has("content-encoding"));
  EXPECT_EQ(XmlElements(list.body, "channel").size(), 3u);
  EXPECT_TRUE(SameBytes(r.body, file_));
  // Without a length the client can tell the cut only by the missing last chunk, so the exact
  // error is left open. The 3000 counts body bytes and leaves out the chunk framing.
  f.closeAfterBytes = 3000;  // a chunked body cut short
  HttpResult cut = HttpGet(KnobUrl(f));
  EXPECT_NE(cut.code, CURLE_OK);
  EXPECT_TRUE(SameBytes(cut.body, file_.substr(0, 3000)));
}

TEST_F(FaultTest, RedirectOnceThenServes) {
  Faults f;
  f.redirectOnce = true;
  f.closeAfterBytes = 700;
  HttpResult first = HttpGet(KnobUrl(f));
  EXPECT_EQ(first.status, 302);
  Faults rest = f;
  rest.redirectOnce = false;
  // The target is the same address without the redirect knob. If the knob stayed, a client that
  // follows would be sent round in circles.
  EXPECT_EQ(first.Header("location"), KnobUrl(rest));
  HttpResult followed = HttpGet(KnobUrl(f), Following());
  EXPECT_EQ(followed.status, 200);
  EXPECT_TRUE(SameBytes(followed.body, file_.substr(0, 700)));  // the other knobs stay
  // Switches the cut-off off again, so the redirect alone must lead to the whole file.
  f.closeAfterBytes = -1;
  EXPECT_TRUE(SameBytes(HttpGet(KnobUrl(f), Following()).body, file_));
  // Query parameters survive the redirect.
  HttpResult list = HttpGet(Url("/fault/redirect/radio.ashx?act=baidu&type=xml&ver=new"), Following());
  EXPECT_EQ(XmlElements(list.body, "channel").size(), 3u);
}

TEST_F(FaultTest, NotFoundAnswersWithAnHtmlPage) {
  Faults f;
  // The song exists, so the 404 page comes from the knob and not from a failed lookup.
  f.notFoundHtml = true;
  HttpResult r = HttpGet(KnobUrl(f));
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.Header("content-type").find("text/html"), std::string::npos);
  EXPECT_NE(r.body.find("<html>"), std::string::npos);
}

TEST_F(FaultTest, DelayHoldsTheReplyBack) {
  Faults f;
  // A delay of 60 s against a timeout of 1.5 s leaves a wide margin, so a slow machine cannot
  // change the result.
  f.delayMs = 60000;
  HttpResult late = HttpGet(KnobUrl(f), TimeoutMs(1500));
  EXPECT_EQ(late.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(late.body.empty());
  // The short delay checks that the reply still arrives whole. Its duration is not measured.
  f.delayMs = 200;
  HttpResult served = HttpGet(KnobUrl(f));
  EXPECT_EQ(served.status, 200);
  EXPECT_TRUE(SameBytes(served.body, file_));
}

TEST_F(FaultTest, ThrottleSendsNoFasterThanTheRate) {
  Faults f;
  f.throttleKBps = 16;
  auto began = std::chrono::steady_clock::now();
  HttpResult r = HttpGet(KnobUrl(f));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_TRUE(SameBytes(r.body, file_));
  // A lower bound only: the server cannot deliver sooner, however fast or slow the machine.
  EXPECT_GE(seconds, (file_.size() - 16 * 1024 / 20) / (16.0 * 1024) * 0.95);
}

}  // namespace
