#include "platform/QtMainQueue.h"

#include <QThread>

namespace lumitune {

QtMainQueue::QtMainQueue() = default;

QtMainQueue::~QtMainQueue() {
  if (MainQueue::Get() == this) MainQueue::Set(nullptr);
}

bool QtMainQueue::IsMainThread() const { return QThread::currentThread() == context_.thread(); }

void QtMainQueue::Post(std::function<void()> task) {
  // Queued even on the main thread: a task never runs inside Post. Events for a deleted context are
  // dropped by Qt, so a task posted late does not run.
  QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

}  // namespace lumitune
