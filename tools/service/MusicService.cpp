// MusicService: start and stop, and the way from a request to its reply.
#include "tools/service/MusicService.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <filesystem>

#include "base/FileUtil.h"
#include "base/Log.h"
#include "base/Settings.h"
#include "base/UrlEscape.h"
#include "tools/service/AccountStore.h"
#include "tools/service/MusicLibrary.h"
#include "tools/service/MusicServiceReply.h"
#include "tools/service/ServiceDatabase.h"
#include "tools/service/TranscodeCache.h"

namespace lumitune::localservice {
namespace {

constexpr const char* kNotFoundPage =
    "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
    "<body><h1>Not Found</h1><p>The requested address was not found on this server.</p></body></html>\n";

// The server's request workers: one per connection while it lasts, made as connections come, up to a
// limit. Each job first passes the handoff lock that every handler passes too: the server library sets up
// its parsers on its first request, and since the library is not built with the thread sanitizer, the
// ordering it relies on is invisible to it; the lock makes that order visible.
class Workers : public httplib::TaskQueue {
 public:
  Workers(std::size_t limit, std::mutex& handoff) : handoff_(handoff), limit_(limit) {}
  void enqueue(std::function<void()> job) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
      // Every connection holds its worker until it closes (a stream for minutes, a kept-alive one for
      // seconds), so a new one needs a free worker, never a place in a queue behind them.
      if (idle_ < jobs_.size() && threads_.size() < limit_) threads_.emplace_back([this] { Run(); });
    }
    cv_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    // No thread is added once stopping: the server's accept loop has ended before it shuts us down.
    for (std::thread& t : threads_) t.join();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // stopping, and every accepted connection served
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      { std::lock_guard<std::mutex> pass(handoff_); }
      job();
    }
  }

  std::mutex& handoff_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Fifty players streaming at once each hold up to three connections (the stream, the kept-alive one for
// lists and logs, a cover), with room beside them for the replies a test keeps stalled or delayed.
constexpr std::size_t kWorkerLimit = 256;

// Set while our handler serves a request on this worker: a request that the server answers by itself
// (a request line too long, say) goes to the request log from the server's logger instead.
thread_local bool tHandledHere = false;

bool IsWildcardHost(const std::string& host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

std::string HostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A decoded path as it goes into an address again: each segment percent-encoded.
std::string EncodePath(const std::string& path) {
  std::string out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    out += PercentEncodeComponent(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    out += '/';
    at = slash + 1;
  }
  return out;
}

std::string QueryString(const httplib::Request& req) {
  std::string q;
  for (const auto& [key, value] : req.params) {
    q += (q.empty() ? "?" : "&") + PercentEncodeComponent(key) + "=" + PercentEncodeComponent(value);
  }
  return q;
}

}  // namespace

MusicService::MusicService(ServiceOptions options) : options_(std::move(options)) {
  if (options_.desKey.empty()) options_.desKey = DesKey();
}

MusicService::~MusicService() { Stop(); }

bool MusicService::Start(std::string* error) {
  auto fail = [error](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (server_) return true;
  std::error_code ec;
  if (!std::filesystem::is_directory(options_.musicDir, ec)) {
    return fail("the music folder " + options_.musicDir + " is not a folder");
  }
  if (!options_.stateDir.empty()) {
    std::filesystem::create_directories(options_.stateDir, ec);
    if (ec) return fail("cannot create the state folder " + options_.stateDir + ": " + ec.message());
  }
  // A start after a stop opens the database again: nothing may keep the one it replaces.
  transcodes_.reset();
  library_.reset();
  accounts_.reset();
  std::string dbError;
  db_ = ServiceDatabase::Open(options_.stateDir.empty() ? "" : options_.stateDir + "/" + ServiceDatabase::kFileName,
                              &dbError);
  if (!db_) return fail(dbError);
  // Accounts left in the text files of an earlier version are taken over before anyone can register
  // their names again; until that has worked the service does not start.
  if (!options_.stateDir.empty() && !AccountStore::ImportTextFiles(options_.stateDir, *db_)) {
    db_.reset();
    return fail("cannot take over accounts.txt and favourites.txt in " + options_.stateDir +
                " (see the log above); they are left as they are");
  }
  library_ = std::make_unique<MusicLibrary>(options_.musicDir, options_.channels, db_.get());
  transcodes_ = std::make_unique<TranscodeCache>(
      options_.stateDir.empty() ? "" : options_.stateDir + "/transcoded", options_.transcodeCacheBytes,
      [this](const std::string& key, const std::string& error, bool damaged) {
        const std::string path = key.substr(0, key.find('\n'));
        Log(LogLevel::Warning, "lumitune-service",
            (damaged ? "cannot play " : "cannot keep the MP3 of ") + path + ": " + error);
        // Left out from now on, so the one log line above stays the only one for this file.
        if (damaged) library_->MarkDamaged(key);
      });
  accounts_ = std::make_unique<AccountStore>(*db_);
  log_ = std::make_unique<RequestLog>(options_.stateDir.empty() ? "" : options_.stateDir + "/requests.log",
                                      options_.requestLogLimitBytes);
  stopping_ = false;

  if (options_.tlsCertFile.empty() != options_.tlsKeyFile.empty()) {
    return fail("TLS needs both a certificate and a private key");
  }
  if (!options_.tlsCertFile.empty()) {
    for (const std::string& file : {options_.tlsCertFile, options_.tlsKeyFile}) {
      if (!ReadFileBytes(file, 1)) return fail("cannot read " + file);
    }
    auto tls = std::make_unique<httplib::SSLServer>(options_.tlsCertFile.c_str(), options_.tlsKeyFile.c_str());
    if (!tls->is_valid()) {
      return fail("cannot serve TLS with " + options_.tlsCertFile + " and " + options_.tlsKeyFile +
                  ": not a PEM certificate and its private key");
    }
    server_ = std::move(tls);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->new_task_queue = [this] { return new Workers(kWorkerLimit, handoffMutex_); };
  // The library's default, SO_REUSEPORT, lets a second service bind a port in use and share its
  // requests; SO_REUSEADDR alone only allows a quick restart.
  server_->set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Small replies on a kept-alive connection otherwise wait about 40 ms for the client's delayed ACK
    // (Nagle's algorithm): two such waits were half the player's start-up. Accepted sockets inherit it.
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  server_->set_tcp_nodelay(true);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    ++requestCount_;
    // We answer ranges ourselves: the server's own range code does not clamp an end past the last byte,
    // which is exactly what the player's engine sends. And replies go out uncompressed, so the knobs'
    // byte counts are the bytes on the wire. The request object is the server's own, not const.
    auto& own = const_cast<httplib::Request&>(req);
    own.ranges.clear();
    own.headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (tHandledHere) {
      tHandledHere = false;
      return;
    }
    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    record.status = res.status;
    log_->Record(std::move(record));
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    tHandledHere = true;
    Handle(req, res);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);

  int port = options_.port;
  errno = 0;
  if (port == 0) {
    port = server_->bind_to_any_port(options_.host);
  } else if (!server_->bind_to_port(options_.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::string reason = errno ? std::strerror(errno) : "address not usable";
    server_.reset();
    return fail("cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " + reason);
  }
  port_ = port;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  if (options_.rescanEvery.count() > 0) {
    // The watch misses what it cannot see (a network folder, a full watch table): look now and then.
    rescanThread_ = std::thread([this] {
      while (WaitUnlessStopping(options_.rescanEvery)) library_->Rescan();
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      return fail("the server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void MusicService::Stop() {
  if (!server_) return;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    stopping_ = true;
  }
  waitCv_.notify_all();
  // Replies following an encode end when it is cancelled.
  if (transcodes_) transcodes_->Shutdown();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  if (rescanThread_.joinable()) rescanThread_.join();
  server_.reset();
}

void MusicService::Rescan() {
  if (library_) library_->Rescan();
}

std::string MusicService::TranscodeFolder() const { return transcodes_ ? transcodes_->Folder().string() : ""; }

bool MusicService::WaitUnlessStopping(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(waitMutex_);
  return !waitCv_.wait_for(lock, wait, [this] { return stopping_.load(); });
}

int MusicService::Port() const { return port_; }

std::string MusicService::Scheme() const { return options_.tlsCertFile.empty() ? "http" : "https"; }

std::string MusicService::BaseUrl() const {
  return Scheme() + "://" + HostForUrl(IsWildcardHost(options_.host) ? "127.0.0.1" : options_.host) + ":" +
         std::to_string(port_);
}

std::string MusicService::BaseUrlFor(const httplib::Request& req) const {
  if (!IsWildcardHost(options_.host)) return BaseUrl();
  // Bound to every address: name ourselves the way the client reached us, if that is a plain host[:port].
  std::string host = req.get_header_value("Host");
  bool plain = !host.empty() && host.size() < 256 && host.find_first_not_of(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") == std::string::npos;
  if (!plain) return BaseUrl();
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Scheme() + "://" + host;
}

std::string MusicService::FileUrl(const std::string& relativePath, const Faults& faults) const {
  return BaseUrl() + FaultPrefix(faults) + "/file/" + EncodePath(relativePath);
}

std::vector<RecordedRequest> MusicService::Requests() const {
  return log_ ? log_->All() : std::vector<RecordedRequest>{};
}

std::size_t MusicService::RequestCount() const { return requestCount_; }

std::size_t MusicService::ChannelCount() const { return library_ ? library_->Channels().size() : 0; }

std::size_t MusicService::SongCount() const { return library_ ? library_->SongCount() : 0; }

void MusicService::Handle(const httplib::Request& req, httplib::Response& res) {
  { std::lock_guard<std::mutex> pass(handoffMutex_); }  // see Workers
  RecordedRequest record;
  record.method = req.method;
  record.path = req.path;
  record.range = req.get_header_value("Range");
  for (const auto& [key, value] : req.params) record.query.emplace(key, value);

  std::string path = req.path;
  Faults faults;
  std::optional<ServiceReply> reply;
  if (path.rfind("/fault/", 0) == 0) {
    std::size_t slash = path.find('/', 7);
    std::optional<Faults> parsed = ParseFaults(path.substr(7, slash == std::string::npos ? std::string::npos : slash - 7));
    if (!parsed || slash == std::string::npos) {
      reply = TextReply(400, "bad request: unknown fault knobs\n");
    } else {
      faults = *parsed;
      path = path.substr(slash);
    }
  }
  // Logins and registrations are recorded by user name and outcome only, whatever else happens to them.
  const bool account = path == "/handler.ashx" || (path == "/radio.ashx" && req.get_param_value("act") == "reg");
  record.query.erase("password");
  record.query.erase("pwd");
  if (account) {
    std::map<std::string, std::string> kept;
    for (const char* key : {"act", "command", "username"}) {
      if (record.query.count(key)) kept[key] = record.query[key];
    }
    record.query = std::move(kept);
  }
  if (!reply) {
    if (req.method != "GET" && req.method != "HEAD") {
      reply = TextReply(400, "bad request: only GET is served\n");
    } else if (faults.redirectOnce) {
      Faults rest = faults;
      rest.redirectOnce = false;
      reply = TextReply(302, "moved\n");
      reply->headers.push_back({"Location", BaseUrlFor(req) + FaultPrefix(rest) + EncodePath(path) + QueryString(req)});
    } else if (faults.notFoundHtml) {
      reply = TextReply(404, kNotFoundPage, "text/html; charset=utf-8");
    } else {
      reply = Route(req, path, record);
    }
  }
  record.status = reply->status;
  log_->Record(std::move(record));
  if (faults.delayMs > 0 && !WaitUnlessStopping(std::chrono::milliseconds(faults.delayMs))) {
    res.status = 503;
    return;
  }
  Send(*reply, faults, res);
}

ServiceReply MusicService::Route(const httplib::Request& req, const std::string& path,
                                        RecordedRequest& record) {
  const std::string range = req.get_header_value("Range");
  if (path == "/radio.ashx") {
    if (!req.has_param("act")) return TextReply(400, "bad request: no act\n");
    const std::string act = req.get_param_value("act");
    if (act == "baidu") return ChannelList(req);
    if (act == "sync") return Sync(req, record);
    if (act == "reg") return Register(req, record);
    if (act == "playlog") return PlayLog(req, record);
    if (act == "log") return UsageLog(req, record);
    return TextReply(400, "bad request: unknown act\n");
  }
  if (path == "/handlerfm.ashx") return SongList(req);
  if (path == "/handler.ashx") return Login(req, record);

  auto idAfter = [&path](const std::string& prefix, const std::string& suffix) -> std::optional<std::string> {
    if (path.rfind(prefix, 0) != 0 || path.size() < prefix.size() + suffix.size() ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
      return std::nullopt;
    }
    std::string id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return id;
  };
  auto findSong = [this](const std::string& id) {
    library_->RescanIfChanged();  // perhaps added, changed or found damaged since the last look
    return library_->Song(id);
  };
  if (std::optional<std::string> id = idAfter("/audio/", ".mp3")) {
    std::optional<LibrarySong> song = findSong(*id);
    if (!song || song->type == "st") return TextReply(404, "not found\n");
    ServiceReply reply = AudioReply(*song, req);
    if (reply.status / 100 == 2 && reply.start == 0) NoteSongStarted(req, song->id);
    return reply;
  }
  if (std::optional<std::string> id = idAfter("/cover/", "")) {
    if (!findSong(*id)) return TextReply(404, "not found\n");
    std::optional<CoverImage> cover = library_->Cover(*id);
    if (!cover) return TextReply(404, "not found\n");
    return ContentReply(TextPayload(std::move(cover->bytes)), cover->mime, range);
  }
  if (path.rfind("/file/", 0) == 0) return FileReply(path.substr(6), range);
  if (path == "/") return TextReply(200, "lumitune-service\n");
  return TextReply(404, "not found\n");
}

}  // namespace lumitune::localservice
