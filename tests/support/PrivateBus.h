#pragma once
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

// Private D-Bus buses for tests, and the stand-in portal and logind (lumitune-desktop-standin) on them.
namespace lumitune::test {

// A bus daemon of the test's own, with no service directories, so that nothing real can be started
// on it. Lives as long as the object.
class PrivateBus {
 public:
  PrivateBus() = default;
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }

  // Starts the daemon with its configuration in `dir`; false with the reason in *error.
  bool Start(const std::filesystem::path& dir, std::string* error) {
    const QString config = QString::fromStdString((dir / "bus.conf").string());
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return Failed(error, "cannot write " + config.toStdString());
    file.write(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:tmpdir=/tmp</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n");
    file.close();
    // Its complaints (it cannot raise its file limit in a container) only matter when it fails.
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--nofork"), QStringLiteral("--print-address"), QStringLiteral("--config-file=") + config});
    if (!daemon_.waitForStarted(10000)) return Failed(error, "dbus-daemon does not start");
    while (!daemon_.canReadLine())
      if (!daemon_.waitForReadyRead(10000)) return Failed(error, "dbus-daemon gives no address");
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    return !address_.isEmpty() || Failed(error, "dbus-daemon gives an empty address");
  }

  const QString& Address() const { return address_; }

  // A connection of its own to this bus; `name` must be unique in the process.
  QDBusConnection Connect(const QString& name) const { return QDBusConnection::connectToBus(address_, name); }

 private:
  bool Failed(std::string* error, const std::string& why) {
    if (error) *error = why + ": " + daemon_.readAllStandardError().toStdString();
    return false;
  }

  QProcess daemon_;
  QString address_;
};

// The stand-in portal and/or logind, each on a bus of the test's, and what it recorded.
class DesktopStandin {
 public:
  struct Options {
    const PrivateBus* portalBus = nullptr;  // no portal when null
    QString portalMode = QStringLiteral("answer");  // answer, refuse, silent
    const PrivateBus* logindBus = nullptr;  // no logind when null
    QString logindMode = QStringLiteral("answer");  // answer, refuse
  };

  DesktopStandin() = default;
  DesktopStandin(const DesktopStandin&) = delete;
  DesktopStandin& operator=(const DesktopStandin&) = delete;
  ~DesktopStandin() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    process_.waitForFinished(5000);
  }

  bool Start(const Options& options, std::string* error) {
    QStringList args;
    if (options.portalBus) args << QStringLiteral("--portal-bus=") + options.portalBus->Address()
                                << QStringLiteral("--portal=") + options.portalMode;
    if (options.logindBus) args << QStringLiteral("--logind-bus=") + options.logindBus->Address()
                                << QStringLiteral("--logind=") + options.logindMode;
    const PrivateBus* controlBus = options.portalBus ? options.portalBus : options.logindBus;
    if (!controlBus) {
      if (error) *error = "a stand-in needs a portal or a logind";
      return false;
    }
    controlDestination_ = options.portalBus ? QStringLiteral("org.freedesktop.portal.Desktop")
                                            : QStringLiteral("org.freedesktop.login1");
    logindDestination_ = options.logindBus ? QStringLiteral("org.freedesktop.login1") : QString();
    control_ = controlBus->Connect(QStringLiteral("standin-control-%1").arg(++connections_));
    if (options.logindBus) logindControl_ = options.logindBus->Connect(QStringLiteral("standin-logind-%1").arg(++connections_));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(LUMITUNE_DESKTOP_STANDIN), args);
    if (!process_.waitForStarted(10000)) {
      if (error) *error = "the stand-in does not start";
      return false;
    }
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(10000)) {
        if (error) *error = "the stand-in is not ready";
        return false;
      }
    }
    if (process_.readLine().trimmed() != "ready") {
      if (error) *error = "the stand-in failed";
      return false;
    }
    return true;
  }

  // Every call and release it saw, in order.
  QStringList Records() {
    const QDBusReply<QStringList> reply = Call(control_, controlDestination_, QStringLiteral("Records"));
    return reply.isValid() ? reply.value() : QStringList{QStringLiteral("(no answer: ") + reply.error().message() + ")"};
  }
  // Inhibitions taken and not released, portal and logind together; -1 without an answer.
  int Held() {
    const QDBusReply<int> reply = Call(control_, controlDestination_, QStringLiteral("Held"));
    return reply.isValid() ? reply.value() : -1;
  }
  bool EmitPrepareForSleep(bool start, bool impostor = false) {
    const QDBusReply<bool> reply =
        Call(logindControl_, logindDestination_,
             impostor ? QStringLiteral("EmitImpostorPrepareForSleep") : QStringLiteral("EmitPrepareForSleep"), start);
    return reply.isValid() && reply.value();
  }

 private:
  template <typename... Args>
  static QDBusMessage Call(QDBusConnection& bus, const QString& destination, const QString& method, Args... args) {
    QDBusMessage call = QDBusMessage::createMethodCall(destination, QStringLiteral("/org/lumitune/Standin"),
                                                       QStringLiteral("org.lumitune.Standin"), method);
    ((call << args), ...);
    return bus.call(call, QDBus::Block, 10000);
  }

  static inline int connections_ = 0;
  QProcess process_;
  QDBusConnection control_{QString()};
  QDBusConnection logindControl_{QString()};
  QString controlDestination_;
  QString logindDestination_;
};

}  // namespace lumitune::test
