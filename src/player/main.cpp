// The lumitune program: the player window against the music service.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "base/InstanceLock.h"
#include "base/Log.h"
#include "engine/AudioOutput.h"
#include "platform/ui/PhoneWindow.h"
#include "platform/DeviceIdentifier.h"
#include "platform/Directories.h"
#include "platform/QtMainQueue.h"
#include "platform/QtUrlLoader.h"
#include "platform/Translations.h"
#include "platform/Reachability.h"
#include "platform/ui/PhoneWindow.h"
#include "platform/ui/StatusStrip.h"
#include "platform/ui/Theme.h"
#include "player/PlayerAppDelegate.h"
#include "player/StartupTrace.h"
#include "service/ServiceConfig.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  (void)!::write(gSignalPipe[1], &byte, 1);
}

// SIGTERM (a desktop session ending) and SIGINT end the program the normal way, through the
// application's quit and so its end-of-use report, rather than killing it mid-request.
void RouteTerminationSignals(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char byte;
    (void)!::read(gSignalPipe[0], &byte, 1);
    QApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

// The output every song plays through: the sound device, or for tests and benchmarks the one that
// LUMITUNE_AUDIO_OUTPUT names ("device", "null[:SPEED]", "wav:FILE").
lumitune::PlayerAppDelegate::AudioSetup ChooseAudioOutput() {
  lumitune::PlayerAppDelegate::AudioSetup setup;
  lumitune::AudioOutputConfig config;
  const char* spec = std::getenv("LUMITUNE_AUDIO_OUTPUT");
  if (spec != nullptr && *spec != '\0') {
    if (!lumitune::ParseAudioOutputSpec(spec, 1.0, &config)) {
      setup.categoryError = std::string("LUMITUNE_AUDIO_OUTPUT: not an output: ") + spec;
      config = lumitune::AudioOutputConfig();
    }
  }
  lumitune::SetAudioOutputConfig(config);
  setup.deviceOutput = config.kind == lumitune::AudioOutputConfig::Kind::Device;
  return setup;
}

// LUMITUNE_SCREENSHOT=FILE[:MS] saves the window as the program draws it, MS milliseconds (3000 when not
// given) after start-up: how the README's picture is made.
void ScheduleScreenshot(QWidget* window) {
  const QString setting = qEnvironmentVariable("LUMITUNE_SCREENSHOT");
  if (setting.isEmpty()) return;
  QString path = setting;
  int delay = 3000;
  const int colon = setting.lastIndexOf(QLatin1Char(':'));
  if (colon > 0) {
    bool ok = false;
    const int ms = setting.mid(colon + 1).toInt(&ok);
    if (ok) {
      path = setting.left(colon);
      delay = ms;
    }
  }
  QTimer::singleShot(delay, window, [window, path] {
    if (!window->grab().save(path)) lumitune::Log("screenshot not saved to " + path.toStdString());
  });
}

// The window draws only with the raster engine: on Wayland, shared-memory buffers spare the EGL and
// software-GL libraries (tens of megabytes resident) that Qt would load otherwise. A user's own setting wins.
void ChooseDisplayPath() { ::setenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none", 0); }

// Another player holds the user's files: it is asked over the session bus to raise its window, as the
// desktop's controls would. True when it answered.
bool RaiseRunningPlayer(std::string* error) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.mpris.MediaPlayer2.lumitune"), QStringLiteral("/org/mpris/MediaPlayer2"),
      QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Raise"));
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  *error = reply.errorMessage().toStdString();
  if (error->empty()) *error = "no session bus";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  auto trace = lumitune::StartupTrace::FromEnvironment();
  ChooseDisplayPath();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lumitune"));
  QApplication::setApplicationDisplayName(QStringLiteral("Lumitune"));
  QApplication::setDesktopFileName(QStringLiteral("lumitune"));
  lumitune::InstallTranslations(app);
  lumitune::ui::Theme::Apply(app);
  RouteTerminationSignals(app);

  // One player per user's files: two would overwrite each other's saves.
  const QString documents = lumitune::DocumentsDirectory();
  const lumitune::InstanceLock lock(documents.toStdString());
  if (!lock.held()) {
    std::string error;
    if (RaiseRunningPlayer(&error)) {
      lumitune::Log("another player is running; its window was raised");
      return 0;
    }
    const std::string message = "lumitune: " + lock.why() + ", and its window could not be raised (" + error +
                                "); not starting a second player on the same files";
    std::fprintf(stderr, "%s\n", message.c_str());
    lumitune::Log(lumitune::LogLevel::Error, "startup", message);
    return 1;
  }

  lumitune::QtMainQueue mainQueue;
  lumitune::MainQueue::Set(&mainQueue);

  lumitune::QtUrlLoader loader;
  lumitune::PlayerEnvironment environment;
  environment.loader = &loader;
  environment.config = lumitune::ServiceConfig::FromSettings();
  environment.documentsDirectory = documents.toStdString();
  environment.deviceId = lumitune::DeviceIdentifier(documents).toStdString();
  // LUMITUNE_SYSFS_NET_ROOT stands in for /sys/class/net, so a test can make a link look cellular.
  const QString netRoot = qEnvironmentVariableIsEmpty("LUMITUNE_SYSFS_NET_ROOT")
                              ? QStringLiteral("/sys/class/net")
                              : qEnvironmentVariable("LUMITUNE_SYSFS_NET_ROOT");
  environment.networkStatus = [netRoot](const std::string& host) {
    return static_cast<int>(lumitune::Reachability(QString::fromStdString(host), netRoot).CurrentStatus());
  };
  environment.exitProcess = [](int status) { std::_Exit(status); };

  int result = 0;
  {
    lumitune::PlayerAppDelegate delegate(std::move(environment), ChooseAudioOutput());
    QObject::connect(&loader, &lumitune::QtUrlLoader::networkActivityChanged, delegate.statusStrip(),
                     &lumitune::ui::StatusStrip::SetNetworkActivity);
    QObject::connect(&app, &QApplication::aboutToQuit, &delegate, &lumitune::PlayerAppDelegate::applicationWillTerminate);
    if (trace) trace->WatchWindow(delegate.window());
    delegate.applicationDidFinishLaunching();
    ScheduleScreenshot(delegate.window());
    if (trace) {
      trace->LaunchFinished();
      // The first song starts once the lists are in: its engine is watched from then on.
      lumitune::PlayerCore* core = &delegate.viewController()->Core();
      QObject::connect(core, &lumitune::PlayerCore::songChanged, core, [&trace, core](bool playing) {
        if (playing && trace) trace->WatchEngine(core->Engine());
      });
    }
    result = QApplication::exec();
    // Before the controller: the trace may still hold the first song's engine.
    trace.reset();
  }
  lumitune::MainQueue::Set(nullptr);
  return result;
}
