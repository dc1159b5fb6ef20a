/*
 * Turns each message into one escaped line and hands it to the installed sink, or to stderr with a
 * local timestamp. Both Log overloads meet in Write, which delivers under one mutex; SetLogSink
 * swaps the sink under the same mutex, so a swap waits for a line being delivered.
 */
#include "base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace lumitune {
namespace {
std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}
LogSink& Sink() {
  static LogSink sink;
  return sink;
}

// Texts from outside (an address, a title) end up in log lines: a newline or a terminal escape in one
// must not start a forged line or drive the terminal, so control bytes are written as \xNN.
std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable; a tab becomes the four
    // characters \x09.
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

void Write(const char* levelTag, std::string_view raw) {
  while (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  const std::string text = EscapeControls(raw);
  std::lock_guard lock(SinkMutex());
  // The sink runs with this non-recursive mutex held, so it must not call Log or SetLogSink
  // itself.
  if (Sink()) {
    Sink()(text);
    return;
  }
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s.%03ld lumitune: %s%s\n", stamp, static_cast<long>(tv.tv_usec / 1000), levelTag,
               text.c_str());
}

}  // namespace

void Log(std::string_view line) { Write("", line); }

void Log(LogLevel level, std::string_view module, std::string_view text) {
  const char* tag = level == LogLevel::Error ? "error: " : level == LogLevel::Warning ? "warning: " : "";
  std::string line(module);
  line += ": ";
  line += text;
  Write(tag, line);
}

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures, on a copy because vsnprintf uses up its va_list. An empty or
  // failed result gives an empty string.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  va_end(args);
  return out;
}

LogSink SetLogSink(LogSink sink) {
  std::lock_guard lock(SinkMutex());
  LogSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

}  // namespace lumitune
