#pragma once
#include "play/UrlPlayback.h"

namespace lumitune::play {

// Plays a local MP3 file through the stream parser, an output queue and the audio output in force
// (SetAudioOutputConfig), starting options.seekSeconds in. Returns the exit status: 0 after a clean end,
// 1 after an error, whose message goes to stderr.
int PlayFile(const PlayOptions& options);

}  // namespace lumitune::play
