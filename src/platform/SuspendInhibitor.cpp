/*
 * Holds at most one suspend inhibition by trying two D-Bus services in turn. A request goes to the
 * portal first; an error there passes its text on to the logind attempt, so that when both fail
 * one log line can give both causes. Took and Neither are the two ends of that chain, and both
 * clear pending_. The caller's wish lives in wanted_, what is really held in holder_. Answers
 * arrive later through the event loop, so the wish is read again then, and a hold no longer wanted
 * is given back.
 */
#include "platform/SuspendInhibitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

#include "base/Log.h"

namespace lumitune {
namespace {

constexpr char kModule[] = "power";
constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kPortalInterface[] = "org.freedesktop.portal.Inhibit";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr uint kPortalSuspend = 4;
constexpr uint kPortalIdle = 8;
constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindInterface[] = "org.freedesktop.login1.Manager";

// Gives the error's name alone, or, for a name N with a message M, the text "N (M)".
QString Why(const QDBusError& error) {
  return error.message().isEmpty() ? error.name() : error.name() + QStringLiteral(" (") + error.message() + ')';
}

}  // namespace

SuspendInhibitor::SuspendInhibitor(QDBusConnection sessionBus, QDBusConnection systemBus, Timeouts timeouts,
                                   QObject* parent)
    : QObject(parent), session_(std::move(sessionBus)), system_(std::move(systemBus)), timeouts_(timeouts) {}

std::unique_ptr<SuspendInhibitor> SuspendInhibitor::ForDesktop(QObject* parent) {
  return std::make_unique<SuspendInhibitor>(QDBusConnection::sessionBus(), QDBusConnection::systemBus(), Timeouts{}, parent);
}

SuspendInhibitor::~SuspendInhibitor() {
  wanted_ = false;
  if (holder_ == Holder::Portal) ClosePortalHandle(portalHandle_, true);
  if (logindFd_ >= 0) ::close(logindFd_);
}

void SuspendInhibitor::Inhibit(const QString& reason) {
  if (wanted_) return;
  wanted_ = true;
  reason_ = reason;
  // An answer in flight is kept when it arrives; a hold cannot be here without wanted_.
  if (!pending_ && holder_ == Holder::None) AskPortal();
}

// While a request is in flight holder_ is still None, so this only clears wanted_ and returns;
// Took sees that and gives the new hold back.
void SuspendInhibitor::Release() {
  wanted_ = false;
  switch (holder_) {
    case Holder::None:
      return;
    case Holder::Portal:
      ClosePortalHandle(portalHandle_, false);
      portalHandle_.clear();
      break;
    case Holder::Logind:
      ::close(logindFd_);
      logindFd_ = -1;
      break;
  }
  holder_ = Holder::None;
}

void SuspendInhibitor::AskPortal() {
  // Set before the bus check, because a missing session bus goes straight on to AskLogind within
  // this call; Took or Neither clears the flag at the end of either path.
  pending_ = true;
  if (!session_.isConnected()) {
    AskLogind(QStringLiteral("no session bus"));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kPortalService), QLatin1String(kPortalPath),
                                                     QLatin1String(kPortalInterface), QStringLiteral("Inhibit"));
  // The flags are 4 | 8 = 12, and as both constants are uint they are marshalled as the unsigned
  // argument in the portal's signature.
  call << QString() << (kPortalSuspend | kPortalIdle) << QVariantMap{{QStringLiteral("reason"), reason_}};
  // As a child of this object the watcher dies with it, so the callback cannot run on a destroyed
  // inhibitor.
  auto* watcher = new QDBusPendingCallWatcher(session_.asyncCall(call, timeouts_.portalMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *done;
    if (reply.isError()) {
      AskLogind(Why(reply.error()));
      return;
    }
    Took(Holder::Portal, reply.value().path(), -1);
  });
}

void SuspendInhibitor::AskLogind(const QString& portalWhy) {
  if (!system_.isConnected()) {
    Neither(portalWhy, QStringLiteral("no system bus"));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kLogindService), QLatin1String(kLogindPath),
                                                     QLatin1String(kLogindInterface), QStringLiteral("Inhibit"));
  // A colon joins the two things to inhibit. "block" holds them off for as long as the lock is
  // open, where logind's "delay" mode would only postpone sleep for a short time.
  call << QStringLiteral("sleep:idle") << QStringLiteral("Lumitune") << reason_ << QStringLiteral("block");
  auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(call, timeouts_.logindMs), this);
  // portalWhy is captured by value, since the caller's string may be gone by the time logind
  // answers.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, portalWhy](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
    if (reply.isError()) {
      Neither(portalWhy, Why(reply.error()));
      return;
    }
    // Our own copy: the reply's goes with the watcher.
    const int fd = reply.value().isValid() ? ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
      Neither(portalWhy, QStringLiteral("no lock in logind's answer"));
      return;
    }
    Took(Holder::Logind, QString(), fd);
  });
}

// Ends a request that succeeded and takes over logindFd, which is either stored or closed here. A
// portal hold comes with -1, a logind hold with an empty handle. Clearing absenceLogged_ lets a
// later failure be logged again.
void SuspendInhibitor::Took(Holder holder, const QString& portalHandle, int logindFd) {
  pending_ = false;
  absenceLogged_ = false;
  if (!wanted_) {
    // Paused or stopped while the request was on its way.
    if (holder == Holder::Portal) ClosePortalHandle(portalHandle, false);
    if (logindFd >= 0) ::close(logindFd);
    return;
  }
  holder_ = holder;
  portalHandle_ = portalHandle;
  logindFd_ = logindFd;
  // Pausing and playing again through the same service logs once; a change of service, or a
  // success after Neither has reset lastLogged_, logs again.
  if (holder != lastLogged_) {
    lastLogged_ = holder;
    Log(LogLevel::Info, kModule,
        holder == Holder::Portal ? "suspend held off through the desktop portal while playing"
                                 : "suspend held off through logind while playing");
  }
}

// Leaves wanted_ as it is, so a repeated Inhibit returns early until Release clears it. Further
// failures stay silent until Took has run once.
void SuspendInhibitor::Neither(const QString& portalWhy, const QString& logindWhy) {
  pending_ = false;
  if (absenceLogged_) return;
  absenceLogged_ = true;
  lastLogged_ = Holder::None;
  Log(LogLevel::Warning, kModule,
      ("cannot hold off suspend while playing: portal: " + portalWhy + "; logind: " + logindWhy).toStdString());
}

// With wait set, the call blocks the thread for up to closeAtQuitMs, because no event loop can be
// counted on to deliver the answer at quit. Otherwise a watcher picks up the answer, and only an
// error is reported.
void SuspendInhibitor::ClosePortalHandle(const QString& handle, bool wait) {
  const QDBusMessage close = QDBusMessage::createMethodCall(QLatin1String(kPortalService), handle,
                                                            QLatin1String(kRequestInterface), QStringLiteral("Close"));
  if (wait) {
    const QDBusMessage reply = session_.call(close, QDBus::Block, timeouts_.closeAtQuitMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
      Log(LogLevel::Warning, kModule, ("portal did not close its inhibition: " + reply.errorMessage()).toStdString());
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(session_.asyncCall(close, timeouts_.portalMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    if (done->isError())
      Log(LogLevel::Warning, kModule, ("portal did not close its inhibition: " + Why(done->error())).toStdString());
  });
}

}  // namespace lumitune
