#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>

namespace lumitune {

// How long each service has to answer before it counts as absent, and how long the portal's Close is
// waited for when the inhibitor goes at quit.
struct SuspendInhibitorTimeouts {
  int portalMs = 5000;
  int logindMs = 5000;
  int closeAtQuitMs = 1000;
};

// Keeps the machine from suspending, on demand or when idle, while the player plays: through the
// desktop portal's Inhibit on the session bus, or, where no portal answers, through logind on the
// system bus, whose lock is a file descriptor kept until the release. The screen may still blank and
// lock. Where neither answers, one log line, and the player plays on without it.
// Main thread only. Every bus call is asynchronous: neither Inhibit nor Release waits for an answer.
class SuspendInhibitor : public QObject {
  Q_OBJECT

 public:
  enum class Holder { None, Portal, Logind };
  static constexpr char kDefaultReason[] = "Playing music";

  using Timeouts = SuspendInhibitorTimeouts;

  // Either connection may be unconnected (no session bus, no system bus).
  SuspendInhibitor(QDBusConnection sessionBus, QDBusConnection systemBus, Timeouts timeouts = {},
                   QObject* parent = nullptr);
  // On the desktop's session bus and the system bus (DBUS_SYSTEM_BUS_ADDRESS, as always, says where).
  static std::unique_ptr<SuspendInhibitor> ForDesktop(QObject* parent = nullptr);
  // Releases what it holds. The portal's Close is waited for (closeAtQuitMs at most), as this runs at
  // quit and a release still unsent would otherwise go with the process.
  ~SuspendInhibitor() override;

  // Takes the inhibition unless it is taken or being taken: idempotent, so the player may call it on
  // every change to playing. After both services failed, only a new Inhibit after a Release asks again.
  void Inhibit(const QString& reason = QString::fromLatin1(kDefaultReason));
  // Gives it back at once, or as soon as an answer still in flight arrives. Idempotent.
  void Release();

  Holder CurrentHolder() const { return holder_; }
  bool IsPending() const { return pending_; }

 private:
  void AskPortal();
  void AskLogind(const QString& portalWhy);
  void Took(Holder holder, const QString& portalHandle, int logindFd);
  void Neither(const QString& portalWhy, const QString& logindWhy);
  void ClosePortalHandle(const QString& handle, bool wait);

  QDBusConnection session_;
  QDBusConnection system_;
  Timeouts timeouts_;
  QString reason_ = QString::fromLatin1(kDefaultReason);
  bool wanted_ = false;   // the player asks for it: playing
  bool pending_ = false;  // a request is in flight
  Holder holder_ = Holder::None;
  QString portalHandle_;  // the Request object of the portal's inhibition
  int logindFd_ = -1;     // logind's lock: closing it releases
  bool absenceLogged_ = false;
  Holder lastLogged_ = Holder::None;
};

}  // namespace lumitune
