/*
 * Holds the process-wide queue pointer and a task loop around one mutex-guarded deque. Post
 * appends and wakes the loop; the Run calls take tasks in posting order and run them with the
 * mutex released, so a task may itself post or quit.
 */
#include "base/MainQueue.h"

#include <atomic>

namespace lumitune {
namespace {
std::atomic<MainQueue*> g_mainQueue{nullptr};
}

MainQueue* MainQueue::Get() { return g_mainQueue.load(); }
void MainQueue::Set(MainQueue* queue) { g_mainQueue.store(queue); }

LoopMainQueue::LoopMainQueue() : mainThread_(std::this_thread::get_id()) {}

LoopMainQueue::~LoopMainQueue() {
  MainQueue* self = this;
  // Clears the global only if it still points to this queue; another one installed since then
  // stays.
  g_mainQueue.compare_exchange_strong(self, nullptr);
}

bool LoopMainQueue::IsMainThread() const { return std::this_thread::get_id() == mainThread_; }

void LoopMainQueue::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void LoopMainQueue::Run() {
  std::unique_lock lock(mutex_);
  quit_ = false;
  while (!quit_) {
    if (tasks_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

void LoopMainQueue::Quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
}

bool LoopMainQueue::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done && done()) return true;
    std::unique_lock lock(mutex_);
    if (tasks_.empty()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return done ? done() : false;
      // Waits in slices of at most 10 ms, because done() may turn true without a post to wake the
      // loop.
      wake_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(10)));
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
  }
}

void LoopMainQueue::RunPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole batch first leaves tasks posted by these tasks for a later call.
    batch.swap(tasks_);
  }
  for (auto& t : batch) t();
}

}  // namespace lumitune
