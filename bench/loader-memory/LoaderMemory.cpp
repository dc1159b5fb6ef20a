// Peak memory of QtUrlLoader against one oversized reply from a local server that sends as fast as the
// socket takes it. One case per run, as the peak is the process's own high-water mark:
//   loader-memory CASE limited|unlimited
// CASE: cover200 (a 200 MB "cover", asynchronous), list200 (a 200 MB song list, synchronous),
// endless (a chunked body of 2.5 GiB, both ways), announced (Content-Length of 3 GiB, both ways).
// The server runs in a child process, so that the figure is the loader's process alone.
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "platform/QtUrlLoader.h"

using namespace lumitune;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

auto Zeros(std::uint64_t total) {
  return [total](std::size_t offset, httplib::DataSink& sink) {
    static const std::string block(kChunk, '\0');
    if (offset >= total) {
      sink.done();
      return true;
    }
    return sink.write(block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, total - offset)));
  };
}

// The child: serves until it is stopped; each body is made before the first request.
int Serve(int portFd) {
  httplib::Server server;
  server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", Zeros(5ull << 29));
  });
  server.Get("/announced", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(std::size_t{3} << 30, "image/png",
                             [p = Zeros(3ull << 30)](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return p(offset, sink);
                             });
  });
  static std::string cover("\x89PNG\r\n\x1a\n", 8);
  cover.resize(200'000'000, '\0');
  static std::string list = "<playlist>";
  const std::string song = "<music id=\"1\" name=\"padding padding padding\" addres=\"http://h/1.mp3\"/>";
  while (list.size() < 200'000'000) list += song;
  list += "</playlist>";
  auto whole = [](const std::string& body, const char* type) {
    return [&body, type](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body.size(), type, [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body.data() + offset, std::min(length, kChunk));
      });
    };
  };
  server.Get("/cover200", whole(cover, "image/png"));
  server.Get("/list200", whole(list, "text/xml"));
  int port = server.bind_to_any_port("127.0.0.1");
  if (::write(portFd, &port, sizeof port) != sizeof port) return 1;
  server.listen_after_bind();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: loader-memory cover200|list200|endless|announced limited|unlimited\n");
    return 2;
  }
  const std::string which = argv[1];
  const bool limited = std::string(argv[2]) == "limited";
  int portPipe[2];
  if (::pipe(portPipe) != 0) return 1;
  const pid_t serverPid = ::fork();
  if (serverPid == 0) {
    ::close(portPipe[0]);
    ::_exit(Serve(portPipe[1]));
  }
  ::close(portPipe[1]);
  int port = 0;
  if (::read(portPipe[0], &port, sizeof port) != sizeof port) return 1;
  QCoreApplication app(argc, argv);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + which;

  QtUrlLoader::Options options;  // no URL cache: the figure is the loader's own
  options.syncTimeoutMs = options.asyncTimeoutMs = 600000;
  if (!limited) options.maximumReplyBytes = std::numeric_limits<qint64>::max();
  QElapsedTimer clock;
  clock.start();
  std::string outcome;
  {
    QtUrlLoader loader(options);
    const long before = PeakKiB();
    if (which != "cover200") {
      const std::string reply = loader.SyncHttpGet(url);
      outcome += "sync: " + (reply.rfind("<error", 0) == 0 ? reply : std::to_string(reply.size()) + " bytes") + "; ";
    }
    if (which != "list200") {
      bool done = false;
      std::size_t bytes = 0;
      UrlRequestEvents events;
      events.data = [&](std::string_view b) { bytes += b.size(); };
      events.finished = [&] { outcome += "async: " + std::to_string(bytes) + " bytes", done = true; };
      events.failed = [&](const std::string& d) { outcome += "async: failed: " + d, done = true; };
      (void)loader.StartHttpGet(url, std::move(events));
      while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    std::printf("%-10s %-9s peak %7.1f MB (%.1f MB before the request), %5lld ms: %s\n", which.c_str(), argv[2],
                PeakKiB() / 1024.0, before / 1024.0, static_cast<long long>(clock.elapsed()), outcome.c_str());
  }
  ::kill(serverPid, SIGTERM);
  ::waitpid(serverPid, nullptr, 0);
  return 0;
}
