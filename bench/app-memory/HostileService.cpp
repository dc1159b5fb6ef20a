// A music service for measuring the lumitune program against one oversized reply: a channel list, a
// song list and a cover, one of which is far larger than any real one, sent as fast as the socket takes
// it. One case per run:
//   app-memory-service CASE MARKER
// CASE: small (every reply small: the program's own figure), cover200 (a 200 MB "cover": a small PNG
// padded with zeros), cover3g (a chunked 3 GiB cover), announced (a cover that announces 3 GiB),
// list200 (a 200 MB song list). Prints its port on the first line of stdout; writes MARKER once the
// oversized reply first ended, sent whole or abandoned by the client.
#include <httplib.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kMB = 1000 * 1000;
constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;

std::string g_marker;
std::atomic<std::uint64_t> g_sent{0};

// The first reply's end is the figure: the program tries a failed list again later, from zero.
void Ended(const char* how) {
  std::fprintf(stderr, "oversized reply %s after %llu bytes\n", how, static_cast<unsigned long long>(g_sent.load()));
  static std::atomic<bool> once{false};
  if (!once.exchange(true)) std::ofstream(g_marker) << how << ' ' << g_sent.load() << '\n';
}

std::string Png() {
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Sends head, then zeros up to total bytes; false once the client has gone.
bool SendPadded(const std::string& head, std::uint64_t total, httplib::DataSink& sink) {
  static const std::string zeros(kChunk, '\0');
  const std::uint64_t at = g_sent;
  if (at >= total) {
    Ended("sent whole");
    sink.done();
    return true;
  }
  const std::string& block = at == 0 && !head.empty() ? head : zeros;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - at));
  if (!sink.write(block.data(), n)) {
    Ended("abandoned");
    return false;
  }
  g_sent += n;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: app-memory-service small|cover200|cover3g|announced|list200 MARKER\n");
    return 2;
  }
  QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qargc = 1;
  QGuiApplication app(qargc, argv);
  const std::string kase = argv[1];
  g_marker = argv[2];
  const std::string png = Png();

  httplib::Server server;
  server.Get("/radio.ashx", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("act") == "baidu")
      res.set_content("<channels><channel id=\"0\" name=\"音乐盒\"/><channel id=\"1\" name=\"一\"/></channels>",
                      "text/xml; charset=utf-8");
    else
      res.set_content("", "text/plain");
  });
  server.Get("/handlerfm.ashx", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string song = "<music id=\"1\" name=\"歌\" userName=\"歌手\" url=\"http://" + host +
                             "/none.ogg\" userPhoto=\"http://" + host + "/cover\"/>";
    g_sent = 0;
    if (kase != "list200") {
      res.set_content("<playlist>" + song + "</playlist>", "text/xml; charset=utf-8");
      return;
    }
    res.set_chunked_content_provider("text/xml", [song](std::size_t, httplib::DataSink& sink) {
      static std::string block;
      if (block.empty()) {
        while (block.size() < kChunk) block += song;
      }
      if (g_sent >= 200 * kMB) {
        (void)sink.write("</playlist>", 11);
        Ended("sent whole");
        sink.done();
        return true;
      }
      const std::string& out = g_sent == 0 ? "<playlist>" + block : block;
      if (!sink.write(out.data(), out.size())) {
        Ended("abandoned");
        return false;
      }
      g_sent += out.size();
      return true;
    });
  });
  server.Get("/cover", [&](const httplib::Request&, httplib::Response& res) {
    g_sent = 0;
    if (kase == "cover200") {
      res.set_content_provider(static_cast<std::size_t>(200 * kMB), "image/png",
                               [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 return SendPadded(png, 200 * kMB, sink);
                               });
    } else if (kase == "announced") {
      res.set_content_provider(static_cast<std::size_t>(3 * kGiB), "image/png",
                               [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 return SendPadded(png, 3 * kGiB, sink);
                               });
    } else if (kase == "cover3g") {
      res.set_chunked_content_provider("image/png", [&](std::size_t, httplib::DataSink& sink) {
        return SendPadded(png, 3 * kGiB, sink);
      });
    } else {
      res.set_content(png, "image/png");
      Ended("sent whole");
    }
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
