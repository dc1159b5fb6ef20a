/*
 * Installs a sink that stores each line under the object's own mutex, and puts the previous sink
 * back on destruction; captures that overlap must therefore end in reverse order of creation.
 */
#include "base/LogCapture.h"

namespace lumitune {

LogCapture::LogCapture() {
  previous_ = SetLogSink([this](const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  });
}

LogCapture::~LogCapture() { SetLogSink(std::move(previous_)); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::Contains(const std::string& fragment) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_)
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

void LogCapture::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace lumitune
