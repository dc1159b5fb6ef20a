// The suspend inhibitor and the sleep watcher against the stand-in portal and logind, each on a private
// bus of the test's own.
#include <QCoreApplication>
#include <QObject>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "base/LogCapture.h"
#include "platform/SleepWatcher.h"
#include "platform/SuspendInhibitor.h"
#include "support/PrivateBus.h"
#include "support/TempDir.h"

namespace lumitune {
namespace {

// One application for the whole process, made on first use. QCoreApplication keeps referring to
// argc and argv, so they are static and live as long as it does.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "power_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs the event loop while it waits, which lets D-Bus answers and signals be handled in the
// meantime. Gives false if the condition is still unmet after 15 seconds.
bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 15000); }

// Only the start of a portal record: " -> " and the outcome follow, either a request handle or
// words such as "refused". The two logind texts below are whole records.
const QString kPortalInhibit = QStringLiteral("portal Inhibit window=\"\" flags=12 reason=\"Playing music\"");
const QString kLogindInhibit =
    QStringLiteral("logind Inhibit what=sleep:idle who=Lumitune why=\"Playing music\" mode=block");
const QString kLogindRelease = QStringLiteral("logind release what=sleep:idle");

// The handle in a recorded portal Inhibit: "... -> /org/freedesktop/portal/desktop/request/1_4/t1".
QString HandleIn(const QString& record) {
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral(" -> (/org/freedesktop/portal/desktop/request/\\w+/t\\d+)$")).match(record);
  // A record that does not end in a handle, such as one ending in " -> refused", gives an empty
  // string.
  return match.hasMatch() ? match.captured(1) : QString();
}

std::string Dump(const QStringList& records) { return records.join(QLatin1Char('\n')).toStdString(); }

// By default both services are there and answer. The cases fill it in order: {false} takes away
// the portal and leaves logind answering, {false, {}, false} takes away both, and the empty mode
// does not matter for a service that is not started.
struct Desktop {
  bool portal = true;
  QString portalMode = QStringLiteral("answer");
  bool logind = true;
  QString logindMode = QStringLiteral("answer");
};

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = test::TempDir(std::string("power-") + info->test_suite_name() + "-" + info->name());
    std::filesystem::create_directories(root_ / "session");
    std::filesystem::create_directories(root_ / "system");
    std::string error;
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without its
    // buses.
    ASSERT_TRUE(session_.Start(root_ / "session", &error)) << error;
    ASSERT_TRUE(system_.Start(root_ / "system", &error)) << error;
  }

  void TearDown() override {
    // The inhibitor goes first, while its connections are still open and can carry its release.
    // The names must then be freed: they start again at power-test-0 in the next test, and
    // connectToBus with a name still in use returns the old connection, to a bus that is gone.
    inhibitor_.reset();
    for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
  }

  // The stand-in with whatever of the two services the case asks for (none: nothing is started).
  void StartDesktop(const Desktop& desktop) {
    if (!desktop.portal && !desktop.logind) return;
    test::DesktopStandin::Options options;
    // A service is offered only if its bus is set here; the mode is passed on in either case.
    if (desktop.portal) options.portalBus = &session_;
    options.portalMode = desktop.portalMode;
    if (desktop.logind) options.logindBus = &system_;
    options.logindMode = desktop.logindMode;
    std::string error;
    ASSERT_TRUE(standin_.Start(options, &error)) << error;
  }

  QDBusConnection Connect(const test::PrivateBus& bus) {
    // The count so far makes the name unique within the test, and keeping it in the list lets
    // TearDown close the connection.
    connections_ << QStringLiteral("power-test-%1").arg(connections_.size());
    return QDBusConnection::connectToBus(bus.Address(), connections_.back());
  }

  // A portal that stays silent is given up on after portalMs; everything else has all the time a loaded
  // machine needs.
  SuspendInhibitor& MakeInhibitor(int portalMs = 10000) {
    // The two Connect calls may run in either order, which is fine because the names only have to
    // differ. The returned reference is good until inhibitor_ is reset.
    inhibitor_ = std::make_unique<SuspendInhibitor>(Connect(session_), Connect(system_),
                                                    SuspendInhibitor::Timeouts{portalMs, 10000, 10000});
    return *inhibitor_;
  }

  // Waits until the stand-in has recorded `count` lines, and returns them.
  QStringList RecordsOnceThereAre(int count) {
    QStringList records;
    // The result of the wait is dropped on purpose: after a timeout the caller gets the lines
    // there are, and its own check fails with them printed. There may also be more than count
    // lines, so callers that need an exact number check the size.
    WaitFor([&] { return (records = standin_.Records()).size() >= count; });
    return records;
  }

  std::filesystem::path root_;
  test::PrivateBus session_;
  test::PrivateBus system_;
  test::DesktopStandin standin_;
  QStringList connections_;
  std::unique_ptr<SuspendInhibitor> inhibitor_;
};

TEST_F(PowerTest, ThePortalHoldsOffSuspendOverPlayPausePlayAndQuit) {
  StartDesktop({});
  SuspendInhibitor& inhibitor = MakeInhibitor();

  inhibitor.Inhibit();  // play
  inhibitor.Inhibit();  // and what the player says again while it plays
  // The holder is known only once the service's answer has been handled, so the test waits for it.
  // One record afterwards shows that the second Inhibit sent no request of its own and that logind
  // was not asked as well.
  ASSERT_TRUE(WaitFor([&] { return inhibitor.CurrentHolder() == SuspendInhibitor::Holder::Portal; }));
  QStringList records = standin_.Records();
  ASSERT_EQ(records.size(), 1) << Dump(records);
  EXPECT_TRUE(records[0].startsWith(kPortalInhibit + " -> ")) << Dump(records);
  const QString first = HandleIn(records[0]);
  ASSERT_FALSE(first.isEmpty()) << Dump(records);
  EXPECT_EQ(standin_.Held(), 1);

  inhibitor.Release();  // pause
  inhibitor.Release();
  EXPECT_EQ(inhibitor.CurrentHolder(), SuspendInhibitor::Holder::None);
  records = RecordsOnceThereAre(2);
  // Two lines after two calls of Release: the second had nothing left to give back and sent no
  // Close.
  ASSERT_EQ(records.size(), 2) << Dump(records);
  EXPECT_EQ(records[1], "portal Close " + first);
  EXPECT_EQ(standin_.Held(), 0);

  inhibitor.Inhibit();  // play
  ASSERT_TRUE(WaitFor([&] { return inhibitor.CurrentHolder() == SuspendInhibitor::Holder::Portal; }));
  records = standin_.Records();
  ASSERT_EQ(records.size(), 3) << Dump(records);
  EXPECT_TRUE(records[2].startsWith(kPortalInhibit + " -> ")) << Dump(records);
  const QString second = HandleIn(records[2]);
  // The portal hands out a new handle for each request, so the Close at quit must carry this one
  // and not the first.
  EXPECT_NE(second, first);

  // Destroying the inhibitor while it holds the portal's request has to close that request, with
  // no Release before it.
  inhibitor_.reset();  // quit
  records = RecordsOnceThereAre(4);
  ASSERT_EQ(records.size(), 4) << Dump(records);
  EXPECT_EQ(records[3], "portal Close " + second);
  EXPECT_EQ(standin_.Held(), 0);
  std::cout << "the stand-in portal recorded over play, pause, play and quit:\n" << Dump(records) << "\n";
}

// Where the portal is missing, refuses, or does not answer in time: logind's lock, kept as a file
// descriptor, closed to release; taken again on the next play, and closed at quit.
struct NoPortalCase {
  const char* name;
  Desktop desktop;
  QString portalRecord;  // what the portal saw, empty for none
};

class LogindFallbackTest : public PowerTest, public ::testing::WithParamInterface<NoPortalCase> {};

TEST_P(LogindFallbackTest, LogindHoldsOffSuspendAndTheClosedLockReleasesIt) {
  const NoPortalCase& c = GetParam();
  StartDesktop(c.desktop);
  // Half a second for the portal, so the case where it never answers moves on to logind quickly.
  SuspendInhibitor& inhibitor = MakeInhibitor(500);
  // Also the index of the first logind record: 0 if there is no portal to see a request, 1 if the
  // portal recorded one before logind was asked.
  const int portalLines = c.portalRecord.isEmpty() ? 0 : 1;

  inhibitor.Inhibit();
  ASSERT_TRUE(WaitFor([&] { return inhibitor.CurrentHolder() == SuspendInhibitor::Holder::Logind; }));
  QStringList records = standin_.Records();
  ASSERT_EQ(records.size(), portalLines + 1) << Dump(records);
  if (portalLines) {
    EXPECT_EQ(records[0], kPortalInhibit + c.portalRecord);
  }
  EXPECT_EQ(records[portalLines], kLogindInhibit);
  EXPECT_EQ(standin_.Held(), 1);

  inhibitor.Release();
  records = RecordsOnceThereAre(portalLines + 2);
  ASSERT_EQ(records.size(), portalLines + 2) << Dump(records);
  EXPECT_EQ(records.back(), kLogindRelease);
  EXPECT_EQ(standin_.Held(), 0);

  inhibitor.Inhibit();
  ASSERT_TRUE(WaitFor([&] { return inhibitor.CurrentHolder() == SuspendInhibitor::Holder::Logind; }));
  inhibitor_.reset();
  // Four logind lines, taken and released twice, plus room for a portal line on each play: 4
  // without a portal, 6 with one. The checks count logind lines only.
  records = RecordsOnceThereAre(2 * portalLines + 4);
  EXPECT_EQ(records.count(kLogindInhibit), 2) << Dump(records);
  EXPECT_EQ(records.count(kLogindRelease), 2) << Dump(records);
  EXPECT_EQ(records.back(), kLogindRelease) << Dump(records);
  EXPECT_EQ(standin_.Held(), 0);
}

// The names become part of the test names, where googletest allows only letters, digits and
// underscores. None of the cases sets the logind fields, so logind is there and answers in each.
INSTANTIATE_TEST_SUITE_P(
    NoPortal, LogindFallbackTest,
    ::testing::Values(NoPortalCase{"NoPortalOnTheBus", {false}, QString()},
                      NoPortalCase{"PortalWithoutInhibit", {true, QStringLiteral("refuse")}, QStringLiteral(" -> refused")},
                      NoPortalCase{"PortalThatNeverAnswers", {true, QStringLiteral("silent")}, QStringLiteral(" -> no answer")}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither service: one log line, whatever the player does next, and nothing held or waiting.
struct NeitherCase {
  const char* name;
  Desktop desktop;
  bool buses;  // false: neither bus can be reached at all
};

class NeitherTest : public PowerTest, public ::testing::WithParamInterface<NeitherCase> {};

TEST_P(NeitherTest, OneLogLineAndNothingElse) {
  const NeitherCase& c = GetParam();
  StartDesktop(c.desktop);
  LogCapture log;
  SuspendInhibitor* inhibitor = nullptr;
  if (c.buses) {
    inhibitor = &MakeInhibitor(500);
  } else {
    // These connections are not made through Connect, so their names are added by hand for
    // TearDown. No socket exists at the path, so both connections come back unconnected, and the
    // inhibitor has to cope with that.
    connections_ << QStringLiteral("power-test-nowhere-1") << QStringLiteral("power-test-nowhere-2");
    const QString nowhere = QString::fromStdString("unix:path=" + (root_ / "no-bus-here").string());
    inhibitor_ = std::make_unique<SuspendInhibitor>(QDBusConnection::connectToBus(nowhere, connections_[0]),
                                                    QDBusConnection::connectToBus(nowhere, connections_[1]));
    inhibitor = inhibitor_.get();
  }
  for (int play = 0; play < 3; ++play) {
    inhibitor->Inhibit();
    // With no service to hold anything there is no holder to wait for; the end of the pending
    // request is the sign that the attempt is over.
    ASSERT_TRUE(WaitFor([&] { return !inhibitor->IsPending(); })) << play;
    EXPECT_EQ(inhibitor->CurrentHolder(), SuspendInhibitor::Holder::None);
    inhibitor->Release();
  }
  std::vector<std::string> lines;
  // Keeps only the lines that begin with "power: ", so messages from elsewhere do not disturb the
  // count. Three plays must leave one line, not three.
  for (const std::string& line : log.Lines())
    if (line.rfind("power: ", 0) == 0) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("cannot hold off suspend while playing"), std::string::npos) << lines[0];
  if (c.desktop.portal || c.desktop.logind) {
    EXPECT_EQ(standin_.Held(), 0);
  }
}

// The two cases without services differ in the buses: in NoBusAtAll they cannot be reached, in
// EmptyBuses they can but nobody on them offers the services.
INSTANTIATE_TEST_SUITE_P(
    Neither, NeitherTest,
    ::testing::Values(NeitherCase{"NoBusAtAll", {false, {}, false}, false},
                      NeitherCase{"EmptyBuses", {false, {}, false}, true},
                      NeitherCase{"RefusingPortalAndLogind",
                                  {true, QStringLiteral("refuse"), true, QStringLiteral("refuse")}, true},
                      NeitherCase{"SilentPortalNoLogind", {true, QStringLiteral("silent"), false}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A pause that comes before the service's answer: the answer's hold is given back as it arrives; and a
// play again before the answer keeps it, with one request only.
class AnswerInFlightTest : public PowerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AnswerInFlightTest, ReleaseBeforeTheAnswerGivesItBackAndPlayAgainKeepsIt) {
  const bool portal = GetParam();
  StartDesktop({portal, QStringLiteral("answer"), true});
  SuspendInhibitor& inhibitor = MakeInhibitor();
  const QString taken = portal ? kPortalInhibit : kLogindInhibit;

  // The event loop does not run between these two calls, so the answer cannot have been handled
  // when Release comes. The hold arrives later and must be given back then, which makes the second
  // record.
  inhibitor.Inhibit();
  inhibitor.Release();
  QStringList records = RecordsOnceThereAre(2);
  ASSERT_EQ(records.size(), 2) << Dump(records);
  EXPECT_TRUE(records[0].startsWith(taken)) << Dump(records);
  EXPECT_EQ(records[1], portal ? "portal Close " + HandleIn(records[0]) : kLogindRelease);
  EXPECT_FALSE(inhibitor.IsPending());
  EXPECT_EQ(inhibitor.CurrentHolder(), SuspendInhibitor::Holder::None);
  EXPECT_EQ(standin_.Held(), 0);

  inhibitor.Inhibit();
  inhibitor.Release();
  inhibitor.Inhibit();
  ASSERT_TRUE(WaitFor([&] { return inhibitor.CurrentHolder() != SuspendInhibitor::Holder::None; }));
  records = standin_.Records();
  // Two records from the first part and one new one: the last Inhibit took over the request still
  // under way, and the Release between them sent nothing.
  ASSERT_EQ(records.size(), 3) << Dump(records);
  EXPECT_TRUE(records[2].startsWith(taken)) << Dump(records);
  EXPECT_EQ(standin_.Held(), 1);
}

INSTANTIATE_TEST_SUITE_P(Holders, AnswerInFlightTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Portal" : "Logind"); });

// Counts every PrepareForSleep that reaches a connection, whoever sent it.
class SignalCounter : public QObject {
  Q_OBJECT
 public:
  int count = 0;
 public Q_SLOTS:
  // The argument is there to match the signal's signature; only the arrival counts.
  void Seen(bool) { ++count; }
};

TEST_F(PowerTest, SleepWatcherReportsLogindsPrepareForSleepAndNoOneElses) {
  StartDesktop({false, {}, true});
  QDBusConnection bus = Connect(system_);
  // Declared before the watcher, whose callback writes to it, and so destroyed after it.
  std::vector<SleepPhase> phases;
  SleepWatcher watcher(bus, [&](SleepPhase phase) { phases.push_back(phase); });
  ASSERT_TRUE(watcher.Start());
  // On the same connection, so that the impostor's signal has been dispatched to both once it is counted.
  SignalCounter all;
  // The empty service name matches any sender, unlike the watcher, which has to accept logind's
  // signals only.
  ASSERT_TRUE(bus.connect(QString(), QStringLiteral("/org/freedesktop/login1"),
                          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), &all,
                          SLOT(Seen(bool))));

  ASSERT_TRUE(standin_.EmitPrepareForSleep(true));
  ASSERT_TRUE(WaitFor([&] { return phases.size() == 1; }));
  EXPECT_EQ(phases[0], SleepPhase::GoingDown);
  ASSERT_TRUE(standin_.EmitPrepareForSleep(false));
  ASSERT_TRUE(WaitFor([&] { return phases.size() == 2; }));
  EXPECT_EQ(phases[1], SleepPhase::WakingUp);

  ASSERT_TRUE(standin_.EmitPrepareForSleep(true, /*impostor=*/true));
  // Waiting for the third signal to be counted gives a definite moment at which the watcher would
  // have reported it too, so no fixed delay is needed to show that it did not.
  ASSERT_TRUE(WaitFor([&] { return all.count == 3; }));
  EXPECT_EQ(phases.size(), 2u) << "a signal not from logind's name counted";

  // A real signal after the impostor's still gets through, so ignoring the one has not stopped the
  // watcher.
  ASSERT_TRUE(standin_.EmitPrepareForSleep(true));
  ASSERT_TRUE(WaitFor([&] { return phases.size() == 3; }));
  EXPECT_EQ(phases[2], SleepPhase::GoingDown);
}

TEST_F(PowerTest, SleepWatcherWithoutASystemBusSaysSoOnce) {
  LogCapture log;
  connections_ << QStringLiteral("power-test-nowhere");
  const QString nowhere = QString::fromStdString("unix:path=" + (root_ / "no-bus-here").string());
  SleepWatcher watcher(QDBusConnection::connectToBus(nowhere, connections_[0]), [](SleepPhase) {});
  // Start reports the failure through its result as well as in the log, and the callback is never
  // needed.
  EXPECT_FALSE(watcher.Start());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("power: not told of suspends: no system bus"), std::string::npos) << log.Lines()[0];
}

// The desktop's own buses, found the standard way: DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS.
// The only test here that uses the process's shared connections.
TEST_F(PowerTest, TheDesktopsBusesComeFromTheEnvironment) {
  StartDesktop({false, {}, true});
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session_.Address().toUtf8().constData(), 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system_.Address().toUtf8().constData(), 1);
  // The shared connections are opened on first use and then kept for the process, so both
  // variables must be set before this call.
  std::unique_ptr<SuspendInhibitor> inhibitor = SuspendInhibitor::ForDesktop();
  std::vector<SleepPhase> phases;
  std::unique_ptr<SleepWatcher> watcher = SleepWatcher::ForDesktop([&](SleepPhase phase) { phases.push_back(phase); });
  ASSERT_TRUE(watcher->Start());

  inhibitor->Inhibit();
  ASSERT_TRUE(WaitFor([&] { return inhibitor->CurrentHolder() == SuspendInhibitor::Holder::Logind; }));
  ASSERT_TRUE(standin_.EmitPrepareForSleep(true));
  ASSERT_TRUE(WaitFor([&] { return phases.size() == 1; }));
  inhibitor.reset();
  const QStringList records = RecordsOnceThereAre(2);
  // The whole list is compared: the session bus has no portal, so the inhibitor went to logind,
  // and its destruction released the lock. The sleep signal leaves no record of its own.
  EXPECT_EQ(records, (QStringList{kLogindInhibit, kLogindRelease}));
}

}  // namespace
}  // namespace lumitune

#include "PowerTest.moc"
