#pragma once
#include <memory>
#include <string>

#include "engine/AudioOutput.h"

namespace lumitune {

// No device: our own thread pulls at `speed` times real time, or, with speed 0, the thread that wakes
// the output pulls everything there is at once. With a WAV path, what is played is written there.
std::unique_ptr<AudioOutput> OpenOfflineOutput(double speed, const std::string& wavPath, int sampleRate,
                                               int channels, AudioRenderSource* source, std::string* error);

}  // namespace lumitune
