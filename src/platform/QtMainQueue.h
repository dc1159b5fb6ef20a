#pragma once
#include <QObject>

#include "base/MainQueue.h"

namespace lumitune {

// MainQueue on Qt's event loop: the main thread is the thread that made the queue (make it on the GUI
// thread after the application object). Post may be called from any thread; tasks posted after the
// queue is destroyed are dropped.
class QtMainQueue : public MainQueue {
 public:
  QtMainQueue();
  ~QtMainQueue() override;  // uninstalls itself when it is the process-wide queue

  bool IsMainThread() const override;
  void Post(std::function<void()> task) override;

 private:
  QObject context_;
};

}  // namespace lumitune
