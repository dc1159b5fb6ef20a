// How the service serves: over TLS with a certificate made for the test, and fifty players at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/FileUtil.h"
#include "base/UrlEscape.h"
#include "support/TestHttp.h"
#include "tests/tools/ToolsTestUtil.h"
#include "tools/musicgen/MusicGen.h"
#include "tools/service/MusicService.h"
#include "tools/service/UserNameCode.h"

using namespace lumitune;
using namespace lumitune::localservice;
using namespace lumitune::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "lmtn2026";

std::string PlayerD(const std::string& user) {
  std::string out;
  for (char c : EncodeUserName(user, kKey)) {
    out += c == '=' ? "%3D" : c == '/' ? "%2F" : c == '+' ? "%2B" : std::string(1, c);
  }
  return out;
}

class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = TempDir(std::string("serving-") + test->test_suite_name() + "-" + test->name());
    music_ = root_ / "music";
    fs::create_directories(music_ / "频道");
    musicgen::Mp3Spec spec;
    spec.seconds = 2.0;
    spec.id3v2 = musicgen::Id3v2Tag{"晨光", "林夏", {}};
    ASSERT_TRUE(musicgen::WriteMp3((music_ / "频道" / "a.mp3").string(), spec));
    song_ = ReadFileBytes((music_ / "频道" / "a.mp3").string()).value_or("");
  }

  // A self-signed certificate for 127.0.0.1 and its key, made by the openssl command.
  void MakeCertificate(const std::string& name) {
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                            ShellQuote((root_ / (name + "-key.pem")).string()) + " -out " +
                            ShellQuote((root_ / (name + "-cert.pem")).string()) + " 2>/dev/null; echo $?";
    ASSERT_EQ(CommandOutput(cmd), "0\n");
  }
  std::string Cert(const std::string& name) const { return (root_ / (name + "-cert.pem")).string(); }
  std::string Key(const std::string& name) const { return (root_ / (name + "-key.pem")).string(); }

  ServiceOptions Options() const {
    return ServiceOptions{music_.string(), (root_ / "state").string(), "127.0.0.1", 0, kKey};
  }

  fs::path root_, music_;
  std::string song_;
};

TEST_F(ServingTest, ServesTlsWithTheGivenCertificate) {
  MakeCertificate("good");
  ServiceOptions options = Options();
  options.tlsCertFile = Cert("good");
  options.tlsKeyFile = Key("good");
  MusicService service(options);
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  ASSERT_EQ(service.BaseUrl().rfind("https://127.0.0.1:", 0), 0u) << service.BaseUrl();
  HttpOptions trusting;
  trusting.caFile = Cert("good");

  HttpResult channels = HttpGet(service.BaseUrl() + "/radio.ashx?act=baidu&type=xml&ver=new", trusting);
  ASSERT_EQ(channels.code, CURLE_OK);
  std::vector<Attributes> list = XmlElements(channels.body, "channel");
  ASSERT_EQ(list.size(), 2u);
  HttpResult songs = HttpGet(service.BaseUrl() + "/handlerfm.ashx?channel=" + list[1].at("id") + "&ver=new", trusting);
  std::vector<Attributes> music = XmlElements(songs.body, "music");
  ASSERT_EQ(music.size(), 1u);
  // The song list names its addresses over TLS too, and they serve whole files and ranges.
  EXPECT_EQ(music[0].at("url").rfind(service.BaseUrl() + "/audio/", 0), 0u) << music[0].at("url");
  EXPECT_EQ(music[0].at("userPhoto").rfind("https://", 0), 0u);
  HttpResult audio = HttpGet(music[0].at("url"), trusting);
  EXPECT_EQ(audio.status, 200);
  EXPECT_TRUE(audio.body == song_) << audio.body.size() << " bytes, expected " << song_.size();
  HttpOptions ranged = trusting;
  ranged.range = "bytes=100-199";
  HttpResult part = HttpGet(music[0].at("url"), ranged);
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == song_.substr(100, 100));

  // The password travels inside TLS, and the account works as over plain HTTP.
  const std::string user = "李 tls", pwd = "pa&ss=1";
  EXPECT_EQ(HttpGet(service.BaseUrl() + "/radio.ashx?act=reg&username=" + PercentEncodeComponent(user) + "&pwd=" +
                        PercentEncodeComponent(pwd) + "&d=" + PlayerD(user) + "&email=x&m=iphone",
                    trusting)
                .body,
            "1");
  EXPECT_EQ(HttpGet(service.BaseUrl() + "/handler.ashx?command=Login&username=" + PercentEncodeComponent(user) +
                        "&password=" + PercentEncodeComponent(pwd),
                    trusting)
                .body,
            "success");

  // A client that does not trust the certificate is refused by its own checks, and plain HTTP gets nothing.
  EXPECT_EQ(HttpGet(service.BaseUrl() + "/", TimeoutMs(10000)).code, CURLE_PEER_FAILED_VERIFICATION);
  HttpResult plain = HttpGet("http://127.0.0.1:" + std::to_string(service.Port()) + "/", TimeoutMs(10000));
  EXPECT_NE(plain.body, "lumitune-service\n");
  EXPECT_NE(plain.status, 200);
}

TEST_F(ServingTest, TlsFilesThatCannotServeStopTheStart) {
  MakeCertificate("one");
  MakeCertificate("two");
  ASSERT_TRUE(WriteFileAtomically((root_ / "junk.pem").string(), "not a certificate\n"));
  struct Case {
    std::string cert, key, message;
  };
  for (const Case& c : std::vector<Case>{
           {Cert("one"), (root_ / "missing.pem").string(), "cannot read " + (root_ / "missing.pem").string()},
           {(root_ / "junk.pem").string(), Key("one"), "not a PEM certificate and its private key"},
           {Cert("one"), Key("two"), "not a PEM certificate and its private key"},  // a key of another certificate
           {Cert("one"), "", "both a certificate and a private key"},
       }) {
    ServiceOptions options = Options();
    options.tlsCertFile = c.cert;
    options.tlsKeyFile = c.key;
    MusicService service(options);
    std::string error;
    EXPECT_FALSE(service.Start(&error)) << c.cert << " " << c.key;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Fifty players at once, each holding its stream open, are all being served while each of them also
// asks for its song list and cover: no connection waits for a worker that another one holds.
TEST_F(ServingTest, FiftyPlayersStreamingAtOnceAreAllServed) {
  constexpr std::size_t kPlayers = 50;
  MusicService service(Options());
  std::string error;
  ASSERT_TRUE(service.Start(&error)) << error;
  const std::vector<Attributes> channels =
      XmlElements(HttpGet(service.BaseUrl() + "/radio.ashx?act=baidu&type=xml&ver=new").body, "channel");
  ASSERT_EQ(channels.size(), 2u);
  const std::string listUrl = service.BaseUrl() + "/handlerfm.ashx?channel=" + channels[1].at("id") + "&ver=new";
  const std::vector<Attributes> songs = XmlElements(HttpGet(listUrl).body, "music");
  ASSERT_EQ(songs.size(), 1u);
  const std::string url = songs[0].at("url");
  // Each stream sends its first 4 kB and then holds its connection, as a paced player's download does.
  const std::string held = service.BaseUrl() + "/fault/stall=4096" + url.substr(service.BaseUrl().size());
  const std::size_t before = service.RequestCount();

  std::vector<std::thread> streams;
  struct Joiner {  // an assertion that ends the test early still stops the service and joins
    MusicService& service;
    std::vector<std::thread>& threads;
    ~Joiner() {
      service.Stop();
      for (std::thread& t : threads)
        if (t.joinable()) t.join();
    }
  } joiner{service, streams};
  std::atomic<std::size_t> firstBytes{0};
  for (std::size_t i = 0; i < kPlayers; ++i) {
    streams.emplace_back([&] {
      HttpResult r = HttpGet(held, TimeoutMs(120000));  // ends when the service stops
      if (r.body == song_.substr(0, 4096)) ++firstBytes;
    });
  }
  // Every stream's request reached a handler while the others hold theirs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (service.RequestCount() < before + kPlayers && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(service.RequestCount(), before + kPlayers);

  std::vector<std::thread> others;
  std::atomic<std::size_t> served{0};
  for (std::size_t i = 0; i < kPlayers; ++i) {
    others.emplace_back([&] {
      HttpResult list = HttpGet(listUrl, TimeoutMs(60000));
      HttpResult cover = HttpGet(songs[0].at("userPhoto"), TimeoutMs(60000));
      if (list.status == 200 && XmlElements(list.body, "music").size() == 1 && cover.status == 200) ++served;
    });
  }
  for (std::thread& t : others) t.join();
  EXPECT_EQ(served.load(), kPlayers);
  service.Stop();
  for (std::thread& t : streams) t.join();
  EXPECT_EQ(firstBytes.load(), kPlayers);
}

}  // namespace
