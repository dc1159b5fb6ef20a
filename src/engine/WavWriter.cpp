/*
 * Writes samples behind a provisional header, then on closing rewinds and writes the header again
 * with the byte count gathered meanwhile. A short sample write only sets a flag. Closing reads
 * that flag and deletes the side file instead of renaming it.
 */
#include "engine/WavWriter.h"

#include "base/Log.h"

namespace lumitune {

bool WavWriter::Open(const std::string& path, int sampleRate, int channels, std::string* error) {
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

void WavWriter::Write(const std::int16_t* samples, std::size_t frames) {
  if (!file_) return;
  // One frame holds a sample per channel: 480 stereo frames are 960 samples, or 1920 bytes.
  const std::size_t n = frames * std::size_t(channels_);
  if (std::fwrite(samples, 2, n, file_) != n) failed_ = true;
  dataBytes_ += n * 2;
}

void WavWriter::Close() {
  if (!file_) return;
  // The header takes 44 bytes both times, so the samples behind it stay intact.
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


void WavWriter::Put32(std::uint32_t v) {
  std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, file_);
}
void WavWriter::Put16(std::uint16_t v) {
  std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
  std::fwrite(b, 1, 2, file_);
}
void WavWriter::WriteHeader() {
  // Capped so that 36 + data, the RIFF size, still fits 32 bits instead of wrapping.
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

}  // namespace lumitune
