// A stand-in for the two services the player asks to keep the machine awake, for tests on private
// buses: the desktop portal's Inhibit interface and logind's Manager (Inhibit and PrepareForSleep). It
// records every call and release as a line, and a test reads the lines and makes logind signal through
// a control object, org.lumitune.Standin at /org/lumitune/Standin, on each bus it serves.
//
//   lumitune-desktop-standin [--portal-bus=ADDRESS [--portal=answer|refuse|silent]]
//                            [--logind-bus=ADDRESS [--logind=answer|refuse]]
//
// It prints "ready" once its names are taken, and runs until it is terminated.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindInterface[] = "org.freedesktop.login1.Manager";
constexpr char kControlPath[] = "/org/lumitune/Standin";

// Shared by the portal, logind and every Control. All of them live in the main thread and run from
// its event loop, so no lock is needed. The list is never cleared, so a test sees everything since
// the start.
QStringList records;  // what happened, in order, on both buses
// Raised and lowered by the constructors and destructors of PortalRequest and LogindLock, so it
// follows the lifetime of those objects and not the records. After a release is recorded, the
// count drops once the event loop carries out the deferred delete.
int held = 0;         // inhibitions taken and not yet released

QString Quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// One inhibition of the portal: the Request object whose Close ends it.
class PortalRequest : public QObject {
  Q_OBJECT
 public:
  // Only counts the inhibition; Portal::Inhibit puts the object on the bus, and the destructor
  // takes it off again.
  PortalRequest(QDBusConnection bus, QString path) : bus_(bus), path_(std::move(path)) { ++held; }
  ~PortalRequest() override {
    bus_.unregisterObject(path_);
    --held;
  }
  const QString& Path() const { return path_; }

 public Q_SLOTS:
  Q_SCRIPTABLE void Close() {
    records << QStringLiteral("portal Close ") + path_;
    // Deletion has to wait for the event loop, because this slot is still running on the object
    // and the D-Bus call is still being answered.
    deleteLater();
  }

 private:
  QDBusConnection bus_;
  QString path_;
};

// Answers Inhibit according to its mode; anything other than "refuse" or "silent" counts as
// "answer". QDBusContext supplies the caller's message and the error reply, and these are valid
// only while a call from the bus is being handled.
class Portal : public QObject, protected QDBusContext {
  Q_OBJECT
 public:
  Portal(QDBusConnection bus, QString mode) : bus_(bus), mode_(std::move(mode)), watcher_(this) {
    watcher_.setConnection(bus_);
    watcher_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    // The real portal ends a caller's inhibitions when the caller leaves the bus.
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& caller) {
      // Finds the requests because Inhibit makes each one a child of this object. findChildren
      // returns a list of its own, so deleting a request inside the loop does not disturb it.
      for (PortalRequest* request : findChildren<PortalRequest*>()) {
        if (request->property("caller").toString() != caller) continue;
        records << QStringLiteral("portal caller gone ") + request->Path();
        delete request;
      }
    });
  }

 public Q_SLOTS:
  Q_SCRIPTABLE QDBusObjectPath Inhibit(const QString& window, uint flags, const QVariantMap& options) {
    // Built before the mode is looked at, so a refused or unanswered call is recorded with the
    // same details as a granted one. A missing reason appears as an empty pair of quotes.
    const QString call = QStringLiteral("portal Inhibit window=%1 flags=%2 reason=%3")
                             .arg(Quoted(window))
                             .arg(flags)
                             .arg(Quoted(options.value(QStringLiteral("reason")).toString()));
    if (mode_ == QLatin1String("refuse")) {
      records << call + QStringLiteral(" -> refused");
      sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("no Inhibit here"));
      // sendErrorReply has already answered the call, so Qt does not send this empty value.
      return {};
    }
    if (mode_ == QLatin1String("silent")) {
      records << call + QStringLiteral(" -> no answer");
      setDelayedReply(true);  // and never answered
      return {};
    }
    // The real portal's form: the caller's unique name without ':' and with '_' for '.'.
    QString sender = message().service().mid(1);
    // For example ":1.42" becomes "1_42", and the first request gets a path ending in
    // "/request/1_42/t1". The counter runs across all callers, so no path is used twice.
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("%1/request/%2/t%3").arg(QLatin1String(kPortalPath), sender).arg(++count_);
    auto* request = new PortalRequest(bus_, path);
    request->setParent(this);
    // Kept so that the watcher's handler can tell whose request this is when a name leaves the
    // bus.
    request->setProperty("caller", message().service());
    // Registered before the path is returned, so the caller can call Close as soon as it has the
    // answer. Only slots marked Q_SCRIPTABLE are exported, which keeps QObject's own deleteLater
    // off the bus.
    bus_.registerObject(path, QStringLiteral("org.freedesktop.portal.Request"), request,
                        QDBusConnection::ExportScriptableSlots);
    watcher_.addWatchedService(message().service());
    records << call + QStringLiteral(" -> ") + path;
    return QDBusObjectPath(path);
  }

 private:
  QDBusConnection bus_;
  QString mode_;
  QDBusServiceWatcher watcher_;
  int count_ = 0;
};

// One inhibition of logind: the read end of the pipe whose write end the caller keeps; the caller's
// closing it (or exiting) shows here as the end of the file.
class LogindLock : public QObject {
  Q_OBJECT
 public:
  // Takes over readEnd and closes it in the destructor, so the creator must not close it as well.
  LogindLock(int readEnd, QString what, QObject* parent)
      : QObject(parent), fd_(readEnd), what_(std::move(what)), notifier_(readEnd, QSocketNotifier::Read) {
    ++held;
    connect(&notifier_, &QSocketNotifier::activated, this, [this] {
      char buffer[64];
      // Bytes the caller may write are thrown away; end of file counts as the release, and so does
      // a read error.
      if (::read(fd_, buffer, sizeof buffer) > 0) return;
      // A pipe at its end stays readable, so without this the notifier could fire again before the
      // deferred delete and record the release twice.
      notifier_.setEnabled(false);
      records << QStringLiteral("logind release what=") + what_;
      deleteLater();
    });
  }
  ~LogindLock() override {
    ::close(fd_);
    --held;
  }

 private:
  int fd_;
  QString what_;
  QSocketNotifier notifier_;
};

// Hands out real pipe ends as logind does, so that a lock lasts as long as the caller holds its
// descriptor. Any mode but "refuse" is answered.
class Logind : public QObject, protected QDBusContext {
  Q_OBJECT
 public:
  explicit Logind(QString mode) : mode_(std::move(mode)) {}

 public Q_SLOTS:
  Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                               const QString& mode) {
    const QString call = QStringLiteral("logind Inhibit what=%1 who=%2 why=%3 mode=%4")
                             .arg(what, who, Quoted(why), mode);
    if (mode_ == QLatin1String("refuse")) {
      records << call + QStringLiteral(" -> refused");
      sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("not allowed"));
      return {};
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("pipe"));
      return {};
    }
    // The lock belongs to this object as its child and deletes itself once the write end is
    // closed.
    new LogindLock(ends[0], what, this);
    records << call;
    // The original descriptor must be closed here. If this process kept a write end open, the pipe
    // would never reach its end and the caller's release would go unseen.
    QDBusUnixFileDescriptor writeEnd(ends[1]);  // holds a copy of its own
    ::close(ends[1]);
    return writeEnd;
  }

 private:
  QString mode_;
};

// What a test asks of the stand-in.
class Control : public QObject {
  Q_OBJECT
 public:
  // Either connection may be empty, and the matching Emit slot then returns false.
  Control(std::optional<QDBusConnection> logindBus, std::optional<QDBusConnection> impostor)
      : logindBus_(std::move(logindBus)), impostor_(std::move(impostor)) {}

 public Q_SLOTS:
  Q_SCRIPTABLE QStringList Records() { return records; }
  Q_SCRIPTABLE int Held() { return held; }
  Q_SCRIPTABLE bool EmitPrepareForSleep(bool start) { return Emit(logindBus_, start); }
  // The same signal from a connection that does not own logind's name.
  Q_SCRIPTABLE bool EmitImpostorPrepareForSleep(bool start) { return Emit(impostor_, start); }

 private:
  static bool Emit(std::optional<QDBusConnection>& bus, bool start) {
    if (!bus) return false;
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kLogindPath), QLatin1String(kLogindInterface),
                                                     QStringLiteral("PrepareForSleep"));
    signal << start;
    // True means the signal was queued for sending, not that anybody received it.
    return bus->send(signal);
  }

  std::optional<QDBusConnection> logindBus_;
  std::optional<QDBusConnection> impostor_;
};

bool Claim(QDBusConnection& bus, const char* name) {
  // If the name is already owned, this fails at once instead of waiting in the queue for it, and
  // start-up stops with an error.
  const auto reply = bus.interface()->registerService(QLatin1String(name), QDBusConnectionInterface::DontQueueService);
  return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

// Returns the exit code so that main can report and leave in one statement. The message goes to
// standard error because the test reads "ready" from standard output.
int Fail(const QString& why) {
  std::fprintf(stderr, "desktop-standin: %s\n", qPrintable(why));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString portalBus, portalMode = QStringLiteral("answer"), logindBus, logindMode = QStringLiteral("answer");
  for (const QString& arg : app.arguments().mid(1)) {
    // Takes everything after the first '=', since a bus address holds more of them:
    // "--portal-bus=unix:path=/tmp/x" gives "unix:path=/tmp/x".
    const QString value = arg.section(QLatin1Char('='), 1);
    if (arg.startsWith(QLatin1String("--portal-bus="))) portalBus = value;
    else if (arg.startsWith(QLatin1String("--portal="))) portalMode = value;
    else if (arg.startsWith(QLatin1String("--logind-bus="))) logindBus = value;
    else if (arg.startsWith(QLatin1String("--logind="))) logindMode = value;
    else return Fail(QStringLiteral("unknown argument ") + arg);
  }

  std::unique_ptr<Portal> portal;
  std::unique_ptr<Logind> logind;
  std::optional<QDBusConnection> logindConnection, impostor;
  std::vector<std::unique_ptr<Control>> controls;

  // Logind comes first because the Control on the portal's bus is given both of its connections.
  if (!logindBus.isEmpty()) {
    QDBusConnection bus = QDBusConnection::connectToBus(logindBus, QStringLiteral("logind"));
    if (!bus.isConnected()) return Fail(QStringLiteral("no bus at ") + logindBus);
    logind = std::make_unique<Logind>(logindMode);
    // The object is registered before the name is claimed, so a client that sees the name appear
    // also finds the object.
    if (!bus.registerObject(QLatin1String(kLogindPath), QLatin1String(kLogindInterface), logind.get(),
                            QDBusConnection::ExportScriptableSlots) ||
        !Claim(bus, kLogindName))
      return Fail(QStringLiteral("cannot serve logind"));
    logindConnection = bus;
    // A second connection under another name; with the same name Qt would return the existing one,
    // which owns logind's name. If it cannot connect, start-up goes on and only the impostor
    // signal is unavailable.
    QDBusConnection other = QDBusConnection::connectToBus(logindBus, QStringLiteral("impostor"));
    if (other.isConnected()) impostor = other;
  }
  if (!portalBus.isEmpty()) {
    QDBusConnection bus = QDBusConnection::connectToBus(portalBus, QStringLiteral("portal"));
    if (!bus.isConnected()) return Fail(QStringLiteral("no bus at ") + portalBus);
    portal = std::make_unique<Portal>(bus, portalMode);
    if (!bus.registerObject(QLatin1String(kPortalPath), QStringLiteral("org.freedesktop.portal.Inhibit"), portal.get(),
                            QDBusConnection::ExportScriptableSlots) ||
        !Claim(bus, kPortalName))
      return Fail(QStringLiteral("cannot serve the portal"));
    // Through this object a test connected only to the portal's bus can still make logind signal
    // on the other bus.
    controls.push_back(std::make_unique<Control>(logindConnection, impostor));
    bus.registerObject(QLatin1String(kControlPath), QStringLiteral("org.lumitune.Standin"), controls.back().get(),
                       QDBusConnection::ExportScriptableSlots);
  }
  // Each bus gets a Control of its own, but all of them report the same records and count.
  if (logindConnection) {
    controls.push_back(std::make_unique<Control>(logindConnection, impostor));
    logindConnection->registerObject(QLatin1String(kControlPath), QStringLiteral("org.lumitune.Standin"),
                                     controls.back().get(), QDBusConnection::ExportScriptableSlots);
  }
  std::printf("ready\n");
  // Standard output to a pipe is buffered and exec does not return while the program serves, so
  // without the flush the waiting test would not see the line.
  std::fflush(stdout);
  return app.exec();
}

#include "DesktopStandin.moc"
