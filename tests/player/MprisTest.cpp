// The player on a private session bus as the desktop's media controls see it: a D-Bus client of our
// own (a second bus connection, so every call goes through the bus daemon) against the controller on
// the offscreen platform, and the real lumitune program as a child process.
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QImage>
#include <QProcess>
#include <QSlider>
#include <QUrl>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <limits>

#include "PlayerTestSupport.h"
#include "base/InstanceLock.h"
#include "engine/AudioOutput.h"
#include "engine/Sonarel.h"
#include "engine/sonarel/TestHttpServer.h"
#include "platform/DisplayText.h"
#include "platform/MprisService.h"
#include "platform/ui/ImageButton.h"
#include "player/PlayerMpris.h"
#include "tools/musicgen/MusicGen.h"
#include "ui_PlayerViewController.h"

namespace lumitune::test {
namespace {

const QString kService = QString::fromLatin1(MprisService::kServiceName);
const QString kPath = QString::fromLatin1(MprisService::kObjectPath);
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// a{sv} arrives as a QDBusArgument inside its variant.
QVariantMap AsMap(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
  return value.toMap();
}

QString Title(const QVariantMap& metadata) { return metadata.value(QStringLiteral("xesam:title")).toString(); }

std::string Label(QLabel* label) { return label->text().toStdString(); }

}  // namespace

// Records the player's PropertiesChanged signals.
class ChangeRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<QVariantMap> changes;

 public slots:
  void Changed(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface == kPlayer) changes.push_back(changed);
  }
};

namespace {

class Mpris : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    // Real time: a 4-second song outlasts a row of pauses and resumes.
    AudioOutputConfig output = GetAudioOutputConfig();
    output.speed = 1;
    SetAudioOutputConfig(output);
    client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "client"));
    ASSERT_TRUE(client_->isConnected()) << client_->lastError().message().toStdString();
    ASSERT_TRUE(client_->connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), &recorder_,
                                 SLOT(Changed(QString, QVariantMap, QStringList))));
  }
  void TearDown() override {
    mpris_.reset();
    client_.reset();
    QDBusConnection::disconnectFromBus("client");
    PlayerTest::TearDown();
  }

  // The controller with its desktop controls on the session bus.
  PlayerMpris* StartWithMpris() {
    StartPlayer();
    mpris_ = std::make_unique<PlayerMpris>(player_->Core(), window_.get(), QString::fromStdString(dataDir_ + "/covers"));
    EXPECT_TRUE(mpris_->Start());
    return mpris_.get();
  }
  bool WaitPlaying() {
    return RunUntil([&] { return player_->Core().Engine() && player_->Core().Engine()->state() == SonarelState::Playing; });
  }

  // A call through the bus daemon; the event loop runs meanwhile, since the player answers on it.
  QDBusMessage Call(const QString& interface, const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(arguments);
    QDBusPendingCall call = client_->asyncCall(message, 20000);
    EXPECT_TRUE(RunUntil([&] { return call.isFinished(); }, 25)) << method.toStdString();
    return call.reply();
  }
  QVariant Get(const QString& interface, const QString& property) {
    const QDBusMessage reply = Call(kProperties, QStringLiteral("Get"), {interface, property});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << property.toStdString() << ": " << reply.errorMessage().toStdString();
    if (reply.arguments().isEmpty()) return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant();
  }
  QVariantMap Metadata() { return AsMap(Get(kPlayer, QStringLiteral("Metadata"))); }
  // Waits for a PropertiesChanged that carries this property, and gives its value.
  QVariant WaitChange(const QString& property) {
    QVariant value;
    const bool seen = RunUntil([&] {
      for (const QVariantMap& c : recorder_.changes)
        if (c.contains(property)) value = c.value(property);
      return value.isValid();
    }, 10);
    EXPECT_TRUE(seen) << "no PropertiesChanged with " << property.toStdString();
    return value;
  }
  static QString TrackId(const QVariantMap& metadata) {
    return metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
  }
  // The first announcement of a song other than lastId. The cover and the length of the song before
  // may still be on their way: they are news of that song, not of the next.
  QVariantMap WaitNewTrack(const QString& lastId) {
    QVariantMap found;
    const bool seen = RunUntil([&] {
      for (const QVariantMap& c : recorder_.changes) {
        if (!c.contains(QStringLiteral("Metadata"))) continue;
        const QVariantMap metadata = AsMap(c.value(QStringLiteral("Metadata")));
        if (TrackId(metadata) != lastId) {
          found = metadata;
          return true;
        }
      }
      return false;
    }, 10);
    EXPECT_TRUE(seen) << "no Metadata with a track other than " << lastId.toStdString();
    return found;
  }
  // Until the desktop was told this song's cover and length: after that nothing more about it is due.
  bool WaitDetailsAnnounced(const QString& id) {
    return RunUntil([&] {
      for (const QVariantMap& c : recorder_.changes) {
        if (!c.contains(QStringLiteral("Metadata"))) continue;
        const QVariantMap metadata = AsMap(c.value(QStringLiteral("Metadata")));
        if (TrackId(metadata) == id && metadata.contains(QStringLiteral("mpris:artUrl")) &&
            metadata.contains(QStringLiteral("mpris:length")))
          return true;
      }
      return false;
    }, 15);
  }
  bool ChangedSince(const QString& property) const {
    for (const QVariantMap& c : recorder_.changes)
      if (c.contains(property)) return true;
    return false;
  }

  // The lumitune program against the test's service, on the offscreen platform.
  std::unique_ptr<QProcess> StartProgram(const QProcessEnvironment& environment) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = environment;
    const QString host = QStringLiteral("127.0.0.1:%1").arg(service_->Port());
    env.insert(QStringLiteral("LUMITUNE_API_HOST"), host);
    env.insert(QStringLiteral("LUMITUNE_SITE_HOST"), host);
    env.insert(QStringLiteral("LUMITUNE_PROBE_HOST"), host);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LUMITUNE_AUDIO_OUTPUT"), QStringLiteral("null:2"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataDir_ + "/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(dataDir_ + "/cache"));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(LUMITUNE_PLAYER_PROGRAM), {});
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  }
  bool WaitFinished(QProcess& process, double seconds) {
    return RunUntil([&] { return process.state() == QProcess::NotRunning; }, seconds);
  }

  std::unique_ptr<QDBusConnection> client_;
  ChangeRecorder recorder_;
  std::unique_ptr<PlayerMpris> mpris_;
};

TEST_F(Mpris, MetadataShowsTheSongAndNextAndPreviousGoThroughTheSkipPath) {
  // At real time, so that the first song does not end by itself before the desktop's Next.
  AudioOutputConfig output;
  output.kind = AudioOutputConfig::Kind::Offline;
  output.speed = 1;
  SetAudioOutputConfig(output);
  StartWithMpris();
  ASSERT_TRUE(client_->interface()->isServiceRegistered(kService).value());
  // Held where it is for the same reason, however long a loaded machine takes from here on. The engine
  // pauses only once it plays.
  ASSERT_TRUE(WaitPlaying());
  recorder_.changes.clear();
  player_->Core().PlayPause();
  EXPECT_EQ(WaitChange(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
  QVariantMap first = Metadata();
  EXPECT_EQ(Title(first), "歌1");
  EXPECT_EQ(first.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{"歌手1"});
  const QString firstId = TrackId(first);
  EXPECT_FALSE(firstId.isEmpty());
  EXPECT_FALSE(firstId.startsWith(QStringLiteral("/org/mpris"))) << "MPRIS keeps /org/mpris for itself";

  // The cover and the length come once the controller has them.
  ASSERT_TRUE(RunUntil([&] {
    first = Metadata();
    return first.contains(QStringLiteral("mpris:artUrl")) && first.contains(QStringLiteral("mpris:length"));
  }, 15)) << "metadata: " << QStringList(first.keys()).join(' ').toStdString();
  const QUrl art(first.value(QStringLiteral("mpris:artUrl")).toString());
  ASSERT_TRUE(art.isLocalFile()) << art.toString().toStdString();
  EXPECT_TRUE(art.toLocalFile().startsWith(QString::fromStdString(dataDir_ + "/covers/")));
  EXPECT_FALSE(QImage(art.toLocalFile()).isNull());
  // A 4-second song: the engine's estimate, cut to whole seconds, in microseconds.
  const qlonglong length = first.value(QStringLiteral("mpris:length")).toLongLong();
  EXPECT_GE(length, 3000000);
  EXPECT_LE(length, 5000000);
  EXPECT_EQ(first.value(QStringLiteral("mpris:length")).metaType(), QMetaType::fromType<qlonglong>());
  EXPECT_EQ(TrackId(first), firstId) << "still the first song";

  struct Step {
    const char* method;
    QString title;
    bool guarded;  // within the start guard of the last start: the index moves, the screen does not
  };
  QString lastId = firstId;
  const Step steps[] = {Step{"Next", "歌2", false}, Step{"Previous", "歌1", false}, Step{"Next", "歌1", true}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(testing::Message() << step.method << (step.guarded ? " guarded" : ""));
    recorder_.changes.clear();
    // Past the start guard; before a step within the guard the clock stops, so the two starts are one.
    if (!step.guarded) PassStartGuard();
    if (i + 1 < std::size(steps) && steps[i + 1].guarded) FreezeClock();
    const std::size_t logs = Count("/radio.ashx", "playlog");
    const QDBusMessage reply = Call(kPlayer, QString::fromLatin1(step.method));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    if (step.guarded) {
      RunFor(0.3);
      EXPECT_FALSE(ChangedSince(QStringLiteral("Metadata")));
    } else {
      EXPECT_EQ(Title(WaitNewTrack(lastId)), step.title);
    }
    const QVariantMap now = Metadata();
    EXPECT_EQ(Title(now), step.title);
    const QString id = TrackId(now);
    EXPECT_EQ(id == lastId, step.guarded) << "a new song, a new id";
    lastId = id;
    EXPECT_TRUE(RunUntil([&] { return Count("/radio.ashx", "playlog") == logs + 1; }, 5)) << "no play log";
    EXPECT_EQ(Label(player_->ui->SongLabel), step.title.toStdString() + " - 歌手1") << "the screen and the desktop agree";
    // So that a guarded step that follows hears of no change at all.
    if (!step.guarded) {
      EXPECT_TRUE(WaitDetailsAnnounced(id)) << "the cover and the length of " << step.title.toStdString();
    }
  }
  ThawClock();
}

// A station's titles on the desktop: each one as it comes, in order, as xesam:title with the station
// as xesam:album; the station's name stands for the title before it names one and after an empty one.
TEST_F(Mpris, AStationsTitlesFollowInOrder) {
  TestHttpServer station;
  ServeFaults faults{.chunked = true, .endless = true, .icyMetaInt = 8192};
  faults.icyBlocks = {
      IcyBlock("StreamTitle='第一首 - 歌手甲';"),
      std::string(1, '\0'),
      IcyBlock("StreamTitle='Caf\xe9 del Mar';"),
      IcyBlock("StreamTitle='';"),
      IcyBlock("StreamTitle='Last One';"),
  };
  musicgen::Mp3Spec spec;
  spec.seconds = 6;
  spec.seed = 81;
  spec.infoHeader = false;
  const musicgen::Mp3File audio = musicgen::MakeMp3(spec);
  station.Serve("/stream", std::string(audio.bytes.begin(), audio.bytes.end()), faults);
  StartWithMpris();
  ASSERT_TRUE(WaitPlaying());
  recorder_.changes.clear();
  PassStartGuard();
  player_->Core().PlaySongList("<playlist><music id=\"900\" name=\"电台一\" userName=\"127.0.0.1\" addres=\"电台一\" url=\"" +
                               station.Url("/stream") + "\" type=\"st\" /></playlist>");
  std::vector<std::pair<QString, QString>> seen;  // title, album
  ASSERT_TRUE(RunUntil([&] {
    seen.clear();
    for (const QVariantMap& c : recorder_.changes) {
      if (!c.contains(QStringLiteral("Metadata"))) continue;
      const QVariantMap m = AsMap(c.value(QStringLiteral("Metadata")));
      // The song before may still announce its cover or length: only the station's changes count.
      if (!m.contains(QStringLiteral("xesam:album")) && seen.empty()) continue;
      seen.emplace_back(Title(m), m.value(QStringLiteral("xesam:album")).toString());
    }
    return !seen.empty() && seen.back().first == QStringLiteral("Last One");
  }, 20)) << seen.size();
  const std::vector<std::pair<QString, QString>> expected = {
      {QStringLiteral("电台一"), QStringLiteral("电台一")},
      {QStringLiteral("第一首 - 歌手甲"), QStringLiteral("电台一")},
      {QStringLiteral("Café del Mar"), QStringLiteral("电台一")},
      {QStringLiteral("电台一"), QStringLiteral("电台一")},
      {QStringLiteral("Last One"), QStringLiteral("电台一")},
  };
  EXPECT_EQ(seen, expected);
  const QVariantMap now = Metadata();
  EXPECT_EQ(Title(now), QStringLiteral("Last One"));
  EXPECT_EQ(now.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("电台一"));
  EXPECT_FALSE(now.contains(QStringLiteral("mpris:length"))) << "a station has no length";
  EXPECT_EQ(Label(player_->ui->SongLabel), "电台一 — Last One") << "the screen and the desktop agree";
}

// A station that cannot be reached waits for its next try; the desktop's Play tries at once, as the
// pause button does, and the wait grows.
TEST_F(Mpris, PlayTriesAGoneStationAtOnce) {
  TestHttpServer station;  // serves nothing: every address is 404
  StartWithMpris();
  ASSERT_TRUE(WaitPlaying());
  PlayerCore& core = player_->Core();
  PassStartGuard();
  core.PlaySongList("<playlist><music id=\"900\" name=\"电台一\" addres=\"电台一\" url=\"" + station.Url("/stream") +
                    "\" type=\"st\" /></playlist>");
  ASSERT_TRUE(RunUntil([&] { return core.Retrying() == RetryTarget::Song; }, 20));
  // The player's clock stands: no try comes by itself.
  FreezeClock();
  const std::uint64_t firstTry = core.RetryAt();
  const std::size_t requests = station.Requests().size();
  EXPECT_EQ(Call(kPlayer, QStringLiteral("Play")).type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(RunUntil([&] { return station.Requests().size() > requests; }, 10)) << "no try";
  ASSERT_TRUE(RunUntil([&] { return core.RetryAt() != std::numeric_limits<std::uint64_t>::max() &&
                                    core.RetryAt() > firstTry; }, 20));
  EXPECT_EQ(core.Retrying(), RetryTarget::Song);
  EXPECT_EQ(Label(player_->ui->SongLabel), "无法连接到电台，正在重试…");
  ThawClock();
}

// Made once the first song's cover is on the screen: the desktop gets that cover, as no other comes.
TEST_F(Mpris, MadeAfterTheCoverCameOffersThatCover) {
  StartPlayer();
  ASSERT_TRUE(RunUntil([&] { return Core().State().photo == PhotoContent::Cover; }));
  const QImage shown = QImage::fromData(Core().State().cover);
  ASSERT_FALSE(shown.isNull());
  mpris_ = std::make_unique<PlayerMpris>(Core(), window_.get(), QString::fromStdString(dataDir_ + "/covers"));
  ASSERT_TRUE(mpris_->Start());
  const QVariantMap metadata = Metadata();
  EXPECT_EQ(Title(metadata), "歌1");
  const QUrl art(metadata.value(QStringLiteral("mpris:artUrl")).toString());
  ASSERT_TRUE(art.isLocalFile()) << "no cover: " << art.toString().toStdString();
  EXPECT_EQ(QImage(art.toLocalFile()).convertToFormat(shown.format()), shown);
}

TEST_F(Mpris, PlayPauseAndStopGoThroughThePauseButton) {
  StartWithMpris();
  ASSERT_TRUE(WaitPlaying());
  RunFor(0.2);
  struct Step {
    const char* method;
    const char* status;
    bool changes;
  };
  const Step steps[] = {
      {"PlayPause", "Paused", true}, {"PlayPause", "Playing", true}, {"Play", "Playing", false},
      {"Pause", "Paused", true},     {"Pause", "Paused", false},     {"Play", "Playing", true},
      {"Stop", "Paused", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.method << " -> " << step.status);
    recorder_.changes.clear();
    EXPECT_EQ(Call(kPlayer, QString::fromLatin1(step.method)).type(), QDBusMessage::ReplyMessage);
    if (step.changes) {
      EXPECT_EQ(WaitChange(QStringLiteral("PlaybackStatus")).toString(), step.status);
    } else {
      RunFor(0.3);
      EXPECT_FALSE(ChangedSince(QStringLiteral("PlaybackStatus")));
    }
    EXPECT_EQ(Get(kPlayer, QStringLiteral("PlaybackStatus")).toString(), step.status);
    const bool paused = std::string(step.status) == "Paused";
    EXPECT_EQ(player_->Core().Engine()->state(), paused ? SonarelState::Paused : SonarelState::Playing);
    EXPECT_EQ(player_->ui->PauseButton->ImageName(ui::ImageButton::Normal), paused ? "app_stop.png" : "app_play.png");
  }
}

TEST_F(Mpris, VolumeIsTheSliderBothWays) {
  StartWithMpris();
  ASSERT_TRUE(WaitPlaying());
  QSlider* slider = player_->ui->VolumeSlider;
  struct Step {
    double set;
    int slider;
    double volume;
  };
  for (const Step& step : {Step{0.25, 25, 0.25}, Step{1.7, 100, 1.0}, Step{-0.5, 0, 0.0}, Step{0.6, 60, 0.6}}) {
    SCOPED_TRACE(step.set);
    recorder_.changes.clear();
    const QDBusMessage reply =
        Call(kProperties, QStringLiteral("Set"), {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(step.set))});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(slider->value(), step.slider);
    EXPECT_NEAR(player_->Core().Engine()->volume(), step.volume, 1e-6);
    EXPECT_DOUBLE_EQ(WaitChange(QStringLiteral("Volume")).toDouble(), step.volume);
    EXPECT_DOUBLE_EQ(Get(kPlayer, QStringLiteral("Volume")).toDouble(), step.volume);
  }
  // And the other way: a drag of the slider is announced.
  recorder_.changes.clear();
  slider->setValue(40);
  EXPECT_DOUBLE_EQ(WaitChange(QStringLiteral("Volume")).toDouble(), 0.4);
  EXPECT_DOUBLE_EQ(Get(kPlayer, QStringLiteral("Volume")).toDouble(), 0.4);
}

TEST_F(Mpris, TellsWhoItIsAndWhatItCanAndRaisesItsWindow) {
  StartWithMpris();
  struct Property {
    const QString& interface;
    const char* name;
    QVariant value;
  };
  const Property properties[] = {
      {kRoot, "Identity", QStringLiteral("Lumitune")},
      {kRoot, "DesktopEntry", QStringLiteral("lumitune")},
      {kRoot, "CanQuit", true},
      {kRoot, "CanRaise", true},
      {kRoot, "HasTrackList", false},
      {kRoot, "SupportedUriSchemes", QStringList{"http", "https"}},
      {kRoot, "SupportedMimeTypes", QStringList{"audio/mpeg"}},
      {kPlayer, "CanGoNext", true},
      {kPlayer, "CanGoPrevious", true},
      {kPlayer, "CanPlay", true},
      {kPlayer, "CanPause", true},
      {kPlayer, "CanControl", true},
      {kPlayer, "CanSeek", false},
      {kPlayer, "Rate", 1.0},
  };
  for (const Property& p : properties) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(Get(p.interface, QString::fromLatin1(p.name)), p.value);
  }
  ASSERT_TRUE(WaitPlaying());
  EXPECT_TRUE(RunUntil([&] { return Get(kPlayer, QStringLiteral("Position")).toLongLong() > 0; }, 5));
  // No seeking, no opening of other addresses: the first is ignored, the second refused.
  EXPECT_EQ(Call(kPlayer, QStringLiteral("Seek"), {qlonglong(1000000)}).type(), QDBusMessage::ReplyMessage);
  const QDBusMessage open = Call(kPlayer, QStringLiteral("OpenUri"), {QStringLiteral("http://127.0.0.1/a.mp3")});
  EXPECT_EQ(open.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(open.errorName(), "org.freedesktop.DBus.Error.NotSupported");

  window_->showMinimized();
  ASSERT_TRUE(RunUntil([&] { return window_->isMinimized(); }, 3));
  EXPECT_EQ(Call(kRoot, QStringLiteral("Raise")).type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());
}

TEST_F(Mpris, NameTakenLeavesThePlayerAsItWasWithOneLogLine) {
  ASSERT_TRUE(client_->registerService(kService));
  StartPlayer();
  PlayerMpris mpris(player_->Core(), window_.get(), QString::fromStdString(dataDir_ + "/covers"));
  EXPECT_FALSE(mpris.Start());
  ASSERT_TRUE(WaitPlaying());
  const auto lines = LogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("desktop controls") != std::string::npos; }), 1);
  EXPECT_TRUE(Logged("desktop controls off: org.mpris.MediaPlayer2.lumitune is taken on the session bus"));
  EXPECT_EQ(client_->interface()->serviceOwner(kService).value(), client_->baseService());
  // The player still answers its own controls.
  player_->PauseButtonPressed();
  EXPECT_EQ(player_->Core().Engine()->state(), SonarelState::Paused);
}

TEST_F(Mpris, QuitEndsTheProgramWithStatusZeroAndTheUsageLog) {
  std::unique_ptr<QProcess> program = StartProgram(QProcessEnvironment::systemEnvironment());
  ASSERT_TRUE(RunUntil([&] { return client_->interface()->isServiceRegistered(kService).value(); }, 30))
      << program->readAll().toStdString();
  ASSERT_TRUE(RunUntil([&] { return Count("/audio/") >= 1; }, 20));
  EXPECT_EQ(Title(Metadata()), "歌1");
  EXPECT_EQ(Count("/radio.ashx", "log"), 1u) << "the start-up's usage log";
  EXPECT_EQ(Call(kRoot, QStringLiteral("Quit")).type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(WaitFinished(*program, 30)) << "still running after Quit";
  EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program->exitCode(), 0) << program->readAll().toStdString();
  EXPECT_EQ(Count("/radio.ashx", "log"), 2u) << "no usage log at the end";
}

TEST_F(Mpris, WithoutASessionBusTheProgramStartsAndPlays) {
  struct Case {
    const char* what;
    const char* address;  // null: no address at all
  };
  for (const Case& c : {Case{"no address", nullptr}, Case{"no daemon behind it", "unix:path=/nonexistent/bus"}}) {
    SCOPED_TRACE(c.what);
    const std::size_t songs = Count("/audio/");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (c.address != nullptr) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(c.address));
    std::unique_ptr<QProcess> program = StartProgram(env);
    EXPECT_TRUE(RunUntil([&] { return Count("/audio/") > songs; }, 30)) << "no song requested";
    RunFor(0.5);
    EXPECT_FALSE(client_->interface()->isServiceRegistered(kService).value());
    ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
    ASSERT_TRUE(WaitFinished(*program, 30));
    EXPECT_EQ(program->exitCode(), 0);
    const QString output = QString::fromUtf8(program->readAll());
    EXPECT_EQ(output.count(QStringLiteral("desktop controls off: no session bus")), 1) << output.toStdString();
  }
}

// The desktop gets the service's texts as one plain line of bounded length, as the screen shows them.
TEST_F(Mpris, MetadataCarriesTitlesAsOneBoundedLine) {
  StartWithMpris();
  ASSERT_TRUE(WaitPlaying());
  const QString title = QStringLiteral("<b>a\nb</b>") + QString(150000, QLatin1Char('t'));
  PassStartGuard();
  player_->Core().PlaySongList("<playlist><music id=\"m1\" name=\"" + title.toHtmlEscaped().replace('\n', "&#10;").toStdString() +
                               "\" userName=\"x&#13;y\" url=\"http://127.0.0.1:1/none.ogg\" /></playlist>");
  QString shown;
  ASSERT_TRUE(RunUntil([&] {
    shown = Title(Metadata());
    return shown.startsWith(QStringLiteral("<b>"));
  }, 10)) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("<b>a b</b>ttt"))) << shown.left(40).toStdString();
  EXPECT_EQ(shown.size(), kDisplayTextMaxChars);
  EXPECT_EQ(Metadata().value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("x y")});
}

// One player per user's files: a second start raises the first over the bus and leaves, and where no
// player answers it says so and leaves all the same.
TEST_F(Mpris, ASecondStartRaisesTheFirstAndExitsWithStatusZero) {
  std::unique_ptr<QProcess> first = StartProgram(QProcessEnvironment::systemEnvironment());
  ASSERT_TRUE(RunUntil([&] { return client_->interface()->isServiceRegistered(kService).value(); }, 30))
      << first->readAll().toStdString();
  ASSERT_TRUE(RunUntil([&] { return Count("/radio.ashx", "log") >= 1; }, 20));

  std::unique_ptr<QProcess> second = StartProgram(QProcessEnvironment::systemEnvironment());
  ASSERT_TRUE(WaitFinished(*second, 30)) << "the second player did not leave";
  const QString output = QString::fromUtf8(second->readAll());
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("another player is running; its window was raised"))) << output.toStdString();
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(Count("/radio.ashx", "log"), 1u) << "the second player sent a usage log";

  EXPECT_EQ(Call(kRoot, QStringLiteral("Quit")).type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(WaitFinished(*first, 30));
  EXPECT_EQ(first->exitCode(), 0);

  // The files are held and nothing on the bus answers.
  const std::string documents = dataDir_ + "/data/lumitune";
  std::filesystem::create_directories(documents);
  const InstanceLock held(documents);
  ASSERT_TRUE(held.held());
  std::unique_ptr<QProcess> third = StartProgram(QProcessEnvironment::systemEnvironment());
  ASSERT_TRUE(WaitFinished(*third, 30));
  const QString refused = QString::fromUtf8(third->readAll());
  EXPECT_NE(third->exitCode(), 0);
  EXPECT_TRUE(refused.contains(QStringLiteral("not starting a second player on the same files"))) << refused.toStdString();
  EXPECT_EQ(Count("/radio.ashx", "log"), 2u) << "only the first player's two usage logs";
}

}  // namespace
}  // namespace lumitune::test

#include "MprisTest.moc"
