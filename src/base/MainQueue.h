#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumitune {

// What the program needs of its main thread: knowing whether it runs there, and posting work to it.
class MainQueue {
 public:
  virtual ~MainQueue() = default;
  virtual bool IsMainThread() const = 0;
  // Queues the task to run on the main thread later; never runs it inside the call.
  virtual void Post(std::function<void()> task) = 0;

  // The process-wide queue; hosts install theirs at start. Without one, Get() answers nullptr.
  static MainQueue* Get();
  static void Set(MainQueue* queue);
};

// A plain loop for hosts without Qt (command-line tools, engine tests): the thread that
// constructs it is the main thread, and it runs posted tasks while one of the Run calls runs.
class LoopMainQueue : public MainQueue {
 public:
  LoopMainQueue();
  ~LoopMainQueue() override;

  bool IsMainThread() const override;
  void Post(std::function<void()> task) override;

  // Runs tasks until Quit() is called.
  void Run();
  void Quit();
  // Runs tasks for at most the given time; returns early when done() turns true (checked after each task
  // and at least every 10 ms).
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Runs the tasks already posted, without waiting.
  void RunPending();

 private:
  std::thread::id mainThread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
};

}  // namespace lumitune
