#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Synthesised test music: short pieces in a few voices, encoded as MP3 in every variant the engine and
// the service meet (bit-rate modes, sample rates, channel counts, Info header, ID3 tags).
namespace lumitune::musicgen {

enum class RateControl { CBR, VBR, ABR };

struct Id3v2Tag {
  std::string title, artist;           // UTF-8
  std::vector<std::uint8_t> coverPng;  // attached as the front cover when not empty
};

// The whole piece is synthesised in memory before it is encoded: an hour is the longest we make.
inline constexpr double kMaxSeconds = 3600;

struct Mp3Spec {
  double seconds = 5.0;    // more than 0, at most kMaxSeconds
  int sampleRate = 44100;  // 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000
  int channels = 2;        // 1 or 2
  RateControl rate = RateControl::CBR;
  int kbps = 128;          // CBR and ABR bit rate
  int vbrQuality = 4;      // VBR quality 0 (best) to 9
  std::uint32_t seed = 1;  // the same settings and seed give the same bytes
  // Xing/Info frame with the LAME tag, written over the first frame after flushing. A CBR frame too small
  // to hold the tag (32 kbps at 16 kHz, say) makes MakeMp3 fail rather than silently leave it out.
  bool infoHeader = true;
  std::optional<Id3v2Tag> id3v2;
  bool id3v1 = false;
};

struct Mp3File {
  std::vector<std::uint8_t> bytes;       // empty when the encoder refused the settings
  std::uint64_t audioFrames = 0;         // MPEG audio frames, not counting the Xing/Info frame
  std::size_t firstFrameOffset = 0;      // byte offset of the first MPEG frame (the Info frame when present)
  std::uint64_t samplesPerChannel = 0;   // PCM samples per channel fed to the encoder
};

// Interleaved 16-bit PCM: round(seconds * sampleRate) samples per channel, the same for the same seed.
std::vector<std::int16_t> Synthesize(double seconds, int sampleRate, int channels, std::uint32_t seed);

Mp3File MakeMp3(const Mp3Spec& spec);

// The same music as 16-bit PCM in a WAV file (mono or stereo), for encoders other than ours to read;
// empty when the settings make no such file.
std::vector<std::uint8_t> MakeWav(double seconds, int sampleRate, int channels, std::uint32_t seed);
// Writes MakeWav(...) atomically; false when it is empty or writing failed.
bool WriteWav(const std::string& path, double seconds, int sampleRate, int channels, std::uint32_t seed);
// Writes MakeMp3(spec) atomically; false when encoding or writing failed.
bool WriteMp3(const std::string& path, const Mp3Spec& spec, Mp3File* info = nullptr);

// A size x size PNG: a colour field (0xRRGGBB) with the initial drawn in a contrasting colour. Only the
// first character counts, so a whole name will do. Latin letters and digits come from a small bitmap
// font; any other initial is drawn as a plain glyph block.
std::vector<std::uint8_t> MakeCoverPng(const std::string& initialUtf8, std::uint32_t rgb, int size);

// Samples per MPEG frame for a sample rate: 1152 (MPEG-1) or 576 (MPEG-2 and 2.5); 0 when not MPEG.
int SamplesPerFrame(int sampleRate);

// The demo library: a few channel folders with Chinese names, each holding songs of 20 to 40 seconds
// with singers and covers in their ID3v2 tags. Songs whose file name ends in ".yc.mp3" are originals.
struct DemoSong {
  std::string channel, title, artist;
  bool original = false;
  double seconds = 0;
  std::string relativePath;  // channel/file name, as written
};
std::vector<DemoSong> DemoSongs();
// Writes every demo song under dir (creating it); false with *error on the first failure.
bool WriteDemoLibrary(const std::string& dir, std::string* error = nullptr);

}  // namespace lumitune::musicgen
