#pragma once
#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>

namespace lumitune {

enum class SleepPhase { GoingDown, WakingUp };

// Tells the player when the machine suspends and when it is back, from logind's PrepareForSleep on the
// system bus. Only logind's own signal counts: the same signal sent by any other connection is ignored.
// Main thread only; the handler runs on the main thread and may outlive nothing it captures.
class SleepWatcher : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(SleepPhase)>;

  SleepWatcher(QDBusConnection systemBus, Handler handler, QObject* parent = nullptr);
  // On the system bus (DBUS_SYSTEM_BUS_ADDRESS, as always, says where).
  static std::unique_ptr<SleepWatcher> ForDesktop(Handler handler, QObject* parent = nullptr);

  // Subscribes to the signal. Without a system bus, writes one log line and returns false: the player
  // then simply hears nothing of a suspend. A logind that comes later on a bus is heard.
  [[nodiscard]] bool Start();

 private Q_SLOTS:
  void OnPrepareForSleep(bool start);

 private:
  QDBusConnection bus_;
  Handler handler_;
  bool started_ = false;
};

}  // namespace lumitune
