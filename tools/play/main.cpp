// lumitune-play: plays an MP3 file, or an http(s) address through the streaming engine, on the command line.
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/Log.h"
#include "engine/AudioOutput.h"
#include "play/FilePlayback.h"
#include "play/UrlPlayback.h"

namespace {

// Checks the command line, then sends the input to one of two players: http and https addresses go
// to the streaming engine, a path without a scheme to the file player. Options and input may come
// in any order, and a repeated option replaces the earlier value. The audio output is configured
// only once the input has passed its checks. Command-line mistakes end with status 2 and
// unplayable input with 1; otherwise the player's own status is returned.
constexpr char kUsage[] =
    "usage: lumitune-play [options] FILE-or-URL\n"
    "Plays an MP3 file, or an http or https address through the streaming engine.\n"
    "\n"
    "  --seek SECONDS   start this far into the song\n"
    "  --output KIND    device (the default), null, null:SPEED or wav:FILE\n"
    "  --speed N        null and wav outputs: N times real time; 0 plays as fast as it can\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n";

// A mistake on the command line: what was wrong, where to look, and the status for a usage error.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "lumitune-play: %s\nTry 'lumitune-play --help' for more information.\n", message.c_str());
  return 2;
}

// Status 1 keeps input that cannot be played apart from the 2 of a mistyped command.
int Unplayable(const std::string& message) {
  std::fprintf(stderr, "lumitune-play: %s\n", message.c_str());
  return 1;
}

std::optional<double> ParseNumber(const std::string& text) {
  // Needed because strtod consumes nothing from an empty string: end would then equal the end of
  // the text, and the result would pass as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "5s" is refused; "inf" and "nan" parse without an error and
  // are caught by isfinite.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The scheme of an address ("ftp" for "ftp://host/x"), empty for a plain path.
std::string SchemeOf(const std::string& input) {
  const auto colon = input.find("://");
  if (colon == std::string::npos || colon == 0) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = input[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  return input.substr(0, colon);
}

}  // namespace

int main(int argc, char** argv) {
  lumitune::play::PlayOptions options;
  bool speedGiven = false;
  bool inputGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("lumitune-play %s\n", LUMITUNE_VERSION);
      return 0;
    }
    // A bare "--" does not enter here; it falls through to the check for unknown options below.
    if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      // "--name VALUE" or "--name=VALUE"
      std::string name = arg, value;
      bool haveValue = false;
      // Splits at the first "=", so "--output=wav:a=b.wav" keeps "wav:a=b.wav" as its value.
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        haveValue = true;
      }
      // Tested before a value is taken, so an unknown option at the end of the line is named as
      // such and not reported as lacking a value.
      if (name != "--seek" && name != "--output" && name != "--speed") return UsageError("unknown option: " + name);
      if (!haveValue) {
        if (i + 1 >= argc) return UsageError(name + ": needs a value");
        // The next argument is taken whatever it looks like, so "--seek -5" reaches the test for
        // negative numbers.
        value = argv[++i];
      }
      if (name == "--seek") {
        const auto seconds = ParseNumber(value);
        if (!seconds) return UsageError("--seek: not a number: " + value);
        if (*seconds < 0) return UsageError("--seek: must not be negative: " + value);
        options.seekSeconds = *seconds;
      } else if (name == "--speed") {
        const auto speed = ParseNumber(value);
        if (!speed) return UsageError("--speed: not a number: " + value);
        if (*speed < 0) return UsageError("--speed: must not be negative: " + value);
        options.speed = *speed;
        speedGiven = true;
      } else {
        // Only checks the form, with 1.0 standing in for the speed, as --speed may still follow;
        // the parse that counts comes after the loop.
        if (!lumitune::ParseAudioOutputSpec(value, 1.0, nullptr))
          return UsageError("--output: not device, null, null:SPEED or wav:FILE: " + value);
        options.output = value;
      }
      continue;
    }
    // A lone "-" passes this test and is taken as a file name.
    if (arg.size() > 1 && arg[0] == '-') return UsageError("unknown option: " + arg);
    if (inputGiven) return UsageError("one file or address at a time: " + arg);
    if (arg.empty()) return UsageError("the file or address is empty");
    options.input = arg;
    inputGiven = true;
  }
  if (!inputGiven) return UsageError("no file or address to play");

  lumitune::AudioOutputConfig config;
  // Parsed again now that output and speed are both final, whichever came first.
  if (!lumitune::ParseAudioOutputSpec(options.output, options.speed, &config))
    return UsageError("--output: not device, null, null:SPEED or wav:FILE: " + options.output);
  // speedGiven tells an explicit "--speed 1" from the default, so it too is refused for a device.
  if (speedGiven && config.kind == lumitune::AudioOutputConfig::Kind::Device)
    return UsageError("--speed: a sound device plays in real time; use it with --output null or wav:FILE");

  // Log lines (the engine's, the audio output's) are part of what the tool says: plain, on stderr.
  lumitune::SetLogSink([](const std::string& line) { std::fprintf(stderr, "lumitune-play: %s\n", line.c_str()); });

  const std::string scheme = SchemeOf(options.input);
  if (!scheme.empty()) {
    if (strcasecmp(scheme.c_str(), "http") != 0 && strcasecmp(scheme.c_str(), "https") != 0)
      return Unplayable(options.input + ": only http and https addresses can be played");
    lumitune::SetAudioOutputConfig(config);
    return lumitune::play::RunUrlPlayback(options);
  }
  struct stat info {};
  // stat follows symbolic links, so a link to a song is judged by its target.
  if (::stat(options.input.c_str(), &info) != 0)
    return Unplayable(options.input + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno)));
  if (S_ISDIR(info.st_mode)) return Unplayable(options.input + ": is a folder, not a song");
  // PlayFile reads its input twice with a rewind in between, which a pipe cannot do.
  if (!S_ISREG(info.st_mode)) return Unplayable(options.input + ": not a regular file");
  lumitune::SetAudioOutputConfig(config);
  return lumitune::play::PlayFile(options);
}
