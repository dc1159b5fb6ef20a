/*
 * Passes logind's suspend signal on to a handler as a SleepPhase. Nothing arrives until Start has
 * subscribed on the bus given at construction; from then on the event loop calls OnPrepareForSleep
 * for each signal.
 */
#include "platform/SleepWatcher.h"

#include <QDBusError>

#include "base/Log.h"

namespace lumitune {

SleepWatcher::SleepWatcher(QDBusConnection systemBus, Handler handler, QObject* parent)
    : QObject(parent), bus_(std::move(systemBus)), handler_(std::move(handler)) {}

std::unique_ptr<SleepWatcher> SleepWatcher::ForDesktop(Handler handler, QObject* parent) {
  return std::make_unique<SleepWatcher>(QDBusConnection::systemBus(), std::move(handler), parent);
}

bool SleepWatcher::Start() {
  // Keeps a repeated call from subscribing twice. After a failure started_ stays false, so a later
  // call tries again.
  if (started_) return true;
  if (!bus_.isConnected()) {
    const QString why = bus_.lastError().message();
    Log(LogLevel::Warning, "power",
        "not told of suspends: no system bus" + (why.isEmpty() ? std::string() : ": " + why.toStdString()));
    return false;
  }
  // Naming logind's service makes QtDBus deliver only what its current owner sends.
  started_ = bus_.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                          SLOT(OnPrepareForSleep(bool)));
  if (!started_) Log(LogLevel::Warning, "power", "not told of suspends: " + bus_.lastError().message().toStdString());
  return started_;
}

// logind sends true just before the suspend and false after the resume. An empty handler is
// allowed and ignores both.
void SleepWatcher::OnPrepareForSleep(bool start) {
  if (handler_) handler_(start ? SleepPhase::GoingDown : SleepPhase::WakingUp);
}

}  // namespace lumitune
