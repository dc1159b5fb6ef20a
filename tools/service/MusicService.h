#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/service/MusicLibrary.h"
#include "tools/service/RequestLog.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace lumitune::localservice {

class AccountStore;
class ServiceDatabase;
class TranscodeCache;
struct ServiceReply;

// Test knobs for one request, all off by default. They travel as a path prefix in front of any address
// of the service ("/fault/delay=500,close=4096/audio/123.mp3"), so one server serves a clean song and
// a broken one side by side.
struct Faults {
  int delayMs = 0;                 // wait before the reply
  int throttleKBps = 0;            // send the body at this many kB/s (1 kB = 1024 bytes)
  long long stallAfterBytes = -1;  // after this many body bytes send nothing more, keeping the connection
  long long closeAfterBytes = -1;  // after this many body bytes close the connection
  bool chunked = false;            // no Content-Length: chunked transfer encoding
  bool redirectOnce = false;       // 302 to the same address without this knob (the others stay)
  bool notFoundHtml = false;       // 404 with an HTML page
};

// "/fault/delay=500,throttle=64,stall=1000,close=2000,chunked,redirect,notfound" with only the knobs set;
// empty when none is.
std::string FaultPrefix(const Faults& faults);
// The knob list between "/fault/" and the next "/"; nullopt when a token is unknown or malformed.
std::optional<Faults> ParseFaults(const std::string& knobs);

struct ServiceOptions {
  // The usual five in one go: ServiceOptions{music, state, "127.0.0.1", 0, key}; the rest by name.
  ServiceOptions(std::string music = {}, std::string state = {}, std::string bindHost = "127.0.0.1",
                 int bindPort = 0, std::string key = {})
      : musicDir(std::move(music)), stateDir(std::move(state)), host(std::move(bindHost)), port(bindPort),
        desKey(std::move(key)) {}
  std::string musicDir, stateDir;  // stateDir empty: the database in memory, the request log in a nameless file
  std::string host = "127.0.0.1";
  int port = 0;                    // 0: an ephemeral port
  std::string desKey;              // empty: the player's setting (LUMITUNE_DES_KEY)
  // Both set: serve HTTPS with this certificate chain and private key (PEM files).
  std::string tlsCertFile, tlsKeyFile;
  // The request log's file is rotated (to requests.log.1) when it would grow past this size.
  std::uint64_t requestLogLimitBytes = 8u << 20;
  ChannelMode channels = ChannelMode::Folders;
  std::uint64_t transcodeCacheBytes = 2ull << 30;  // bound on the MP3 kept of songs in other formats
  std::chrono::seconds rescanEvery{300};           // a look at the folder besides its watch; 0: never
};

// The local music service: turns a folder of songs (MP3 and AAC served as they are, other formats as MP3
// made from them) and radio station lists into the channels, song lists, audio files,
// covers, accounts and favourites the player asks for.
class MusicService {
 public:
  static constexpr const char* kFavouritesChannelName = "音乐盒";
  static constexpr const char* kFavouritesChannelId = "0";

  explicit MusicService(ServiceOptions options);
  ~MusicService();  // stops
  MusicService(const MusicService&) = delete;
  MusicService& operator=(const MusicService&) = delete;

  // Binds, serves on its own thread and returns once the server runs; false with *error otherwise.
  bool Start(std::string* error);
  void Stop();

  int Port() const;
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT", "https://..." with TLS
  // The address of a file under the music folder ("/file/..."), through the knobs when any is set.
  std::string FileUrl(const std::string& relativePath, const Faults& faults = {}) const;

  // The requests in the request log (the current file and the one rotated before it), in order.
  std::vector<RecordedRequest> Requests() const;
  // The music folder's channels (the favourites box not counted) and songs, as last read.
  std::size_t ChannelCount() const;
  std::size_t SongCount() const;
  std::size_t RequestCount() const;               // counted when each request arrives
  // Reads the music folder again now (SIGHUP): tags only of files changed in size or time.
  void Rescan();
  // Where the MP3 made from other formats are kept.
  std::string TranscodeFolder() const;

  // The service's database once started (accounts, favourites, history, the library index); else null.
  ServiceDatabase* Database() const { return db_.get(); }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  ServiceReply Route(const httplib::Request& req, const std::string& path, RecordedRequest& record);
  ServiceReply ChannelList(const httplib::Request& req);
  ServiceReply SongList(const httplib::Request& req);
  ServiceReply Sync(const httplib::Request& req, RecordedRequest& record);
  ServiceReply Register(const httplib::Request& req, RecordedRequest& record);
  ServiceReply Login(const httplib::Request& req, RecordedRequest& record);
  ServiceReply PlayLog(const httplib::Request& req, RecordedRequest& record);
  ServiceReply UsageLog(const httplib::Request& req, RecordedRequest& record);
  void NoteSongStarted(const httplib::Request& req, const std::string& songId);
  ServiceReply FileReply(const std::string& relativePath, const std::string& range);
  ServiceReply AudioReply(const LibrarySong& song, const httplib::Request& req);
  std::string SongListDocument(const std::string& name, const std::vector<std::string>& songIds,
                               const std::string& base) const;
  std::string BaseUrlFor(const httplib::Request& req) const;
  std::string Scheme() const;  // "http" or "https"
  void Send(ServiceReply& reply, const Faults& faults, httplib::Response& res);
  // Sleeps until the time has passed or the service stops; false when it stopped.
  bool WaitUnlessStopping(std::chrono::milliseconds wait);

  ServiceOptions options_;
  std::unique_ptr<ServiceDatabase> db_;
  std::unique_ptr<MusicLibrary> library_;
  std::unique_ptr<TranscodeCache> transcodes_;
  std::unique_ptr<AccountStore> accounts_;
  std::unique_ptr<RequestLog> log_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::thread rescanThread_;
  int port_ = 0;
  std::atomic<std::size_t> requestCount_{0};
  std::atomic<bool> stopping_{false};
  std::mutex handoffMutex_;
  std::mutex waitMutex_;
  std::condition_variable waitCv_;
  // The song each client address was last sent from its start: the player's play log names no song.
  std::mutex songByPeerMutex_;
  std::map<std::string, std::string> songByPeer_;
};

}  // namespace lumitune::localservice
