#include "tools/musicgen/MusicGen.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumitune::musicgen {
namespace {

// splitmix32: small, fast and the same everywhere, so a seed always gives the same piece.
class Random {
 public:
  explicit Random(std::uint32_t seed) : state_(seed * 0x9E3779B9u + 0x7F4A7C15u) {}
  std::uint32_t Next() {
    std::uint32_t z = (state_ += 0x9E3779B9u);
    z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
    z = (z ^ (z >> 13)) * 0xC2B2AE35u;
    return z ^ (z >> 16);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
  float Unit() { return static_cast<float>(Next() >> 8) / 16777216.0f; }  // [0, 1)

 private:
  std::uint32_t state_;
};

constexpr double kTwoPi = 6.283185307179586;

double MidiToHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Attack-decay-sustain-release, in seconds; t is the time since the note began, length its held time.
float Envelope(double t, double length, double attack, double decay, float sustain, double release) {
  if (t < 0) return 0;
  float level;
  if (t < attack) {
    level = static_cast<float>(t / attack);
  } else if (t < attack + decay) {
    level = 1.0f - (1.0f - sustain) * static_cast<float>((t - attack) / decay);
  } else {
    level = sustain;
  }
  if (t > length) {
    double r = (t - length) / release;
    if (r >= 1) return 0;
    level *= static_cast<float>(1.0 - r);
  }
  return level;
}

enum class Timbre { Sine, Soft, Bright };

struct Note {
  double start, length;  // seconds
  int midi;
  float gain, pan;       // pan: 0 left, 1 right
  Timbre timbre;
  double attack, decay, release;
  float sustain;
};

// One period of each timbre, sampled once: a table lookup per sample keeps long pieces quick to make.
constexpr int kTableSize = 4096;
struct WaveTables {
  std::array<std::array<float, kTableSize + 1>, 3> table;
  WaveTables() {
    static constexpr double kHarmonics[3][4] = {{1, 0.25, 0, 0}, {1, 0.3, 0.15, 0}, {1, 0.5, 0.33, 0.2}};
    for (int t = 0; t < 3; ++t) {
      for (int i = 0; i <= kTableSize; ++i) {
        double phase = kTwoPi * i / kTableSize, v = 0;
        for (int h = 0; h < 4; ++h) v += kHarmonics[t][h] * std::sin((h + 1) * phase);
        table[t][i] = static_cast<float>(v);
      }
    }
  }
};

const WaveTables& Tables() {
  static const WaveTables tables;
  return tables;
}

void Render(const Note& n, int rate, int channels, std::vector<float>& mix, std::size_t frames) {
  std::size_t first = static_cast<std::size_t>(n.start * rate);
  std::size_t count = static_cast<std::size_t>((n.length + n.release) * rate) + 1;
  const double cycles = MidiToHz(n.midi) / rate;  // periods per sample
  if (cycles >= 1 / 2.2) return;                   // above what this sample rate can carry
  const auto& table = Tables().table[static_cast<int>(n.timbre)];
  const double step = cycles * kTableSize;
  double phase = 0;
  float left = n.gain * (1.0f - n.pan), right = n.gain * n.pan;
  for (std::size_t i = 0; i < count && first + i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    int at0 = static_cast<int>(phase);
    float frac = static_cast<float>(phase - at0);
    float wave = table[at0] + (table[at0 + 1] - table[at0]) * frac;
    phase += step;
    if (phase >= kTableSize) phase -= kTableSize;
    float v = wave * Envelope(t, n.length, n.attack, n.decay, n.sustain, n.release);
    std::size_t at = (first + i) * static_cast<std::size_t>(channels);
    if (channels == 1) {
      mix[at] += v * n.gain * 0.7f;
    } else {
      mix[at] += v * left;
      mix[at + 1] += v * right;
    }
  }
}

}  // namespace

std::vector<std::int16_t> Synthesize(double seconds, int sampleRate, int channels, std::uint32_t seed) {
  if (!(seconds > 0) || sampleRate <= 0 || (channels != 1 && channels != 2)) return {};
  const std::size_t frames = static_cast<std::size_t>(std::llround(seconds * sampleRate));
  std::vector<float> mix(frames * channels, 0.0f);
  Random rnd(seed);

  const double beat = 60.0 / (84 + rnd.Below(48));  // 84 to 131 beats per minute
  const int root = 55 + rnd.Below(10);
  static constexpr std::array<int, 5> kPentatonic = {0, 2, 4, 7, 9};
  static constexpr std::array<std::array<int, 4>, 4> kProgressions = {{
      {0, 7, 9, 5}, {0, 5, 7, 0}, {9, 5, 0, 7}, {0, 9, 5, 7}}};
  const auto& progression = kProgressions[rnd.Below(4)];
  const float melodyPan = 0.35f + 0.3f * rnd.Unit();

  std::vector<Note> notes;
  int melodyStep = rnd.Below(5);
  for (int bar = 0; bar * 4 * beat < seconds; ++bar) {
    const double barStart = bar * 4 * beat;
    const int chordRoot = root + progression[bar % 4];
    // Pad: a triad held for the bar, slow attack.
    for (int interval : {0, 4, 7}) {
      int third = (progression[bar % 4] == 9 && interval == 4) ? 3 : interval;  // the vi chord is minor
      notes.push_back({barStart, 4 * beat * 0.95, chordRoot + third, 0.08f, 0.5f, Timbre::Soft,
                       0.3, 0.5, 0.7f, 0.4});
    }
    // Bass: the chord's root on every beat, an octave down.
    for (int b = 0; b < 4; ++b) {
      notes.push_back({barStart + b * beat, beat * 0.6, chordRoot - 12, 0.22f, 0.5f, Timbre::Sine,
                       0.01, 0.15, 0.5f, 0.08});
    }
    // Melody: a random walk on the pentatonic scale in eighth notes, with rests.
    for (int e = 0; e < 8; ++e) {
      if (rnd.Below(5) == 0) continue;
      melodyStep = std::clamp(melodyStep + rnd.Below(5) - 2, 0, 9);
      int midi = root + 12 + 12 * (melodyStep / 5) + kPentatonic[melodyStep % 5];
      double len = beat / 2 * (rnd.Below(3) == 0 ? 1.8 : 0.85);
      notes.push_back({barStart + e * beat / 2, len, midi, 0.16f, melodyPan, Timbre::Bright,
                       0.02, 0.1, 0.6f, 0.12});
    }
  }
  for (const Note& n : notes) Render(n, sampleRate, channels, mix, frames);

  // A soft noise hat on the off-beats, from the same generator so it repeats with the seed.
  for (double t = beat / 2; t < seconds; t += beat) {
    std::size_t first = static_cast<std::size_t>(t * sampleRate);
    std::size_t count = static_cast<std::size_t>(0.05 * sampleRate);
    for (std::size_t i = 0; i < count && first + i < frames; ++i) {
      float v = (rnd.Unit() * 2 - 1) * 0.05f * (1.0f - static_cast<float>(i) / count);
      for (int c = 0; c < channels; ++c) mix[(first + i) * channels + c] += v;
    }
  }

  // Short fades so the piece starts and ends without a click.
  const std::size_t fade = std::min<std::size_t>(frames / 2, sampleRate / 50);
  std::vector<std::int16_t> pcm(mix.size());
  for (std::size_t f = 0; f < frames; ++f) {
    float g = 1.0f;
    if (f < fade) g = static_cast<float>(f) / fade;
    if (frames - 1 - f < fade) g = std::min(g, static_cast<float>(frames - 1 - f) / fade);
    for (int c = 0; c < channels; ++c) {
      float v = std::tanh(mix[f * channels + c] * 1.2f) * g;
      pcm[f * channels + c] = static_cast<std::int16_t>(std::lround(v * 30000.0f));
    }
  }
  return pcm;
}

int SamplesPerFrame(int sampleRate) {
  switch (sampleRate) {
    case 48000: case 44100: case 32000: return 1152;
    case 24000: case 22050: case 16000: case 12000: case 11025: case 8000: return 576;
    default: return 0;
  }
}

}  // namespace lumitune::musicgen
