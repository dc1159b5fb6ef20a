#include "engine/AudioOutput.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "engine/Futex.h"

namespace lumitune {
namespace {

std::mutex gConfigMutex;
AudioOutputConfig gConfig;

// ---- WAV file of what an offline output played ----

// 16-bit PCM WAV, written to a side file and renamed into place when closed.
class WavWriter {
 public:
  bool Open(const std::string& path, int sampleRate, int channels, std::string* error) {
    path_ = path;
    partPath_ = path + ".part";
    file_ = std::fopen(partPath_.c_str(), "wb");
    if (!file_) {
      *error = "cannot write " + partPath_;
      return false;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    WriteHeader();
    return true;
  }

  void Write(const std::int16_t* samples, std::size_t frames) {
    if (!file_) return;
    const std::size_t n = frames * std::size_t(channels_);
    if (std::fwrite(samples, 2, n, file_) != n) failed_ = true;
    dataBytes_ += n * 2;
  }

  void Close() {
    if (!file_) return;
    std::fseek(file_, 0, SEEK_SET);
    WriteHeader();
    const bool ok = std::fflush(file_) == 0 && !failed_;
    std::fclose(file_);
    file_ = nullptr;
    if (!ok || std::rename(partPath_.c_str(), path_.c_str()) != 0) {
      Log(LogLevel::Error, "audio", "could not write " + path_);
      std::remove(partPath_.c_str());
    }
  }

  ~WavWriter() { Close(); }

 private:
  void Put32(std::uint32_t v) {
    std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, file_);
  }
  void Put16(std::uint16_t v) {
    std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, file_);
  }
  void WriteHeader() {
    const std::uint32_t data = dataBytes_ > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : std::uint32_t(dataBytes_);
    std::fwrite("RIFF", 1, 4, file_);
    Put32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, file_);
    Put32(16);
    Put16(1);
    Put16(std::uint16_t(channels_));
    Put32(std::uint32_t(sampleRate_));
    Put32(std::uint32_t(sampleRate_ * channels_ * 2));
    Put16(std::uint16_t(channels_ * 2));
    Put16(16);
    std::fwrite("data", 1, 4, file_);
    Put32(data);
  }

  std::string path_, partPath_;
  std::FILE* file_ = nullptr;
  int sampleRate_ = 0, channels_ = 0;
  std::uint64_t dataBytes_ = 0;
  bool failed_ = false;
};

// ---- offline output: our own thread, paced or unpaced ----

class OfflineOutput final : public AudioOutput {
 public:
  OfflineOutput(double speed, int sampleRate, int channels, AudioRenderSource* source)
      : speed_(speed), sampleRate_(sampleRate), channels_(channels), source_(source),
        chunk_(std::size_t(kChunkFrames) * std::size_t(channels)) {}
  // Without a WAV file the audio is only counted, not copied anywhere.

  bool Open(const std::string& wavPath, std::string* error) {
    if (!wavPath.empty()) {
      if (!wav_.Open(wavPath, sampleRate_, channels_, error)) return false;
      writeWav_ = true;
    }
    // Unpaced, the output needs no thread of its own: it plays whenever it is woken, on the waker's thread.
    if (speed_ > 0) thread_ = std::thread([this] { Run(); });
    return true;
  }

  ~OfflineOutput() override {
    quit_.store(true);
    signal_.fetch_add(1);
    FutexWakeAll(signal_);
    if (thread_.joinable()) thread_.join();
    wav_.Close();
  }

  void Wake() override {
    if (speed_ <= 0) {
      Pump();
      return;
    }
    signal_.fetch_add(1);
    if (waiting_.load()) FutexWakeAll(signal_);
  }

 private:
  static constexpr std::uint32_t kChunkFrames = 4096;

  void Pump() {
    for (;;) {
      const std::uint32_t frames = source_->Render(writeWav_ ? chunk_.data() : nullptr, kChunkFrames);
      if (frames == 0) return;
      if (writeWav_) wav_.Write(chunk_.data(), frames);
    }
  }

  void Run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    while (!quit_.load()) {
      const std::uint32_t seen = signal_.load();
      const std::uint32_t frames = source_->Render(writeWav_ ? chunk_.data() : nullptr, kChunkFrames);
      if (frames == 0) {
        waiting_.store(true);
        if (!quit_.load() && signal_.load() == seen) FutexWait(signal_, seen);
        waiting_.store(false);
        next = Clock::now();  // a stall is not made up for by playing faster afterwards
        continue;
      }
      if (writeWav_) wav_.Write(chunk_.data(), frames);
      if (speed_ > 0) {
        next += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(frames) / (double(sampleRate_) * speed_)));
        std::this_thread::sleep_until(next);
      }
    }
  }

  const double speed_;
  const int sampleRate_, channels_;
  AudioRenderSource* const source_;
  std::vector<std::int16_t> chunk_;
  WavWriter wav_;
  bool writeWav_ = false;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<std::uint32_t> signal_{0};
};

// ---- SDL2 device ----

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

void SetAudioOutputConfig(const AudioOutputConfig& config) {
  std::lock_guard lock(gConfigMutex);
  gConfig = config;
}

AudioOutputConfig GetAudioOutputConfig() {
  std::lock_guard lock(gConfigMutex);
  return gConfig;
}

bool ParseAudioOutputSpec(const std::string& spec, double speed, AudioOutputConfig* out) {
  auto validSpeed = [](double s) { return std::isfinite(s) && s >= 0; };
  AudioOutputConfig config;
  if (spec == "device") {
    config.kind = AudioOutputConfig::Kind::Device;
  } else if (spec == "null" || spec.rfind("null:", 0) == 0) {
    config.kind = AudioOutputConfig::Kind::Offline;
    config.speed = speed;
    if (spec.size() > 5) {
      char* end = nullptr;
      config.speed = std::strtod(spec.c_str() + 5, &end);
      if (end == spec.c_str() + 5 || *end != '\0') return false;
    }
  } else if (spec.rfind("wav:", 0) == 0 && spec.size() > 4) {
    config.kind = AudioOutputConfig::Kind::Offline;
    config.speed = speed;
    config.wavPath = spec.substr(4);
  } else {
    return false;
  }
  if (config.kind == AudioOutputConfig::Kind::Offline && !validSpeed(config.speed)) return false;
  if (out) *out = config;
  return true;
}

std::unique_ptr<AudioOutput> AudioOutput::Open(const AudioOutputConfig& config, int sampleRate, int channels,
                                               AudioRenderSource* source, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (sampleRate <= 0 || channels < 1 || channels > 2 || !source) {
    *error = "unsupported output format";
    return nullptr;
  }
  if (config.kind == AudioOutputConfig::Kind::Offline) {
    auto output = std::make_unique<OfflineOutput>(config.speed, sampleRate, channels, source);
    if (!output->Open(config.wavPath, error)) return nullptr;
    return output;
  }
  auto output = std::make_unique<DeviceOutput>(source);
  if (!output->Open(sampleRate, channels, error)) return nullptr;
  return output;
}

}  // namespace lumitune

namespace lumitune {

bool ActivateAudioOutput(std::string* error) {
  std::lock_guard lock(gSdlMutex);
  if (gSdlAudioUp) return true;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  gSdlAudioUp = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!gSdlAudioUp && error != nullptr) *error = SDL_GetError();
  return gSdlAudioUp;
}

}  // namespace lumitune
