#pragma once
#include <cstdint>
#include <memory>
#include <string>

// Where every audio queue of the process plays. Set once by the host (lumitune-play, tests, the app)
// before queues are made; queues made later use the setting in force when they were made.
namespace lumitune {

struct AudioOutputConfig {
  enum class Kind {
    Device,   // the PulseAudio server when there is one (and SDL_AUDIODRIVER names no other driver),
              // else SDL2's default device (SDL_AUDIODRIVER picks dummy/disk headless); falls back to dummy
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

// What an output pulls its audio from (the queue). Render runs on the output's thread (the device
// callback; for the unpaced offline output, the thread that wakes it): it must neither lock nor allocate. It writes up to `frames` interleaved 16-bit frames and
// returns how many it wrote; 0 while it has nothing to play. With `out` null the frames are played
// without being written anywhere (an output that discards).
class AudioRenderSource {
 public:
  virtual std::uint32_t Render(std::int16_t* out, std::uint32_t frames) = 0;

 protected:
  ~AudioRenderSource() = default;
};

// One open output, pulling from its source from the moment it is opened. Destroying it stops the pulling:
// no Render call is running or made once the destructor has returned.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // The source has new audio or was started: an offline output waiting for audio looks again. The
  // unpaced offline output plays everything there is right inside this call, so only one thread may
  // call it.
  virtual void Wake() = 0;

  // The queue paused (true) or plays again (false). A device that holds much audio ahead of what is
  // heard stops and starts at once on these; the others need do nothing (Render simply returns 0).
  // Called with the queue's lock held: must not call the source.
  virtual void Pause(bool paused) { (void)paused; }
  // An immediate stop or a seek: audio of this source that the device still holds is dropped, not
  // played, and a paused device is ready to play again. Same rule as Pause.
  virtual void Discard() {}
  // Seconds of audio taken from the source that the device has not played yet. Same rule as Pause.
  virtual double Delay() { return 0; }
  // The queue's volume (0 to 1). True when the device applies it itself, at once; false when the
  // source is to scale its samples. Any thread but the device's.
  [[nodiscard]] virtual bool SetVolume(float volume) {
    (void)volume;
    return false;
  }

  // Opens an output of the given kind for 16-bit audio at this rate and channel count. The device kind
  // falls back to SDL's dummy driver (one log line) when the sound device cannot be opened.
  // Render runs on the device's own thread; a device may also call it from inside Wake (on the queue's
  // thread), never from two threads at once.
  static std::unique_ptr<AudioOutput> Open(const AudioOutputConfig& config, int sampleRate, int channels,
                                           AudioRenderSource* source, std::string* error);
};

}  // namespace lumitune

namespace lumitune {

// Brings up the sound system for device output ahead of the first song, so that a failure is known at
// start-up; false with SDL's reason otherwise (the device output still falls back to the dummy driver).
[[nodiscard]] bool ActivateAudioOutput(std::string* error);

}  // namespace lumitune
