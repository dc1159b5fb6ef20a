// lumitune-service: the local music service. Serves a folder of MP3 files (one channel per subfolder)
// to the player, or the demo library made by the music generator.
#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "base/FileUtil.h"
#include "tools/musicgen/MusicGen.h"
#include "tools/service/MusicService.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: lumitune-service --music DIR [--host 127.0.0.1] [--port N] [--state DIR]\n"
               "       lumitune-service --demo [--host 127.0.0.1] [--port N] [--state DIR]\n"
               "--demo makes the demo library once, in STATE/demo-music, and serves it.\n"
               "The port defaults to 8180, the player's default service address; 0 picks a free one.\n"
               "The state folder (default $XDG_STATE_HOME/lumitune-service) keeps accounts, favourites\n"
               "and requests.log.\n");
}

std::string DefaultStateDir() {
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) return std::string(s) + "/lumitune-service";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/state/lumitune-service";
  return "lumitune-service-state";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumitune;
  localservice::ServiceOptions options;
  options.port = 8180;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lumitune-service: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--music") options.musicDir = value();
    else if (a == "--host") options.host = value();
    else if (a == "--port") {
      std::string v = value();
      char* end = nullptr;
      long port = std::strtol(v.c_str(), &end, 10);
      options.port = (v.empty() || *end || port < 0 || port > 65535) ? -1 : static_cast<int>(port);
    }
    else if (a == "--state") options.stateDir = value();
    else if (a == "--demo") demo = true;
    else if (a == "-h" || a == "--help") { Usage(); return 0; }
    else { Usage(); return 2; }
  }
  if (demo == !options.musicDir.empty() || options.port < 0 || options.port > 65535) {
    Usage();
    return 2;
  }
  if (options.stateDir.empty()) options.stateDir = DefaultStateDir();
  if (demo) {
    options.musicDir = options.stateDir + "/demo-music";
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
  // SIGINT and SIGTERM are blocked in every thread (the server's threads inherit the mask) and taken
  // by sigwait below: a handler could run on any thread and leave the main thread asleep.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  localservice::MusicService service(options);
  std::string error;
  if (!service.Start(&error)) {
    std::fprintf(stderr, "lumitune-service: %s\n", error.c_str());
    return 1;
  }
  std::printf("lumitune-service listening on %s\n", service.BaseUrl().c_str());
  std::printf("channel list: %s/radio.ashx?act=baidu&type=xml&ver=new\n", service.BaseUrl().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  service.Stop();
  return 0;
}
