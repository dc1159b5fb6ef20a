#pragma once
#include <atomic>
#include <cstdint>

// Waiting on a 32-bit atomic without a mutex, so that the audio device callback can wake a waiting
// thread without taking any lock.
namespace lumitune {

// Sleeps while `word` holds `expected` (returns at once otherwise); may also return spuriously.
// A negative timeout waits without limit.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, double timeoutSeconds = -1);
void FutexWakeAll(std::atomic<std::uint32_t>& word);

}  // namespace lumitune
