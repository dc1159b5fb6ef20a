/*
 * Pulls audio from a render source without a sound device, either as fast as it comes or paced
 * against a steady clock, and hands it to a WAV writer when a path was given. With a positive
 * speed a thread renders chunk by chunk and sleeps when the source runs dry; otherwise each
 * wake-up drains the source on the calling thread. The waker and the thread share a counter, which
 * tells the thread of a wake-up that came while it was rendering.
 */
#include "engine/OfflineOutput.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/Futex.h"
#include "engine/WavWriter.h"

namespace lumitune {
namespace {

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
    // quit_ is set before the counter moves, so a thread woken by it sees the request. The WAV
    // file is closed only after the join, because the thread writes to it.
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
      // Read before Render: a Wake that arrives after Render found nothing changes signal_, so the
      // comparison below fails and the thread renders again instead of sleeping.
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
        // At 44100 Hz and speed 2, a full chunk advances the deadline by 4096 / 88200, about 0.046
        // s. Adding to the previous deadline keeps small oversleeps from accumulating.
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

}  // namespace

std::unique_ptr<AudioOutput> OpenOfflineOutput(double speed, const std::string& wavPath, int sampleRate,
                                               int channels, AudioRenderSource* source, std::string* error) {
  auto output = std::make_unique<OfflineOutput>(speed, sampleRate, channels, source);
  if (!output->Open(wavPath, error)) return nullptr;
  return output;
}

}  // namespace lumitune
