#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace lumitune {

// Wall-clock seconds since 1970-01-01 UTC.
std::int64_t UnixSeconds();
// Monotonic seconds since an arbitrary start, for intervals.
double MonotonicSeconds();
// Local date and time as "yyyy-MM-dd HH:mm:ss".
std::string LocalDateTime(std::time_t when);

}  // namespace lumitune
