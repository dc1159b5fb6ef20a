#pragma once
#include <memory>
#include <string>

#include "engine/AudioOutput.h"

namespace lumitune {

// SDL2's default audio device, falling back to SDL's dummy driver (one log line) when it cannot be
// opened. The device of the last output stays open and paused for the next one of the same format.
std::unique_ptr<AudioOutput> OpenDeviceOutput(int sampleRate, int channels, AudioRenderSource* source,
                                              std::string* error);

// Brings up SDL's audio ahead of the first song; false with SDL's reason.
[[nodiscard]] bool ActivateDeviceOutput(std::string* error);

}  // namespace lumitune
