#pragma once
#include <memory>
#include <string>

#include "engine/AudioOutput.h"

// The PulseAudio server (or PipeWire's Pulse service) as the device, through libpulse itself: SDL2
// ties a stream's start to its whole buffer and can neither drop what the server holds nor stop it at
// once. Here a stream plays as soon as it holds a twentieth of a second, and then keeps up to a second
// at the server, so that the server wakes four times a second. A skip or a seek drops what the server
// holds, a pause corks the stream, the volume is the stream's at the server; a song that ends plays
// out to its last sample, and the next song of the same format follows on the same stream.
namespace lumitune {

// Whether to try the server first: SDL_AUDIODRIVER unset or naming pulseaudio.
bool PulseOutputWanted();

// nullptr with the reason when there is no server to talk to (the caller falls back to SDL).
std::unique_ptr<AudioOutput> OpenPulseOutput(int sampleRate, int channels, AudioRenderSource* source,
                                             std::string* error);

// Connects to the server ahead of the first song; false with the reason.
[[nodiscard]] bool ActivatePulseOutput(std::string* error);

}  // namespace lumitune
