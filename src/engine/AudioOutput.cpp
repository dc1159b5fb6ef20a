/*
 * Holds the process-wide output setting and turns a setting into an open output. Parsing only
 * fills the caller's config; storing it is a separate call. Open works from the config passed to
 * it and does not read the stored one. Offline settings go straight to the offline output, while
 * device settings try PulseAudio first when it is wanted.
 */
#include "engine/AudioOutput.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "engine/DeviceOutput.h"
#include "engine/OfflineOutput.h"
#include "engine/PulseOutput.h"

namespace lumitune {
namespace {

// Guards gConfig, whose string member cannot be copied while another thread assigns it.
std::mutex gConfigMutex;
AudioOutputConfig gConfig;

}  // namespace

void SetAudioOutputConfig(const AudioOutputConfig& config) {
  std::lock_guard lock(gConfigMutex);
  gConfig = config;
}

AudioOutputConfig GetAudioOutputConfig() {
  std::lock_guard lock(gConfigMutex);
  return gConfig;
}

bool ParseAudioOutputSpec(const std::string& spec, double speed, AudioOutputConfig* out) {
  auto validSpeed = [](double s) { return std::isfinite(s) && s >= 0; };
  AudioOutputConfig config;
  if (spec == "device") {
    config.kind = AudioOutputConfig::Kind::Device;
  } else if (spec == "null" || spec.rfind("null:", 0) == 0) {
    config.kind = AudioOutputConfig::Kind::Offline;
    config.speed = speed;
    // "null:2.5" gives 2.5; "null" and a bare "null:" keep the caller's speed.
    if (spec.size() > 5) {
      char* end = nullptr;
      config.speed = std::strtod(spec.c_str() + 5, &end);
      // Rejects text with no number and trailing characters, as in "null:2x".
      if (end == spec.c_str() + 5 || *end != '\0') return false;
    }
  } else if (spec.rfind("wav:", 0) == 0 && spec.size() > 4) {
    config.kind = AudioOutputConfig::Kind::Offline;
    config.speed = speed;
    config.wavPath = spec.substr(4);
  } else {
    return false;
  }
  // strtod also accepts "inf" and "nan", so the range check comes after parsing.
  if (config.kind == AudioOutputConfig::Kind::Offline && !validSpeed(config.speed)) return false;
  if (out) *out = config;
  return true;
}

std::unique_ptr<AudioOutput> AudioOutput::Open(const AudioOutputConfig& config, int sampleRate, int channels,
                                               AudioRenderSource* source, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (sampleRate <= 0 || channels < 1 || channels > 2 || !source) {
    *error = "unsupported output format";
    return nullptr;
  }
  if (config.kind == AudioOutputConfig::Kind::Offline) {
    return OpenOfflineOutput(config.speed, config.wavPath, sampleRate, channels, source, error);
  }
  if (PulseOutputWanted()) {
    // A failed open falls through to the device output.
    if (auto output = OpenPulseOutput(sampleRate, channels, source, error)) return output;
  }
  return OpenDeviceOutput(sampleRate, channels, source, error);
}

bool ActivateAudioOutput(std::string* error) {
  if (PulseOutputWanted() && ActivatePulseOutput(error)) return true;
  return ActivateDeviceOutput(error);
}

}  // namespace lumitune
