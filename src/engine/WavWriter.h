#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace lumitune {

// 16-bit PCM WAV of what an offline output played, written to a side file and renamed into place when
// closed. One thread uses it.
class WavWriter {
 public:
  [[nodiscard]] bool Open(const std::string& path, int sampleRate, int channels, std::string* error);
  void Write(const std::int16_t* samples, std::size_t frames);
  void Close();
  ~WavWriter() { Close(); }

 private:
  void Put32(std::uint32_t v);
  void Put16(std::uint16_t v);
  void WriteHeader();

  std::string path_, partPath_;
  std::FILE* file_ = nullptr;
  int sampleRate_ = 0, channels_ = 0;
  std::uint64_t dataBytes_ = 0;
  bool failed_ = false;
};

}  // namespace lumitune
