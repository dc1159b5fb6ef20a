// The player against a service that sends what it likes and user files that a crash or a stranger
// left: covers far past their limit, markup and huge titles, ids that break config.txt's lines, a sync
// reply past the favourites limit, a registration whose request failed, and damaged favourites files.
#include <httplib.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTextDocument>
#include <atomic>
#include <fstream>
#include <thread>

#include "AccountTestSupport.h"
#include "platform/DisplayText.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

using Alert = std::pair<std::string, std::string>;

constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

std::string SmallPng() {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

std::string Playlist(int songs, const std::string& idPrefix) {
  std::string xml = "<playlist>";
  for (int i = 0; i < songs; ++i)
    xml += "<music id=\"" + idPrefix + std::to_string(i) + "\" name=\"s\" userName=\"u\" type=\"fc\" />";
  return xml + "</playlist>";
}

// A service on 127.0.0.1 that sends covers of any size as fast as it can, answers a favourites sync with
// a list of 5,001 songs, and passes every other request on to the real service.
class HostileService {
 public:
  explicit HostileService(int realPort) : realPort_(realPort) {
    server_.Get("/cover/small.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(SmallPng(), "image/png");
    });
    // A small picture followed by zeros up to 3 GiB, with no length announced or with it announced.
    server_.Get("/cover/padded.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("image/png", [this](std::size_t, httplib::DataSink& sink) {
        return SendPadding(sink);
      });
    });
    server_.Get("/cover/announced.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(static_cast<std::size_t>(3 * kGiB), "image/png",
                               [this](std::size_t, std::size_t, httplib::DataSink& sink) { return SendPadding(sink); });
    });
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/radio.ashx" && req.get_param_value("act") == "sync") {
        ++syncs_;
        res.set_content(Playlist(5001, "big"), "text/xml; charset=utf-8");
        return;
      }
      httplib::Client real("127.0.0.1", realPort_);
      httplib::Headers headers;
      if (req.has_header("Range")) headers.emplace("Range", req.get_header_value("Range"));
      const auto answer = real.Get(req.target.c_str(), headers);
      if (!answer) {
        res.status = 502;
        return;
      }
      res.status = answer->status;
      for (const char* name : {"Content-Range", "Accept-Ranges"})
        if (answer->has_header(name)) res.set_header(name, answer->get_header_value(name));
      res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
    });
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HostileService() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://" + Host() + path; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  // The client went away from a padded cover, and how much it had been sent by then.
  bool Abandoned() const { return abandoned_; }
  std::int64_t Sent() const { return sent_; }
  int Syncs() const { return syncs_; }
  void Reset() {
    abandoned_ = false;
    sent_ = 0;
  }

 private:
  bool SendPadding(httplib::DataSink& sink) {
    static const std::string head = SmallPng();
    static const std::string zeros(1 << 20, '\0');
    const std::string& chunk = sent_ == 0 ? head : zeros;
    if (sent_ >= 3 * kGiB || !sink.is_writable() || !sink.write(chunk.data(), chunk.size())) {
      abandoned_ = true;
      return false;
    }
    sent_ += static_cast<std::int64_t>(chunk.size());
    return true;
  }

  int realPort_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> abandoned_{false};
  std::atomic<std::int64_t> sent_{0};
  std::atomic<int> syncs_{0};
};

class HostileInput : public AccountTest {
 protected:
  // One song whose stream is no MP3: its cover is fetched and then it stays put, playing nothing.
  void PlayOneSong(const std::string& attributes) {
    PassStartGuard();
    player_->Core().PlaySongList("<playlist><music id=\"h1\" type=\"fc\" url=\"http://127.0.0.1:" +
                                 std::to_string(service_->Port()) + "/none.ogg\" " + attributes + " /></playlist>");
  }
  void Restart() {
    CloseAlerts();
    player_.reset();
    StartPlayer();
  }
};

TEST_F(HostileInput, CoversPastTheirLimitFailAndASmallOneShows) {
  HostileService hostile(service_->Port());
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  QSignalSpy covers(&p->Core(), &PlayerCore::coverArrived);
  struct Case {
    const char* path;
    bool shown;
  };
  for (const Case& c : {Case{"/cover/padded.png", false}, Case{"/cover/announced.png", false},
                        Case{"/cover/small.png", true}}) {
    SCOPED_TRACE(c.path);
    hostile.Reset();
    covers.clear();
    PlayOneSong("userPhoto=\"" + hostile.Url(c.path) + "\"");
    ASSERT_TRUE(RunUntil([&] { return !p->Core().CoverLoading() && (c.shown || hostile.Abandoned()); }, 30));
    EXPECT_EQ(p->Core().State().photo, c.shown ? PhotoContent::Cover : PhotoContent::Placeholder);
    EXPECT_EQ(covers.size(), c.shown ? 1 : 0);
    // Stopped near the 4 MiB limit, not by the time limit after gigabytes.
    EXPECT_LT(hostile.Sent(), 64LL << 20);
  }
}

TEST_F(HostileInput, MarkupAndHugeTitlesShowAsPlainBoundedText) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  const std::string markup = "<img src=\"file:///dev/zero\"><b>x</b>";
  const std::string huge(150000, 'w');
  for (const std::string& title : {markup + std::string(60, 'm'), huge}) {
    SCOPED_TRACE(title.substr(0, 40));
    // As the service escapes it in its XML.
    QString escaped = QString::fromStdString(title).toHtmlEscaped();
    PlayOneSong("name=\"" + escaped.toStdString() + "\" userName=\"歌手\"");
    const QString full = QString::fromStdString(title) + QStringLiteral(" - 歌手");
    QLabel* label = p->ui->SongLabel;
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(full.startsWith(label->text().chopped(1))) << label->text().toStdString();
    QTextDocument tip;
    tip.setHtml(label->toolTip());
    EXPECT_EQ(tip.toPlainText(), DisplayText(full));
    EXPECT_LE(tip.toPlainText().size(), kDisplayTextMaxChars);
    EXPECT_FALSE(tip.toHtml().contains(QLatin1String("<img"))) << "the tooltip loads no picture";
  }
}

TEST_F(HostileInput, IdsWithLineBreaksAndEqualsSurviveASaveAndARestart) {
  PlayerViewController* p = StartPlayer();
  HoldPlayback();
  PassStartGuard();
  p->Core().PlaySongList(
      "<playlist><music id=\"a&#10;b\" name=\"1\" type=\"fc\" /><music id=\"c&#13;d\" name=\"2\" type=\"fc\" />"
      "<music id=\"e=f\" name=\"3\" type=\"yc\" /><music id=\"g%3Dh\" name=\"4\" type=\"fc\" /></playlist>");
  for (int i = 0; i < 4; ++i) {
    PlayerCoreTestPeer::SetCurSongIndex(p->Core(), i);
    p->Core().AddFav();
    EXPECT_EQ(TakeOnlyAlert(), (Alert{"添加收藏成功", ""}));
  }
  const PlayerCore::PendingIds before = p->Core().Pending();
  ASSERT_EQ(before.addFc, "a\nb,c\rd,g%3Dh,");
  ASSERT_EQ(before.addYc, "e=f,");
  Restart();
  EXPECT_EQ(Core().Pending().addFc, before.addFc);
  EXPECT_EQ(Core().Pending().addYc, before.addYc);
  EXPECT_EQ(FavIds(), (std::vector<std::string>{"a\nb", "c\rd", "e=f", "g%3Dh"}));
}

TEST_F(HostileInput, AUserNameFromAnOlderConfigFileReadsAsBefore) {
  // Earlier versions escaped the name only, the same way; a raw id and a "%" of another kind stay.
  std::filesystem::create_directories(Documents());
  std::ofstream(Documents() + "/config.txt", std::ios::binary)
      << "UserName=old%3Dname 100%\r\nfavaddidfc=9%41,\r\n";
  StartPlayer();
  EXPECT_EQ(Core().UserName(), "old=name 100%");
  EXPECT_EQ(Core().Pending().addFc, "9%41,");
}

TEST_F(HostileInput, ASyncReplyPastTheLimitKeepsTheNewest100AndAddingStillWorks) {
  HostileService hostile(service_->Port());
  PlayerViewController* p = StartPlayer(Environment(hostile.Host()));
  HoldPlayback();
  PlayerCoreTestPeer::SetLoggedIn(p->Core(), true, "sync-user");
  PlayerCoreTestPeer::SetCurSongIndex(p->Core(), 0);
  p->Core().AddFav();
  CloseAlerts();
  ASSERT_TRUE(RunUntil([&] { return hostile.Syncs() >= 1 && !p->Core().SyncBusy(); }, 20));
  ASSERT_EQ(p->Core().FavList().Count(), 100);
  EXPECT_EQ(FavIds().back(), "big5000");
  EXPECT_EQ(FavIds().front(), "big4901");
  const auto lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("the sync reply passes the limit of 100 songs: the 4902 oldest are not kept") != std::string::npos;
  }));

  // Logged out, one removed and one added: the limit is met, not passed, and the add goes through.
  PlayerCoreTestPeer::SetLoggedIn(p->Core(), false);
  PlayerCoreTestPeer::SetPlayFav(p->Core(), true);
  PlayerCoreTestPeer::SetCurSongIndex(p->Core(), 0);
  PassStartGuard();
  p->Core().DelFav();
  CloseAlerts();
  PlayerCoreTestPeer::SetPlayFav(p->Core(), false);
  PlayerCoreTestPeer::SetCurSongIndex(p->Core(), 0);
  p->Core().AddFav();
  EXPECT_EQ(TakeOnlyAlert(), (Alert{"添加收藏成功", ""}));
  EXPECT_EQ(p->Core().FavList().Count(), 100);
}

TEST_F(HostileInput, AFailedRequestIsNoLoginAndNoRegistrationWhateverItSays) {
  // Nothing listens on port 1, and the error document quotes an address full of 1s.
  PlayerCore* core = StartCore(Environment("127.0.0.1:1"), false);
  QSignalSpy alerts(core, &PlayerCore::alertRequested);
  EXPECT_FALSE(AwaitRegister(*core, QStringLiteral("u1"), QStringLiteral("p1"), QStringLiteral("e1@1.example")));
  EXPECT_FALSE(core->LoggedIn());
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0][0].toString(), QStringLiteral("注册失败"));
  EXPECT_FALSE(AwaitLogin(*core, QStringLiteral("success"), QStringLiteral("success"), false));
  EXPECT_FALSE(core->LoggedIn());
}

// Strange things in place of favlist.txt or config.txt: the start does not hang, and a song added then
// is there after the next start, even when a save could not write one of the files.
TEST_F(HostileInput, DamagedOrStrangeUserFilesNeitherHangTheStartNorLoseAnAddedSong) {
  CSongList two;
  (void)two.AddSong("old1", "旧歌", "歌手", "http://h.example/1.mp3", std::nullopt, std::nullopt, "fc");
  (void)two.AddSong("old2", "旧歌", "歌手", "http://h.example/2.mp3", std::nullopt, std::nullopt, "fc");
  const std::string whole = two.FavouritesText();
  struct Case {
    const char* what;
    const char* file;
    std::function<void(const std::string& path)> make;
    bool saves;  // the add's save succeeds
  };
  const Case cases[] = {
      {"truncated", "favlist.txt",
       [&](const std::string& path) { std::ofstream(path, std::ios::binary) << whole.substr(0, whole.size() / 2); }, true},
      {"NUL bytes", "favlist.txt",
       [&](const std::string& path) {
         std::ofstream(path, std::ios::binary) << std::string("\0\0fav\0\n\0", 8) << whole << std::string(64, '\0');
       },
       true},
      {"a FIFO", "favlist.txt", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, true},
      {"a folder", "favlist.txt", [](const std::string& path) { std::filesystem::create_directory(path); }, false},
      // The second write of a save fails: the journal keeps it for the next start.
      {"a folder in place of config.txt", "config.txt",
       [](const std::string& path) { std::filesystem::create_directory(path); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    player_.reset();
    std::filesystem::remove_all(Documents());
    std::filesystem::create_directories(Documents());
    const std::string path = Documents() + "/" + c.file;
    c.make(path);
    PlayerViewController* p = StartPlayer();
    ASSERT_FALSE(p->Core().ListLoading());
    HoldPlayback();
    PlayerCoreTestPeer::SetCurSongIndex(p->Core(), 0);
    const std::string id = SongId(0);
    p->Core().AddFav();
    EXPECT_EQ(TakeOnlyAlert().first, c.saves ? "添加收藏成功" : "收藏未能保存");
    if (!c.saves) std::filesystem::remove_all(path);
    Restart();
    const std::vector<std::string> ids = FavIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
    const PlayerCore::PendingIds pending = Core().Pending();
    EXPECT_NE((pending.addYc + pending.addFc).find(id + ","), std::string::npos);
  }
}

}  // namespace
}  // namespace lumitune::test
