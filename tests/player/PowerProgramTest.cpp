// The lumitune program against the stand-in desktop portal and logind, each on a private bus of the
// test's own (DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS point there): suspend is held off
// while it plays and given back on pause, in the retry state and at quit; a suspend and a wake play the
// same song again. The program is steered through its desktop controls on the same session bus.
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <filesystem>
#include <iostream>

#include "PlayerTestSupport.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"
#include "tools/musicgen/MusicGen.h"

namespace lumitune::test {
namespace {

// The exact start of the record for a granted Inhibit; the handle is whatever follows the arrow.
// It is compared literally, so a change of window, flags or reason in the player makes HandleIn
// return nothing and the tests stop at their first handle check.
const QString kPortalInhibit = QStringLiteral("portal Inhibit window=\"\" flags=12 reason=\"Playing music\" -> ");
const QString kMpris = QStringLiteral("org.mpris.MediaPlayer2.lumitune");
const QString kMprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

std::string Dump(const QStringList& records) { return records.join(QLatin1Char('\n')).toStdString(); }

// The handle of a recorded portal Inhibit.
QString HandleIn(const QString& record) {
  // Gives the rest of the record after the prefix, or an empty string for a record of another kind
  // such as a "portal Close ...", so an empty result means "not the Inhibit expected here".
  return record.startsWith(kPortalInhibit) ? record.mid(kPortalInhibit.size()) : QString();
}

class PowerProgram : public PlayerTest {
 protected:
  static void SetUpTestSuite() {
    PlayerTest::SetUpTestSuite();
    // The path is static, so the songs are written once and reused if the suite is set up again in
    // the same process.
    if (!longMusic_.empty()) return;
    // Songs long enough that none ends by itself between the steps of a test on a loaded machine.
    longMusic_ = TempDir("power-music").string();
    const auto dir = std::filesystem::path(longMusic_) / "1 长夜";
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 2; ++i) {
      musicgen::Mp3Spec spec;
      spec.seconds = 40;
      spec.kbps = 64;
      spec.seed = static_cast<std::uint32_t>(100 + i);
      spec.id3v2 = musicgen::Id3v2Tag{"夜" + std::to_string(i + 1), "歌手", {}};
      ASSERT_TRUE(musicgen::WriteMp3((dir / ("song" + std::to_string(i + 1) + ".mp3")).string(), spec));
    }
  }

  void SetUp() override {
    PlayerTest::SetUp();
    // Replaces whatever service the base fixture has running, before StartProgram reads the port.
    ServeLongSongs(0);
    std::filesystem::create_directories(std::filesystem::path(dataDir_) / "session");
    std::filesystem::create_directories(std::filesystem::path(dataDir_) / "system");
    std::string error;
    ASSERT_TRUE(session_.Start(std::filesystem::path(dataDir_) / "session", &error)) << error;
    ASSERT_TRUE(system_.Start(std::filesystem::path(dataDir_) / "system", &error)) << error;
    test::DesktopStandin::Options options;
    options.portalBus = &session_;
    options.logindBus = &system_;
    ASSERT_TRUE(standin_.Start(options, &error)) << error;
    client_ = session_.Connect(QStringLiteral("power-program-client"));
    ASSERT_TRUE(client_.isConnected());
  }

  void TearDown() override {
    // A test that fails halfway, or the suspend test, which never quits the program, leaves it
    // running here. It is killed and waited for before the base fixture is torn down.
    if (program_ && program_->state() != QProcess::NotRunning) {
      program_->kill();
      program_->waitForFinished(10000);
    }
    program_.reset();
    // Qt keeps a named connection until its name is removed, and the next test connects to a new
    // bus under this same name.
    QDBusConnection::disconnectFromBus(QStringLiteral("power-program-client"));
    PlayerTest::TearDown();
  }

  // The service on the long songs, on this port (0: any).
  void ServeLongSongs(int port) {
    // The old service has to let go of its port before a new one can take it. A test that stopped
    // the service itself gets a second Stop here. The state directory stays the same across
    // restarts.
    if (service_) service_->Stop();
    localservice::ServiceOptions options;
    options.musicDir = longMusic_;
    options.stateDir = dataDir_ + "/service";
    options.port = port;
    service_ = std::make_unique<localservice::MusicService>(options);
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
  }

  void StartProgram() {
    program_ = std::make_unique<QProcess>();
    program_->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The address is fixed in the child's environment at its start, so a service restarted later
    // in a test must come back on this same port to be found.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(service_->Port());
    env.insert(QStringLiteral("LUMITUNE_API_HOST"), host);
    env.insert(QStringLiteral("LUMITUNE_SITE_HOST"), host);
    env.insert(QStringLiteral("LUMITUNE_PROBE_HOST"), host);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LUMITUNE_AUDIO_OUTPUT"), QStringLiteral("null:1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dataDir_ + "/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(dataDir_ + "/cache"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session_.Address());
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system_.Address());
    program_->setProcessEnvironment(env);
    program_->start(QStringLiteral(LUMITUNE_PLAYER_PROGRAM), {});
    ASSERT_TRUE(program_->waitForStarted(10000));
  }

  // Waits until the stand-in has recorded `count` lines, and gives them all.
  QStringList RecordsOnceThereAre(int count, double seconds = 30) {
    QStringList records;
    // The result of the wait is ignored: after a timeout the caller gets the lines there are and
    // must check the size. More lines than asked for are returned too, so with `count` 2 and three
    // records the caller's ASSERT_EQ fails on the extra one.
    RunUntil([&] { return (records = standin_.Records()).size() >= count; }, seconds);
    return records;
  }

  QDBusMessage Mpris(const QString& method) {
    // Blocks for up to 20 seconds. A failure comes back as a message of another type, which is why
    // the tests compare the type with ReplyMessage.
    return client_.call(QDBusMessage::createMethodCall(kMpris, kMprisPath, kPlayer, method), QDBus::Block, 20000);
  }
  QString PlaybackStatus() {
    QDBusMessage get = QDBusMessage::createMethodCall(kMpris, kMprisPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kPlayer << QStringLiteral("PlaybackStatus");
    const QDBusMessage reply = client_.call(get, QDBus::Block, 20000);
    // An error, for instance while the program has not yet taken its name on the bus, gives an
    // empty string. That equals no status waited for, so WaitStatus simply asks again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return QString();
    return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
  }
  bool WaitStatus(const QString& status, double seconds = 30) {
    // Each try is a blocking call, so one slow reply can stretch the wait beyond `seconds`.
    return RunUntil([&] { return PlaybackStatus() == status; }, seconds);
  }
  bool WaitExit(double seconds = 30) {
    return RunUntil([&] { return program_->state() == QProcess::NotRunning; }, seconds);
  }
  // Reading drains the buffer: a second call gives only what was printed since the first.
  std::string Output() { return program_ ? program_->readAll().toStdString() : std::string(); }

  static inline std::string longMusic_;
  test::PrivateBus session_;
  test::PrivateBus system_;
  test::DesktopStandin standin_;
  QDBusConnection client_{QString()};
  std::unique_ptr<QProcess> program_;
};

TEST_F(PowerProgram, HeldWhilePlayingReleasedOnPauseTakenAgainOnPlayAndReleasedAtQuit) {
  StartProgram();
  // No play command is sent: the program starts playing by itself, which gives the first record.
  QStringList records = RecordsOnceThereAre(1);
  ASSERT_EQ(records.size(), 1) << Dump(records) << Output();
  const QString first = HandleIn(records[0]);
  ASSERT_FALSE(first.isEmpty()) << Dump(records);
  EXPECT_EQ(standin_.Held(), 1);
  ASSERT_TRUE(WaitStatus(QStringLiteral("Playing"))) << Output();

  ASSERT_EQ(Mpris(QStringLiteral("Pause")).type(), QDBusMessage::ReplyMessage);
  records = RecordsOnceThereAre(2);
  ASSERT_EQ(records.size(), 2) << Dump(records);
  EXPECT_EQ(records[1], "portal Close " + first);
  EXPECT_EQ(standin_.Held(), 0);

  ASSERT_EQ(Mpris(QStringLiteral("Play")).type(), QDBusMessage::ReplyMessage);
  records = RecordsOnceThereAre(3);
  ASSERT_EQ(records.size(), 3) << Dump(records);
  const QString second = HandleIn(records[2]);
  ASSERT_FALSE(second.isEmpty()) << Dump(records);
  // A fresh handle for the second Inhibit lets the last check tell its Close from a repeated Close
  // of the first.
  EXPECT_NE(second, first);
  EXPECT_EQ(standin_.Held(), 1);

  // Quit belongs to the root interface, not to the player interface that Mpris() calls.
  QDBusMessage quit = QDBusMessage::createMethodCall(kMpris, kMprisPath, QStringLiteral("org.mpris.MediaPlayer2"),
                                                     QStringLiteral("Quit"));
  ASSERT_EQ(client_.call(quit, QDBus::Block, 20000).type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(WaitExit()) << "still running after Quit";
  EXPECT_EQ(program_->exitCode(), 0) << Output();
  records = RecordsOnceThereAre(4);
  ASSERT_EQ(records.size(), 4) << Dump(records);
  // Closed by the player itself, not cleaned up by the portal when it left the bus.
  EXPECT_EQ(records[3], "portal Close " + second);
  EXPECT_EQ(standin_.Held(), 0);
  std::cout << "the stand-in portal recorded over play, pause, play and quit:\n" << Dump(records) << "\n";
}

TEST_F(PowerProgram, ReleasedWhileTheServiceCannotBeReachedAndTakenAgainWhenItIsBack) {
  StartProgram();
  QStringList records = RecordsOnceThereAre(1);
  ASSERT_EQ(records.size(), 1) << Dump(records) << Output();
  ASSERT_TRUE(WaitStatus(QStringLiteral("Playing"))) << Output();
  // Read before the stop, because the service must return on this port.
  const int port = service_->Port();
  service_->Stop();
  // The song that plays is in already; the next ones cannot be reached.
  ASSERT_EQ(Mpris(QStringLiteral("Next")).type(), QDBusMessage::ReplyMessage);
  records = RecordsOnceThereAre(2, 60);
  ASSERT_EQ(records.size(), 2) << Dump(records) << Output();
  EXPECT_EQ(records[1], "portal Close " + HandleIn(records[0]));
  EXPECT_EQ(standin_.Held(), 0);

  // The service back on its port: the next try plays, and suspend is held off again.
  ServeLongSongs(port);
  records = RecordsOnceThereAre(3, 60);
  ASSERT_EQ(records.size(), 3) << Dump(records) << Output();
  EXPECT_FALSE(HandleIn(records[2]).isEmpty()) << Dump(records);
  EXPECT_EQ(standin_.Held(), 1);

  // A desktop session that ends: the release goes out before the program does.
  ::kill(static_cast<pid_t>(program_->processId()), SIGTERM);
  ASSERT_TRUE(WaitExit());
  EXPECT_EQ(program_->exitCode(), 0);
  records = RecordsOnceThereAre(4);
  // value(3) gives an empty string when the fourth record is missing, so the check fails with the
  // dump instead of reading past the end.
  EXPECT_EQ(records.value(3), "portal Close " + HandleIn(records[2])) << Dump(records);
  EXPECT_EQ(standin_.Held(), 0);
}

TEST_F(PowerProgram, ASuspendAndAWakePlayTheSameSongAgainWithoutAPlayLogOrASkip) {
  StartProgram();
  ASSERT_EQ(RecordsOnceThereAre(1).size(), 1) << Output();
  ASSERT_TRUE(WaitStatus(QStringLiteral("Playing"))) << Output();
  const std::vector<localservice::RecordedRequest> before = Requests("/audio/");
  // Exactly one song request so far makes the later count of 2 mean one new request, whose path
  // can be compared with this one.
  ASSERT_EQ(before.size(), 1u);
  const std::size_t logs = Count("/radio.ashx", "playlog");

  // logind sends this signal with true before the sleep and with false after the wake.
  ASSERT_TRUE(standin_.EmitPrepareForSleep(true));
  // Let go: not playing, so nothing held either.
  ASSERT_TRUE(WaitStatus(QStringLiteral("Stopped"))) << PlaybackStatus().toStdString();
  QStringList records = RecordsOnceThereAre(2);
  ASSERT_EQ(records.size(), 2) << Dump(records);
  EXPECT_TRUE(records[1].startsWith(QStringLiteral("portal Close "))) << Dump(records);

  ASSERT_TRUE(standin_.EmitPrepareForSleep(false));
  ASSERT_TRUE(RunUntil([&] { return Count("/audio/") == 2; }, 20)) << Output();
  ASSERT_TRUE(WaitStatus(QStringLiteral("Playing")));
  const std::vector<localservice::RecordedRequest> after = Requests("/audio/");
  // A skip would have asked for the other song's path.
  EXPECT_EQ(after.back().path, before.back().path) << "not the same song";
  EXPECT_EQ(Count("/radio.ashx", "playlog"), logs) << "a play log between the suspend and the wake";
  records = RecordsOnceThereAre(3);
  ASSERT_EQ(records.size(), 3) << Dump(records);
  EXPECT_FALSE(HandleIn(records[2]).isEmpty()) << Dump(records);
}

}  // namespace
}  // namespace lumitune::test
