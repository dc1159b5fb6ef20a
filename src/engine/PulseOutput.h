#pragma once
#include <memory>
#include <string>

#include "engine/AudioOutput.h"

// The PulseAudio server (or PipeWire's Pulse service) as the device, through libpulse itself: SDL2
// fixes a stream's buffer when the stream opens and can neither grow nor drop it. A new or skipped
// stream starts on a short buffer, so its first samples reach the server at once; after a second of
// steady playing the buffer grows, so that the server wakes a few times a second. A skip or a seek
// drops what the server holds, a pause corks the stream; a song that ends plays out to its last
// sample, and the next song of the same format follows on the same stream.
namespace lumitune {

// Whether to try the server first: SDL_AUDIODRIVER unset or naming pulseaudio.
bool PulseOutputWanted();

// nullptr with the reason when there is no server to talk to (the caller falls back to SDL).
std::unique_ptr<AudioOutput> OpenPulseOutput(int sampleRate, int channels, AudioRenderSource* source,
                                             std::string* error);

// Connects to the server ahead of the first song; false with the reason.
[[nodiscard]] bool ActivatePulseOutput(std::string* error);

}  // namespace lumitune
