/*
 * Tests the platform helpers against scratch folders: network classification, the device
 * identifier, the XDG directories, the cover art folder and the main thread's task queue. Helpers
 * that read system files or store data are given paths inside a TempDir, or environment variables
 * that point there. The reachability tests combine the machine's real loopback route with a
 * made-up sysfs tree. The queue tests register a queue of their own through MainQueue::Set and
 * depend on the event loop being run before a posted task can be seen.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <thread>

#include "base/FileUtil.h"
#include "platform/CoverArtFile.h"
#include "platform/DeviceIdentifier.h"
#include "platform/Directories.h"
#include "platform/QtMainQueue.h"
#include "platform/Reachability.h"
#include "QtTestSupport.h"

using namespace lumitune;
using namespace lumitune::test;

namespace {

QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Makes missing parent folders first, so a test can name a nested file directly. ASSERT_TRUE needs
// a void function and, on failure, returns from this helper only, not from the test that called
// it.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(WriteFileAtomically(path.string(), text));
}

// A fake /sys/class/net: the only thing faked, since no cellular modem exists here.
class ReachabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    sys_ = TempDir("fake-sysfs");
  }
  // Writes the two sysfs files that the classification cases vary: uevent, which may carry a
  // DEVTYPE, and type, a number on a line of its own.
  void Interface(const std::string& name, const std::string& uevent, const std::string& type) {
    WriteText(sys_ / name / "uevent", uevent);
    WriteText(sys_ / name / "type", type + "\n");
  }
  std::filesystem::path sys_;
};

TEST_F(ReachabilityTest, ClassifiesInterfaces) {
  Interface("eth0", "INTERFACE=eth0\nIFINDEX=2\n", "1");
  Interface("wlan0", "DEVTYPE=wlan\nINTERFACE=wlan0\n", "1");
  Interface("lo", "INTERFACE=lo\n", "772");
  Interface("cdc-wdm-net", "DEVTYPE=wwan\nINTERFACE=cdc-wdm-net\n", "1");
  Interface("modem0", "INTERFACE=modem0\n", "512");  // ARPHRD_PPP under another name
  // Each cellular case has one sign only: cdc-wdm-net its DEVTYPE, modem0 its type 512, ppp0 and
  // wwan0 their names, since they have no folder in the fake tree. missing0 has no folder and no
  // telling name, and falls to ReachableViaWiFi, which also covers wired and loopback.
  struct {
    const char* name;
    Reachability::Status status;
  } cases[] = {
      {"eth0", Reachability::ReachableViaWiFi},     {"wlan0", Reachability::ReachableViaWiFi},
      {"lo", Reachability::ReachableViaWiFi},       {"cdc-wdm-net", Reachability::ReachableViaWWAN},
      {"modem0", Reachability::ReachableViaWWAN},   {"ppp0", Reachability::ReachableViaWWAN},
      {"wwan0", Reachability::ReachableViaWWAN},    {"missing0", Reachability::ReachableViaWiFi},
  };
  for (const auto& c : cases) EXPECT_EQ(Reachability::ClassifyInterface(c.name, Q(sys_)), c.status) << c.name;
}

TEST_F(ReachabilityTest, FindsTheOutgoingInterface) {
  // Only loopback is reachable here; the real sysfs calls it non-cellular.
  for (const char* host : {"127.0.0.1", "127.0.0.1:8180", "localhost", "[::1]:8180", "127.0.0.5"}) {
    Reachability probe(QString::fromLatin1(host));
    EXPECT_EQ(probe.OutgoingInterface(), QStringLiteral("lo")) << host;
    EXPECT_EQ(probe.CurrentStatus(), Reachability::ReachableViaWiFi) << host;
  }
  // The same route through a loopback that the fake sysfs describes as a modem.
  Interface("lo", "DEVTYPE=wwan\nINTERFACE=lo\n", "772");
  // The route lookup is still the real one and finds lo; only the description of lo is read from
  // the fake tree, so the status changes to cellular.
  EXPECT_EQ(Reachability(QStringLiteral("127.0.0.1:8180"), Q(sys_)).CurrentStatus(), Reachability::ReachableViaWWAN);

  // A name that cannot resolve (.invalid is a reserved top-level domain), no name, and one with a
  // space: all give an empty interface and NotReachable.
  for (const char* host : {"no-such-host.invalid", "", "exa mple"}) {
    Reachability probe(QString::fromLatin1(host));
    EXPECT_EQ(probe.OutgoingInterface(), QString()) << host;
    EXPECT_EQ(probe.CurrentStatus(), Reachability::NotReachable) << host;
  }
}

TEST(DeviceIdentifierTest, StableAndNotTheMachineId) {
  auto dir = TempDir("device-id");
  const std::string machineId = "4f6c1a0b9e2d4c7f8a1b2c3d4e5f6a7b";
  WriteText(dir / "machine-id", machineId + "\n");
  WriteText(dir / "other-id", "0123456789abcdef0123456789abcdef\n");
  const QString id = DeviceIdentifier(Q(dir / "data"), Q(dir / "machine-id"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch()) << id.toStdString();
  EXPECT_NE(id.toStdString(), machineId);
  // The same machine id with another data folder gives the same identifier, and the next check
  // gives another identifier for another machine id in the first folder. The result thus follows
  // the machine id and not the folder.
  EXPECT_EQ(DeviceIdentifier(Q(dir / "elsewhere"), Q(dir / "machine-id")), id);
  EXPECT_NE(DeviceIdentifier(Q(dir / "data"), Q(dir / "other-id")), id);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "device-id"));  // nothing to keep
}

TEST(DeviceIdentifierTest, WithoutMachineIdOneIsMadeAndKept) {
  auto dir = TempDir("device-id-none");
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  // systemd puts this word in the machine-id file before a real id is set, so it has to count as
  // having none.
  WriteText(dir / "uninitialized", "uninitialized\n");
  for (const char* machine : {"absent", "uninitialized"}) {
    SCOPED_TRACE(machine);
    // Drops the identifier kept by the previous pass, so that each kind of missing machine id has
    // to make its own.
    std::filesystem::remove(dir / "a" / "device-id");
    const QString id = DeviceIdentifier(Q(dir / "a"), Q(dir / machine));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch());
    EXPECT_EQ(DeviceIdentifier(Q(dir / "a"), Q(dir / machine)), id);
    EXPECT_NE(DeviceIdentifier(Q(dir / "b"), Q(dir / machine)), id);
  }
  // A damaged kept file is replaced by a new identifier, which is kept from then on.
  WriteText(dir / "a" / "device-id", "not an id\n");
  const QString renewed = DeviceIdentifier(Q(dir / "a"), Q(dir / "absent"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(renewed).hasMatch());
  // The second call returns the same value, which shows that the renewed identifier was written
  // over the damaged file.
  EXPECT_EQ(DeviceIdentifier(Q(dir / "a"), Q(dir / "absent")), renewed);
}

TEST(DirectoriesTest, FollowXdgAndAreMade) {
  App();
  auto dir = TempDir("xdg");
  // qgetenv gives a null array for an unset variable and an empty one for a variable set to
  // nothing; restore below needs that difference.
  const QByteArray oldData = qgetenv("XDG_DATA_HOME"), oldCache = qgetenv("XDG_CACHE_HOME"), oldHome = qgetenv("HOME");
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "data").string()));
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((dir / "cache").string()));
  EXPECT_EQ(DocumentsDirectory(), Q(dir / "data" / "lumitune"));
  EXPECT_EQ(UrlCacheDirectory(), Q(dir / "cache" / "lumitune" / "urlcache"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "lumitune"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cache" / "lumitune" / "urlcache"));
  EXPECT_EQ(CoverArtDirectory(), Q(dir / "cache" / "lumitune" / "covers"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "cache" / "lumitune" / "covers"));

  // Unset, or not an absolute path: under the home folder.
  qunsetenv("XDG_DATA_HOME");
  // The XDG rules allow absolute paths only, so this value is ignored like an unset one and the
  // cache goes to .cache under HOME.
  qputenv("XDG_CACHE_HOME", "relative/cache");
  qputenv("HOME", QByteArray::fromStdString((dir / "home").string()));
  EXPECT_EQ(DocumentsDirectory(), Q(dir / "home" / ".local" / "share" / "lumitune"));
  EXPECT_EQ(UrlCacheDirectory(), Q(dir / "home" / ".cache" / "lumitune" / "urlcache"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "home" / ".local" / "share" / "lumitune"));

  // The environment belongs to the whole process, so later tests would see the changes. The checks
  // above are EXPECTs, so a failed one does not skip the restore.
  auto restore = [](const char* name, const QByteArray& value) {
    if (value.isNull()) qunsetenv(name); else qputenv(name, value);
  };
  restore("XDG_DATA_HOME", oldData);
  restore("XDG_CACHE_HOME", oldCache);
  restore("HOME", oldHome);
}

// Covers for the desktop's media controls: a file per picture, named by its content, the newest kept.
TEST(CoverArtFileTest, WritesPicturesOnceByContentAndKeepsTheNewest) {
  App();
  const auto dir = TempDir("covers") / "covers";  // made on the first write
  CoverArtFile covers(Q(dir));
  struct Case {
    QByteArray bytes;
    const char* extension;  // null: not a picture, nothing written
  };
  // The lengths are given where the bytes hold zeros, since QByteArray would otherwise stop at the
  // first one. The WAVE case has the same RIFF start as the webp one and differs from byte 8 on,
  // so RIFF alone must not pass as a picture.
  const Case cases[] = {
      {QByteArray("\x89PNG\r\n\x1a\n....", 12), "png"},
      {QByteArray("\xff\xd8\xff\xe0JFIF", 8), "jpg"},
      {QByteArray("GIF89a...."), "gif"},
      {QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
      {QByteArray("<html>not found</html>"), nullptr},
      {QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), nullptr},
      {QByteArray(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.toHex().toStdString());
    const QString address = covers.Write(c.bytes);
    if (c.extension == nullptr) {
      EXPECT_TRUE(address.isEmpty());
      continue;
    }
    const QUrl url(address);
    ASSERT_TRUE(url.isLocalFile()) << address.toStdString();
    const std::filesystem::path file = url.toLocalFile().toStdString();
    EXPECT_EQ(file.parent_path(), dir);
    EXPECT_EQ(file.extension().string(), std::string(".") + c.extension);
    EXPECT_EQ(ReadFileBytes(file.string()), c.bytes.toStdString());
    EXPECT_EQ(covers.Write(c.bytes), address) << "the same picture, the same file";
  }
  auto files = [&] { return static_cast<int>(std::distance(std::filesystem::directory_iterator(dir), {})); };
  // One file each for png, jpg, gif and webp: neither the repeated writes nor the rejected data
  // added any.
  EXPECT_EQ(files(), 4);

  // A full folder, written over time; then the first cover is shown again and three new ones come.
  std::filesystem::remove_all(dir);
  std::vector<QString> paths;
  for (int i = 0; i < CoverArtFile::kKept; ++i) {
    paths.push_back(QUrl(covers.Write("GIF89a" + QByteArray::number(i))).toLocalFile());
    QFile file(paths.back());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Cover 0 is dated 100 seconds ago, cover 1 99 seconds ago and so on, so the order of age does
    // not depend on how fast the loop runs. setFileTime needs the file to be open.
    file.setFileTime(QDateTime::currentDateTime().addSecs(i - 100), QFileDevice::FileModificationTime);
  }
  EXPECT_EQ(files(), CoverArtFile::kKept);
  (void)covers.Write("GIF89a" + QByteArray::number(0));
  // Cover 0 has just been written again and counts as new, so the oldest are now covers 1, 2 and
  // 3. Three new pictures push out exactly those, and cover 4 stays.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(covers.Write("GIF89a new " + QByteArray::number(i)).isEmpty());
  EXPECT_EQ(files(), CoverArtFile::kKept);
  EXPECT_TRUE(QFile::exists(paths[0])) << "shown again, so kept";
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(QFile::exists(paths[static_cast<std::size_t>(i)])) << i;
  EXPECT_TRUE(QFile::exists(paths[4]));
}

TEST(QtMainQueueTest, RunsPostedTasksOnTheMainThreadLater) {
  App();
  QtMainQueue queue;
  MainQueue::Set(&queue);
  EXPECT_TRUE(queue.IsMainThread());

  bool ranInline = true;
  bool ran = false;
  queue.Post([&] { ran = true; });
  // Takes the value right after Post returns: even on the main thread a task must wait for the
  // event loop and not run inside Post.
  ranInline = ran;
  EXPECT_FALSE(ranInline);

  // Starts as true, so the check below fails if the worker never stores its answer.
  std::atomic<bool> workerSawMain{true};
  std::atomic<int> onMain{0};
  std::thread worker([&] {
    workerSawMain = MainQueue::Get()->IsMainThread();
    // A task on the wrong thread adds 1000, so the sum can be 100 only if all hundred ran on the
    // main thread; 99 right and one wrong would give 1099.
    for (int i = 0; i < 100; ++i) MainQueue::Get()->Post([&] { onMain += queue.IsMainThread() ? 1 : 1000; });
  });
  // The main thread blocks here, so a Post that waited for its task to run would never let the
  // worker end.
  worker.join();
  EXPECT_FALSE(workerSawMain);
  ASSERT_TRUE(WaitFor([&] { return ran && onMain == 100; }));
  MainQueue::Set(nullptr);
}

TEST(QtMainQueueTest, TasksOfADestroyedQueueAreDropped) {
  App();
  // Declared outside the block because the task refers to it, and would still do so if it ran
  // after the queue is gone.
  bool ran = false;
  {
    QtMainQueue queue;
    MainQueue::Set(&queue);
    queue.Post([&] { ran = true; });
  }
  // Nobody called Set(nullptr) here: the queue's destruction alone has to take it off, or Get
  // would return a dangling pointer.
  EXPECT_EQ(MainQueue::Get(), nullptr);
  Spin(50);
  EXPECT_FALSE(ran);
}

}  // namespace
