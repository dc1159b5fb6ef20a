#include "engine/AudioOutput.h"

#include <mutex>

namespace lumitune {
namespace {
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

bool ParseAudioOutputSpec(const std::string&, double, AudioOutputConfig*) { return false; }

}  // namespace lumitune
