// lumitune-service: the local music service. Serves a music folder (one channel per subfolder or per
// genre, and the station lists in it) to the player, or the demo library made by the music generator.
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "base/FileUtil.h"
#include "tools/musicgen/MusicGen.h"
#include "tools/service/HistoryReport.h"
#include "tools/service/MusicService.h"
#include "tools/service/ServiceDatabase.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: lumitune-service --music DIR [--channels folder|genre] [--cache-mb N]\n"
               "                        [--host 127.0.0.1] [--port N] [--state DIR]\n"
               "       lumitune-service --demo [--host 127.0.0.1] [--port N] [--state DIR]\n"
               "       lumitune-service [--state DIR] --history [USER]\n"
               "       lumitune-service [--state DIR] --favourites USER\n"
               "Serving options: [--tls-cert FILE --tls-key FILE] serve HTTPS with this certificate and key.\n"
               "--demo makes the demo library once, in STATE/demo-music, and serves it.\n"
               "--channels: one channel per subfolder (the default) or one per genre tag.\n"
               "--cache-mb: room for the MP3 made from FLAC, Ogg, Opus, M4A, WAV, AIFF (default 2048).\n"
               "The folder is watched for changes; SIGHUP reads it again at once.\n"
               "The port defaults to 8180, the player's default service address; 0 picks a free one.\n"
               "The state folder (default $XDG_STATE_HOME/lumitune-service) keeps the database\n"
               "(accounts, favourites, listening history) and requests.log.\n"
               "--history prints the last songs played (of USER when given); --favourites the user's\n"
               "favourite song ids, one a line. Both read the state while a service runs.\n");
}

// Prints the message and returns exit code 2, which keeps a wrong command line apart from a
// failure at run time (1).
int UsageError(const std::string& message) {
  std::fprintf(stderr, "lumitune-service: %s\nTry 'lumitune-service --help' for more information.\n", message.c_str());
  return 2;
}

// A variable that is set but empty counts as unset. With neither variable the folder is relative
// to the working directory.
std::string DefaultStateDir() {
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) return std::string(s) + "/lumitune-service";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/state/lumitune-service";
  return "lumitune-service-state";
}

// --history and --favourites: read the database and print; no server.
int Report(const std::string& stateDir, bool history, const std::optional<std::string>& user) {
  using namespace lumitune::localservice;
  const std::string path = stateDir + "/" + ServiceDatabase::kFileName;
  // The error_code form does not throw, so a path that cannot be examined is reported as having no
  // state yet, with exit code 0.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    std::printf("lumitune-service: no state in %s yet\n", stateDir.c_str());
    return 0;
  }
  std::string error;
  std::unique_ptr<ServiceDatabase> db = ServiceDatabase::Open(path, &error, false);
  if (!db) {
    std::fprintf(stderr, "lumitune-service: %s\n", error.c_str());
    return 1;
  }
  if (history) {
    std::fputs(HistoryReport(*db, user).c_str(), stdout);
  } else {
    // user is always set here: --favourites requires a value, while --history may come without
    // one.
    for (const std::string& id : db->Favourites(*user)) std::printf("%s\n", id.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumitune;
  localservice::ServiceOptions options;
  // Set before the arguments are read, so that --port can replace it.
  options.port = 8180;
  bool demo = false, history = false, favourites = false;
  std::optional<std::string> reportUser;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and moves the loop's own index past it, so it is not read again as
    // an option. It has to return a string, so a missing value ends the program here instead of
    // returning from main.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(UsageError(a + ": needs a value"));
      return argv[++i];
    };
    if (a == "--music") options.musicDir = value();
    else if (a == "--host") options.host = value();
    else if (a == "--port") {
      const std::string v = value();
      char* end = nullptr;
      // strtol sets errno on overflow but does not clear it on success, so a value left from
      // earlier would look like an error.
      errno = 0;
      const long port = std::strtol(v.c_str(), &end, 10);
      // An empty string also leaves end at the terminator, so it is tested separately. In "80x"
      // the parse stops at the x, and the port is refused.
      if (v.empty() || *end != '\0' || errno == ERANGE) return UsageError("--port: not a number: " + v);
      // Checked while still a long, before the cast to int could change the value.
      if (port < 0 || port > 65535) return UsageError("--port: must be 0 to 65535 (0 picks a free one): " + v);
      options.port = static_cast<int>(port);
    }
    else if (a == "--state") options.stateDir = value();
    else if (a == "--channels") {
      const std::string v = value();
      if (v == "genre") options.channels = localservice::ChannelMode::Genres;
      else if (v == "folder") options.channels = localservice::ChannelMode::Folders;
      else return UsageError("--channels: folder or genre, not " + v);
    }
    else if (a == "--cache-mb") {
      const std::string v = value();
      char* end = nullptr;
      errno = 0;
      const long long mb = std::strtoll(v.c_str(), &end, 10);
      // The upper limit of 2^30 megabytes keeps the shift below in range: it gives at most 2^50
      // bytes. 2048 becomes 2147483648 bytes, and 0 is accepted.
      if (v.empty() || *end != '\0' || errno == ERANGE || mb < 0 || mb > (1ll << 30)) {
        return UsageError("--cache-mb: a number of megabytes: " + v);
      }
      options.transcodeCacheBytes = static_cast<std::uint64_t>(mb) << 20;
    }
    else if (a == "--demo") demo = true;
    else if (a == "--tls-cert") options.tlsCertFile = value();
    else if (a == "--tls-key") options.tlsKeyFile = value();
    else if (a == "--history") {
      history = true;
      // The user is optional, so the next argument is taken only if it does not begin with "--".
      // In "--history --state DIR" the user stays unset and --state is read as usual.
      if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) reportUser = argv[++i];
    }
    else if (a == "--favourites") {
      favourites = true;
      reportUser = value();
    }
    else if (a == "-h" || a == "--help") { Usage(stdout); return 0; }
    else return UsageError("unknown option: " + a);
  }
  // The combinations are checked after the loop, so the order of the options does not matter.
  if (history && favourites) return UsageError("--history and --favourites: give one of them, not both");
  if (history || favourites) {
    if (demo || !options.musicDir.empty()) return UsageError("--history and --favourites serve nothing: no --music or --demo");
    // Reports end here, before the serving checks and before any service is created.
    return Report(options.stateDir.empty() ? DefaultStateDir() : options.stateDir, history, reportUser);
  }
  // The two differ in emptiness exactly when one file was given without the other.
  if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) {
    return UsageError("--tls-cert and --tls-key: give both or neither");
  }
  if (demo && !options.musicDir.empty()) return UsageError("--music and --demo: give one of them, not both");
  if (!demo && options.musicDir.empty()) return UsageError("nothing to serve: give --music DIR or --demo");
  // Must come before the demo branch, which builds its music folder from this path.
  if (options.stateDir.empty()) options.stateDir = DefaultStateDir();
  if (demo) {
    options.musicDir = options.stateDir + "/demo-music";
    // The marker is written last, and only if the library was written without error. A run
    // interrupted halfway leaves no marker, so the next start makes the library again.
    const std::string marker = options.musicDir + "/.complete";
    if (!std::filesystem::exists(marker)) {
      std::fprintf(stderr, "lumitune-service: making the demo library in %s\n", options.musicDir.c_str());
      std::string error;
      if (!musicgen::WriteDemoLibrary(options.musicDir, &error) || !WriteFileAtomically(marker, "", &error)) {
        std::fprintf(stderr, "lumitune-service: %s\n", error.c_str());
        return 1;
      }
    }
  }
  // SIGINT, SIGTERM and SIGHUP are blocked in every thread (the server's threads inherit the mask) and
  // taken by sigwait below: a handler could run on any thread and leave the main thread asleep.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  // Must come before the service is created, because a thread inherits the mask of the one that
  // starts it. Making the demo library comes earlier, so Ctrl-C still ends the program during that
  // step.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  localservice::MusicService service(options);
  std::string error;
  if (!service.Start(&error)) {
    std::fprintf(stderr, "lumitune-service: %s\n", error.c_str());
    return 1;
  }
  // Printed only after Start has succeeded, so a script can take this line as the sign that the
  // service is up.
  std::printf("lumitune-service listening on %s\n", service.BaseUrl().c_str());
  const std::size_t channels = service.ChannelCount(), songs = service.SongCount();
  std::printf("lumitune-service: %zu channel%s and the favourites box, %zu song%s from %s; channel list at "
              "%s/radio.ashx?act=baidu&type=xml&ver=new\n",
              channels, channels == 1 ? "" : "s", songs, songs == 1 ? "" : "s", options.musicDir.c_str(),
              service.BaseUrl().c_str());
  // Output to a pipe or file is buffered in full, and the main thread is about to sleep in
  // sigwait. Without the flush the lines above could stay unseen for as long as the service runs.
  std::fflush(stdout);
  // Starting with SIGHUP makes the loop run at least once. Each SIGHUP reads the folder again and
  // waits once more; SIGINT or SIGTERM ends the loop.
  for (int signal = SIGHUP; signal == SIGHUP;) {
    // Takes a pending signal from the blocked set or sleeps until one arrives. The work that
    // follows is ordinary code on the main thread, so it may lock, allocate and print, which a
    // signal handler may not.
    sigwait(&stopSignals, &signal);
    if (signal == SIGHUP) {
      service.Rescan();
      std::printf("lumitune-service: read the music folder again: %zu songs\n", service.SongCount());
      std::fflush(stdout);
    }
  }
  // Reached only through SIGINT or SIGTERM, so a requested stop shuts the service down in order
  // and exits with 0.
  service.Stop();
  return 0;
}
