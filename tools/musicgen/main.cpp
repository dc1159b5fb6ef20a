// lumitune-musicgen: writes one synthesised MP3 with the given settings, or the demo library.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/musicgen/MusicGen.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: lumitune-musicgen --demo DIR\n"
               "       lumitune-musicgen [options] OUT.mp3\n"
               "       lumitune-musicgen --wav [--seconds S --rate HZ --channels 1|2 --seed N] OUT.wav\n"
               "options: --seconds S  --rate HZ  --channels 1|2  --cbr KBPS | --abr KBPS | --vbr Q\n"
               "         --seed N  --no-info  --title T --artist A [--cover] (ID3v2)  --id3v1\n");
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
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lumitune-musicgen: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--demo") demoDir = value("--demo");
    else if (a == "--seconds") spec.seconds = std::atof(value("--seconds"));
    else if (a == "--rate") spec.sampleRate = std::atoi(value("--rate"));
    else if (a == "--channels") spec.channels = std::atoi(value("--channels"));
    else if (a == "--cbr") { spec.rate = RateControl::CBR; spec.kbps = std::atoi(value("--cbr")); }
    else if (a == "--abr") { spec.rate = RateControl::ABR; spec.kbps = std::atoi(value("--abr")); }
    else if (a == "--vbr") { spec.rate = RateControl::VBR; spec.vbrQuality = std::atoi(value("--vbr")); }
    else if (a == "--seed") spec.seed = static_cast<std::uint32_t>(std::strtoul(value("--seed"), nullptr, 10));
    else if (a == "--no-info") spec.infoHeader = false;
    else if (a == "--title") title = value("--title");
    else if (a == "--artist") artist = value("--artist");
    else if (a == "--cover") cover = true;
    else if (a == "--id3v1") spec.id3v1 = true;
    else if (a == "--wav") wav = true;
    else if (a == "-h" || a == "--help") { Usage(); return 0; }
    else if (!a.empty() && a[0] != '-' && out.empty()) out = a;
    else { Usage(); return 2; }
  }
  if (!demoDir.empty()) {
    std::string error;
    if (!WriteDemoLibrary(demoDir, &error)) {
      std::fprintf(stderr, "lumitune-musicgen: %s\n", error.c_str());
      return 1;
    }
    for (const DemoSong& s : DemoSongs()) std::printf("%s/%s\n", demoDir.c_str(), s.relativePath.c_str());
    return 0;
  }
  if (out.empty()) {
    Usage();
    return 2;
  }
  if (wav) {
    // The music alone, as PCM for other encoders.
    if (!WriteWav(out, spec.seconds, spec.sampleRate, spec.channels, spec.seed)) {
      std::fprintf(stderr, "lumitune-musicgen: cannot make or write %s\n", out.c_str());
      return 1;
    }
    return 0;
  }
  if (!title.empty() || !artist.empty() || cover) {
    spec.id3v2 = Id3v2Tag{title, artist, {}};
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
