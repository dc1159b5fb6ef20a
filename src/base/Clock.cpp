/*
 * Reads the system clocks for timestamps and intervals and formats local time, keeping no state
 * between calls.
 */
#include "base/Clock.h"

#include <chrono>

namespace lumitune {

std::int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string LocalDateTime(std::time_t when) {
  std::tm local{};
  // Fills the caller's own struct, where localtime would share one static buffer between threads.
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace lumitune
