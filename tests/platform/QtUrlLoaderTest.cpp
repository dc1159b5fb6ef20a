#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <ctime>
#include <thread>

#include "FilesHolding.h"
#include "base/Log.h"
#include "platform/FreshDiskCache.h"
#include "platform/QtUrlLoader.h"
#include "service/RequestSlot.h"
#include "service/ServiceRequests.h"
#include "QtTestSupport.h"

using namespace lumitune;
using namespace lumitune::test;
using lumitune::testing::XmlElements;

namespace {

// Everything an asynchronous request delivered, kept the way the player keeps its reply: each response
// starts the body over.
struct Collected {
  int responses = 0;
  std::string body;
  bool finished = false, failed = false;
  std::string failure;
  int events = 0;

  UrlRequestEvents Events() {
    return {[this] { ++events, ++responses, body.clear(); }, [this](std::string_view b) { ++events, body.append(b); },
            [this] { ++events, finished = true; },
            [this](const std::string& d) { ++events, failed = true, failure = d; }};
  }
  bool Done() const { return finished || failed; }
};

// A port nothing listens on: bound once to learn a free number, then closed.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The description inside an error document; nullopt when the text is no well-formed error document.
std::optional<std::string> ErrorDescription(const std::string& reply) {
  bool wellFormed = false;
  auto elements = XmlElements(reply, "error", &wellFormed);
  if (!wellFormed || elements.size() != 1 || reply.rfind("<error string=\"", 0) != 0) return std::nullopt;
  return elements[0]["string"];
}

class LoaderTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (HasFatalFailure()) return;
    loader_ = MakeLoader();
  }

  std::unique_ptr<QtUrlLoader> MakeLoader(int syncMs = 20000, int asyncMs = 30000) {
    QtUrlLoader::Options options;
    options.syncTimeoutMs = syncMs;
    options.asyncTimeoutMs = asyncMs;
    options.cacheDirectory = QString::fromStdString((root_ / "cache").string());
    return std::make_unique<QtUrlLoader>(options);
  }

  std::string ChannelId() {
    for (auto& c : XmlElements(loader_->SyncHttpGet(ChannelListUrl(config_)), "channel"))
      if (c["name"] == "频道一") return c["id"];
    ADD_FAILURE() << "no channel";
    return "";
  }
  std::vector<lumitune::testing::Attributes> Songs() {
    return XmlElements(loader_->SyncHttpGet(SongListUrl(config_, ChannelId())), "music");
  }
  // A song-list address that the service answers only after the delay.
  std::string SlowSongList(int delayMs) {
    return Url("/fault/delay=" + std::to_string(delayMs) + "/handlerfm.ashx?channel=" + ChannelId() + "&ver=new");
  }

  std::unique_ptr<QtUrlLoader> loader_;
};

TEST_F(LoaderTest, FailuresGiveTheErrorDocument) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/radio.ashx?act=baidu";
  auto description = ErrorDescription(loader_->SyncHttpGet(closed));
  ASSERT_TRUE(description.has_value());
  EXPECT_EQ(*description, "Connection refused");

  // Addresses that are not loaded at all: no http(s), no host, not an address.
  const std::size_t before = service_->RequestCount();
  for (const std::string& address : {std::string("ftp://127.0.0.1/x"), std::string("file:///etc/hostname"), std::string("http:///radio.ashx"), std::string(),
                                    "gopher://" + config_.apiHost + "/radio.ashx?act=baidu"}) {
    auto why = ErrorDescription(loader_->SyncHttpGet(address));
    ASSERT_TRUE(why.has_value()) << address;
    EXPECT_FALSE(why->empty()) << address;
    Collected events;
    EXPECT_EQ(loader_->StartHttpGet(address, events.Events()), 0u) << address;
  }
  EXPECT_EQ(service_->RequestCount(), before);
  EXPECT_EQ(loader_->NetworkActivityCount(), 0);
}

TEST_F(LoaderTest, TimeLimitGivesTheErrorDocument) {
  auto quick = MakeLoader(300, 300);
  auto description = ErrorDescription(quick->SyncHttpGet(SlowSongList(5000)));
  ASSERT_TRUE(description.has_value());
  EXPECT_EQ(*description, "The request timed out.");

  Collected events;
  ASSERT_NE(quick->StartHttpGet(SlowSongList(5000), events.Events()), 0u);
  ASSERT_TRUE(WaitFor([&] { return events.Done(); }));
  EXPECT_TRUE(events.failed);
  EXPECT_EQ(events.failure, "The request timed out.");
}

TEST_F(LoaderTest, HttpErrorPageIsTheReply) {
  std::string reply = loader_->SyncHttpGet(Url("/fault/notfound/radio.ashx?act=baidu&type=xml&ver=new"));
  EXPECT_NE(reply.find("<h1>Not Found</h1>"), std::string::npos) << reply;
  Collected events;
  ASSERT_NE(loader_->StartHttpGet(Url("/fault/notfound/cover/1"), events.Events()), 0u);
  ASSERT_TRUE(WaitFor([&] { return events.Done(); }));
  EXPECT_TRUE(events.finished);
  EXPECT_NE(events.body.find("Not Found"), std::string::npos);
}

// The caller's thread waits without running its event loop: nothing queued for it runs meanwhile,
// neither its timers nor the events of its asynchronous requests.
TEST_F(LoaderTest, SyncRequestBlocksTheCallingThread) {
  const std::string songs = SongListUrl(config_, ChannelId());
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  Collected events;
  ASSERT_NE(loader_->StartHttpGet(songs, events.Events()), 0u);
  std::string body = loader_->SyncHttpGet(SlowSongList(300));
  EXPECT_NE(body.find("<playlist"), std::string::npos);
  EXPECT_FALSE(timerRan);
  EXPECT_EQ(events.events, 0);
  ASSERT_TRUE(WaitFor([&] { return events.Done() && timerRan; }));
  EXPECT_EQ(events.body, loader_->SyncHttpGet(songs));
}

TEST_F(LoaderTest, CoversAreCachedSongListsAreNot) {
  auto songs = Songs();
  ASSERT_EQ(songs.size(), 2u);
  const std::string cover = songs[0]["userPhoto"];
  ASSERT_FALSE(cover.empty());
  const std::string coverPath = cover.substr(cover.find("/cover/"));

  std::string first = loader_->SyncHttpGet(cover);
  ASSERT_EQ(first.substr(1, 3), "PNG");
  EXPECT_EQ(loader_->SyncHttpGet(cover), first);
  Collected events;
  ASSERT_NE(loader_->StartHttpGet(cover, events.Events()), 0u);
  ASSERT_TRUE(WaitFor([&] { return events.Done(); }));
  EXPECT_EQ(events.body, first);
  EXPECT_EQ(RequestsTo(coverPath).size(), 1u);  // the two later ones came from the cache

  // Song lists carry no-store: each request reaches the service.
  const std::size_t before = RequestsTo("/handlerfm.ashx").size();
  EXPECT_EQ(Songs().size(), 2u);
  EXPECT_EQ(Songs().size(), 2u);
  EXPECT_EQ(RequestsTo("/handlerfm.ashx").size(), before + 2);
}

TEST_F(LoaderTest, RedirectedRequestKeepsTheLastBody) {
  const std::string direct = loader_->SyncHttpGet(SongListUrl(config_, ChannelId()));
  Collected events;
  ASSERT_NE(loader_->StartHttpGet(Url("/fault/redirect/handlerfm.ashx?channel=" + ChannelId() + "&ver=new"),
                                  events.Events()),
            0u);
  ASSERT_TRUE(WaitFor([&] { return events.Done(); }));
  EXPECT_TRUE(events.finished);
  EXPECT_EQ(events.responses, 2);
  EXPECT_EQ(events.body, direct);
  EXPECT_EQ(loader_->SyncHttpGet(Url("/fault/redirect/handlerfm.ashx?channel=" + ChannelId() + "&ver=new")), direct);
}

// Events already waiting in the queue when Cancel is called are dropped too.
TEST_F(LoaderTest, NoEventAfterCancel) {
  Collected cancelled;
  UrlLoader::RequestId id = loader_->StartHttpGet(SongListUrl(config_, ChannelId()), cancelled.Events());
  ASSERT_NE(id, 0u);
  // While the main thread waits here, the first reply arrives and its events are queued for it.
  (void)loader_->SyncHttpGet(SlowSongList(300));
  loader_->Cancel(id);
  loader_->Cancel(id);  // twice, and an id never given, are harmless
  loader_->Cancel(987654);
  Collected later;
  ASSERT_NE(loader_->StartHttpGet(SlowSongList(200), later.Events()), 0u);
  ASSERT_TRUE(WaitFor([&] { return later.Done(); }));
  EXPECT_EQ(cancelled.events, 0);
  EXPECT_EQ(loader_->NetworkActivityCount(), 0);
}

TEST_F(LoaderTest, NewRequestInTheSlotCancelsTheOld) {
  const std::string songs = SongListUrl(config_, ChannelId());
  const std::string cover = Songs()[0]["userPhoto"];
  RequestSlot slot(*loader_);
  Collected old, current;
  ASSERT_TRUE(slot.Start(SlowSongList(400), old.Events()));
  EXPECT_TRUE(slot.Busy());
  ASSERT_TRUE(slot.Start(cover, current.Events()));
  ASSERT_TRUE(WaitFor([&] { return current.Done(); }));
  EXPECT_FALSE(slot.Busy());
  EXPECT_EQ(current.body.substr(1, 3), "PNG");

  // The next request may start from the finished event of the one before.
  Collected chained;
  Collected first;
  UrlRequestEvents events = first.Events();
  events.finished = [&] {
    first.finished = true;
    EXPECT_FALSE(slot.Busy());
    EXPECT_TRUE(slot.Start(SlowSongList(600), chained.Events()));
  };
  ASSERT_TRUE(slot.Start(songs, std::move(events)));
  ASSERT_TRUE(WaitFor([&] { return chained.Done(); }));
  EXPECT_TRUE(chained.finished);
  EXPECT_EQ(chained.body, first.body);
  EXPECT_EQ(old.events, 0);  // its reply came long before the chained one

  // A failure also frees the slot; a request that cannot start leaves it empty.
  Collected refused;
  ASSERT_TRUE(slot.Start("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", refused.Events()));
  ASSERT_TRUE(WaitFor([&] { return refused.Done(); }));
  EXPECT_TRUE(refused.failed);
  EXPECT_FALSE(slot.Busy());
  EXPECT_FALSE(slot.Start("file:///etc/hostname", refused.Events()));
  EXPECT_FALSE(slot.Busy());
  EXPECT_EQ(loader_->NetworkActivityCount(), 0);
}

TEST_F(LoaderTest, ActivityCountFollowsRequests) {
  std::vector<int> seen;
  QObject::connect(loader_.get(), &QtUrlLoader::networkActivityChanged, [&](int n) { seen.push_back(n); });
  (void)loader_->SyncHttpGet(ChannelListUrl(config_));
  EXPECT_EQ(seen, (std::vector<int>{1, 0}));

  const std::string slow = SlowSongList(100);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  seen.clear();
  Collected a, b, c;
  ASSERT_NE(loader_->StartHttpGet(slow, a.Events()), 0u);
  ASSERT_NE(loader_->StartHttpGet(refused, b.Events()), 0u);
  UrlLoader::RequestId cancelled = loader_->StartHttpGet(slow, c.Events());
  EXPECT_EQ(loader_->NetworkActivityCount(), 3);
  loader_->Cancel(cancelled);
  ASSERT_TRUE(WaitFor([&] { return a.Done() && b.Done(); }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 2, 1, 0}));
  EXPECT_EQ(loader_->NetworkActivityCount(), 0);
}

// A request cancelled or never finished when the loader goes leaves no thread or event behind.
TEST_F(LoaderTest, DestroyedWithRequestsInFlight) {
  Collected events;
  ASSERT_NE(loader_->StartHttpGet(SlowSongList(300), events.Events()), 0u);
  loader_.reset();
  Spin(500);
  EXPECT_EQ(events.events, 0);
}

// cpp-httplib with the reply fields and redirects lumitune-service does not send.
class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir_ = TempDir("cache-rule");
    auto handler = [this](const char* headers) {
      return [this, headers](const httplib::Request& req, httplib::Response& res) {
        ++hits_;
        std::string h = headers;
        for (std::size_t at = 0; at < h.size();) {
          std::size_t end = h.find('\n', at), colon = h.find(": ", at);
          res.set_header(h.substr(at, colon - at), h.substr(colon + 2, end - colon - 2));
          at = end + 1;
        }
        res.set_content(req.path + " #" + std::to_string(hits_.load()), "text/plain");
      };
    };
    char now[64];
    std::time_t t = std::time(nullptr);
    std::strftime(now, sizeof now, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&t));
    t += 3600;
    char inAnHour[64];
    std::strftime(inAnHour, sizeof inAnHour, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&t));
    dateNow_ = std::string("Date: ") + now + "\n";
    expiresSoon_ = std::string("Expires: ") + inAnHour + "\n";
    lastModified_ = dateNow_ + "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\n";
    server_.Get("/none", handler(""));
    server_.Get("/lastmodified", handler(lastModified_.c_str()));
    server_.Get("/etag", handler("ETag: \"v1\"\n"));
    server_.Get("/maxage", handler("Cache-Control: max-age=3600\n"));
    server_.Get("/expires", handler(expiresSoon_.c_str()));
    server_.Get("/expired", handler("Expires: Mon, 01 Jan 2024 00:00:00 GMT\n"));
    server_.Get("/maxage0", handler("Cache-Control: max-age=0\n"));
    server_.Get("/nostore", handler("Cache-Control: no-store, max-age=3600\n"));
    server_.Get("/tofile", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // A GET with PreferCache on a manager of our own; true when it reached the server.
  bool PlainQtGet(QNetworkAccessManager& manager, const std::string& url) {
    const int before = hits_;
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    QNetworkReply* reply = manager.get(request);
    EXPECT_TRUE(WaitFor([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    // Qt completes its cache entry once the body has been read.
    EXPECT_FALSE(reply->readAll().isEmpty());
    reply->deleteLater();
    return hits_ > before;
  }

  std::filesystem::path dir_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::string dateNow_, expiresSoon_, lastModified_;
};

// What Qt 6.4 itself does with PreferCache and a plain QNetworkDiskCache, next to our cache, for replies
// with and without freshness information.
TEST_F(LocalServerTest, PreferCacheWithAndWithoutFreshness) {
  constexpr int kSecondBoundary = 2;  // depends on whether a second boundary passes between the requests
  struct Case {
    const char* path;
    bool qtStores;        // a plain QNetworkDiskCache keeps the reply
    int qtReusesUnasked;  // and PreferCache answers the second request without the server
    bool oursReuses;      // our loader answers the second request from its cache
  } cases[] = {
      {"/none", true, false, false},         // stored, yet every request goes to the network
      {"/lastmodified", true, true, false},  // Qt's heuristic lifetime: reused without asking
      {"/etag", true, false, false},         // revalidated each time
      {"/maxage", true, true, true},
      {"/expires", true, true, true},
      {"/expired", true, false, false},
      // Qt compares whole seconds: a reply that expires as it arrives stays fresh until the second ends.
      {"/maxage0", true, kSecondBoundary, false},
      {"/nostore", false, false, false},
  };

  QNetworkAccessManager manager;
  auto* plain = new QNetworkDiskCache(&manager);
  plain->setCacheDirectory(QString::fromStdString((dir_ / "plain").string()));
  manager.setCache(plain);
  QNetworkAccessManager freshManager;
  auto* fresh = new FreshDiskCache(&freshManager);
  fresh->setCacheDirectory(QString::fromStdString((dir_ / "fresh").string()));
  freshManager.setCache(fresh);
  QtUrlLoader::Options options;
  options.cacheDirectory = QString::fromStdString((dir_ / "loader").string());
  QtUrlLoader loader(options);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = Url(c.path);
    const QUrl qurl(QString::fromStdString(url));
    EXPECT_TRUE(PlainQtGet(manager, url));
    EXPECT_EQ(plain->metaData(qurl).isValid(), c.qtStores);
    const bool reached = PlainQtGet(manager, url);
    if (c.qtReusesUnasked != kSecondBoundary) {
      EXPECT_EQ(reached, !c.qtReusesUnasked);
    }

    EXPECT_TRUE(PlainQtGet(freshManager, url));
    // What is on disk, past our own lookup that would hide a stale entry.
    EXPECT_EQ(fresh->QNetworkDiskCache::metaData(qurl).isValid(), c.oursReuses);

    const int before = hits_;
    const std::string first = loader.SyncHttpGet(url);
    EXPECT_EQ(first.rfind(c.path, 0), 0u) << first;
    const std::string second = loader.SyncHttpGet(url);
    EXPECT_EQ(hits_ - before, c.oursReuses ? 1 : 2);
    EXPECT_EQ(second == first, c.oursReuses);
  }
}

// An entry that outlives its lifetime is gone at the next lookup, not revalidated or served.
TEST(FreshDiskCacheTest, StaleEntryIsDroppedOnLookup) {
  App();
  FreshDiskCache cache;
  cache.setCacheDirectory(QString::fromStdString(TempDir("fresh-cache").string()));
  const QUrl url(QStringLiteral("http://127.0.0.1/cover/1"));
  QNetworkCacheMetaData meta;
  meta.setUrl(url);
  meta.setSaveToDisk(true);
  meta.setRawHeaders({{"Cache-Control", "max-age=60"}});
  meta.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, 200}});
  meta.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(60));
  QIODevice* device = cache.prepare(meta);
  ASSERT_NE(device, nullptr);
  device->write("cover");
  cache.insert(device);
  EXPECT_TRUE(cache.metaData(url).isValid());

  // The same entry a minute later, past its expiration: written as Qt's own cache would keep it.
  meta.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(-1));
  device = cache.QNetworkDiskCache::prepare(meta);
  ASSERT_NE(device, nullptr);
  device->write("cover");
  cache.insert(device);
  ASSERT_TRUE(cache.QNetworkDiskCache::metaData(url).isValid());
  EXPECT_FALSE(cache.metaData(url).isValid());
  EXPECT_FALSE(cache.QNetworkDiskCache::metaData(url).isValid());

  // Refused outright: no lifetime of its own, or not a 200.
  meta.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(60));
  meta.setRawHeaders({{"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}});
  EXPECT_EQ(cache.prepare(meta), nullptr);
  meta.setRawHeaders({{"Cache-Control", "max-age=60"}});
  meta.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, 404}});
  EXPECT_EQ(cache.prepare(meta), nullptr);
}

// An address that carries a secret, blocking or not: never answered from the URL cache, never stored in
// it, even when the reply may be cached; refused, its description (which quotes it) goes to the caller
// and not to the log.
TEST_F(LocalServerTest, UncachedRequestsSkipTheCacheBothWaysAndARefusedOneStaysOutOfTheLog) {
  QtUrlLoader::Options options;
  options.cacheDirectory = QString::fromStdString((dir_ / "loader").string());
  QtUrlLoader loader(options);
  std::mutex logMutex;
  std::vector<std::string> logLines;
  SetLogSink([&](const std::string& line) {
    std::lock_guard lock(logMutex);
    logLines.push_back(line);
  });
  auto asyncGet = [&](const std::string& url) {
    Collected events;
    UrlRequestEvents e = events.Events();
    e.uncached = true;
    EXPECT_NE(loader.StartHttpGet(url, std::move(e)), 0u);
    EXPECT_TRUE(WaitFor([&] { return events.Done(); }));
    EXPECT_TRUE(events.finished) << events.failure;
  };

  // The cache works for this reply, yet uncached requests of the address go to the server each time.
  const std::string stored = Url("/maxage?k=stored");
  (void)loader.SyncHttpGet(stored);
  int before = hits_;
  (void)loader.SyncHttpGet(stored);
  EXPECT_EQ(hits_, before) << "the cached request came from the cache";
  asyncGet(stored);
  (void)loader.SyncHttpGetUncached(stored);
  EXPECT_EQ(hits_, before + 2);

  const std::string canary = "Uncached-Canary-77";
  before = hits_;
  asyncGet(Url("/maxage?password=" + canary));
  asyncGet(Url("/maxage?password=" + canary));
  EXPECT_EQ(hits_, before + 2);
  EXPECT_EQ(FilesHolding(dir_, canary), std::vector<std::string>{});

  std::string refusal;
  UrlRequestEvents refused;
  refused.uncached = true;
  refused.refused = [&](const std::string& description) { refusal = description; };
  EXPECT_EQ(loader.StartHttpGet("http://127.0.0.1:99999/handler.ashx?password=" + canary, std::move(refused)), 0u);
  EXPECT_NE(refusal.find(canary), std::string::npos) << "Qt's description quotes the address: " << refusal;
  SetLogSink({});
  for (const std::string& line : logLines) EXPECT_EQ(line.find(canary), std::string::npos) << line;
  EXPECT_EQ(loader.NetworkActivityCount(), 0);
}

// A redirect cannot take the loader off http either.
TEST_F(LocalServerTest, RedirectOnlyToHttp) {
  QtUrlLoader loader(QtUrlLoader::Options{});
  auto description = ErrorDescription(loader.SyncHttpGet(Url("/tofile")));
  ASSERT_TRUE(description.has_value());
  EXPECT_FALSE(description->empty());
  Collected events;
  ASSERT_NE(loader.StartHttpGet(Url("/tofile"), events.Events()), 0u);
  ASSERT_TRUE(WaitFor([&] { return events.Done(); }));
  EXPECT_TRUE(events.failed);
  EXPECT_EQ(events.body.find("root:"), std::string::npos);
}

}  // namespace
