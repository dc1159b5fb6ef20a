#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "base/LogCapture.h"
#include "platform/CredentialStore.h"
#include "support/TempDir.h"
#include "FilesHolding.h"

using namespace lumitune;
using lumitune::test::FilesHolding;

namespace {

// No Secret Service: nothing is stored anywhere, one log line without the secret, and no wait.
TEST(CredentialStoreWithoutService, StoresNothingAndSaysSo) {
  // No session bus to find: none named, none in a fresh runtime folder, no display to start one for; and
  // a scratch home, so that nothing of a desktop session running here is reached or searched.
  const auto scratch = lumitune::test::TempDir("no-secret-service");
  for (const char* dir : {"runtime", "home", "data"}) std::filesystem::create_directories(scratch / dir);
  std::filesystem::permissions(scratch / "runtime", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
  setenv("HOME", (scratch / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CredentialStore::Store(QStringLiteral("zhou"), QStringLiteral("never-stored-canary")));
  EXPECT_FALSE(CredentialStore::Load().has_value());
  EXPECT_FALSE(CredentialStore::Clear());
  const auto took = std::chrono::steady_clock::now() - start;
  RecordProperty("milliseconds", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("password not stored"), std::string::npos) << lines[0];
  for (const auto& line : lines) EXPECT_EQ(line.find("never-stored-canary"), std::string::npos) << line;
  EXPECT_TRUE(FilesHolding(scratch, "never-stored-canary").empty());
}

}  // namespace
