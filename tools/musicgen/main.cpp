// lumitune-musicgen: writes one synthesised MP3 with the given settings, or the demo library.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/musicgen/MusicGen.h"

namespace {

// Turns command-line options into an Mp3Spec and hands its settings to one of three writers: the
// demo library, a plain WAV, or an MP3 with optional tags. The options are read in a single pass
// before anything is written, so a mistake late on the line leaves no output behind. After that
// pass a demo folder takes precedence, then --wav, then MP3. Usage mistakes end with status 2,
// failed writes with 1 and success with 0.
void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: lumitune-musicgen --demo DIR\n"
               "       lumitune-musicgen [options] OUT.mp3\n"
               "       lumitune-musicgen --wav [--seconds S --rate HZ --channels 1|2 --seed N] OUT.wav\n"
               "options: --seconds S (at most 3600)  --rate HZ  --channels 1|2  --cbr KBPS | --abr KBPS | --vbr Q\n"
               "         --seed N  --no-info  --title T --artist A [--cover] (ID3v2)  --id3v1\n");
}

// Returns the status instead of exiting, so main can return it directly, while the lambdas, which
// cannot return from main, pass it to std::exit.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "lumitune-musicgen: %s\nTry 'lumitune-musicgen --help' for more information.\n",
               message.c_str());
  return 2;
}

// A whole decimal number or a plain decimal fraction, or nothing.
std::optional<double> Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  // end == text catches input without a number, such as an empty string, and a leftover character
  // refuses "12x". The isfinite test is needed because strtod accepts "inf" and "nan" without
  // setting errno.
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The base is fixed at 10, so "010" is ten and "0x10" is refused at the x. A value too big for
// long shows up only through errno, which is why it is cleared first.
std::optional<long> Whole(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumitune::musicgen;
  Mp3Spec spec;
  std::string out, demoDir, title, artist;
  bool cover = false;
  bool wav = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Captures i by reference: taking a value also moves the loop past it, whatever it looks like,
    // so "--title --wav" makes "--wav" the title.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) std::exit(UsageError(std::string(name) + ": needs a value"));
      return argv[++i];
    };
    // A whole number within [low, high] for the option, or exit with the reason.
    auto whole = [&](const char* name, long low, long high) -> long {
      const char* text = value(name);
      const auto n = Whole(text);
      if (!n) std::exit(UsageError(std::string(name) + ": not a whole number: " + text));
      // Both bounds are allowed. The check is made on the long, before callers narrow it to int.
      if (*n < low || *n > high)
        std::exit(UsageError(std::string(name) + ": must be " + std::to_string(low) + " to " + std::to_string(high) +
                             ": " + text));
      return *n;
    };
    if (a == "--demo") demoDir = value("--demo");
    else if (a == "--seconds") {
      const char* text = value("--seconds");
      const auto seconds = Number(text);
      if (!seconds) return UsageError(std::string("--seconds: not a number: ") + text);
      if (!(*seconds > 0)) return UsageError(std::string("--seconds: must be more than 0: ") + text);
      if (*seconds > kMaxSeconds)
        return UsageError(std::string("--seconds: at most 3600 (one hour) can be made: ") + text);
      spec.seconds = *seconds;
    }
    else if (a == "--rate") {
      spec.sampleRate = static_cast<int>(whole("--rate", 8000, 48000));
      // The range alone would let 9000 through; a result of 0 from SamplesPerFrame marks a rate to
      // refuse.
      if (SamplesPerFrame(spec.sampleRate) == 0)
        return UsageError("--rate: MP3 has 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz: " +
                          std::to_string(spec.sampleRate));
    }
    else if (a == "--channels") spec.channels = static_cast<int>(whole("--channels", 1, 2));
    else if (a == "--cbr") { spec.rate = RateControl::CBR; spec.kbps = static_cast<int>(whole("--cbr", 8, 320)); }
    else if (a == "--abr") { spec.rate = RateControl::ABR; spec.kbps = static_cast<int>(whole("--abr", 8, 320)); }
    else if (a == "--vbr") { spec.rate = RateControl::VBR; spec.vbrQuality = static_cast<int>(whole("--vbr", 0, 9)); }
    else if (a == "--seed") spec.seed = static_cast<std::uint32_t>(whole("--seed", 0, 4294967295L));
    else if (a == "--no-info") spec.infoHeader = false;
    else if (a == "--title") title = value("--title");
    else if (a == "--artist") artist = value("--artist");
    else if (a == "--cover") cover = true;
    else if (a == "--id3v1") spec.id3v1 = true;
    else if (a == "--wav") wav = true;
    else if (a == "-h" || a == "--help") { Usage(stdout); return 0; }
    else if (!a.empty() && a[0] != '-' && out.empty()) out = a;
    else if (!a.empty() && a[0] == '-') return UsageError("unknown option: " + a);
    else return UsageError("one output file at a time: " + a);
  }
  // Tested before the output name, so --demo works without one.
  if (!demoDir.empty()) {
    std::string error;
    if (!WriteDemoLibrary(demoDir, &error)) {
      std::fprintf(stderr, "lumitune-musicgen: %s\n", error.c_str());
      return 1;
    }
    for (const DemoSong& s : DemoSongs()) std::printf("%s/%s\n", demoDir.c_str(), s.relativePath.c_str());
    return 0;
  }
  if (out.empty()) return UsageError("no output file given");
  // Only the length, rate, channels and seed reach the WAV; bit-rate and tag settings have no
  // effect here.
  if (wav) {
    // The music alone, as PCM for other encoders.
    if (!WriteWav(out, spec.seconds, spec.sampleRate, spec.channels, spec.seed)) {
      std::fprintf(stderr, "lumitune-musicgen: cannot make or write %s\n", out.c_str());
      return 1;
    }
    return 0;
  }
  // Any one of the three is enough for an ID3v2 tag, so a tag may have an empty title or artist.
  if (!title.empty() || !artist.empty() || cover) {
    spec.id3v2 = Id3v2Tag{title, artist, {}};
    // The cover is made from the artist, or from the title when no artist was given.
    if (cover) spec.id3v2->coverPng = MakeCoverPng(artist.empty() ? title : artist, 0x4FB38A, 160);
  }
  Mp3File info;
  if (!WriteMp3(out, spec, &info)) {
    std::fprintf(stderr, "lumitune-musicgen: cannot encode or write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes, %llu audio frames, first frame at %zu, %llu samples per channel\n", out.c_str(),
              info.bytes.size(), static_cast<unsigned long long>(info.audioFrames), info.firstFrameOffset,
              static_cast<unsigned long long>(info.samplesPerChannel));
  return 0;
}
