#include "engine/DeviceOutput.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/Log.h"

namespace lumitune {
namespace {

std::mutex gSdlMutex;
bool gSdlAudioUp = false;
bool gOnDummyDriver = false;

// An open SDL device. Its callback pulls from whichever source is attached; detached, it plays silence.
struct SdlDevice {
  SDL_AudioDeviceID id = 0;
  int rate = 0, channels = 0;
  std::atomic<AudioRenderSource*> source{nullptr};

  static void Callback(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<SdlDevice*>(userdata);
    const std::uint32_t frameBytes = std::uint32_t(self->channels) * 2;
    const std::uint32_t frames = std::uint32_t(len) / frameBytes;
    AudioRenderSource* source = self->source.load(std::memory_order_acquire);
    const std::uint32_t got = source ? source->Render(reinterpret_cast<std::int16_t*>(stream), frames) : 0;
    if (got < frames) std::memset(stream + got * frameBytes, 0, std::size_t(len) - got * frameBytes);
  }
};

// The device of the last output, kept open and paused: the next song (nearly always the same format)
// starts on it at once, and ending a song never waits for the device thread to finish a long period.
SdlDevice* gIdleDevice = nullptr;  // guarded by gSdlMutex

void CloseDevice(SdlDevice* device) {
  SDL_CloseAudioDevice(device->id);  // waits for a running callback
  delete device;
}

// ALSA prints every step of a failed device search to stderr; SDL tells us the outcome, which is enough.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SwitchToDummyDriver(const std::string& why) {
  Log(LogLevel::Warning, "audio", "no sound device (" + why + "): playing silently on the dummy driver");
  if (gIdleDevice) {
    CloseDevice(gIdleDevice);
    gIdleDevice = nullptr;
  }
  if (gSdlAudioUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);  // over SDL_AUDIODRIVER too
  gSdlAudioUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  gOnDummyDriver = true;
}

SdlDevice* OpenDevice(int sampleRate, int channels) {
  auto* device = new SdlDevice;
  device->rate = sampleRate;
  device->channels = channels;
  SDL_AudioSpec want{};
  want.freq = sampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = std::uint8_t(channels);
  // A long device period: the pulling callback and the sound server wake about six times a second, which
  // is most of what real-time playback costs. Power of two, about rate/8 frames (8192 at 44.1 kHz).
  want.samples = 1024;
  while (want.samples < sampleRate / 8) want.samples *= 2;
  want.callback = &SdlDevice::Callback;
  want.userdata = device;
  SDL_AudioSpec have{};
  // No allowed changes: SDL converts our rate and channel count to whatever the device plays.
  if (gSdlAudioUp) device->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device->id == 0 && !gOnDummyDriver) {
    SwitchToDummyDriver(gSdlAudioUp ? SDL_GetError() : "no audio driver");
    if (gSdlAudioUp) device->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  if (device->id == 0) {
    delete device;
    return nullptr;
  }
  return device;
}

class DeviceOutput final : public AudioOutput {
 public:
  explicit DeviceOutput(AudioRenderSource* source) : source_(source) {}

  bool Open(int sampleRate, int channels, std::string* error) {
    std::lock_guard lock(gSdlMutex);
    if (!gSdlAudioUp) {
      snd_lib_error_set_handler(&SilentAlsaError);
      SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
      gSdlAudioUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
      if (!gSdlAudioUp) SwitchToDummyDriver(SDL_GetError());
    }
    if (gIdleDevice && gIdleDevice->rate == sampleRate && gIdleDevice->channels == channels) {
      device_ = gIdleDevice;
      gIdleDevice = nullptr;
    } else {
      // Some drivers (the dummy one) open only one device at a time: the unused one goes first.
      if (gIdleDevice) CloseDevice(gIdleDevice);
      gIdleDevice = nullptr;
      device_ = OpenDevice(sampleRate, channels);
    }
    if (!device_) {
      *error = std::string("cannot open an audio device: ") + SDL_GetError();
      return false;
    }
    device_->source.store(source_, std::memory_order_release);  // the device is paused: no callback runs
    SDL_PauseAudioDevice(device_->id, 0);
    return true;
  }

  ~DeviceOutput() override {
    if (!device_) return;
    // Pausing takes the device's lock, so a running callback has ended and no later one pulls from us.
    SDL_PauseAudioDevice(device_->id, 1);
    device_->source.store(nullptr, std::memory_order_release);
    std::lock_guard lock(gSdlMutex);
    if (gIdleDevice) CloseDevice(gIdleDevice);
    gIdleDevice = device_;
  }

  void Wake() override {}

 private:
  AudioRenderSource* const source_;
  SdlDevice* device_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenDeviceOutput(int sampleRate, int channels, AudioRenderSource* source,
                                              std::string* error) {
  auto output = std::make_unique<DeviceOutput>(source);
  if (!output->Open(sampleRate, channels, error)) return nullptr;
  return output;
}

bool ActivateDeviceOutput(std::string* error) {
  std::lock_guard lock(gSdlMutex);
  if (gSdlAudioUp) return true;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  gSdlAudioUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!gSdlAudioUp && error != nullptr) *error = SDL_GetError();
  return gSdlAudioUp;
}

}  // namespace lumitune
