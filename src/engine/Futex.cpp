/*
 * Puts threads to sleep on a 32-bit atomic and wakes them through the raw Linux futex call.
 */
#include "engine/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace lumitune {

static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && std::atomic<std::uint32_t>::is_always_lock_free);

void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, double timeoutSeconds) {
  timespec timeout{};
  timespec* limit = nullptr;
  if (timeoutSeconds >= 0) {
    timeout.tv_sec = time_t(timeoutSeconds);
    // 1.25 seconds becomes tv_sec 1 and tv_nsec 250000000.
    timeout.tv_nsec = long((timeoutSeconds - double(timeout.tv_sec)) * 1e9);
    limit = &timeout;
  }
  // The call's result is dropped, so a wake, a timeout and a changed word look alike: callers must
  // recheck the word.
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, limit, nullptr, 0);
}

void FutexWakeAll(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace lumitune
