/*
 * Checks the base helpers through their public functions: logging, files, the instance lock, URL
 * escaping, notifications, the main queue and the clock. The file and lock tests work on real
 * files in a folder from TempDir, each under its own name, and the log tests read back what
 * LogCapture collected. The lock test also forks a process and the queue test starts a thread,
 * because what they check shows only across those borders.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "base/Clock.h"
#include "base/FileUtil.h"
#include "base/InstanceLock.h"
#include "base/LogCapture.h"
#include "base/MainQueue.h"
#include "base/NotificationCenter.h"
#include "base/UrlEscape.h"
#include "support/TempDir.h"

using namespace lumitune;
namespace fs = std::filesystem;

using lumitune::test::TempDir;

TEST(Log, SinkReceivesLinesWithoutTrailingNewline) {
  LogCapture capture;
  Log("first\n");
  Log(StringPrintf("not mp3 %s", "http://x/a.wav"));
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"first", "not mp3 http://x/a.wav"}));
  capture.Clear();
  // The tagged overload puts the tag and ": " before the text; the level does not show in the
  // captured line.
  Log(LogLevel::Error, "Sonarel", "No audio data found. (HTTP 404 Not Found)\n");
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Sonarel: No audio data found. (HTTP 404 Not Found)"});
}

TEST(Log, ControlCharactersCannotForgeLines) {
  LogCapture capture;
  // Only the newline at the very end is dropped. Each control character inside becomes visible
  // text, such as "\x0a" for a newline, so one call stays one line even when the message quotes
  // foreign text.
  Log("not mp3 http://h/a\n2026-01-01 lumitune: forged\r\x1b[2J\x7f\tend\n");
  Log(LogLevel::Warning, "model", "a\nb");
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{
                                 "not mp3 http://h/a\\x0a2026-01-01 lumitune: forged\\x0d\\x1b[2J\\x7f\\x09end",
                                 "model: a\\x0ab"}));
}

TEST(FileUtil, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  fs::path dir = TempDir("atomic");
  std::string path = (dir / "favlist.txt").string();
  ASSERT_TRUE(WriteFileAtomically(path, "old contents that are longer"));
  // Shorter than the first text on purpose: writing over the old bytes in place would leave "new
  // contents that are longer".
  ASSERT_TRUE(WriteFileAtomically(path, "new"));
  EXPECT_EQ(ReadFileBytes(path), "new");
  // The target is the one entry; a temporary left behind would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadFileBytes(path, 2), "ne");
}

TEST(FileUtil, FailedWriteReportsAndKeepsTarget) {
  fs::path dir = TempDir("atomic-fail");
  std::string path = (dir / "config.txt").string();
  ASSERT_TRUE(WriteFileAtomically(path, "kept"));
  std::string error;
  // The parent folder does not exist, and the writer must report that rather than create it.
  EXPECT_FALSE(WriteFileAtomically((dir / "missing" / "x.txt").string(), "a", &error));
  EXPECT_FALSE(error.empty());
  if (::geteuid() != 0) {  // root writes through a read-only directory
    ::chmod(dir.c_str(), 0555);
    // Mode 0555 forbids new entries in the folder while the file itself stays writable, so this
    // fails only if the writer goes through a new file beside the target. The mode is put back
    // afterwards so that the folder can be emptied again.
    EXPECT_FALSE(WriteFileAtomically(path, "lost"));
    ::chmod(dir.c_str(), 0755);
  }
  EXPECT_EQ(ReadFileBytes(path), "kept");
  EXPECT_EQ(ReadFileBytes((dir / "nope").string()), std::nullopt);
}

TEST(FileUtil, AtomicWriteSetsTheModeAsked) {
  fs::path dir = TempDir("atomic-mode");
  std::string path = (dir / "config.txt").string();
  ASSERT_TRUE(WriteFileAtomically(path, "a"));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
  // The replacement takes the mode of its own call, not that of the file it replaces.
  ASSERT_TRUE(WriteFileAtomically(path, "b", nullptr, 0600));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
}

// Only regular files are read, and nothing blocks: a FIFO with no writer, a folder, an endless device.
TEST(FileUtil, StrangeFilesAreRefusedWithoutBlocking) {
  fs::path dir = TempDir("strange");
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = (dir / "zero").string();
  // The link leads to a device, so the readers must judge what it points at, not the link.
  fs::create_symlink("/dev/zero", link);
  const std::string big = (dir / "big").string();
  ASSERT_TRUE(WriteFileAtomically(big, std::string(1000, 'x')));
  const std::string nul = (dir / "nul").string();
  // The length is given because a plain C string would end at the zero byte.
  ASSERT_TRUE(WriteFileAtomically(nul, std::string("a\0b", 3)));
  for (const std::string& path : {fifo, dir.string(), link, std::string("/dev/zero")}) {
    std::string error;
    // Ten bytes could be had from /dev/zero, so the refusal here comes from the kind of file, not
    // from its size.
    EXPECT_EQ(ReadFileBytes(path, 10), std::nullopt) << path;
    EXPECT_EQ(ReadWholeFile(path, 1 << 20, &error), std::nullopt) << path;
    EXPECT_EQ(error, "not a regular file") << path;
  }
  std::string error;
  // The limit is inclusive: 1000 bytes pass at 1000 and fail at 999. ReadWholeFile refuses a
  // longer file instead of cutting it, unlike ReadFileBytes.
  EXPECT_EQ(ReadWholeFile(big, 999, &error), std::nullopt);
  EXPECT_EQ(error, "larger than 999 bytes");
  EXPECT_EQ(ReadWholeFile(big, 1000)->size(), 1000u);
  EXPECT_EQ(ReadFileBytes(big, 10)->size(), 10u);  // the prefix reader still reads the start
  EXPECT_EQ(ReadWholeFile(nul, 10), std::string("a\0b", 3));
  EXPECT_EQ(ReadWholeFile((dir / "missing").string(), 10, &error), std::nullopt);
  // errno must still hold the cause after the reader has filled in its error text.
  EXPECT_EQ(errno, ENOENT);
}

// A name is removed when it is a listed target, ".tmp" and exactly six characters: "Ab12Cd" fits,
// "short" has five and "Ab12Cdx" seven. "Folder" has six as well, so only being a directory spares
// it.
TEST(FileUtil, StaleTemporaryFilesOfOurTargetsAreRemoved) {
  fs::path dir = TempDir("stale");
  for (const char* name : {"favlist.txt.tmpAb12Cd", "config.txt.tmpXYZ123", "config.txt", "other.txt.tmpAb12Cd",
                           "config.txt.tmpshort", "favlist.txt.tmpAb12Cdx"})
    ASSERT_TRUE(WriteFileAtomically((dir / name).string(), "x"));
  fs::create_directory(dir / "favlist.txt.tmpFolder");
  EXPECT_EQ(RemoveStaleTemporaryFiles(dir.string(), {"favlist.txt", "config.txt"}), 2);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"config.txt", "other.txt.tmpAb12Cd", "config.txt.tmpshort",
                                         "favlist.txt.tmpAb12Cdx", "favlist.txt.tmpFolder"}));
}

// A second instance finds the folder taken, also from another process, and gets it once the first is gone.
TEST(InstanceLock, OneHolderAtATime) {
  fs::path dir = TempDir("instance");
  {
    InstanceLock first(dir.string());
    ASSERT_TRUE(first.held()) << first.why();
    const pid_t child = ::fork();
    // The child exits with 0 when it was refused. _exit skips destructors and exit handlers, so
    // the child does not run the clean-up of the test state it inherited.
    if (child == 0) ::_exit(InstanceLock(dir.string()).held() ? 1 : 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED is asked first so that a crashed child does not pass for a refused one.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second process got the lock";
    InstanceLock second(dir.string());
    EXPECT_FALSE(second.held());
    EXPECT_NE(second.why().find("another instance"), std::string::npos);
  }
  // The block's end destroyed the first lock, which frees the folder.
  EXPECT_TRUE(InstanceLock(dir.string()).held());
  EXPECT_FALSE(InstanceLock((dir / "missing").string()).held());
}

// EscapeUrlText keeps the URL's structure and any valid escape, but turns a "%" without two hex
// digits into "%25". PercentEncodeComponent escapes every "%", which is why PercentDecode can
// restore the exact input from it.
TEST(UrlEscape, Table) {
  struct Case {
    std::string in, escaped, component;
  } cases[] = {
      {"http://h/a b.mp3?x=1&y=2", "http://h/a%20b.mp3?x=1&y=2", "http%3A%2F%2Fh%2Fa%20b.mp3%3Fx%3D1%26y%3D2"},
      {"\xe9\x9f\xb3", "%E9%9F%B3", "%E9%9F%B3"},
      {"a%20b%zz", "a%20b%25zz", "a%2520b%25zz"},
      {"A-z.0_~", "A-z.0_~", "A-z.0_~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeUrlText(c.in), c.escaped) << c.in;
    EXPECT_EQ(PercentEncodeComponent(c.in), c.component) << c.in;
    EXPECT_EQ(PercentDecode(c.component), c.in) << c.in;
  }
  // The flag makes "+" a space; the incomplete "%2" stays as it is.
  EXPECT_EQ(PercentDecode("a+b%2", true), "a b%2");
}

TEST(NotificationCenter, DeliversByNameAndObjectAndStopsAfterRemoval) {
  NotificationCenter center;
  int a = 0, b = 0, any = 0;
  // Only the addresses of these two matter; their values are not read.
  int senderA, senderB;
  auto ta = center.AddObserver("Changed", &senderA, [&](const std::string&, const void*) { ++a; });
  center.AddObserver("Changed", &senderB, [&](const std::string&, const void*) { ++b; });
  center.AddObserver("Changed", nullptr, [&](const std::string&, const void*) { ++any; });
  center.Post("Changed", &senderA);
  center.Post("Other", &senderA);
  center.RemoveObserver(ta);
  center.Post("Changed", &senderA);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  // A null sender matches any: both "Changed" posts count, "Other" does not. The first observer
  // misses the second post because it was removed before it.
  EXPECT_EQ(any, 2);
}

TEST(MainQueue, PostedTasksRunOnTheMainThreadInOrder) {
  LoopMainQueue queue;
  std::vector<int> order;
  std::atomic<bool> offMain{false};
  std::thread worker([&] {
    offMain = !queue.IsMainThread();
    // i is captured by value, as the tasks run after the loop has ended.
    for (int i = 0; i < 3; ++i) queue.Post([&order, i, &queue] {
        EXPECT_TRUE(queue.IsMainThread());
        order.push_back(i);
      });
  });
  // Once joined, the worker has queued all three tasks and order is touched by this thread alone.
  worker.join();
  // The time limit turns a lost task into a failure instead of a hang.
  EXPECT_TRUE(queue.RunUntil([&] { return order.size() == 3; }, std::chrono::seconds(5)));
  EXPECT_TRUE(offMain);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(Clock, LocalDateTimePattern) {
  std::string s = LocalDateTime(0);
  // Only the shape is checked, since the date of second 0 depends on the time zone. Ten characters
  // of date, a space at index 10 and eight of time make 19.
  ASSERT_EQ(s.size(), 19u);
  EXPECT_EQ(s[4], '-');
  EXPECT_EQ(s[10], ' ');
  EXPECT_GT(UnixSeconds(), 1700000000);
}
