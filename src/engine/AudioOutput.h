#pragma once
#include <string>

// Where every audio queue of the process plays. Set once by the host (lumitune-play, tests, the app)
// before queues are made; queues made later use the setting in force when they were made.
namespace lumitune {

struct AudioOutputConfig {
  enum class Kind {
    Device,   // SDL2's default device (SDL_AUDIODRIVER picks dummy/disk headless); falls back to dummy
    Offline,  // no device: paced at `speed` times real time, or unpaced when speed is 0
  };
  Kind kind = Kind::Device;
  double speed = 1.0;   // Offline only
  std::string wavPath;  // Offline only: when not empty, everything played is written to this WAV file
};

void SetAudioOutputConfig(const AudioOutputConfig& config);
AudioOutputConfig GetAudioOutputConfig();

// Reads "device", "null[:SPEED]" or "wav:FILE" (with a separate speed given by the caller); false on a bad text.
bool ParseAudioOutputSpec(const std::string& spec, double speed, AudioOutputConfig* out);

}  // namespace lumitune
