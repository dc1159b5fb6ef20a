#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/AudioOutput.h"
#include "play/FilePlayback.h"
#include "play/UrlPlayback.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: lumitune-play FILE-or-URL [--seek SECONDS] [--output device|null|wav:FILE] [--speed N]\n"
                       "  --speed N plays offline output at N times real time; 0 runs as fast as possible\n");
  return 2;
}

bool ParseNumber(const char* text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  lumitune::play::PlayOptions options;
  bool speedGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--seek" && hasValue) {
      if (!ParseNumber(argv[++i], &options.seekSeconds) || options.seekSeconds < 0) return Usage();
    } else if (arg == "--output" && hasValue) {
      options.output = argv[++i];
    } else if (arg == "--speed" && hasValue) {
      if (!ParseNumber(argv[++i], &options.speed)) return Usage();
      speedGiven = true;
    } else if (arg.rfind("--", 0) == 0 || !options.input.empty()) {
      return Usage();
    } else {
      options.input = arg;
    }
  }
  if (options.input.empty()) return Usage();
  lumitune::AudioOutputConfig config;
  if (!lumitune::ParseAudioOutputSpec(options.output, options.speed, &config)) {
    std::fprintf(stderr, "lumitune-play: bad --output or --speed\n");
    return Usage();
  }
  if (speedGiven && config.kind == lumitune::AudioOutputConfig::Kind::Device) {
    std::fprintf(stderr, "lumitune-play: --speed applies to --output null or wav:FILE\n");
    return 2;
  }
  lumitune::SetAudioOutputConfig(config);
  if (options.input.rfind("http://", 0) == 0 || options.input.rfind("https://", 0) == 0) {
    return lumitune::play::RunUrlPlayback(options);
  }
  return lumitune::play::PlayFile(options);
}
