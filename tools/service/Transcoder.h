#pragma once
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace lumitune::localservice {

constexpr int kTranscodeKbps = 192;

// MP3 at 192 kbit/s exists at 32, 44.1 and 48 kHz only: a source at another rate is resampled to the
// nearest of them in its family (11.025 kHz multiples to 44.1, the rest to 48 or 32).
int Mp3RateFor(int sourceRate);

enum class TranscodeResult { Done, Failed, Cancelled };

// Decodes any audio file FFmpeg reads and encodes it as constant-rate MP3 (libmp3lame, no VBR tag, so
// that the first frame can be sent before the last is known). `sink` receives the MP3 bytes as they are
// made, in order; it returns false to give up. A file that cannot be opened or decoded, a decode error
// in the middle and a file without any audio are failures, with the reason in *error. Runs on the
// caller's thread; `cancel` is polled between packets.
TranscodeResult TranscodeToMp3(const std::filesystem::path& source,
                               const std::function<bool(const unsigned char*, std::size_t)>& sink,
                               const std::atomic<bool>& cancel, std::string* error);

}  // namespace lumitune::localservice
