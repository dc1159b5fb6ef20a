#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/Clock.h"
#include "base/FileUtil.h"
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
  Log(LogLevel::Error, "Sonarel", "No audio data found. (HTTP 404 Not Found)\n");
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Sonarel: No audio data found. (HTTP 404 Not Found)"});
}

TEST(FileUtil, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  fs::path dir = TempDir("atomic");
  std::string path = (dir / "favlist.txt").string();
  ASSERT_TRUE(WriteFileAtomically(path, "old contents that are longer"));
  ASSERT_TRUE(WriteFileAtomically(path, "new"));
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_EQ(ReadFileBytes(path, 2), "ne");
}

TEST(FileUtil, FailedWriteReportsAndKeepsTarget) {
  fs::path dir = TempDir("atomic-fail");
  std::string path = (dir / "config.txt").string();
  ASSERT_TRUE(WriteFileAtomically(path, "kept"));
  std::string error;
  EXPECT_FALSE(WriteFileAtomically((dir / "missing" / "x.txt").string(), "a", &error));
  EXPECT_FALSE(error.empty());
  if (::geteuid() != 0) {  // root writes through a read-only directory
    ::chmod(dir.c_str(), 0555);
    EXPECT_FALSE(WriteFileAtomically(path, "lost"));
    ::chmod(dir.c_str(), 0755);
  }
  EXPECT_EQ(ReadFileBytes(path), "kept");
  EXPECT_EQ(ReadFileBytes((dir / "nope").string()), std::nullopt);
}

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
  EXPECT_EQ(PercentDecode("a+b%2", true), "a b%2");
}

TEST(NotificationCenter, DeliversByNameAndObjectAndStopsAfterRemoval) {
  NotificationCenter center;
  int a = 0, b = 0, any = 0;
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
  EXPECT_EQ(any, 2);
}

TEST(MainQueue, PostedTasksRunOnTheMainThreadInOrder) {
  LoopMainQueue queue;
  std::vector<int> order;
  std::atomic<bool> offMain{false};
  std::thread worker([&] {
    offMain = !queue.IsMainThread();
    for (int i = 0; i < 3; ++i) queue.Post([&order, i, &queue] {
        EXPECT_TRUE(queue.IsMainThread());
        order.push_back(i);
      });
  });
  worker.join();
  EXPECT_TRUE(queue.RunUntil([&] { return order.size() == 3; }, std::chrono::seconds(5)));
  EXPECT_TRUE(offMain);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(Clock, LocalDateTimePattern) {
  std::string s = LocalDateTime(0);
  ASSERT_EQ(s.size(), 19u);
  EXPECT_EQ(s[4], '-');
  EXPECT_EQ(s[10], ' ');
  EXPECT_GT(UnixSeconds(), 1700000000);
}
