#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace lumitune {

// The platform log: one ready line per call. Lines go to stderr with a timestamp unless a sink is set.
void Log(std::string_view line);

// printf-style formatting for log lines and addresses.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

using LogSink = std::function<void(const std::string& line)>;

// Replaces the sink (empty restores stderr); returns the previous one. Thread-safe.
LogSink SetLogSink(LogSink sink);

}  // namespace lumitune
