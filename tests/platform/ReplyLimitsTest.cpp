#include <httplib.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QTextDocument>

#include <atomic>
#include <thread>

#include "platform/CoverArtFile.h"
#include "platform/DecodeImage.h"
#include "platform/DisplayText.h"
#include "platform/QtUrlLoader.h"
#include "QtTestSupport.h"

using namespace lumitune;
using namespace lumitune::test;
using lumitune::testing::XmlElements;

namespace {

constexpr const char* kTooLarge = "The reply is larger than this request accepts.";
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kEndless = 1ull << 30;             // a test that did not stop would read 1 GiB
constexpr std::uint64_t kAnnounced = 3ull << 30;           // past 2 GiB, past any int
const std::string kPngMagic("\x89PNG\r\n\x1a\n", 8);

QByteArray Png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A hostile service: bodies far over any limit, sent as fast as the socket takes them.
class ReplyLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir_ = TempDir("reply-limits");
    auto zeros = [this](std::uint64_t total) {
      return [this, total](std::size_t offset, httplib::DataSink& sink) {
        static const std::string block(kChunk, '\0');
        if (offset >= total) {
          sink.done();
          return true;
        }  // (a provider with a length ends by itself; done() is only called without one)
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, total - offset));
        if (!sink.write(block.data(), n)) return false;
        sent_ += n;
        return true;
      };
    };
    server_.Get("/endless", [zeros](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", zeros(kEndless));
    });
    server_.Get("/announced", [zeros](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(static_cast<std::size_t>(kAnnounced), "image/png",
                               [provide = zeros(kAnnounced)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    });
    server_.Get(R"(/exact/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    // Text, which cpp-httplib sends gzip-compressed to a client that accepts it, as Qt does: a few
    // kilobytes on the wire that unpack to the whole length.
    server_.Get(R"(/text/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'z'), "text/plain");
    });
    // A small picture followed by zeros, cacheable for an hour.
    server_.Get(R"(/padded/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      QByteArray png = Png(8, 8);
      std::string body(png.constData(), static_cast<std::size_t>(png.size()));
      body.resize(std::stoul(req.matches[1]), '\0');
      res.set_header("Cache-Control", "max-age=3600");
      res.set_content(body, "image/png");
      sent_ += body.size();
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  QtUrlLoader::Options Options(qint64 maxBytes) const {
    QtUrlLoader::Options options;
    options.cacheDirectory = QString::fromStdString((dir_ / "cache").string());
    options.maximumReplyBytes = maxBytes;
    return options;
  }

  // The async request's outcome: the failure's description, or "finished" with the body's size.
  std::string Async(QtUrlLoader& loader, const std::string& path, std::int64_t maxBytes = 0) {
    std::string outcome;
    std::size_t bytes = 0;
    UrlRequestEvents events;
    events.data = [&](std::string_view b) { bytes += b.size(); };
    events.finished = [&] { outcome = "finished " + std::to_string(bytes); };
    events.failed = [&](const std::string& d) { outcome = d; };
    events.maxBytes = maxBytes;
    EXPECT_NE(loader.StartHttpGet(Url(path), std::move(events)), 0u);
    EXPECT_TRUE(WaitFor([&] { return !outcome.empty(); }, 60000)) << path;
    return outcome;
  }

  static std::string Description(const std::string& reply) {
    auto elements = XmlElements(reply, "error");
    return elements.size() == 1 ? elements[0]["string"] : "body of " + std::to_string(reply.size()) + " bytes";
  }

  qint64 CachedBytes() const {
    qint64 total = 0;
    QDirIterator it(QString::fromStdString((dir_ / "cache").string()), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) total += it.nextFileInfo().size();
    return total;
  }

  std::filesystem::path dir_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<std::uint64_t> sent_{0};
};

}  // namespace

// Past its limit a request fails like any failed request, soon: the service is not read to the end.
TEST_F(ReplyLimitsTest, RepliesPastTheLimitFail) {
  struct Case {
    const char* path;
    qint64 limit;
    std::int64_t asyncLimit;  // the request's own, 0 for the loader's
    std::string outcome;      // of the synchronous request, or for the asynchronous one
  } cases[] = {
      {"/endless", 64 * 1024, 0, kTooLarge},
      {"/announced", 64 * 1024, 0, kTooLarge},
      {"/exact/65536", 64 * 1024, 0, "65536"},
      {"/exact/65537", 64 * 1024, 0, kTooLarge},
      {"/exact/100000", 64 * 1024, 200000, "100000"},  // a request that asks for more gets it
      {"/text/8388608", 64 * 1024, 0, kTooLarge},      // counted after decompression
      {"/text/60000", 64 * 1024, 0, "60000"},
      {"/endless", QtUrlLoader::Options{}.maximumReplyBytes, 0, kTooLarge},  // the real default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    QtUrlLoader loader(Options(c.limit));
    sent_ = 0;
    if (c.asyncLimit == 0) {
      const std::string reply = loader.SyncHttpGet(Url(c.path));
      EXPECT_EQ(c.outcome == kTooLarge ? Description(reply) : std::to_string(reply.size()), c.outcome);
    }
    const std::string outcome = Async(loader, c.path, c.asyncLimit);
    EXPECT_EQ(outcome, c.outcome == kTooLarge ? c.outcome : "finished " + c.outcome);
    // What the service got out before the loader hung up: the limit and what the sockets buffer.
    EXPECT_LT(sent_.load(), 256u << 20);
  }
  // The gzip case is only one if the body travelled compressed.
  httplib::Client client("127.0.0.1", port_);
  client.set_decompress(false);
  const auto compressed = client.Get("/text/8388608", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->get_header_value("Content-Encoding"), "gzip");
  EXPECT_LT(compressed->body.size(), 64u * 1024);
}

// A cover padded far past any picture is neither kept by the URL cache nor written as a cover file.
TEST_F(ReplyLimitsTest, PaddedCoverIsNeitherCachedNorWritten) {
  QtUrlLoader loader(Options(QtUrlLoader::Options{}.maximumReplyBytes));
  EXPECT_EQ(Async(loader, "/padded/" + std::to_string(6 << 20)), kTooLarge);
  EXPECT_EQ(Async(loader, "/padded/" + std::to_string(300 << 10)), "finished " + std::to_string(300 << 10));
  EXPECT_GT(CachedBytes(), 300 << 10);  // the small one is kept
  EXPECT_LT(CachedBytes(), 1 << 20);

  CoverArtFile covers(QString::fromStdString((dir_ / "covers").string()));
  QByteArray padded = Png(8, 8);
  padded.resize(CoverArtFile::kMaxBytes + 1, '\0');
  EXPECT_TRUE(covers.Write(padded).isEmpty());
  padded.resize(CoverArtFile::kMaxBytes, '\0');
  EXPECT_FALSE(covers.Write(padded).isEmpty());
}

// The cache's own bound, for a reply that gets past the loader (one that asked for more).
TEST_F(ReplyLimitsTest, CacheKeepsNothingPastItsItemLimit) {
  QtUrlLoader loader(Options(64 * 1024));
  EXPECT_EQ(Async(loader, "/padded/" + std::to_string(1 << 20), 2 << 20), "finished " + std::to_string(1 << 20));
  EXPECT_LT(CachedBytes(), 64 * 1024);
}

TEST(DecodeImageTest, Bounds) {
  App();
  const QByteArray png = Png(40, 30);
  // A picture that claims 30000 x 30000 pixels in a few bytes: a BMP header says so without a checksum.
  QByteArray huge;
  {
    QBuffer buffer(&huge);
    buffer.open(QIODevice::WriteOnly);
    QImage(4, 4, QImage::Format_RGB32).save(&buffer, "BMP");
  }
  const qint32 side = 30000;
  huge.replace(18, 4, reinterpret_cast<const char*>(&side), 4);
  huge.replace(22, 4, reinterpret_cast<const char*>(&side), 4);
  QByteArray padded = png;
  padded.resize(kImageMaxBytes + 1, '\0');
  struct Case {
    const char* what;
    QByteArray bytes;
    QSize size;
  } cases[] = {
      {"a picture", png, QSize(40, 30)},
      {"30000 x 30000 claimed", huge, QSize()},
      {"more bytes than a picture may have", padded, QSize()},
      {"no picture", QByteArray("<html>"), QSize()},
      {"empty", QByteArray(), QSize()},
      {"only the PNG signature", QByteArray::fromStdString(kPngMagic), QSize()},
  };
  for (const Case& c : cases) {
    const QImage image = DecodeImage(c.bytes);
    EXPECT_EQ(image.isNull(), !c.size.isValid()) << c.what;
    if (c.size.isValid()) {
      EXPECT_EQ(image.size(), c.size) << c.what;
    }
  }
}

// A title from the service is shown as the characters it holds, one line of a bounded length.
TEST(DisplayTextTest, PlainAndBounded) {
  App();
  struct Case {
    QString text;
    QString shown;
  } cases[] = {
      {QStringLiteral("<img src=\"file:///dev/zero\">"), QStringLiteral("<img src=\"file:///dev/zero\">")},
      {QStringLiteral("a\nb\r\tc&amp;"), QStringLiteral("a b  c&amp;")},
      {QString(150000, QLatin1Char('x')), QString(199, QLatin1Char('x')) + QChar(0x2026)},
      {QString::fromUtf8("\xe9\x9f\xb3\xe4\xb9\x90"), QString::fromUtf8("\xe9\x9f\xb3\xe4\xb9\x90")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayText(c.text), c.shown) << c.text.left(40).toStdString();
    const QString tip = PlainToolTip(c.text);
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    QTextDocument document;
    document.setHtml(tip);
    EXPECT_EQ(document.toPlainText(), c.shown) << c.text.left(40).toStdString();
  }
  // Cut between the halves of a character outside the basic plane: the whole character goes.
  const QString music = QString::fromUcs4(U"\U0001F3B5");
  EXPECT_EQ(DisplayText(QString(3, QLatin1Char('a')) + music + music, 5), QStringLiteral("aaa") + QChar(0x2026));
}
