#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace lumitune {

// The platform log: one ready line per call. Lines go to stderr with a timestamp unless a sink is set.
// Control bytes in a line (a newline inside an address from outside, a terminal escape) are written as
// \xNN, to the sink as to stderr, so that no text can start a forged line.
void Log(std::string_view line);

enum class LogLevel { Info, Warning, Error };

// A line of one module, written "module: text" (to the sink as to stderr); on stderr a warning or an
// error also says so before it.
void Log(LogLevel level, std::string_view module, std::string_view text);

// printf-style formatting for log lines and addresses.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

using LogSink = std::function<void(const std::string& line)>;

// Replaces the sink (empty restores stderr); returns the previous one. Thread-safe.
LogSink SetLogSink(LogSink sink);

}  // namespace lumitune
